/*
 * Moves incoming notes through a lookup table and silences the audio. The constructor fills the
 * table once, and processBlock collects the mapped notes in notesOut before swapping that buffer
 * with the caller's. Other MIDI messages are not copied, so they end here.
 */
#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

/** The plainest processor that does the product's job on the audio thread: silence out, and every
    incoming note mapped through a table (here one octave up, as a pad layout would move it). */
class PeerMidiEffect final : public juce::AudioProcessor
{
public:
    PeerMidiEffect()
        : AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                           .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        /* Note 60 becomes 72; notes from 115 up all land on 127, because the limit keeps every
           entry a valid MIDI note. */
        for (int i = 0; i < 128; ++i)
            noteTable[(size_t) i] = (juce::uint8) juce::jlimit (0, 127, i + 12);
    }

    const juce::String getName() const override { return "VornellePeer"; }
    void prepareToPlay (double, int) override { notesOut.ensureSize (4096); }
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        const juce::ScopedNoDenormals noDenormals;
        audio.clear();
        notesOut.clear();

        for (const auto meta : midi)
        {
            /* Masking off the channel lets one test serve all sixteen: 0x93 gives 0x90. */
            const auto status = (juce::uint8) (meta.data[0] & 0xf0);
            if (meta.numBytes == 3 && (status == 0x90 || status == 0x80))
            {
                /* The status byte goes out unmasked, so the channel survives. Note-offs use the
                   same table as note-ons, so each release matches its press. */
                const juce::uint8 bytes[3] = { meta.data[0], noteTable[(size_t) (meta.data[1] & 0x7f)], meta.data[2] };
                notesOut.addEvent (bytes, 3, meta.samplePosition);
            }
        }

        /* The swap copies no events; the caller's old storage becomes notesOut and is cleared at
           the next block. */
        midi.swapWith (notesOut);
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
            && layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    std::array<juce::uint8, 128> noteTable {};
    juce::MidiBuffer notesOut;
};
