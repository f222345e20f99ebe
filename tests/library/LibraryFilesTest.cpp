/*
 * Tests how the library is kept on disk: one file for each category tree plus "Settings", read
 * after a LibraryManager starts and written when it is destroyed. Most cases prepare files in the
 * library folder, let a manager live in an inner block and inspect the folder once that block has
 * ended, so the closing brace is the step that writes. Damaged or special files have to be moved
 * aside or left alone, never overwritten unread. The last cases call LibraryFiles directly, to
 * test a write that fails and the parser's limits.
 */
#include "library/LibraryTestSupport.h"
#include "online/OnlineTestSupport.h"
#include "core/RegularFiles.h"
#include "core/SpecialFiles.h"
#include <csignal>
#include <sys/resource.h>
#include <thread>

using vntest::LibraryTest;
using vntest::pumpUntil;
using vntest::treeBytes;

namespace
{
juce::File libraryFile (const juce::String& name) { return libraryFolder.getChildFile (name); }

// A failed ASSERT leaves only this helper, not the test that called it. The folder is created
// first because a cleaned test may not have one yet.
void writeFile (const juce::String& name, const juce::MemoryBlock& bytes)
{
    libraryFolder.createDirectory();
    ASSERT_TRUE (libraryFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
}

// Puts the mark at three depths, on the product, on the pack and on a preset inside it, so that
// clearing only the upper levels would be noticed.
juce::ValueTree packsWithFlags()
{
    juce::ValueTree packs ("Packs");
    juce::ValueTree product ("Prod", { { "checkedServer", true } });
    product.appendChild (juce::ValueTree ("pack", { { "name", "A" }, { "checkedServer", true } },
                                          { juce::ValueTree ("presets", {}, { juce::ValueTree ("preset", { { "checkedServer", true } }) }) }),
                         nullptr);
    packs.appendChild (product, nullptr);
    return packs;
}

// Searches the whole tree depth first. The mere presence of the property counts, even with the
// value false.
bool anyCheckedServer (const juce::ValueTree& tree)
{
    if (tree.hasProperty ("checkedServer"))
        return true;
    for (const auto& child : tree)
        if (anyCheckedServer (child))
            return true;
    return false;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
juce::MemoryBlock randomBytes (int n)
{
    juce::Random random (1234);
    juce::MemoryBlock block ((size_t) n);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}
} // namespace

TEST_F (LibraryTest, FirstStartReadsNothingAndMarksTheLibraryLoadedOnce)
{
    std::unique_ptr<vntest::ChangeCounter> changes;
    {
        // Started later, so that the counter can be attached before any loading begins. The
        // constructor alone already creates an empty "Settings" file.
        LibraryManager lib (LibraryManager::Start::later);
        changes = std::make_unique<vntest::ChangeCounter> (lib);
        EXPECT_TRUE (libraryFile ("Settings").existsAsFile());
        EXPECT_EQ (libraryFile ("Settings").getSize(), 0);

        lib.start();
        ASSERT_TRUE (scanned (lib));
        // Leaves time for a second notification, which would make the count 2.
        vntest::pumpMessages (100);
        EXPECT_EQ (changes->count.load(), 1);
        EXPECT_EQ (count (lib, "Samples") + count (lib, "Packs"), 0);
        // The counter was made for this library but is declared outside the block, so it has to be
        // dropped by hand before the library goes.
        changes.reset();
    }
}

TEST_F (LibraryTest, AtExitTheFolderHoldsExactlyTheSixTreesAndNoScanFolders)
{
    {
        LibraryManager lib;
        ASSERT_TRUE (scanned (lib));
        // Asking for a pack that is not known leaves a record with that id under the product; the
        // second library below finds it again.
        lib.getPackById ("Prod", 7);
        lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 3 } }));
        // The "directories" node exists only in the running library's tree; the file list below
        // shows that it gets no file of its own.
        EXPECT_TRUE (lib.getRoot().getChildWithName ("directories").isValid());
    }

    EXPECT_EQ (vntest::filesBelow (libraryFolder),
               juce::StringArray ({ "AudioPacks", "Packs", "Presets", "Samples", "Settings", "Tracks" }));

    for (const auto& name : LibraryFiles::categoryNames())
    {
        const auto loaded = LibraryFiles::load (libraryFile (name), name);
        ASSERT_EQ (loaded.outcome, LibraryFiles::Outcome::read) << name;
    }

    // The file is called "Settings", but its tree has the lower-case type "settings", which is
    // what load() has to be given.
    const auto settings = LibraryFiles::load (libraryFile ("Settings"), "settings");
    ASSERT_EQ (settings.outcome, LibraryFiles::Outcome::read);
    EXPECT_TRUE (settings.tree.getChildWithName ("Library").getChildWithName ("PathList").isValid());

    // What was kept comes back at the next start, without the marks of this run.
    LibraryManager again;
    ASSERT_TRUE (loaded (again));
    EXPECT_TRUE (again.getSampleById (3).isValid());
    const juce::ScopedLock sl (again.getLock());
    EXPECT_EQ ((int) again.getCategory ("Packs").getChildWithName ("Prod").getChild (0)["id"], 7);
    EXPECT_FALSE (anyCheckedServer (again.getCategory ("Packs")));
}

