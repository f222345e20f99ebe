#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

namespace vntest
{
/** An audio processor that does nothing: one program, no state, no editor, no MIDI. Tests derive
    from it and override only what they need. */
struct StubProcessor : juce::AudioProcessor
{
    StubProcessor() = default;
    explicit StubProcessor (const BusesProperties& buses) : AudioProcessor (buses) {}

    const juce::String getName() const override { return "stub"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace vntest
