/*
 * Checks how button backgrounds and raised panels are drawn by painting into an image and reading
 * single pixels back. The button tests build a Fixture with an off and an on colour, may set
 * properties or the enabled state on its button, then call paint() with the mouse and toggle flags
 * they want. The panel test needs no component.
 */
#include "EditorTestSupport.h"
#include "online/ButtonPainting.h"

using vntest::isBlank;

namespace
{
/** A plain component standing in for a button, inside a parent at a given position. */
struct Fixture
{
    // The button is a plain component, yet the TextButton colour ids work on it, because JUCE
    // stores and finds component colours by id.
    Fixture (int w, int h, juce::Colour off, juce::Colour on, int x = 0, int y = 0)
    {
        parent.setSize (400, 200);
        parent.addAndMakeVisible (button);
        button.setBounds (x, y, w, h);
        button.setColour (juce::TextButton::buttonColourId, off);
        button.setColour (juce::TextButton::buttonOnColourId, on);
    }

    // Calls fillButtonBackground directly, so the flags are exactly what the test passes. The
    // image has the button's size, so pixel positions count from the button's own corner, wherever
    // x and y put it.
    juce::Image paint (bool highlighted = false, bool down = false, bool toggled = false)
    {
        return vntest::paintInto (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
        {
            fillButtonBackground (g, button, highlighted, down, toggled);
        });
    }

    juce::Component parent, button;
};

} // namespace

TEST (EditorButtonBackground, TooSmallButtonsPaintNothing)
{
    // A height of 40 does not make up for a width of 9, while 10 by 10 is enough.
    Fixture narrow (9, 40, juce::Colours::red, juce::Colours::red);
    EXPECT_TRUE (isBlank (narrow.paint()));

    Fixture smallest (10, 10, juce::Colours::red, juce::Colours::red);
    EXPECT_FALSE (isBlank (smallest.paint()));
}

TEST (EditorButtonBackground, SaturationCapAlphaCapAndFade)
{
    const auto colour = juce::Colour::fromHSV (0.6f, 0.8f, 0.9f, 1.0f);
    Fixture f (60, 30, colour, colour);

    const auto off = f.paint (false, false, false);
    const auto on = f.paint (false, false, true);

    const auto topOff = off.getPixelAt (30, 1);
    const auto topOn = on.getPixelAt (30, 1);

    EXPECT_NEAR (topOff.getSaturation(), 0.33f, 0.04f);
    EXPECT_NEAR (topOn.getSaturation(), 0.8f, 0.04f);
    EXPECT_LE (topOn.getAlpha(), (juce::uint8) 116); // 0.45 of 255, allowing rounding
    EXPECT_GE (topOn.getAlpha(), (juce::uint8) 100);
    // Row 28 of 30 is near the bottom. With a top alpha of 115 the limit is 115 / 5 = 23.
    EXPECT_LT (on.getPixelAt (30, 28).getAlpha(), topOn.getAlpha() / 5);
}

TEST (EditorButtonBackground, AlwaysOnUsesTheOnColourWhateverItsValue)
{
    Fixture f (60, 30, juce::Colours::blue, juce::Colours::red);
    // The presence of the property counts, not its value: even false selects the on colour.
    f.button.getProperties().set ("alwaysOn", false);
    const auto top = f.paint().getPixelAt (30, 1);
    EXPECT_GT (top.getRed(), top.getBlue());
}

TEST (EditorButtonBackground, HighlightBrightensBeforeDisabledDims)
{
    const auto colour = juce::Colour::fromHSV (0.3f, 0.3f, 0.5f, 1.0f);
    Fixture f (60, 30, colour, colour);

    const auto normal = f.paint().getPixelAt (30, 2);
    const auto lit = f.paint (true).getPixelAt (30, 2);
    EXPECT_GT (lit.getBrightness(), normal.getBrightness());

    f.button.setEnabled (false);
    // Still highlighted, so the dimming must outweigh the brightening.
    const auto disabled = f.paint (true).getPixelAt (30, 2);
    EXPECT_LT (disabled.getBrightness(), normal.getBrightness());
    EXPECT_LT (disabled.getAlpha(), normal.getAlpha());
}

TEST (EditorButtonBackground, HueTurnsWithPosition)
{
    const auto colour = juce::Colour::fromHSV (0.5f, 1.0f, 1.0f, 1.0f);
    Fixture a (60, 30, colour, colour, 0, 0);
    Fixture b (60, 30, colour, colour, 150, 0);

    const auto ha = a.paint (false, false, true).getPixelAt (30, 1).getHue();
    const auto hb = b.paint (false, false, true).getPixelAt (30, 1).getHue();
    // The tolerance still rules out no turn at all. Hues near 0.5 stay clear of the wrap at 1, so
    // plain subtraction works.
    EXPECT_NEAR (hb - ha, 0.01f, 0.006f);
}

TEST (EditorButtonBackground, SquareOnlyWhenThePropertyIsTrue)
{
    Fixture f (60, 30, juce::Colours::white, juce::Colours::white);

    EXPECT_EQ (f.paint (false, false, true).getPixelAt (1, 1).getAlpha(), 0);
    // Unlike alwaysOn, this property counts by its value: false keeps the corner pixel clear.
    f.button.getProperties().set ("square", false);
    EXPECT_EQ (f.paint (false, false, true).getPixelAt (1, 1).getAlpha(), 0);
    f.button.getProperties().set ("square", true);
    EXPECT_GT (f.paint (false, false, true).getPixelAt (1, 1).getAlpha(), 50);
}

TEST (EditorRaisedPanel, FillsTheAreaAndDrawsARim)
{
    auto img = vntest::paintInto (100, 60, [] (juce::Graphics& g)
    {
        paintRaisedPanel (g, { 10.0f, 10.0f, 80.0f, 40.0f }, juce::Colours::darkgrey);
    });
    // The area starts at 10, so (5, 5) is outside it and (12, 30) is two pixels inside its left
    // edge, on the rim.
    EXPECT_EQ (img.getPixelAt (50, 30), juce::Colours::darkgrey);
    EXPECT_EQ (img.getPixelAt (5, 5).getAlpha(), 0);
    EXPECT_NE (img.getPixelAt (12, 30), juce::Colours::darkgrey);
}