TEST_F (LibraryTest, ForeignFilesInTheLibraryFolderAreLeftAlone)
{
    writeFile ("notes.txt", vntest::bytesOfText ("mine"));
    {
        LibraryManager lib;
        ASSERT_TRUE (scanned (lib));
    }
    EXPECT_EQ (libraryFile ("notes.txt").loadFileAsString(), "mine");
    // The library's own six files plus notes.txt.
    EXPECT_EQ (vntest::filesBelow (libraryFolder).size(), 7);
}

TEST_F (LibraryTest, ReadingClearsEveryServerMarkOfPacksAndAudioPacks)
{
    writeFile ("Packs", treeBytes (packsWithFlags()));
    // "Packs" holds products with packs below them, while "AudioPacks" holds the packs directly,
    // so the pack is lifted out of its product. It is copied because a ValueTree node can have
    // only one parent.
    auto audio = packsWithFlags().getChild (0).createCopy();
    juce::ValueTree audioPacks ("AudioPacks");
    audioPacks.appendChild (audio.getChild (0).createCopy(), nullptr);
    writeFile ("AudioPacks", treeBytes (audioPacks));

    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));
    const juce::ScopedLock sl (lib.getLock());
    EXPECT_EQ (lib.getCategory ("Packs").getChildWithName ("Prod").getChild (0)["name"].toString(), "A");
    EXPECT_EQ (lib.getCategory ("AudioPacks").getNumChildren(), 1);
    EXPECT_FALSE (anyCheckedServer (lib.getCategory ("Packs")));
    EXPECT_FALSE (anyCheckedServer (lib.getCategory ("AudioPacks")));
}

TEST_F (LibraryTest, ADamagedFileIsKeptAsideAndTheOthersStillLoad)
{
    juce::ValueTree tracks ("Tracks");
    for (int i = 0; i < 50; ++i)
        tracks.appendChild (juce::ValueTree ("Track", { { "path", "/music/t" + juce::String (i) + ".wav" } }), nullptr);
    const auto good = treeBytes (tracks);

    // An empty file counts as having nothing to keep, so it is not put aside; every other kind of
    // damage has to be preserved for the user.
    struct Case { const char* what; juce::MemoryBlock bytes; bool keptAside; };
    const Case cases[] = {
        { "zero bytes", {}, false },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2), true },
        { "random bytes", randomBytes (4000), true },
        { "another tree", treeBytes (juce::ValueTree ("Presets")), true },
        { "a huge count", [] { juce::MemoryOutputStream o; o.writeString ("Tracks"); o.writeCompressedInt (0);
                                  // The counts are those of the properties, 0, and of the
                                  // children. Two billion children are announced and no byte
                                  // follows, so a reader that trusted the count would reserve
                                  // memory for nothing.
                                  o.writeCompressedInt (2000000000); return o.getMemoryBlock(); }(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts from clean folders, as a file put aside by the case before would upset
        // the count of one below.
        clean();
        writeFile ("Tracks", c.bytes);
        writeFile ("Presets", treeBytes (juce::ValueTree ("Presets", {}, { juce::ValueTree ("Prod", {}, { juce::ValueTree ("Preset", { { "name", "Kept" } }) }) })));
        writeFile ("Samples", treeBytes (juce::ValueTree ("Samples", {}, { juce::ValueTree ("sample", { { "id", 4 } }) })));
        // Created before the library, so that notices sent while it loads are caught.
        vntest::NoticeRecorder notices;
        {
            LibraryManager lib;
            ASSERT_TRUE (loaded (lib));
            EXPECT_TRUE (lib.findPreset ("Prod", "Kept").isValid());
            EXPECT_TRUE (lib.getSampleById (4).isValid());
            // A damaged file is refused as a whole: even the truncated one, which begins with good
            // tracks, adds no records.
            EXPECT_EQ (count (lib, "Tracks"), 0);
        }

        const auto aside = LibraryFiles::asideFolder().findChildFiles (juce::File::findFiles, false);

        if (c.keptAside)
        {
            ASSERT_EQ (aside.size(), 1);
            EXPECT_TRUE (aside[0].getFileName().startsWith ("Tracks"));
            // The copy put aside is the user's data byte for byte, not a repaired version.
            EXPECT_EQ (vntest::bytesOf (aside[0]), c.bytes);
            ASSERT_EQ (notices.get().size(), 1);
            EXPECT_TRUE (notices.get()[0].contains ("\"Tracks\""));
        }
        else
        {
            EXPECT_TRUE (aside.isEmpty());
        }

        // On closing, the library wrote a fresh, readable "Tracks" in place of the damaged or
        // empty one.
        EXPECT_EQ (LibraryFiles::load (libraryFile ("Tracks"), "Tracks").outcome, LibraryFiles::Outcome::read);
        EXPECT_EQ (vntest::filesBelow (libraryFolder).size(), 6);
    }
}

