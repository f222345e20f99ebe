#pragma once
#include <utility>
#include <vector>
#include "core/Vornelle_AP.h"
#include "core/PresetSearcher.h"
#include "TestSupport.h"

namespace vntest
{
/** A play head that is always stopped at the start. */
struct StillPlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return PositionInfo(); }
};

/** Prepares the player as a host does (48 kHz, 256 samples) and waits until the settings load and
    the preset index that activation starts are done, so that blocks play and no start-up change
    message is still on its way. Returns false when they never finished. */
inline bool startPlayer (Vornelle_AP& player, juce::AudioPlayHead& playHead)
{
    player.setPlayHead (&playHead);
    player.prepareToPlay (48000.0, 256);
    return pumpUntil ([&player]
    {
        const auto* searcher = player.getPresetSearcher();
        const bool indexed = ! player.isPluginActive() || (searcher->indexed.load() && ! searcher->isBusy());
        return ! player.isBusy() && indexed;
    });
}

/** Runs one host block with these messages in, in order; returns the MIDI the player put out. */
inline juce::MidiBuffer playBlock (Vornelle_AP& player, std::initializer_list<juce::MidiMessage> in, int numSamples = 256)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    juce::MidiBuffer midi;
    int pos = 0;
    for (auto& m : in)
        midi.addEvent (m, juce::jmin (pos++, numSamples - 1));
    player.processBlock (audio, midi);
    return midi;
}

/** Runs one host block with these messages at their sample positions; returns the MIDI the player put out. */
inline juce::MidiBuffer playTimedBlock (Vornelle_AP& player, std::initializer_list<std::pair<int, juce::MidiMessage>> in, int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    juce::MidiBuffer midi;
    for (auto& [pos, m] : in)
        midi.addEvent (m, pos);
    player.processBlock (audio, midi);
    return midi;
}

/** The note-ons (true) and note-offs (false) of a block, with their note numbers. */
inline std::vector<std::pair<bool, int>> notesIn (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<bool, int>> result;
    for (const auto meta : midi)
    {
        const auto m = meta.getMessage();
        if (m.isNoteOn() || m.isNoteOff())
            result.push_back ({ m.isNoteOn(), m.getNoteNumber() });
    }
    return result;
}
} // namespace vntest
