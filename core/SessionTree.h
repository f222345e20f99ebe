#pragma once
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** The layout pieces of saved states and session trees that do not need a processor: the session key,
    a checked reader for trees in JUCE's binary form, the legacy layouts and the clamped counts. */
namespace SessionTree
{
    /** Largest binary tree that is read at all (host blobs, settings files, decoded legacy sessions). */
    constexpr size_t maxBinarySize = 64 * 1024 * 1024;
    /** Deepest nesting of children accepted in a binary tree. */
    constexpr int maxDepth = 64;

    /** Limits applied to the counts read from a session ("numOfMods" and the meta and MIDI counts). */
    constexpr int maxMods = 64;
    constexpr int defaultNumMods = 4;

    /** The processor's name reduced to A-Z, a-z, 0-9 and "_" ("Plugin" when nothing is left). */
    juce::Identifier makeSessionKey (const juce::String& processorName);

    /** Reads a tree in JUCE's binary form: an invalid tree (and a reason in error) for empty, truncated,
        oversized or malformed data. Never builds more than the data holds. */
    juce::ValueTree readBinary (const void* data, size_t numBytes, juce::String* error = nullptr);

    /** Reads a binary tree file; missing files give an invalid tree with an empty error. */
    juce::ValueTree readBinaryFile (const juce::File& file, juce::String* error = nullptr);

    /** The binary form of a tree. */
    juce::MemoryBlock toBinary (const juce::ValueTree& tree);

    /** Writes a tree in binary form through a temporary file that then replaces target; on failure the
        old file is left as it was. */
    bool writeBinaryFile (const juce::ValueTree& tree, const juce::File& target);

    /** Decodes the legacy hexadecimal "state" text of a session; invalid when it does not decode. */
    juce::ValueTree decodeHexSession (const juce::String& hexText, juce::String* error = nullptr);

    /** Where a restored state keeps its session. */
    enum class SessionSource { none, child, legacyChild, hexProperty };

    /** The session of a restored state: the child named by the session key; for the key "Kestrune" a
        child "Pellowyn"; otherwise the hexadecimal "state" property decoded. Returns the tree itself for
        children (not a copy). */
    juce::ValueTree findSession (const juce::ValueTree& state, const juce::Identifier& sessionKey,
                                 SessionSource* source = nullptr, juce::String* error = nullptr);

    /** A count property of a session, clamped to 0..maxValue; def when it is absent or not a number. */
    int readCount (const juce::ValueTree& tree, const juce::Identifier& key, int def, int maxValue = maxMods);

    /** The modulator type of a modulator child written by older versions without "modType":
        "Phase" gives 1, "Attack" 3, "Steps" 4, a "midiType" property 7; -1 when nothing tells. */
    int inferLegacyModType (const juce::ValueTree& modChild);

    /** The numbers of an older "mod_scalars" text, split at spaces; tokens that are not numbers read 0. */
    juce::Array<float> parseModScalars (const juce::String& text);
}