TEST_F (LibraryTest, ASpecialFileThatCannotBeMovedAsideIsLeftAsItIsAndNotWrittenOver)
{
    using vntest::special::What;
    using Kind = RegularFiles::Kind;
    const auto presets = treeBytes (juce::ValueTree ("Presets", {}, { juce::ValueTree ("Prod", {}, { juce::ValueTree ("Preset", { { "name", "Kept" } }) }) }));

    // What holds the aside folder's name: a file (no folder can be made there), or a socket, which
    // JUCE takes for a folder (the move into it fails).
    struct Case { What blocker; What there; Kind kind; const char* told; };
    const Case cases[] = {
        { What::nothing, What::fifo,         Kind::fifo,         "it is a FIFO" },
        { What::socket,  What::danglingLink, Kind::danglingLink, "it is a link to nothing" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blocker == What::nothing ? "a file at the aside folder's name" : "a socket at the aside folder's name");
        SCOPED_TRACE (vntest::special::describe (c.there));
        clean();
        const auto aside = LibraryFiles::asideFolder(), samples = libraryFile ("Samples");
        // The parent folder has to exist before a file or a socket can be made in it.
        aside.getParentDirectory().createDirectory();
        // What::nothing stands for the plain file, which is written here and not by special::make.
        if (c.blocker == What::nothing)
            ASSERT_TRUE (aside.replaceWithText ("the user's own file"));
        else
            ASSERT_TRUE (vntest::special::make (What::socket, aside));
        writeFile ("Presets", presets);
        ASSERT_TRUE (vntest::special::make (c.there, samples));
        // Declared outside the library's block, so it is destroyed at the end of the round, after
        // the library has closed and the checks below have run.
        const vntest::special::RemovedAfter removed { { aside, samples } };

        // Told what is there; a FIFO is never opened, so nothing waits for a writer.
        const auto read = LibraryFiles::load (samples, "Samples");
        EXPECT_EQ (read.outcome, LibraryFiles::Outcome::unreadable);
        EXPECT_EQ (read.problem, c.told);
        EXPECT_FALSE (read.tree.isValid());

        vntest::NoticeRecorder notices;
        {
            LibraryManager lib;
            ASSERT_TRUE (loaded (lib));
            EXPECT_TRUE (lib.findPreset ("Prod", "Kept").isValid());
            // Gives the library a new sample to save, so that leaving "Samples" unwritten on
            // closing is a real decision and not just a lack of data.
            lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 5 } }));
        }

        EXPECT_TRUE (notices.get().contains ("The library file \"Samples\" could not be read (" + juce::String (c.told)
                                             + "); it is left as it is and will not be written this time."))
            << notices.get().joinIntoString ("\n");

        // Left where it was, not written over nor through; what holds the aside name is untouched.
        EXPECT_EQ (RegularFiles::whatIsAt (samples), c.kind);
        // This is the name the dangling link points to; a write through the link would have
        // created it.
        EXPECT_FALSE (samples.getSiblingFile ("Samples.gone").exists());
        if (c.blocker == What::nothing)
            EXPECT_EQ (aside.loadFileAsString(), "the user's own file");
        else
            EXPECT_EQ (RegularFiles::whatIsAt (aside), Kind::socket);
    }
}

