#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

/** Paints a button's translucent body, fading downwards, in the component's local coordinates.
    Reads the component's own TextButton colours and its "alwaysOn" and "square" properties. */
void fillButtonBackground (juce::Graphics& g, juce::Component& c, bool highlighted, bool down, bool toggled);

/** Paints a rounded panel body with a glowing two-tone outline in the area r. */
void paintRaisedPanel (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour);
