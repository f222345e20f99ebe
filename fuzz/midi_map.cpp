// MIDI map entries: a parameter's "midiMap" from a settings container, turned into triggers, which then
// match a block of every kind of message on every channel. Input: the container in JUCE's binary form.
#include "FuzzSupport.h"
#include "core/SessionTree.h"
#include "params/MidiParam.h"

namespace
{
juce::MidiBuffer everyKindOfMessage()
{
    juce::MidiBuffer midi;
    int time = 0;

    for (int ch = 1; ch <= 16; ++ch)
        for (int n : { 0, 1, 64, 127 })
        {
            midi.addEvent (juce::MidiMessage::noteOn (ch, n, (juce::uint8) 100), time++);
            midi.addEvent (juce::MidiMessage::noteOff (ch, n), time++);
            midi.addEvent (juce::MidiMessage::controllerEvent (ch, n, 127 - n), time++);
            midi.addEvent (juce::MidiMessage::programChange (ch, n), time++);
            midi.addEvent (juce::MidiMessage::pitchWheel (ch, n * 128), time++);
        }

    return midi;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto container = SessionTree::readBinary (data, size);

    if (! container.isValid())
        return 0;

    // Made once; kept until the process ends (parameters belong to the message thread's JUCE).
    static auto* param = new MidiParam ("Fuzz Target", { 0.0f, 1.0f });
    static const auto midi = everyKindOfMessage();

    param->clearMappings();
    param->loadSettings (container);
    param->processMidi (midi, "Fuzz Device", param->getValue());
    MidiLearner::flushPendingWork();
    vnfuzz::dispatchPending();
    return 0;
}
