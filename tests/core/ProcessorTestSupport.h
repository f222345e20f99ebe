#pragma once
#include "core/InternalPlugin.h"
#include "TestSupport.h"

namespace vntest
{
/** A product on the processor base that records what its hooks see. Its block hook replaces the
    audio with `wetValue` and, when asked, adds a note to its MIDI. */
class TestProduct : public InternalPlugin
{
public:
    explicit TestProduct (juce::AudioChannelSet set = juce::AudioChannelSet::stereo())
        : InternalPlugin (BusesProperties().withInput ("In", set).withOutput ("Out", set)) {}
    ~TestProduct() override { stopBackgroundWork(); }

    const juce::String getName() const override { return "Test Product"; }
    void prepareExtras (double rate, int block) override { preparedRate = rate; preparedBlock = block; }
    void processExtras (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        lastExtrasSamples = buffer.getNumSamples();
        ++extrasCalls;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), wetValue, buffer.getNumSamples());
        midi.clear();
        if (emitNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    }
    juce::Component* createProductPage() override { auto* c = new juce::Component(); c->setSize (300, 100); return c; }
    void loadNextPreset() override     { ++nextCalls; }
    void loadPreviousPreset() override { ++previousCalls; }

    double preparedRate = 0;
    int preparedBlock = 0, lastExtrasSamples = 0, extrasCalls = 0, nextCalls = 0, previousCalls = 0;
    float wetValue = 0.0f;
    bool emitNote = false;
};

/** Runs the message loop until the processor's load/save job has finished, such as the settings load
    that activation starts (a thread that hands its work to the message loop). */
inline bool finishLoadSave (InternalPlugin& p)
{
    return pumpUntil ([&p] { return ! p.isBusy(); });
}

/** Makes a processor active with its settings loaded and no preset load pending: blocks take the full path. */
inline void makeRunning (InternalPlugin& p)
{
    p.setPluginActive (true);
    finishLoadSave (p);
    p.presetLoadAttempted = true;
}

inline void fill (juce::AudioBuffer<float>& b, float v)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), v, b.getNumSamples());
}
} // namespace vntest
