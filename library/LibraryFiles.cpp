/*
 * Reads and writes the library's tree files and runs the thread that loads the category files at
 * start. load() sorts what it finds at a path into the four outcomes; LibraryReader::run() takes
 * the names in order, tells the user about files that could not be read and hands each result to
 * LibraryManager::categoryRead(), then ends with readerFinished(). write() takes no lock itself:
 * its caller holds a ScopedWriteLock and has checked isLocked().
 */
#include "LibraryFiles.h"
#include "LibraryManager.h"
#include "core/BinaryTreeReader.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/RegularFiles.h"
#include "core/SessionTree.h"
#include "online/Utf8Text.h"
#include <cstdio>

namespace
{
// The file's name and the local time to the second; load() has a number added when that name is
// taken too.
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

// Each name serves twice: as the file's name and as the type its tree must have. Only "Settings"
// has a type of its own, in lower case.
const juce::StringArray& categoryNames()
{
    static const juce::StringArray names { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" };
    return names;
}

juce::File folder()      { return libraryFolder; }
juce::File asideFolder() { return userDataRoot.getChildFile ("Library Unreadable"); }

juce::ValueTree parse (const void* data, size_t numBytes, juce::String& problem)
{
    return BinaryTreeReader::read (data, numBytes, maxDepth, false, problem);
}

Loaded load (const juce::File& file, const juce::Identifier& expectedType, const juce::File& aside)
{
    Loaded loaded;
    // Looked at before anything is opened, since opening a FIFO to read can block until some
    // program writes to it.
    const auto kind = RegularFiles::whatIsAt (file);

    if (RegularFiles::isSpecial (kind))
    {
        // A FIFO, a socket or a broken link in the file's place holds nothing to read: it is moved
        // aside (the link itself, never what it names), and the next write puts a file there.
        loaded.problem = "it " + RegularFiles::describe (kind);
        const auto target = aside.getNonexistentChildFile (keptAsideName (file), {}, false);

        // rename() moves a link itself and opens nothing. It needs the folder to exist, so that is
        // made first.
        if (aside.createDirectory() && ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        {
            loaded.outcome = Outcome::keptAside;
            loaded.keptAs = target;
        }
        else
        {
            // With this outcome categoryRead() does not mark the file as writable, so saving
            // leaves what is there.
            loaded.outcome = Outcome::unreadable;
        }

        return loaded;
    }

    if (kind != RegularFiles::Kind::regular || file.getSize() == 0)
        return loaded;   // nothing there, or an empty file that holds nothing to keep

    const auto size = file.getSize();
    juce::MemoryBlock bytes;
    bool opened = false;

    if (size <= maxFileBytes)
    {
        // The count must match the size seen before: a short read would otherwise parse as a
        // damaged file and move a good one aside.
        opened = RegularFiles::read (file, bytes, maxFileBytes) && (juce::int64) bytes.getSize() == size;
    }

    if (size <= maxFileBytes && ! opened)
    {
        loaded.outcome = Outcome::unreadable;
        loaded.problem = "it could not be opened";
        return loaded;
    }

    // A file of exactly maxFileBytes is still parsed. A larger one leaves the tree invalid and so
    // takes the same way to the aside folder as a damaged one.
    if (size > maxFileBytes)
        loaded.problem = "it is too large";
    else
        loaded.tree = parse (bytes.getData(), bytes.getSize(), loaded.problem);

    // A sound tree in the wrong place is dropped here, so that it is moved aside: a "Tracks" tree
    // in the file "Samples" gives the reason: it holds "Tracks", not "Samples".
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

int removeUnfinishedWrites (const juce::File& libraryFolder)
{
    auto names = categoryNames();
    names.add (settingsName);

    // The temporary file's name is the target's with a leading dot and "_temp" and a random hex
    // number after it (juce::TemporaryFile with useHiddenFile, a number added when it was taken).
    const auto isUnfinishedWrite = [&names] (const juce::String& fileName)
    {
        for (const auto& name : names)
        {
            const auto prefix = "." + name + "_temp";

            // containsOnly() is true for empty text, hence the length test. ".Samples_temp1f3a"
            // matches; ".Samples_temp", ".Samples_tempo" and "Samples_temp1f3a" do not.
            if (fileName.startsWith (prefix) && fileName.length() > prefix.length()
                && fileName.substring (prefix.length()).containsOnly ("0123456789abcdefABCDEF"))
                return true;
        }

        return false;
    };

    if (! libraryFolder.isDirectory())
        return 0;

    const ScopedWriteLock writeLock;

    if (! writeLock.isLocked())
        return 0;   // another program is writing: its files are left for the next start

    int removed = 0;

    for (const auto& f : libraryFolder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (isUnfinishedWrite (f.getFileName()) && f.deleteFile())
            ++removed;

    return removed;
}

// The parameter is a handle on shared data, so the caller's tree is changed.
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

// Adds to pathList without clearing it. A folder that is gone is passed over.
void loadPathList (juce::ValueTree settings, juce::Array<juce::File>& pathList)
{
    for (const auto& entry : pathListOf (settings))
    {
        const auto path = entry.getProperty ("path").toString();

        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
            pathList.add (juce::File (path));
    }
}

// Appends without looking for entries already there, so the settings tree should come without a
// list, as the new one in saveFiles() does.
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

// Made from the folder's path, so programs using different library folders do not hold each other
// up.
juce::String processLockName()
{
    return "VornelleLibrary-" + juce::String::toHexString (folder().getFullPathName().hashCode64());
}
}

// The process lock alone would not do, as POSIX file locks do not keep threads of one process
// apart. Waits without limit for writers in this process, then up to 10 seconds for other
// processes. On failure the first lock is given back at once, and the caller must check
// isLocked().
ScopedWriteLock::ScopedWriteLock() : processLock (processLockName())
{
    writersInThisProcess().enter();
    locked = processLock.enter (10000);

    if (! locked)
        writersInThisProcess().exit();
}

ScopedWriteLock::~ScopedWriteLock()
{
    // After a failed constructor neither lock is held, so there is nothing to release.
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
    if (const int removed = LibraryFiles::removeUnfinishedWrites(); removed > 0)
        juce::Logger::writeToLog ("Library: removed " + juce::String (removed) + " temporary files of writes that were cut short");

    for (const auto& name : LibraryFiles::categoryNames())
    {
        if (threadShouldExit())
        {
            // Reports the end even when cut short, so that threads in waitForReader() wake; the
            // library is not marked loaded.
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

        // Passed on for every outcome, since a missing file or one moved aside also makes the name
        // writable.
        library.categoryRead (name, loaded);
    }

    library.readerFinished (true);
}