TEST_F (LibraryTest, CategoriesThatWereNotReadAreNotWrittenOver)
{
    const auto samples = treeBytes (juce::ValueTree ("Samples", {}, { juce::ValueTree ("sample", { { "id", 4 } }) }));
    writeFile ("Samples", samples);
    writeFile ("Packs", treeBytes (packsWithFlags()));
    ASSERT_TRUE (libraryFile ("Presets").create());   // empty
    ASSERT_EQ (libraryFile ("Presets").getSize(), 0);
    ASSERT_TRUE (vntest::special::make (vntest::special::What::fifo, libraryFile ("AudioPacks")));

    {
        // The library goes before its reader ran: nothing was read, so nothing is replaced.
        LibraryManager lib (LibraryManager::Start::later);
        // If the library wrote its samples on closing, the file would hold id 5 in place of the
        // stored id 4, and the byte comparison below would fail.
        lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 5 } }));
    }

    EXPECT_EQ (vntest::bytesOf (libraryFile ("Samples")), samples);
    EXPECT_EQ (vntest::bytesOf (libraryFile ("Packs")), treeBytes (packsWithFlags()));
    // A FIFO is no empty file: it waits for a reader of a later start to move it aside.
    EXPECT_EQ (RegularFiles::whatIsAt (libraryFile ("AudioPacks")), RegularFiles::Kind::fifo);

    // A category without a file, or with an empty one, has nothing to keep: what this run holds is written.
    EXPECT_EQ (LibraryFiles::load (libraryFile ("Tracks"), "Tracks").outcome, LibraryFiles::Outcome::read);
    EXPECT_EQ (LibraryFiles::load (libraryFile ("Presets"), "Presets").outcome, LibraryFiles::Outcome::read);
}

TEST_F (LibraryTest, ALinkAtTheSettingsNameIsMovedAsideAndNeverWrittenThrough)
{
    // The link's target does not exist: nothing may create it.
    const auto settings = libraryFile ("Settings");
    ASSERT_TRUE (vntest::special::make (vntest::special::What::danglingLink, settings));
    const vntest::special::RemovedAfter removed { { settings } };

    vntest::NoticeRecorder notices;
    {
        LibraryManager lib;
        ASSERT_TRUE (loaded (lib));
    }

    EXPECT_FALSE (settings.getSiblingFile ("Settings.gone").exists());
    EXPECT_EQ (LibraryFiles::load (settings, LibraryFiles::settingsType).outcome, LibraryFiles::Outcome::read);
    // Links are not followed, and folders are listed as well as files, so that the moved link
    // itself is found although it leads nowhere.
    const auto aside = LibraryFiles::asideFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                                   juce::File::FollowSymlinks::no);
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (RegularFiles::whatIsAt (aside[0]), RegularFiles::Kind::danglingLink);
}

TEST_F (LibraryTest, ThePathListKeepsFoldersThatStillExist)
{
    // Only "Kept Folder" is created; the other one is named in the settings but does not exist.
    const auto kept = userDataRoot.getChildFile ("Kept Folder");
    const auto gone = userDataRoot.getChildFile ("Gone Folder");
    ASSERT_TRUE (kept.createDirectory());

    juce::ValueTree settings ("settings");
    LibraryFiles::savePathList (settings, { kept, gone });
    writeFile ("Settings", treeBytes (settings));

    {
        LibraryManager lib;
        // No waiting is needed here: the path list is ready as soon as the constructor returns.
        EXPECT_EQ (lib.getPathList(), juce::Array<juce::File> ({ kept }));
    }

    const auto written = LibraryFiles::load (libraryFile ("Settings"), "settings").tree;
    const auto list = written.getChildWithName ("Library").getChildWithName ("PathList");
    // The missing folder is gone from the saved list too, not just from the one in memory.
    ASSERT_EQ (list.getNumChildren(), 1);
    EXPECT_TRUE (list.getChild (0).hasType ("pathType"));
    EXPECT_EQ (list.getChild (0)["path"].toString(), kept.getFullPathName());
    kept.deleteRecursively();
}

