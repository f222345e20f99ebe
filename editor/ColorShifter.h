#pragma once
#include "ColorShiftingComponent.h"
#include "ChildMouseEvents.h"

/** The colour popup of the main menu: three sliders set the palette seed live. It stays until the
    user presses Escape or clicks anywhere outside it; then it stops watching the program's presses,
    leaves its parent and calls onClose on the next turn of the message loop, where its owner deletes
    it. Whoever makes one owns it. */
class ColorShifter : public ColorShiftingComponent,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     public juce::Timer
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
    bool keyPressed (const juce::KeyPress&) override;

    /** Closes the popup on its next timer tick. */
    void requestClose() noexcept { closeRequested = true; }

    /** Whether it still listens to every mouse press of the program (until it closes). */
    bool isWatchingPresses() const noexcept { return watchingPresses; }

    /** Called on the message thread once the popup has closed: the owner lets go of it here. */
    std::function<void()> onClose;

    juce::Slider hueSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider saturationSlider, brightnessSlider;

private:
    /** Watches every mouse press of the program for one outside the popup. */
    struct OutsideClickWatcher : juce::MouseListener
    {
        explicit OutsideClickWatcher (ColorShifter& o) : owner (o) {}
        void mouseDown (const juce::MouseEvent&) override;
        ColorShifter& owner;
    };

    juce::Colour seed { juce::Colours::black };
    OutsideClickWatcher outsideClicks { *this };
    bool closeRequested = false, closing = false, watchingPresses = false;

    void stopWatchingPresses();
    ChildMouseEvents childEvents { *this };   // a drag anywhere inside the popup applies the seed
};
