#pragma once
#include "ColorShiftingComponent.h"
#include <functional>

/** A popup-menu item showing an icon and a text. Its text has the font of the menu's plain
    items, so that it reads as one of them. */
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    CustomMenuItem (const juce::DrawablePath& icon, juce::String text, bool highlight);

    /** 25 px high, at least 100 px wide and wide enough for the icon and the text. */
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;
    /** The font the look-and-feel draws a plain menu item's text in. */
    juce::Font getTextFont();

    juce::DrawablePath icon;
    juce::String text;
    bool highlight = false;
};

/** A chooser that shows drawings instead of text and offers them in a menu of CustomMenuItems. */
class QM_IconComboBox : public ColorShiftingComponent,
                        public juce::ChangeBroadcaster
{
public:
    QM_IconComboBox() = default;

    /** Appends a copy of the icon; an id of -1 gives the item its position counted from 1. */
    void addItem (const juce::DrawablePath& icon, int itemId, const juce::String& title);
    void clearItems();

    void setSelectedIndex (int index);
    int getSelectedIndex() const noexcept { return selectedIndex; }
    int getNumItems() const noexcept      { return items.size(); }
    int getItemId (int index) const       { return ids[index]; }
    const juce::DrawablePath* getItemIcon (int index) const { return items[index]; }

    /** Applies a menu result r (0 = dismissed, else index + 1). */
    void handleMenuResult (int result);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (int)> onChange;

    /** The background shared with the other combo boxes: a faint well with a fading frame. */
    static void paintBoxBackground (juce::Graphics&, juce::Component&);

protected:
    int selectedIndex = 0;
    juce::OwnedArray<juce::DrawablePath> items;
    juce::Array<int> ids;
    juce::StringArray titles;
};
