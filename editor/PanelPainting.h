#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

/** A rounded panel filled with a colour and outlined by a two-tone glassy rim. */
void paintGlassPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

/** A 2-px frame around a component that brightens while the mouse is over it and again while
    it holds the keyboard focus. */
void paintFocusBorder (juce::Graphics& g, juce::Component& c);
