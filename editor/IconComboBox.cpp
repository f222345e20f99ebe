/*
 * Draws a chooser whose entries are vector icons with optional titles, and the rows of the menu
 * that offers them. Icons, ids and titles sit in three parallel arrays, so one index addresses all
 * three. A click builds the menu afresh; its result returns later through handleMenuResult to
 * setSelectedIndex, which stores it, tells listeners and repaints. Selection goes by position, not
 * by id.
 */
#include "IconComboBox.h"
#include "StyleSheet.h"

CustomMenuItem::CustomMenuItem (const juce::DrawablePath& iconToCopy, juce::String textToShow, bool shouldHighlight)
    : text (std::move (textToShow)), highlight (shouldHighlight)
{
    // The row keeps its own copy of the drawing, so it does not depend on the source icon while
    // the menu is open.
    icon.setPath (iconToCopy.getPath());
    icon.setFill (iconToCopy.getFill());
    icon.setStrokeFill (iconToCopy.getStrokeFill());
    icon.setStrokeThickness (1.0f);
}

juce::Font CustomMenuItem::getTextFont()
{
    auto& lf = getLookAndFeel();
    int w = 0, h = 0;
    lf.getIdealPopupMenuItemSize ("Item", false, 0, w, h);

    // A plain item draws its text at most (its height, less a pixel each side) / 1.3 high.
    auto font = lf.getPopupMenuFont();
    // With h = 26, for instance, the cap is 24 / 1.3, about 18.5.
    font.setHeight (juce::jmin (font.getHeight(), (float) (h - 2) / 1.3f));
    return font;
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealHeight = 25;
    // The sum mirrors paint: a square icon area, a 4 px gap, the text and 8 px to spare. Text 90
    // px wide gives 25 + 4 + 90 + 8 = 127; text 50 px wide gives 87, raised to 100.
    idealWidth = juce::jmax (100, idealHeight + 4 + getTextFont().getStringWidth (text) + 8);
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setFont (getTextFont());

    const auto outline = findColour (VnColourIds::highlight);
    const juce::Rectangle<int> inner (2, 2, w - 4, h - 4);

    if (isMouseOver (true) || isItemHighlighted())
    {
        g.setColour (outline.withAlpha (0.5f));
        g.fillRect (inner);
    }
    if (highlight)
    {
        g.setColour (outline.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (inner);
    }

    const auto textColour = findColour (VnColourIds::text);

    if (text.isEmpty())
    {
        icon.drawWithin (g, { 10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0) },
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    else if (icon.getPath().getLength() <= 0.0f)
    {
        g.setColour (textColour);
        g.drawText (text, 4, 4, w - 8, h - 8, juce::Justification::centredLeft, true);
    }
    else
    {
        icon.drawWithin (g, { 2.0f, 4.0f, (float) juce::jmax (h - 4, 0), (float) juce::jmax (h - 8, 0) },
                         juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid, 1.0f);
        g.setColour (textColour);
        g.drawText (text, h + 4, 0, w - h - 4, h, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
void QM_IconComboBox::addItem (const juce::DrawablePath& icon, int itemId, const juce::String& title)
{
    auto* copy = new juce::DrawablePath (icon);
    items.add (copy);
    // The icon is already in the array, so size() is the new item's position from 1: the first
    // item added with -1 gets id 1.
    ids.add (itemId == -1 ? items.size() : itemId);
    titles.add (title);
}

// Leaves selectedIndex as it is, so refilling the list keeps the choice; until then paint's range
// check draws only the background.
void QM_IconComboBox::clearItems()
{
    items.clear();
    ids.clear();
    titles.clear();
}

void QM_IconComboBox::setSelectedIndex (int index)
{
    if (index == selectedIndex)
        return;

    // Stored before onChange runs, so a callback that asks for the index gets the new one. The
    // change message is delivered later, on the message loop.
    selectedIndex = index;
    if (onChange)
        onChange (index);
    sendChangeMessage();
    repaint();
}

void QM_IconComboBox::handleMenuResult (int result)
{
    if (result == 0 || result == selectedIndex + 1)
        return;

    setSelectedIndex (result - 1);
}

void QM_IconComboBox::paintBoxBackground (juce::Graphics& g, juce::Component& c)
{
    g.fillAll (c.findColour (VnColourIds::wells).withAlpha (0.25f));
    const auto b = c.findColour (VnColourIds::border);
    g.setGradientFill (juce::ColourGradient (b.withAlpha (0.0f), 0.0f, 0.0f, b.withAlpha (0.9f), 0.0f, (float) c.getHeight(), false));
    g.drawRect (c.getLocalBounds(), 1);
}

void QM_IconComboBox::paint (juce::Graphics& g)
{
    deriveColoursFromParent();

    const int w = getWidth(), h = getHeight();
    if (w < 10 || h < 10)
        return;

    paintBoxBackground (g, *this);

    if (items.isEmpty() || w <= 9 || h <= 5 || ! juce::isPositiveAndBelow (selectedIndex, items.size()))
        return;

    auto* icon = items[selectedIndex];
    const auto& title = titles[selectedIndex];
    const float s = (float) juce::jmax (h - 8, 0);

    // For a box 30 px high the icon fits a 22 px square and the title starts at x = 30. Up to 35
    // px wide, or without a title, the icon is stretched over the box instead.
    if (title.isNotEmpty() && w > 35)
    {
        if (icon->getPath().getBounds().getWidth() > 0.0f)
            icon->drawWithin (g, { 4.0f, 4.0f, s, s }, juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid, 1.0f);

        g.setColour (findColour (VnColourIds::text));
        g.drawText (title, h, 0, w - h, h, juce::Justification::centredLeft, true);
    }
    else
    {
        icon->drawWithin (g, { 4.0f, 4.0f, (float) juce::jmax (w - 8, 0), s }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

void QM_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    juce::PopupMenu menu;

    for (int i = 0; i < items.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (*items[i], titles[i], false), nullptr, "title");

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (20, 30, getHeight()));

    // The call returns at once and the box may be deleted while the menu is open, so the callback
    // reaches it through a SafePointer, which then yields null.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<QM_IconComboBox> (this)] (int result)
    {
        if (auto* box = safe.getComponent())
            box->handleMenuResult (result);
    });
}
