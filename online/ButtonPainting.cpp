/*
 * Paints button bodies and panels with hues that shift with their position. The button's colour
 * passes through a chain of steps whose order matters, as each works on what the previous ones
 * left. Both functions leave their gradient set in the graphics context, so a caller must set its
 * own colour before drawing on.
 */
#include "ButtonPainting.h"
#include "editor/StyleSheet.h"

void fillButtonBackground (juce::Graphics& g, juce::Component& c, bool highlighted, bool down, bool toggled)
{
    const int w = c.getWidth(), h = c.getHeight();

    // At the least height of 10 the corner radius below is still 10 / 3 - 2 = 1.
    if (w < 10 || h < 10)
        return;

    auto& props = c.getProperties();
    const bool alwaysOn = props.contains ("alwaysOn");

    auto k = c.findColour (toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId, false);

    if (! toggled)
        k = k.withSaturation (juce::jmin (0.33f, juce::jmax (0.0f, k.getSaturation())));

    // Comes after the saturation limit, so the "on" colour keeps its full saturation. The
    // property's presence is enough here, whereas "square" must also be true.
    if (alwaysOn)
        k = c.findColour (juce::TextButton::buttonOnColourId, false);

    if (highlighted || down)
        k = k.brighter (0.2f);

    if (! c.isEnabled())
        k = k.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.25f);

    k = k.withRotatedHue (hueOffsetFor (c.getX(), c.getY()));

    if (k.getFloatAlpha() > 0.45f)
        k = k.withAlpha (0.45f);

    // A wide button does not fade out fully: at 200 by 30 the gradient ends at 100, leaving 70% of
    // the opacity at the bottom edge.
    const float midX = (float) (w / 2);
    g.setGradientFill (juce::ColourGradient (k, midX, 0.0f, k.withAlpha (0.0f), midX, (float) juce::jmax (h, w / 2), false));

    const bool square = props.contains ("square") && (bool) props["square"];

    if (square)
        g.fillRect (juce::Rectangle<int> (1, 1, juce::jmax (w - 2, 0), juce::jmax (h - 2, 0)));
    else
        g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), (float) (h / 3 - 2));
}

void paintRaisedPanel (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    g.setColour (colour);
    g.fillRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);

    // The outline's hue follows the left and right edges, so a panel starting where another ends
    // takes up its hue.
    const auto c1 = colour.withMultipliedBrightness (1.35f).withRotatedHue (x / (float) hueSpread);
    const auto c2 = colour.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / (float) hueSpread);

    g.setGradientFill (juce::ColourGradient (c1, 0.2f * w, 0.2f * h, c2, 0.9f * w, 0.9f * h, true));
    // The two strokes cover 0.75 to 2.25 and 0 to 1.5 pixels inwards, overlapping without leaving
    // r.
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (x + 0.75f, y + 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f), 4.0f, 1.5f);
}
