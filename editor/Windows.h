#pragma once
#include "ColorShiftingComponent.h"
#include <memory>

class MySharedData;

/** A frameless floating panel with a title bar, a close button "X" and a "Desktop" button,
    showing one owned content component at a given scale. It deletes itself (and its content)
    when the content hides itself or "X" is clicked, and can leave the editor for the desktop. */
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener,
                       public juce::Timer,
                       public juce::FocusChangeListener
{
public:
    SettingsWindow (juce::String title, juce::Component* content, float scale);
    ~SettingsWindow() override;

    /** The processor whose editor opened this window; its destruction takes the window away. */
    void setOwner (const void* ownerProcessor) noexcept { owner = ownerProcessor; }
    const void* getOwner() const noexcept               { return owner; }

    juce::Component* getContent() const noexcept { return content.get(); }
    float getContentScale() const noexcept       { return scale; }
    const juce::String& getTitle() const noexcept { return title; }

    /** Window size for the current content size. */
    juce::Rectangle<int> getWantedBounds() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void componentVisibilityChanged (juce::Component&) override;
    void timerCallback() override;
    void globalFocusChanged (juce::Component*) override {}

    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };

private:
    void closeAsync();

    std::shared_ptr<MySharedData> sharedData;
    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::ComponentDragger dragger;
    float scale = 1.0f;
    const void* owner = nullptr;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};

/** A dimming overlay over the primary display holding one owned panel in its middle; a click
    beside the panel closes both. It deletes itself when the panel leaves, hides or is deleted. */
class Screen : public juce::Component,
               public juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    explicit Screen (juce::Component* content);
    ~Screen() override;

    juce::Component* getContent() const noexcept { return content; }

    /** A click beside the panel closes the screen once the button comes up: a window that went at
        the press would leave the button's release to whatever lies beneath it, and the program would
        take its next press for the end of this one. */
    void mouseUp (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    /** Escape closes the screen and its panel. */
    bool keyPressed (const juce::KeyPress&) override;
    /** The window manager's close key (or button) closes the screen and its panel. */
    void userTriedToCloseWindow() override;

private:
    void releaseContent();
    void closeAsync();

    juce::Component* content = nullptr;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};

/** A transient notice of one line that shrinks and fades out over two seconds on the desktop,
    then deletes itself. */
class DisplayWindow : public ColorShiftingComponent,
                      public juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    explicit DisplayWindow (juce::String text);
    ~DisplayWindow() override;

    static juce::Rectangle<int> sizeForText (const juce::String& text) { return { 0, 0, text.length() * 15 + 80, 60 }; }

    /** Where a notice with this text goes over an area of the screen: its size for the text,
        narrowed (never below its empty size) to fit within the area, centred over it. */
    static juce::Rectangle<int> boundsOver (const juce::String& text, juce::Rectangle<int> area);

    /** The area notices are shown over: the program's focused window (the one holding the keyboard
        focus, else the active one, else the first one showing; never a menu, a notice or another
        temporary window) where it is on the screen, else the main display's work area. */
    static juce::Rectangle<int> areaToShowOver();

    const juce::String& getText() const noexcept { return text; }
    float getTicks() const noexcept              { return ticks; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    static constexpr int fadeMilliseconds = 2000;

private:
    juce::String text;
    float ticks = 0.0f;
    std::unique_ptr<juce::ComponentAnimator> animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};

/** Puts a panel on the desktop as a temporary window at the same screen place and records it
    under the processor that opened it (found from the panel when not given). A SettingsWindow
    leaves the Screen that owned it, so the list owns it from then on; any other component stays
    with its own owner. */
void moveToDesktop (juce::Component* component, const void* ownerProcessor = nullptr);

/** Takes the desktop panels of one processor off the desktop and forgets them, deleting those the
    list owns; panels of other processors stay. A null owner takes every listed panel. */
void removeDesktopWindows (const void* ownerProcessor);

/** The panels currently listed as moved to the desktop (for the processor given, or all). */
juce::Array<juce::Component*> getDesktopWindows (const void* ownerProcessor = nullptr);

/** Makes showNotice present its texts as DisplayWindows. */
void installDisplayWindowNotices();
