/*
 * Paints a rounded panel with a double rim, and a square frame that reacts to mouse and focus.
 * Both turn hues by a distance over hueSpread, so the tint varies with a panel's place or a
 * component's width.
 */
#include "PanelPainting.h"
#include "StyleSheet.h"

void paintGlassPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (c);
    g.fillRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);

    const auto light = c.withMultipliedBrightness (1.35f).withRotatedHue (x / (float) hueSpread);
    const auto dark = c.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / (float) hueSpread);

    // This rim covers 0.75 to 2.25 px from the edge, the next one 0 to 1.5 px with the colours
    // swapped, so together they cover the fill's edge at 1 px.
    g.setGradientFill (juce::ColourGradient (light, w * 0.2f, h * 0.2f, dark, w * 0.9f, h * 0.9f, true));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);

    g.setGradientFill (juce::ColourGradient (dark, w * 0.2f, h * 0.2f, light, w * 0.9f, h * 0.9f, true));
    g.drawRoundedRectangle (x + 0.75f, y + 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f), 4.0f, 1.5f);
}

void paintFocusBorder (juce::Graphics& g, juce::Component& c)
{
    const int w = c.getWidth(), h = c.getHeight();
    if (w < 8 || h < 8)
        return;

    auto top = c.findColour (VnColourIds::border).withMultipliedBrightness (0.5f);
    auto bottom = c.findColour (VnColourIds::raisedBackground).withRotatedHue ((float) w / (float) hueSpread);

    if (c.isMouseOverOrDragging (true))
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }

    // The factors stack: hovered and focused, top ends at 0.5 x 1.2 x 1.4 = 0.84 of the border's
    // brightness.
    if (c.hasKeyboardFocus (true))
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) h, false));
    g.drawRect (0, 0, w, h, 2);
}