TEST_F (LibraryTest, TwoLibrariesClosingTogetherLeaveWholeFiles)
{
    // Both managers work on the same library folder. They are held by pointers so that each can be
    // destroyed at a chosen moment.
    auto a = std::make_unique<LibraryManager>();
    auto b = std::make_unique<LibraryManager>();
    ASSERT_TRUE (scanned (*a) && scanned (*b));

    // Both use the ids 1 to 2000, so whichever library writes last, the file has to hold 2000
    // records. A merged or torn file would give another number or not load at all.
    for (int i = 0; i < 2000; ++i)
    {
        a->addSampleRecord (juce::ValueTree ("sample", { { "id", i + 1 }, { "title", "from a" } }));
        b->addSampleRecord (juce::ValueTree ("sample", { { "id", i + 1 }, { "title", "from b" } }));
    }

    // One library closes on a second thread while the other closes on this one, so that their
    // writes can overlap. The join has to come before the file is read.
    std::thread other ([&] { a.reset(); });
    b.reset();
    other.join();

    const auto read = LibraryFiles::load (libraryFile ("Samples"), "Samples");
    ASSERT_EQ (read.outcome, LibraryFiles::Outcome::read);
    EXPECT_EQ (read.tree.getNumChildren(), 2000);
    EXPECT_EQ (vntest::filesBelow (libraryFolder).size(), 6);
}

TEST_F (LibraryTest, WritesCutShortInAnEarlierRunAreCleanedAwayAtStart)
{
    const auto samples = treeBytes (juce::ValueTree ("Samples", {}, { juce::ValueTree ("sample", { { "id", 4 } }) }));
    writeFile ("Samples", samples);

    // What the temporary files of killed writes look like, and files that merely resemble them.
    const juce::StringArray leftovers { ".Samples_temp1f2e3d4c", ".Settings_temp0", ".AudioPacks_tempABCDEF12" };
    // Each name misses the pattern in one point: an ordinary name, a hidden file without the
    // marker, no digits after "_temp", letters that are not hexadecimal, no leading dot, and a
    // category the library does not know. The leftovers above show that a single digit is enough
    // and that upper and lower case both count.
    const juce::StringArray kept { "notes.txt", ".hidden", ".Samples_temp", ".Samples_tempnotes", "Samples_temp1f2e3d4c",
                                   ".Unknown_temp1f2e3d4c" };

    for (const auto& name : leftovers)
        writeFile (name, vntest::bytesOfText ("half a tree"));
    for (const auto& name : kept)
        writeFile (name, vntest::bytesOfText ("mine"));

    {
        LibraryManager lib;
        ASSERT_TRUE (loaded (lib));
        EXPECT_TRUE (lib.getSampleById (4).isValid());

        // Checked while the library is still alive, so the cleaning is tied to the start and not
        // to the closing write.
        for (const auto& name : leftovers)
            EXPECT_FALSE (libraryFile (name).exists()) << name;
    }

    for (const auto& name : kept)
        EXPECT_EQ (libraryFile (name).loadFileAsString(), "mine") << name;
}

namespace
{
/** Files this process writes cannot grow beyond a size while it lives: a disk that fills up. */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);   // the write fails instead of ending the process
        rlimit limit = previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        // The limit is lifted before the signal handler comes back, so no write can meet the limit
        // while the signal would end the process.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

TEST (LibraryFileWrite, AWriteThatFailsHalfWayLeavesTheOldFileWhole)
{
    const auto folder = vntest::TestDataRoots::base().getChildFile ("library-write");
    folder.deleteRecursively();
    const auto target = folder.getChildFile ("Samples");
    const juce::ValueTree before ("Samples", {}, { juce::ValueTree ("sample", { { "id", 1 } }) });
    // The folder was deleted above, so the write also has to create it.
    ASSERT_TRUE (LibraryFiles::write (target, before));
    const auto old = vntest::bytesOf (target);

    juce::ValueTree larger ("Samples");
    for (int i = 0; i < 5000; ++i)
        larger.appendChild (juce::ValueTree ("sample", { { "id", i }, { "title", "a title that makes the tree a few hundred KB" } }), nullptr);
    // Makes sure that the tree is well above the 65536 bytes allowed below, so that the write
    // breaks off midway and not at its first byte.
    ASSERT_GT (treeBytes (larger).getSize(), 200000u);

    bool written = true;
    {
        // The limit applies to the whole process, so it is kept to this block and is lifted before
        // the checks and the second write.
        const ScopedFileSizeLimit diskFull (64 * 1024);
        written = LibraryFiles::write (target, larger);
    }

    EXPECT_FALSE (written);
    EXPECT_EQ (vntest::bytesOf (target), old);
    EXPECT_EQ (vntest::filesBelow (folder), juce::StringArray ({ "Samples" }));   // no temporary file left

    // With room on the disk the same write replaces the file whole.
    ASSERT_TRUE (LibraryFiles::write (target, larger));
    EXPECT_TRUE (LibraryFiles::load (target, "Samples").tree.isEquivalentTo (larger));
    folder.deleteRecursively();
}

