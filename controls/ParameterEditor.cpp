/*
 * Lets the user narrow one parameter's current range with a two-thumb slider and map the MIDI
 * message selected in the monitor to it. The editor and its mapping list hold the parameter by
 * weak reference and test it again before each use. A timer polls it too, so the editor hides soon
 * after the parameter dies even if nobody touches a control.
 */
#include "controls/ParameterEditor.h"
#include "controls/QM_Slider.h"
#include "editor/StyleSheet.h"

//==============================================================================
ParameterEditor::MidiMapUI::MidiMapUI (MidiParam* p) : param (p) {}

void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::wells));

    auto* p = param.get();
    if (p == nullptr)
        return;

    g.setFont (makeFont (12.0f));
    const juce::ScopedLock sl (p->getMappingLock());
    int y = 2;

    for (auto* entry : p->getMappings())
    {
        g.setColour (entry->fine ? juce::Colour (0xff008000) : juce::Colours::white);
        g.drawText (entry->message.getDescription(), 4, y, getWidth() - 8, 20, juce::Justification::centredLeft, true);
        y += rowHeight;
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    // Rows step by 22 px from a first text top of 2, so a press at y 50 gives 50 / 22 = 2, the
    // entry drawn from y 46.
    toggleRow (e.y / rowHeight);
}

void ParameterEditor::MidiMapUI::toggleRow (int row)
{
    auto* p = param.get();
    if (p == nullptr || row < 0)
        return;

    // The message and flag are copied out under the lock, so setMappingFine runs after its release
    // and needs no pointer to an entry that may be gone by then.
    juce::MidiMessage message;
    bool fine = false;
    {
        const juce::ScopedLock sl (p->getMappingLock());
        auto* entry = p->getMappings()[row];
        if (entry == nullptr)
            return;
        message = entry->message;
        fine = entry->fine;
    }

    p->setMappingFine (message, ! fine);
    repaint();
}

//==============================================================================
ParameterEditor::ParameterEditor (MidiParam* p) : mapList (p), param (p)
{
    addAndMakeVisible (rangeSlider);
    addAndMakeVisible (learnButton);
    addAndMakeVisible (monitor);
    addAndMakeVisible (mapList);

    if (p != nullptr)
    {
        const auto& full = p->getFullRange();
        const auto& current = p->getCurrentRange();
        // The limits go in before the thumbs, as the slider clips thumb values to the range it has
        // at that moment.
        rangeSlider.setRange (full.start, full.end, 0.0);
        rangeSlider.setMinAndMaxValues (current.start, current.end, juce::dontSendNotification);
    }

    // Only the user's drag narrows the range; values set from code change nothing.
    rangeSlider.onValueChange = [this]
    {
        if (rangeSlider.isMouseButtonDown())
            applyRangeProportions ((float) rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue()),
                                   (float) rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue()));
    };

    learnButton.onClick = [this] { learnSelectedMessage(); };

    setSize (420, 400);
    startTimer (100);
}

ParameterEditor::~ParameterEditor()
{
    stopTimer();
}

bool ParameterEditor::closeIfParamGone()
{
    if (param != nullptr)
        return false;

    // Hiding can delete this object, so the timer stops first and no member is touched after
    // setVisible. Callers must return at once on true for the same reason.
    stopTimer();
    // The hosting window deletes itself (and this editor) when its content hides.
    if (isVisible())
        setVisible (false);
    return true;
}

void ParameterEditor::timerCallback()
{
    closeIfParamGone();
}

void ParameterEditor::applyRangeProportions (float lo, float hi)
{
    if (closeIfParamGone())
        return;

    auto* p = param.get();
    lo = juce::jlimit (0.0f, 0.99f, lo);
    hi = juce::jlimit (0.1f, 1.0f, hi);
    // Crossed thumbs still give a narrow range: lo 0.5 with hi 0.3 becomes 0.5 to 0.51.
    if (lo >= hi)
        hi = lo + 0.01f;

    const auto& range = p->getNormalisableRange();
    const float start = range.convertFrom0to1 (lo);
    const float end = range.convertFrom0to1 (hi);

    if (start < end)
        editInOneGesture (*p, [p, start, end] { p->setRange (start, end); });

    repaint();
}

void ParameterEditor::learnSelectedMessage()
{
    if (closeIfParamGone())
        return;

    const auto message = monitor.getSelectedMessage();
    // Other kinds of message, such as pitch bend, add no mapping.
    if (message.isController() || message.isNoteOnOrOff())
        param->addMapping (MidiMapEntry (message));

    repaint();
}

void ParameterEditor::resized()
{
    const int w = getWidth();
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    monitor.setBounds (4, 120, w / 2 - 8, 200);
    mapList.setBounds (w / 2, 120, w / 2 - 8, 200);
}
