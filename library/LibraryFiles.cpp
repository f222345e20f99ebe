#include "LibraryFiles.h"
#include "LibraryManager.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/SessionTree.h"
#include "online/Utf8Text.h"

namespace
{
/** JUCE's var markers in the binary form. */
enum : juce::uint8
{
    markerInt = 1, markerTrue = 2, markerFalse = 3, markerDouble = 4, markerString = 5,
    markerInt64 = 6, markerArray = 7, markerBinary = 8, markerUndefined = 9
};

/** Reads JUCE's binary tree form from memory, checking every count and size against the bytes
    that are left and the nesting against maxDepth. */
class BoundedTreeReader
{
public:
    BoundedTreeReader (const void* d, size_t n) : data (static_cast<const juce::uint8*> (d)), end (n) {}

    juce::ValueTree readTree (int depth)
    {
        if (depth > LibraryFiles::maxDepth)
            return fail ("nested too deeply"), juce::ValueTree();

        juce::String type;
        if (! readString (type) || type.isEmpty())
            return fail ("no tree type"), juce::ValueTree();

        juce::ValueTree tree { juce::Identifier (type) };
        int numProperties = 0;

        // Each property takes at least three bytes (a one-letter name, its terminator, a size).
        if (! readCount (numProperties, 3))
            return {};

        for (int i = 0; i < numProperties; ++i)
        {
            juce::String name;
            juce::var value;

            if (! readString (name) || name.isEmpty())
                return fail ("a property without a name"), juce::ValueTree();

            if (! readVar (value, depth))
                return {};

            tree.setProperty (juce::Identifier (name), value, nullptr);
        }

        int numChildren = 0;

        // Each child takes at least three bytes (a one-letter type, its terminator, two counts).
        if (! readCount (numChildren, 3))
            return {};

        for (int i = 0; i < numChildren; ++i)
        {
            auto child = readTree (depth + 1);

            if (! child.isValid())
                return {};

            tree.appendChild (child, nullptr);
        }

        return tree;
    }

    bool atEnd() const noexcept            { return pos == end; }
    const juce::String& getProblem() const { return problem; }
    void fail (const char* why)            { if (problem.isEmpty()) problem = why; }

private:
    bool readByte (juce::uint8& b)
    {
        if (pos >= end)
            return fail ("truncated"), false;

        b = data[pos++];
        return true;
    }

    bool readBytes (void* out, size_t n)
    {
        if (n > end - pos)
            return fail ("truncated"), false;

        std::memcpy (out, data + pos, n);
        pos += n;
        return true;
    }

    bool readCompressedInt (int& value)
    {
        juce::uint8 sizeByte = 0;
        if (! readByte (sizeByte))
            return false;

        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4)
            return fail ("a number of the wrong size"), false;

        juce::uint8 bytes[4] = {};
        if (! readBytes (bytes, (size_t) numBytes))
            return false;

        const auto magnitude = juce::ByteOrder::littleEndianInt (bytes);
        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return fail ("a number out of range"), false;

        value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    /** A count that the remaining bytes can hold, each item taking at least minBytesEach. */
    bool readCount (int& count, size_t minBytesEach)
    {
        if (! readCompressedInt (count))
            return false;

        if (count < 0 || (size_t) count > (end - pos) / minBytesEach)
            return fail ("a count larger than the file"), false;

        return true;
    }

    bool readString (juce::String& text)
    {
        const auto* start = data + pos;
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (start, 0, end - pos));

        if (terminator == nullptr)
            return fail ("unterminated text"), false;

        const auto length = (size_t) (terminator - start);
        pos += length + 1;

        if (! utf8ToString (reinterpret_cast<const char*> (start), length, text))
            return fail ("text that is not UTF-8"), false;

        return true;
    }