//==============================================================================
TEST (LibraryFileFormat, ReadsWhatJuceWritesWithEveryKindOfValue)
{
    // The length is passed explicitly because the data contains a zero byte.
    juce::MemoryBlock blob ("\x01\x00\x02", 3);
    // One property for each kind of value the format can hold. 1 << 40 does not fit into 32 bits
    // and so has to be stored as a 64-bit integer, the text has a two-byte UTF-8 character, and
    // the list contains another list.
    juce::ValueTree tree ("Samples", { { "int", 42 }, { "big", (juce::int64) 1 << 40 }, { "real", 59.99 },
                                       { "yes", true }, { "no", false }, { "text", juce::String (juce::CharPointer_UTF8 ("Pel\xc3\xb3rane")) },
                                       { "blob", blob }, { "list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.5 } } },
                                       { "nothing", juce::var() } },
                          { juce::ValueTree ("Sample", { { "path", "/a.wav" } }, { juce::ValueTree ("tags") }) });

    const auto bytes = treeBytes (tree);
    juce::String problem;
    const auto read = LibraryFiles::parse (bytes.getData(), bytes.getSize(), problem);

    EXPECT_TRUE (problem.isEmpty()) << problem;
    // Compared with JUCE's own reader as well as with the source tree, so the parser can neither
    // differ from JUCE nor lose a value that JUCE keeps.
    EXPECT_TRUE (read.isEquivalentTo (juce::ValueTree::readFromData (bytes.getData(), bytes.getSize())));
    EXPECT_TRUE (read.isEquivalentTo (tree));
}

TEST (LibraryFileFormat, RefusesWhatWouldExhaustMemoryOrTheStack)
{
    // Each level is a node named "n" with 0 properties and 1 child, 100000 levels deep; a
    // recursive parser without a depth limit would run out of stack.
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 100000; ++i)
    {
        deep.writeString ("n");
        deep.writeCompressedInt (0);
        deep.writeCompressedInt (1);
    }

    // One property "s" whose value claims a size of two billion bytes, with nothing behind it. The
    // size has to be checked against the bytes left before any memory is reserved.
    juce::MemoryOutputStream hugeString;
    hugeString.writeString ("Samples");
    hugeString.writeCompressedInt (1);
    hugeString.writeString ("s");
    hugeString.writeCompressedInt (2000000000);

    // Here the value's own size is right: 1 type byte plus 5 bytes for the packed number make the
    // 6 announced. Only the element count inside is absurd, so checking the size of the value
    // alone is not enough.
    juce::MemoryOutputStream hugeArray;
    hugeArray.writeString ("Samples");
    hugeArray.writeCompressedInt (1);
    hugeArray.writeString ("a");
    hugeArray.writeCompressedInt (6);
    hugeArray.writeByte (7);
    hugeArray.writeCompressedInt (2000000000);

    const auto good = treeBytes (juce::ValueTree ("Samples", { { "t", "x" } }));
    // A complete, valid tree with one byte too many: the parser has to use up its input exactly.
    juce::MemoryBlock trailing (good);
    trailing.append ("!", 1);

    // The byte 0xff never occurs in valid UTF-8, so the type name is not readable text. The length
    // is given because the data contains zeros.
    const juce::MemoryBlock badText ("Sam\xff" "ples\0\0\0", 10);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "deep nesting", deep.getMemoryBlock() }, { "huge string", hugeString.getMemoryBlock() },
        { "huge array", hugeArray.getMemoryBlock() }, { "trailing bytes", trailing }, { "bad text", badText },
    };

    for (const auto& [what, bytes] : cases)
    {
        // A fresh string for every case, so that a message left by an earlier one cannot pass for
        // this one's.
        juce::String problem;
        EXPECT_FALSE (LibraryFiles::parse (bytes.getData(), bytes.getSize(), problem).isValid()) << what;
        EXPECT_TRUE (problem.isNotEmpty()) << what;
    }
}
