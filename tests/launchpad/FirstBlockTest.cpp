#include <gtest/gtest.h>
#include "core/MySharedData.h"
#include "core/Vornelle_AP.h"
#include "FakeMidiPorts.h"
#include "PlayerTestSupport.h"

// The first block after prepareToPlay runs on the host's audio thread like every other: whatever the
// new format asks of the audio path (meter windows, ramp lengths) is settled in prepareToPlay.
TEST (FirstBlock, TheStripsTakeTheFormatInPrepareNotInTheFirstBlock)
{
    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;
    const auto shared = getSharedData();

    const struct { double rate; int block; } formats[] = { { 48000.0, 64 }, { 44100.0, 512 }, { 96000.0, 128 } };
    for (const auto& f : formats)
    {
        Vornelle_AP player;
        player.setPlayHead (&playHead);
        player.prepareToPlay (f.rate, f.block);
        ASSERT_TRUE (vntest::pumpUntil ([&player] { return ! player.isBusy(); }));
        // A host prepares again once the plug-in is active (with oversampling at these rates).
        player.prepareToPlay (f.rate, f.block);

        const int window = (int) shared->getCurrentSampleRate() / 10;
        ASSERT_GT (window, 0);
        for (auto* strip : { &player.stripIn, &player.stripOut })
            for (auto& meter : strip->meters)
                EXPECT_EQ (meter.getWindow(), window) << f.rate << " Hz, " << f.block << " samples: " << strip->getName();

        // The first block changes no window (a change clears the meters' rings on the audio thread).
        juce::AudioBuffer<float> audio (2, f.block);
        audio.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 11, (juce::uint8) 127), 0);
        player.processBlock (audio, midi);
        for (auto* strip : { &player.stripIn, &player.stripOut })
            EXPECT_EQ (strip->meters[0].getWindow(), window) << f.rate << " Hz: " << strip->getName();

        player.releaseResources();
    }
    vntest::pumpMessages (10);
}
