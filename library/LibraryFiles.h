#pragma once
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class LibraryManager;

/*  The library's files in the user root's "Library" folder: one per category tree ("Samples",
    "Tracks", "Presets", "Packs", "AudioPacks") and "Settings" with the path list, each one tree in
    JUCE's binary tree form, without extension.

    Files are read with a bounded reader of that form (counts, sizes and nesting checked against
    what the file holds), so a damaged or hostile file is refused instead of exhausting memory or the
    stack. A file that cannot be read is never deleted: it is moved to the user root's
    "Library Unreadable" folder and the user is told. Files are written to a temporary file beside
    the target that then replaces it, one writer at a time (also across processes). */
namespace LibraryFiles
{
    /** The five category names, in reading order. */
    const juce::StringArray& categoryNames();

    /** "Settings": the path list's file and the type of its tree ("settings"). */
    extern const juce::String settingsName;
    extern const juce::Identifier settingsType;

    /** The user root's "Library" folder and the folder that unreadable files are moved to. */
    juce::File folder();
    juce::File asideFolder();

    constexpr juce::int64 maxFileBytes = 256 * 1024 * 1024;
    constexpr int maxDepth = 64;

    /** One tree in JUCE's binary form from bytes. Invalid, with a short reason in problem, when the
        bytes are not exactly one such tree (truncated, trailing bytes, a count or size larger than
        the data, nesting deeper than maxDepth, text that is not UTF-8). */
    juce::ValueTree parse (const void* data, size_t numBytes, juce::String& problem);

    enum class Outcome
    {
        read,        // the file held a tree of the expected type
        missing,     // no file, or an empty one: nothing to read
        keptAside,   // not a usable tree: moved to the aside folder
        unreadable   // could not be opened or moved aside: left where it is
    };

    struct Loaded
    {
        Outcome outcome = Outcome::missing;
        juce::ValueTree tree;
        juce::String problem;     // why it was not read
        juce::File keptAs;        // where it was moved (keptAside)
    };

    /** Reads a library file whose tree must have the given type. A file that is not such a tree is
        moved into the aside folder; one that cannot be opened (or moved) is left alone. Neither is
        ever deleted. */
    Loaded load (const juce::File& file, const juce::Identifier& expectedType, const juce::File& aside = asideFolder());

    /** Writes the tree to a temporary file beside target, then replaces target with it. On failure
        target is left as it was and false returned. */
    bool write (const juce::File& target, const juce::ValueTree& tree);

    /** Removes the temporary files that writes cut short (the program killed between writing and
        renaming) left in the folder: hidden files named "." + one of the six names + "_temp" + hex
        digits, nothing else. Done while holding the write lock, so that no write of another running
        program loses its file. Returns how many were removed. */
    int removeUnfinishedWrites (const juce::File& libraryFolder = folder());

    /** Removes "checkedServer" from the tree and every descendant. */
    void clearCheckedServer (juce::ValueTree tree);

    /** Appends the folders listed in a settings tree ("settings" > "Library" > "PathList" >
        "pathType" {"path"}) that exist; the tree gets the missing levels. */
    void loadPathList (juce::ValueTree settings, juce::Array<juce::File>& pathList);

    /** Adds the path list to a settings tree, one "pathType" per folder. */
    void savePathList (juce::ValueTree settings, const juce::Array<juce::File>& pathList);

    /** Held by whoever writes the library files: one writer in this process and, for a library
        folder shared by several running programs, in other processes too. */
    class ScopedWriteLock
    {
    public:
        ScopedWriteLock();
        ~ScopedWriteLock();
        bool isLocked() const noexcept { return locked; }

    private:
        juce::InterProcessLock processLock;
        bool locked = false;
        JUCE_DECLARE_NON_COPYABLE (ScopedWriteLock)
    };
}

/** The thread "Library Reader": reads the five category files into the library's trees once, at
    start, after removing what writes cut short left behind. Each file is read and parsed without the library lock, which is taken only to put the
    records in place; a file that cannot be read leaves its tree as it is and the others are still
    read. Only a run that reaches its end marks the library loaded. */
class LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& library);

    /** Asks the thread to stop and waits for it (it stops between files). */
    ~LibraryReader() override;

    void run() override;

private:
    LibraryManager& library;

    JUCE_DECLARE_NON_COPYABLE (LibraryReader)
};
