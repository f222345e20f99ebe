#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

/** Base of the program's own panels and widgets: its palette colours follow those of its
    parent with a small hue, saturation and brightness shift per level of nesting. */
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent() = default;
    ~ColorShiftingComponent() override = default;

    /** Re-derives the palette colours from the parent; panels call it at the start of paint.
        Stops after one comparison when the parent's seed has not changed. */
    void deriveColoursFromParent();

    /** Re-derives the text colours and the JUCE widget colour ids from the parent. */
    void deriveWidgetColoursFromParent();

    /** The colour set on this component, else its look-and-feel's (never the parent's). */
    juce::Colour ownColour (int colourId) const { return findColour (colourId, false); }

    /** c rotated in hue, then saturation and brightness scaled, by this component's factors. */
    juce::Colour shift (juce::Colour c) const
    {
        return c.withRotatedHue (hueShift).withMultipliedSaturation (saturationFactor).withMultipliedBrightness (brightnessFactor);
    }

protected:
    float hueShift = 0.01f;
    float saturationFactor = 1.01f;
    float brightnessFactor = 0.95f;
    float hueStep = 0.02f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};

/** Fills the clip region with the soft radial light of a component, displaced towards the top
    centre of its monitor; leaves the gradient as the current fill. */
void paintLightGradient (juce::Graphics& g, juce::Component& c);