    bool readVar (juce::var& value, int depth)
    {
        if (depth > LibraryFiles::maxDepth)
            return fail ("nested too deeply"), false;

        int numBytes = 0;
        if (! readCompressedInt (numBytes))
            return false;

        if (numBytes == 0)
        {
            value = juce::var();
            return true;
        }

        if (numBytes < 0 || (size_t) numBytes > end - pos)
            return fail ("a value larger than the file"), false;

        juce::uint8 marker = 0;
        readByte (marker);
        const auto payload = (size_t) numBytes - 1;
        const auto fixedSize = [this, payload] (size_t expected)
        {
            return payload == expected || (fail ("a value of the wrong size"), false);
        };

        switch (marker)
        {
            case markerInt:
            {
                juce::uint8 b[4];
                if (! fixedSize (4) || ! readBytes (b, 4)) return false;
                value = (int) juce::ByteOrder::littleEndianInt (b);
                return true;
            }
            case markerInt64:
            case markerDouble:
            {
                juce::uint8 b[8];
                if (! fixedSize (8) || ! readBytes (b, 8)) return false;
                const auto bits = (juce::int64) juce::ByteOrder::littleEndianInt64 (b);

                if (marker == markerInt64)
                {
                    value = bits;
                }
                else
                {
                    double d;
                    std::memcpy (&d, &bits, sizeof (d));
                    value = d;
                }
                return true;
            }
            case markerTrue:
            case markerFalse:
                if (! fixedSize (0)) return false;
                value = marker == markerTrue;
                return true;

            case markerUndefined:
                if (! fixedSize (0)) return false;
                value = juce::var::undefined();
                return true;

            case markerString:
            {
                // The text and its terminator.
                const auto* start = reinterpret_cast<const char*> (data + pos);
                const auto* terminator = static_cast<const char*> (std::memchr (start, 0, payload));
                const auto length = terminator != nullptr ? (size_t) (terminator - start) : payload;
                juce::String text;

                if (! utf8ToString (start, length, text))
                    return fail ("text that is not UTF-8"), false;

                pos += payload;
                value = text;
                return true;
            }
            case markerBinary:
            {
                juce::MemoryBlock block (data + pos, payload);
                pos += payload;
                value = juce::var (block);
                return true;
            }
            case markerArray:
            {
                // The elements fill exactly the value's own bytes.
                const auto arrayEnd = pos + payload;
                const auto outerEnd = end;
                end = arrayEnd;

                int count = 0;
                bool ok = readCount (count, 1);
                juce::Array<juce::var> elements;

                for (int i = 0; ok && i < count; ++i)
                {
                    juce::var element;
                    ok = readVar (element, depth + 1);
                    elements.add (element);
                }

                ok = ok && (pos == arrayEnd || (fail ("an array of the wrong size"), false));
                end = outerEnd;
                value = elements;
                return ok;
            }
            default:
                // A kind this program does not know: skipped, as JUCE's own reader does.
                pos += payload;
                value = juce::var();
                return true;
        }
    }

    const juce::uint8* data;
    size_t end, pos = 0;
    juce::String problem;
};

juce::String keptAsideName (const juce::File& file)
{
    return file.getFileName() + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S");
}
} // namespace

