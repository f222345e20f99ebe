#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "TestSupport.h"
#include "TestPaths.h"

// The built VST3, loaded as a host loads it, turns Launchpad pad MIDI into scale notes.
TEST (Vst3Player, PadsPlayScaleNotesThroughTheHostedPlugin)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, VORNELLE_VST3_PATH);
    ASSERT_FALSE (types.isEmpty());

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_TRUE (plugin->producesMidi() || plugin->acceptsMidi());

    plugin->setPlayConfigDetails (2, 2, 48000.0, 256);
    plugin->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;

    // Press pad 56 (bottom left, Launchpad number 11) until the plug-in has finished starting up
    // and answers; in "Major" from C2 it plays note 48 on channel 1.
    int noteOn = -1;
    const auto giveUp = juce::Time::getMillisecondCounter() + 20000;
    while (noteOn < 0 && juce::Time::getMillisecondCounter() < giveUp)
    {
        vntest::pumpMessages (10);
        audio.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 11, (juce::uint8) 127), 0);
        plugin->processBlock (audio, midi);
        for (const auto meta : midi)
            if (const auto m = meta.getMessage(); m.isNoteOn() && m.getChannel() == 1)
                noteOn = m.getNoteNumber();
    }
    EXPECT_EQ (noteOn, 48);

    // Releasing the pad ends that note.
    int noteOff = -1;
    audio.clear();
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 11), 0);
    plugin->processBlock (audio, midi);
    for (const auto meta : midi)
        if (const auto m = meta.getMessage(); m.isNoteOff())
            noteOff = m.getNoteNumber();
    EXPECT_EQ (noteOff, 48);

    plugin->releaseResources();
}
