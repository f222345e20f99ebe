/*
 * Finds, reads and writes session trees and turns loosely typed values in them into bounded
 * numbers. Binary data from memory, files and hexadecimal text passes through readBinary, which
 * applies the size and depth limits; the file and hexadecimal paths also check the size before
 * they allocate. findSession picks among the places where a state may keep its session. Failed
 * reads come back as an invalid tree, with a reason passed through setError if the caller asked
 * for one.
 */
#include "core/SessionTree.h"
#include "core/BinaryTreeReader.h"
#include "core/RegularFiles.h"
#include <cmath>

namespace SessionTree
{
juce::Identifier makeSessionKey (const juce::String& processorName)
{
    // For example, "My Synth-2" becomes "MySynth2". The fallback is needed because an Identifier
    // must not be empty.
    const auto key = processorName.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
    return key.isEmpty() ? juce::Identifier ("Plugin") : juce::Identifier (key);
}

//==============================================================================
namespace
{
    void setError (juce::String* error, const juce::String& text)
    {
        if (error != nullptr)
            *error = text;
    }
}

juce::ValueTree readBinary (const void* data, size_t numBytes, juce::String* error)
{
    if (numBytes > maxBinarySize)
    {
        setError (error, "too large");
        return {};
    }

    // Bytes after the tree are ignored, as JUCE's own reader does: a host's blob may carry them.
    juce::String problem;
    auto tree = BinaryTreeReader::read (data, numBytes, maxDepth, true, problem);
    setError (error, problem);
    return tree;
}

juce::ValueTree readBinaryFile (const juce::File& file, juce::String* error)
{
    setError (error, {});

    if (! file.existsAsFile())
        return {};

    // Refuses a large file before opening it; RegularFiles::read applies the same limit again to
    // the size of the file it really opened.
    if ((juce::uint64) file.getSize() > (juce::uint64) maxBinarySize)
    {
        setError (error, "too large");
        return {};
    }

    juce::MemoryBlock block;

    if (! RegularFiles::read (file, block, maxBinarySize))
    {
        setError (error, "cannot be read");
        return {};
    }

    return readBinary (block.getData(), block.getSize(), error);
}

juce::MemoryBlock toBinary (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    // The stream may have grown block beyond the bytes written; flush trims it, so its size is the
    // exact length that writeBinaryFile checks against.
    out.flush();
    return block;
}

bool writeBinaryFile (const juce::ValueTree& tree, const juce::File& target)
{
    if (target == juce::File() || RegularFiles::isFolder (target) || ! target.getParentDirectory().createDirectory())
        return false;

    const auto block = toBinary (tree);
    // Made beside target, so the final rename stays within one folder. Its destructor deletes the
    // temporary file when an early return leaves it behind.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        // The inner scope closes this stream before the size is checked and the file renamed.
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (! out.openedOk() || ! out.write (block.getData(), block.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    if (temp.getFile().getSize() != (juce::int64) block.getSize())
        return false;

    return RegularFiles::moveInPlaceOf (temp.getFile(), target);   // in place of a file, FIFO, socket or link there
}

juce::ValueTree decodeHexSession (const juce::String& hexText, juce::String* error)
{
    // Two digits make one byte, so the text may have twice the binary limit: 134,217,728
    // characters for 64 MiB.
    if (hexText.length() > (int) (2 * maxBinarySize))
    {
        setError (error, "too large");
        return {};
    }

    juce::MemoryBlock block;
    block.loadFromHexString (hexText);
    return readBinary (block.getData(), block.getSize(), error);
}

juce::ValueTree findSession (const juce::ValueTree& state, const juce::Identifier& sessionKey,
                             SessionSource* source, juce::String* error)
{
    auto set = [source] (SessionSource s) { if (source != nullptr) *source = s; };
    set (SessionSource::none);

    if (! state.isValid())
        return {};

    auto child = state.getChildWithName (sessionKey);

    if (child.isValid())
    {
        set (SessionSource::child);
        return child;
    }

    if (sessionKey == juce::Identifier ("Kestrune"))
    {
        child = state.getChildWithName ("Pellowyn");

        if (child.isValid())
        {
            set (SessionSource::legacyChild);
            return child;
        }
    }

    // Reached just when no child matched. A text that fails to decode leaves source at none and
    // its reason in error.
    if (state.hasProperty ("state"))
    {
        auto decoded = decodeHexSession (state.getProperty ("state").toString(), error);

        if (decoded.isValid())
        {
            set (SessionSource::hexProperty);
            return decoded;
        }
    }

    return {};
}

int readCount (const juce::ValueTree& tree, const juce::Identifier& key, int def, int maxValue)
{
    const auto& v = tree.getProperty (key);

    if (v.isVoid() || v.isUndefined())
        return def;

    double d = 0;

    if (v.isString())
    {
        const auto text = v.toString().trim();

        // getDoubleValue would read "12abc" as 12; the character check makes such text give def
        // instead.
        if (text.isEmpty() || ! text.containsOnly ("-+0123456789.eE"))
            return def;

        d = text.getDoubleValue();
    }
    else if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
    {
        d = (double) v;
    }
    else
    {
        return def;
    }

    if (! std::isfinite (d))
        return def;

    // Clamping before the cast keeps huge values from overflowing int, and the cast drops
    // fractions: with a maxValue of 64, 2.9 gives 2, -3 gives 0 and 1e9 gives 64.
    return (int) juce::jlimit (0.0, (double) maxValue, d);
}

int inferLegacyModType (const juce::ValueTree& modChild)
{
    // The order decides when several marks are present: "Phase" and "Attack" together give 1.
    if (modChild.getChildWithName ("Phase").isValid())  return 1;
    if (modChild.getChildWithName ("Attack").isValid()) return 3;
    if (modChild.getChildWithName ("Steps").isValid())  return 4;
    if (modChild.hasProperty ("midiType"))               return 7;
    return -1;
}

juce::Array<float> parseModScalars (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, " ", {});
    tokens.removeEmptyStrings();

    juce::Array<float> result;

    for (const auto& t : tokens)
    {
        const auto v = t.getFloatValue();
        // A bad token still takes its place, so later numbers do not shift: "0.5 x 2" gives 0.5,
        // 0, 2.
        result.add (std::isfinite (v) ? v : 0.0f);
    }

    return result;
}
} // namespace SessionTree
