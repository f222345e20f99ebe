#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/TopBarWidgets.h"
#include "params/MidiParam.h"

/** A small editor of one parameter: a two-value slider narrowing the parameter's current range
    inside its full range, a monitor of recent MIDI input, a "learn" button mapping the selected
    message to the parameter and the list of its MIDI mappings, where a click toggles fine mode.

    It holds the parameter weakly: when the parameter goes (its modulator replaced or removed),
    the editor hides itself, which closes the window hosting it. */
class ParameterEditor : public juce::Component,
                        private juce::Timer
{
public:
    /** The list of the parameter's MIDI mappings, fine entries in green. */
    class MidiMapUI : public juce::Component
    {
    public:
        explicit MidiMapUI (MidiParam* param);

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

        /** Toggles the fine mode of the mapping in a row (and of every mapping of its number). */
        void toggleRow (int row);

        static constexpr int rowHeight = 22;

    private:
        juce::WeakReference<MidiParam> param;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapUI)
    };

    explicit ParameterEditor (MidiParam* param);
    ~ParameterEditor() override;

    MidiParam* getParam() const noexcept        { return param.get(); }

    /** Sets the parameter's current range from thumb proportions of the slider's length (the
        range slider's drag); lo is kept within 0..0.99, hi within 0.1..1 and above lo. */
    void applyRangeProportions (float lo, float hi);
    /** Maps the monitor's selected message to the parameter (the "learn" button). */
    void learnSelectedMessage();

    void resized() override;

    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    MidiMapUI mapList;

private:
    void timerCallback() override;
    /** Hides the editor once the parameter is gone; true when it is. */
    bool closeIfParamGone();

    juce::WeakReference<MidiParam> param;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};