//==============================================================================
namespace LibraryFiles
{
const juce::String settingsName ("Settings");
const juce::Identifier settingsType ("settings");

const juce::StringArray& categoryNames()
{
    static const juce::StringArray names { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" };
    return names;
}

juce::File folder()      { return libraryFolder; }
juce::File asideFolder() { return userDataRoot.getChildFile ("Library Unreadable"); }

juce::ValueTree parse (const void* data, size_t numBytes, juce::String& problem)
{
    problem = {};

    if (data == nullptr || numBytes == 0)
    {
        problem = "empty";
        return {};
    }

    BoundedTreeReader reader (data, numBytes);
    auto tree = reader.readTree (0);

    if (tree.isValid() && ! reader.atEnd())
        reader.fail ("bytes after the tree");

    problem = reader.getProblem();
    return problem.isEmpty() ? tree : juce::ValueTree();
}

Loaded load (const juce::File& file, const juce::Identifier& expectedType, const juce::File& aside)
{
    Loaded loaded;

    if (! file.existsAsFile() || file.getSize() == 0)
        return loaded;   // nothing there, or an empty file that holds nothing to keep

    const auto size = file.getSize();
    juce::MemoryBlock bytes;
    bool opened = false;

    if (size <= maxFileBytes)
    {
        juce::FileInputStream in (file);
        opened = in.openedOk();

        if (opened && in.readIntoMemoryBlock (bytes) != (size_t) size)
            opened = false;
    }

    if (size <= maxFileBytes && ! opened)
    {
        loaded.outcome = Outcome::unreadable;
        loaded.problem = "it could not be opened";
        return loaded;
    }

    if (size > maxFileBytes)
        loaded.problem = "it is too large";
    else
        loaded.tree = parse (bytes.getData(), bytes.getSize(), loaded.problem);

    if (loaded.tree.isValid() && ! loaded.tree.hasType (expectedType))
    {
        loaded.problem = "it holds \"" + loaded.tree.getType().toString() + "\", not \"" + expectedType.toString() + "\"";
        loaded.tree = {};
    }

    if (loaded.tree.isValid())
    {
        loaded.outcome = Outcome::read;
        return loaded;
    }

    const auto target = aside.getNonexistentChildFile (keptAsideName (file), {}, false);

    if (aside.createDirectory() && file.moveFileTo (target))
    {
        loaded.outcome = Outcome::keptAside;
        loaded.keptAs = target;
    }
    else
    {
        loaded.outcome = Outcome::unreadable;
    }

    return loaded;
}

bool write (const juce::File& target, const juce::ValueTree& tree)
{
    return SessionTree::writeBinaryFile (tree, target);
}

void clearCheckedServer (juce::ValueTree tree)
{
    tree.removeProperty ("checkedServer", nullptr);

    for (auto child : tree)
        clearCheckedServer (child);
}

namespace
{
juce::ValueTree pathListOf (juce::ValueTree settings)
{
    return settings.getOrCreateChildWithName ("Library", nullptr).getOrCreateChildWithName ("PathList", nullptr);
}
}

void loadPathList (juce::ValueTree settings, juce::Array<juce::File>& pathList)
{
    for (const auto& entry : pathListOf (settings))
    {
        const auto path = entry.getProperty ("path").toString();

        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
            pathList.add (juce::File (path));
    }
}

void savePathList (juce::ValueTree settings, const juce::Array<juce::File>& pathList)
{
    auto list = pathListOf (settings);

    for (const auto& folderInList : pathList)
        list.appendChild (juce::ValueTree ("pathType", { { "path", folderInList.getFullPathName() } }), nullptr);
}

//==============================================================================
namespace
{
juce::CriticalSection& writersInThisProcess()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::String processLockName()
{
    return "VornelleLibrary-" + juce::String::toHexString (folder().getFullPathName().hashCode64());
}
}

ScopedWriteLock::ScopedWriteLock() : processLock (processLockName())
{
    writersInThisProcess().enter();
    locked = processLock.enter (10000);

    if (! locked)
        writersInThisProcess().exit();
}

ScopedWriteLock::~ScopedWriteLock()
{
    if (locked)
    {
        processLock.exit();
        writersInThisProcess().exit();
    }
}
} // namespace LibraryFiles

//==============================================================================
LibraryReader::LibraryReader (LibraryManager& lib) : juce::Thread ("Library Reader"), library (lib) {}

LibraryReader::~LibraryReader()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);   // stops between files; never killed while it holds the library lock
}

void LibraryReader::run()
{
    for (const auto& name : LibraryFiles::categoryNames())
    {
        if (threadShouldExit())
        {
            library.readerFinished (false);
            return;
        }

        const auto loaded = LibraryFiles::load (LibraryFiles::folder().getChildFile (name), name);

        if (loaded.outcome == LibraryFiles::Outcome::keptAside)
            showNotice ("The library file \"" + name + "\" could not be read (" + loaded.problem + "); it was kept as \""
                        + loaded.keptAs.getFullPathName() + "\" and its records start empty.");
        else if (loaded.outcome == LibraryFiles::Outcome::unreadable)
            showNotice ("The library file \"" + name + "\" could not be read (" + loaded.problem
                        + "); it is left as it is and will not be written this time.");

        library.categoryRead (name, loaded);
    }

    library.readerFinished (true);
}
