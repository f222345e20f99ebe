#pragma once
#include "ColorShiftingComponent.h"

/** A plain page with a caption, standing in for a page that is not built yet. */
class PlaceholderPage : public ColorShiftingComponent
{
public:
    PlaceholderPage (const juce::String& caption, int width, int height);
    void paint (juce::Graphics&) override;

private:
    juce::String caption;
};
