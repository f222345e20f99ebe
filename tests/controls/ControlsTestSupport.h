#pragma once
#include "editor/EditorTestSupport.h"
#include "controls/QM_Slider.h"
#include "StubProcessor.h"

namespace vntest
{
/** A mouse event on c at pos for a press that went down at downPos, with the given modifiers;
    dragged tells whether the mouse moved since the press. */
inline juce::MouseEvent knobEvent (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                   juce::ModifierKeys mods, bool dragged = false)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), downPos,
                             juce::Time::getCurrentTime(), 1, dragged);
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys shiftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

/** A parameter owned by a processor, so that it has a host index and reports host gestures. */
struct HostedParam
{
    explicit HostedParam (const juce::String& name, juce::NormalisableRange<float> range = { 0.0f, 1.0f })
        : param (*new MidiParam (name, range))
    {
        processor.addParameter (&param);
    }

    StubProcessor processor;
    MidiParam& param;
};

/** A modulator on the heap: its editors hold it by reference count, as the rack's frames do. */
template <typename Mod>
juce::ReferenceCountedObjectPtr<Mod> makeMod()
{
    return new Mod();
}

/** A parent with the dark well colour behind its children, as editor panels have. */
struct DarkPanel : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff101418)); }
};

/** A knob of a given size on a parent, bound to a hosted parameter. */
struct KnobRig : HostedParam
{
    KnobRig (int w, int h, juce::NormalisableRange<float> range = { 0.0f, 1.0f })
        : HostedParam ("Cutoff", range)
    {
        param.getValueObject()->setColour (juce::Colour (0xff3a7bd5), true);
        parent.setSize (w + 40, h + 40);
        parent.addAndMakeVisible (knob);
        knob.setBounds (20, 20, w, h);
    }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        downAt = at;
        knob.mouseDown (knobEvent (knob, at, at, mods));
    }

    void drag (juce::Point<float> to, juce::ModifierKeys mods = leftButton)
    {
        knob.mouseDrag (knobEvent (knob, to, downAt, mods, true));
    }

    void release (juce::Point<float> at, bool dragged, juce::ModifierKeys mods = leftButton)
    {
        knob.mouseUp (knobEvent (knob, at, downAt, mods.withoutMouseButtons(), dragged));
    }

    DarkPanel parent;
    QM_Slider knob { &param };
    juce::Point<float> downAt;
};

/** A knob on a parent whose hosted parameter the test can delete (release). */
struct KnobOfDeletableParam
{
    explicit KnobOfDeletableParam (const juce::String& name) : hosted (std::make_unique<HostedParam> (name))
    {
        parent.setSize (100, 100);
        parent.addAndMakeVisible (knob);
        knob.setBounds (20, 20, 60, 60);
    }

    void release() { hosted.reset(); }

    std::unique_ptr<HostedParam> hosted;
    DarkPanel parent;
    QM_Slider knob { &hosted->param };
};

/** Counts the host gestures a parameter opens and closes, and the values reported inside them. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (MidiParam& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override      { ++changes; if (open != 1) ++changesOutsideGesture; }
    void parameterGestureChanged (int, bool starting) override
    {
        if (starting) { ++begins; ++open; }
        else          { ++ends; --open; }
    }

    MidiParam& param;
    int begins = 0, ends = 0, open = 0, changes = 0, changesOutsideGesture = 0;
};
} // namespace vntest
