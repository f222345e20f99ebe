#include "core/SessionTree.h"
#include <cmath>

namespace SessionTree
{
juce::Identifier makeSessionKey (const juce::String& processorName)
{
    const auto key = processorName.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
    return key.isEmpty() ? juce::Identifier ("Plugin") : juce::Identifier (key);
}

//==============================================================================
namespace
{
    /** Mirrors ValueTree::readFromStream and var::readFromStream, reading nothing but positions. */
    struct BinaryChecker
    {
        const juce::uint8* data;
        size_t size;
        size_t pos = 0;
        juce::String problem;

        size_t remaining() const noexcept { return size - pos; }

        bool fail (const char* text)
        {
            if (problem.isEmpty())
                problem = text;
            return false;
        }

        bool readByte (juce::uint8& b)
        {
            if (pos >= size)
                return fail ("truncated");
            b = data[pos++];
            return true;
        }

        bool skip (size_t n)
        {
            if (n > remaining())
                return fail ("truncated");
            pos += n;
            return true;
        }

        bool readCompressedInt (int& value)
        {
            juce::uint8 sizeByte = 0;

            if (! readByte (sizeByte))
                return false;

            value = 0;

            if (sizeByte == 0)
                return true;

            const int numBytes = sizeByte & 0x7f;

            if (numBytes > 4)
                return fail ("corrupt number");

            if ((size_t) numBytes > remaining())
                return fail ("truncated");

            juce::uint32 n = 0;

            for (int i = 0; i < numBytes; ++i)
                n |= ((juce::uint32) data[pos + (size_t) i]) << (8 * i);

            pos += (size_t) numBytes;
            value = (int) n;

            if ((sizeByte >> 7) != 0)
                value = -value;

            return true;
        }

        /** JUCE's string code walks malformed UTF-8 past its end; such text is refused here. */
        bool isValidText (size_t start, size_t numBytes)
        {
            if (juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data + start), (int) numBytes))
                return true;

            return fail ("malformed text");
        }

        bool readString (bool& empty)
        {
            const auto start = pos;

            while (pos < size)
                if (data[pos++] == 0)
                {
                    empty = (pos - start) == 1;
                    return isValidText (start, pos - start);
                }

            return fail ("truncated");
        }

        bool readVar (int depth)
        {
            if (depth > maxDepth)
                return fail ("nested too deeply");

            int numBytes = 0;

            if (! readCompressedInt (numBytes))
                return false;

            if (numBytes <= 0)
                return true;

            juce::uint8 marker = 0;

            if (! readByte (marker))
                return false;

            switch (marker)
            {
                case 1:  return skip (4);                    // int
                case 6:                                      // int64
                case 4:  return skip (8);                    // double
                case 2:
                case 3:  return true;                        // bools
                case 7:                                      // array
                {
                    int count = 0;

                    if (! readCompressedInt (count))
                        return false;

                    if (count < 0 || (size_t) count > remaining())
                        return fail ("corrupt count");

                    for (int i = 0; i < count; ++i)
                        if (! readVar (depth + 1))
                            return false;

                    return true;
                }
                case 5:                                      // string, with its terminating zero
                {
                    const auto start = pos;
                    return skip ((size_t) numBytes - 1) && isValidText (start, (size_t) numBytes - 1);
                }
                default: return skip ((size_t) numBytes - 1); // binary, unknown
            }
        }

        bool readTree (int depth)
        {
            if (depth > maxDepth)
                return fail ("nested too deeply");

            bool empty = false;

            if (! readString (empty))
                return false;

            if (empty)
                return fail ("missing type");

            int numProps = 0;

            if (! readCompressedInt (numProps))
                return false;

            if (numProps < 0 || (size_t) numProps > remaining())
                return fail ("corrupt count");

            for (int i = 0; i < numProps; ++i)
            {
                bool nameEmpty = false;

                if (! readString (nameEmpty))
                    return false;

                if (nameEmpty)
                    return fail ("missing property name");

                if (! readVar (depth + 1))
                    return false;
            }

            int numChildren = 0;

            if (! readCompressedInt (numChildren))
                return false;

            if (numChildren < 0 || (size_t) numChildren > remaining())
                return fail ("corrupt count");

            for (int i = 0; i < numChildren; ++i)
                if (! readTree (depth + 1))
                    return false;

            return true;
        }
    };

    void setError (juce::String* error, const juce::String& text)
    {
        if (error != nullptr)
            *error = text;
    }

    bool isNotANumber (const juce::var& v)
    {
        return v.isDouble() && std::isnan ((double) v);
    }

    /** Array elements that are not a number read as 0. */
    void zeroNotANumbers (juce::var& v)
    {
        if (auto* items = v.getArray())
            for (auto& item : *items)
            {
                if (isNotANumber (item))
                    item = 0.0;
                else
                    zeroNotANumbers (item);
            }
    }

    /** This program never stores a double that is not a number, and JUCE turns one into text (a
        property shown, compared or saved as text) with undefined behaviour: a property holding one is
        left out, so that its reader takes its default, as for a property that is missing. */
    void dropNotANumbers (juce::ValueTree tree)
    {
        for (int i = tree.getNumProperties(); --i >= 0;)
        {
            const auto name = tree.getPropertyName (i);
            auto value = tree.getProperty (name);

            if (isNotANumber (value))
                tree.removeProperty (name, nullptr);
            else
                zeroNotANumbers (value);   // the array is shared with the tree: changed in place
        }

        for (auto child : tree)
            dropNotANumbers (child);
    }
}

bool isWellFormed (const void* data, size_t numBytes, juce::String* error)
{
    if (data == nullptr || numBytes == 0)
    {
        setError (error, "empty");
        return false;
    }

    if (numBytes > maxBinarySize)
    {
        setError (error, "too large");
        return false;
    }

    BinaryChecker checker { static_cast<const juce::uint8*> (data), numBytes };

    if (checker.readTree (0))
        return true;

    setError (error, checker.problem);
    return false;
}

juce::ValueTree readBinary (const void* data, size_t numBytes, juce::String* error)
{
    if (! isWellFormed (data, numBytes, error))
        return {};

    auto tree = juce::ValueTree::readFromData (data, numBytes);
    dropNotANumbers (tree);
    return tree;
}

juce::ValueTree readBinaryFile (const juce::File& file, juce::String* error)
{
    setError (error, {});

    if (! file.existsAsFile())
        return {};

    if ((juce::uint64) file.getSize() > (juce::uint64) maxBinarySize)
    {
        setError (error, "too large");
        return {};
    }

    juce::MemoryBlock block;

    if (! file.loadFileAsData (block))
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
    out.flush();
    return block;
}

bool writeBinaryFile (const juce::ValueTree& tree, const juce::File& target)
{
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
        return false;

    const auto block = toBinary (tree);
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (! out.openedOk() || ! out.write (block.getData(), block.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    if (temp.getFile().getSize() != (juce::int64) block.getSize())
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

juce::ValueTree decodeHexSession (const juce::String& hexText, juce::String* error)
{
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

    return (int) juce::jlimit (0.0, (double) maxValue, d);
}

int inferLegacyModType (const juce::ValueTree& modChild)
{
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
        result.add (std::isfinite (v) ? v : 0.0f);
    }

    return result;
}
} // namespace SessionTree
