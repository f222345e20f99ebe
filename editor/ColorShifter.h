#pragma once
#include "ColorShiftingComponent.h"
#include "ChildMouseEvents.h"

/** The colour popup of the main menu: three sliders set the palette seed live. It deletes itself
    as soon as neither it nor a child holds the keyboard focus. */
class ColorShifter : public ColorShiftingComponent,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     public juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    explicit ColorShifter (juce::Colour seed);
    ~ColorShifter() override;

    /** Builds the palette of this popup's look-and-feel from the three sliders and makes the
        whole window repaint in it. */
    void applySeedColour();

    juce::Colour getSeed() const noexcept { return seed; }

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;
    void timerCallback() override;

    juce::Slider hueSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider saturationSlider, brightnessSlider;

private:
    juce::Colour seed { juce::Colours::black };
    bool closing = false;
    ChildMouseEvents childEvents { *this };   // a drag anywhere inside the popup applies the seed
};
