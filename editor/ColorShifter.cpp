#include "ColorShifter.h"
#include "PanelPainting.h"
#include "StyleSheet.h"

ColorShifter::ColorShifter (juce::Colour initialSeed)
{
    hueSlider.setRange (0.0, 1.0);
    hueSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    hueSlider.setValue (initialSeed.getHue(), juce::dontSendNotification);

    saturationSlider.setRange (0.1, 0.66);
    saturationSlider.setValue (juce::jlimit (0.1f, 0.66f, initialSeed.getSaturation()), juce::dontSendNotification);

    brightnessSlider.setRange (0.05, 0.95);
    brightnessSlider.setValue (initialSeed.getBrightness(), juce::dontSendNotification);

    // Values shown as short numbers, not with every digit of the double (after the ranges, which reset it).
    saturationSlider.setNumDecimalPlacesToDisplay (2);
    brightnessSlider.setNumDecimalPlacesToDisplay (2);

    for (auto* s : { &hueSlider, &saturationSlider, &brightnessSlider })
    {
        addAndMakeVisible (s);
        s->addListener (this);
    }

    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    juce::Desktop::getInstance().addGlobalMouseListener (&outsideClicks);
    watchingPresses = true;
    startTimer (100);
}

ColorShifter::~ColorShifter()
{
    stopTimer();
    stopWatchingPresses();
    for (auto* s : { &hueSlider, &saturationSlider, &brightnessSlider })
        s->removeListener (this);
}

void ColorShifter::stopWatchingPresses()
{
    // While any program-wide mouse listener exists JUCE asks the display for the pointer ten times a second.
    if (std::exchange (watchingPresses, false))
        juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClicks);
}

void ColorShifter::resized()
{
    const float s = (float) (getHeight() - 8) / 3.0f;
    hueSlider.setBounds (10, (int) (s * 0.5f + 4.0f), getWidth() - 20, 15);
    saturationSlider.setBounds (10, (int) (s * 1.5f + 4.0f), getWidth() - 20, 15);
    brightnessSlider.setBounds (10, (int) (s * 2.5f + 4.0f), getWidth() - 20, 15);
    repaint();
}

void ColorShifter::applySeedColour()
{
    seed = juce::Colour::fromHSV ((float) hueSlider.getValue(), (float) saturationSlider.getValue(),
                                  (float) brightnessSlider.getValue(), 1.0f);
    repaint();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        sheet->buildPalette (seed);

    if (auto* top = getTopLevelComponent())
        top->sendLookAndFeelChange();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)   { applySeedColour(); }
void ColorShifter::buttonClicked (juce::Button*)         { applySeedColour(); }
void ColorShifter::sliderValueChanged (juce::Slider*)    { applySeedColour(); }

void ColorShifter::OutsideClickWatcher::mouseDown (const juce::MouseEvent& e)
{
    auto* c = e.originalComponent;
    if (c != &owner && ! owner.isParentOf (c))
        owner.requestClose();
}

bool ColorShifter::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    requestClose();
    return true;
}

void ColorShifter::timerCallback()
{
    // Losing the keyboard focus alone does not close the popup: the menu that opened it, a window
    // manager or another program may take the focus without the user meaning to leave it.
    if (! closeRequested || closing)
        return;

    closing = true;
    stopTimer();
    stopWatchingPresses();

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    // The owner lets go of it on the next turn of the loop: the timer callback may be inside a focus change.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ColorShifter> (this)]
    {
        if (auto* shifter = safe.getComponent())
            if (auto close = shifter->onClose)   // a copy: the call may delete the popup and its own callback
                close();
    });
}

void ColorShifter::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::raisedBackground));

    const auto hb = hueSlider.getBounds();
    const float w = (float) getWidth();
    juce::ColourGradient rainbow (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, w, 0.0f, false);
    for (int i = 1; i <= 9; ++i)
        rainbow.addColour (i / 10.0, juce::Colours::red.withRotatedHue ((float) i / 10.0f));
    g.setGradientFill (rainbow);
    g.fillRect (hb.getX(), hb.getBottom(), hb.getWidth(), 4);

    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (12.0f, juce::Font::italic));
    const std::pair<juce::Slider*, const char*> captions[] = { { &hueSlider, "Color" }, { &saturationSlider, "Saturation" },
                                                              { &brightnessSlider, "Brightness" } };
    for (auto& [slider, caption] : captions)
        g.drawText (caption, slider->getX(), slider->getY() - 14, slider->getWidth(), 12, juce::Justification::centred);

    paintFocusBorder (g, *this);
}
