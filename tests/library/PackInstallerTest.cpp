/*
 * Runs PackInstaller::install on small archives and compares its outcome with the files that are
 * on disk afterwards. Each run gets a fresh InstallRoot, whose three destination folders lie under
 * one "root" folder, so no case sees the files of the case before. A test writes its zip into that
 * root, calls install with the root's folders, then checks the outcome's fields and the list that
 * installed() returns. The tests after the first are tables of cases in which the install must
 * fail and leave the root as it was. What a case needs on disk is made before install is called,
 * or from the stop callback that install calls while it works.
 */
#include "library/LibraryTestSupport.h"
#include "library/PackInstaller.h"
#include "state/StateTestSupport.h"
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include "online/ServerLimits.h"

using vntest::bytesOfText;
using vntest::damage;
using vntest::declareSize;
using vntest::filesBelow;
using vntest::makeZip;
using vntest::presetText;
using vntest::replaceByte;

namespace
{
/** Folders of a temporary root, one for each kind of destination. */
struct InstallRoot
{
    // Must stay declared before folders: members are initialised in the order of their
    // declaration, and the initialiser of folders calls scratch.file().
    vntest::ScratchFolder scratch;
    PackInstaller::Folders folders { scratch.file ("root/Presets"), scratch.file ("root/Downloads"), scratch.file ("root/Samples/Downloads") };

    // Puts the archive inside the downloads destination itself, which is why installed() has to
    // filter that folder out. The name matters to the caller: audio from "drums.zip" is expected
    // under Samples/Downloads/drums.
    juce::File archive (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto f = folders.downloads.getChildFile ("media/packs").getChildFile (name);
        f.getParentDirectory().createDirectory();
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }

    /** Everything in the root apart from the archives and the links a test made. */
    juce::StringArray installed() const
    {
        // filesBelow returns sorted paths and the loop keeps their order, so a test can compare
        // the result with a list written in sorted order. Only files are listed: a folder left
        // behind does not show up here and needs a check of its own.
        juce::StringArray files;
        for (auto& f : filesBelow (scratch.file ("root")))
            if (! f.startsWith ("Downloads/media/packs/") && ! scratch.file ("root").getChildFile (f).isSymbolicLink())
                files.add (f);
        return files;
    }

    /** A link at that place of the root to a folder outside it, "elsewhere" (or to a file there). */
    void linkOutside (const juce::String& place, const juce::String& target = {})
    {
        // The link's parent folders are made, but not the place itself, which has to be free for
        // the link. A target file is not created, so a link to "Good.fx" dangles until something
        // writes through it; that write would then show up as a file in elsewhere().
        const auto link = scratch.file ("root").getChildFile (place);
        link.getParentDirectory().createDirectory();
        elsewhere().createDirectory();
        EXPECT_TRUE ((target.isEmpty() ? elsewhere() : elsewhere().getChildFile (target)).createSymbolicLink (link, true));
    }

    // A sibling of "root", so files that end up here are not seen by installed() and are checked
    // for separately.
    juce::File elsewhere() const { return scratch.file ("elsewhere"); }
};

juce::MemoryBlock filler (int n) { juce::MemoryBlock b ((size_t) n); b.fillWith ('a'); return b; }

// The seed makes the bytes the same on each run. Random bytes also hardly repeat, so damage() can
// find an entry by searching the archive for its content, provided the entry is stored at level 0.
juce::MemoryBlock noise (int n, juce::int64 seed)
{
    juce::MemoryBlock b ((size_t) n);
    juce::Random (seed).fillBitsRandomly (b.getData(), b.getSize());
    return b;
}

// The zip format keeps the compression method 8 bytes into a local header and 10 bytes into a
// central directory record, hence the two offsets. Both copies are changed so that they still
// agree with each other.
void setMethod (juce::MemoryBlock& zip, juce::uint16 method)   { ZipBytes::setInEveryHeader (zip, 8, 10, method); }
} // namespace

TEST (PackInstaller, PresetsSamplesAndAudioGoToTheirFolders)
{
    InstallRoot root;
    // The archive below holds an entry for this same path; the user's own text has to survive it.
    const auto userPreset = root.folders.presets.getChildFile ("Vornelle/User/Mine.fx");
    userPreset.getParentDirectory().createDirectory();
    userPreset.replaceWithText ("mine");
    // Also has an entry in the archive, but this one is to be replaced by the newer preset.
    const auto older = root.folders.presets.getChildFile ("Vornelle/Pads/Lead.fx");
    older.getParentDirectory().createDirectory();
    older.replaceWithText ("older version");

    const auto zip = makeZip ({
        { "Presets/Vornelle/Pads/Lead.fx", bytesOfText (presetText ("Lead", "Pads")) },
        { "Presets/Vornelle/Pads/cover.png", bytesOfText ("png") },
        { "Presets/Vornelle/Pads/Broken.fx", bytesOfText ("not a preset") },
        { "Presets/Vornelle/User/Mine.fx", bytesOfText (presetText ("Mine", "User")) },
        { "Presets/Loose.fx", bytesOfText (presetText ("Loose", "")) },
        { "Downloads/media/clips/lead loop.wav", bytesOfText ("RIFF") },
        { "Kit/kick.wav", bytesOfText ("RIFF") },
        { "readme.txt", bytesOfText ("hello") },
        { "tools/setup.exe", bytesOfText ("MZ") },
        { "Presets/Vornelle/Pads/", {} },
    });

    // The audio entry "Kit/kick.wav" names no destination of its own, so it goes to the audio
    // packs folder, below a folder named after the archive: "drums.zip" gives
    // Samples/Downloads/drums/Kit/kick.wav.
    const auto outcome = PackInstaller::install (root.archive ("drums.zip", zip), root.folders);

    EXPECT_TRUE (outcome.installed) << outcome.problem;
    // Lead.fx is the one preset counted. The three other files are cover.png, lead loop.wav and
    // kick.wav. Broken.fx, whose text is no preset, Loose.fx, which lies directly in Presets,
    // readme.txt and setup.exe are left out without failing the install, and Mine.fx is not
    // counted either.
    EXPECT_EQ (outcome.presets, 1);
    EXPECT_EQ (outcome.otherFiles, 3);
    // The sort is case-sensitive, so "Lead.fx" comes before "cover.png". Mine.fx is listed because
    // the test wrote it before the install.
    EXPECT_EQ (root.installed(), juce::StringArray ({ "Downloads/media/clips/lead loop.wav", "Presets/Vornelle/Pads/Lead.fx",
                                                      "Presets/Vornelle/Pads/cover.png", "Presets/Vornelle/User/Mine.fx",
                                                      "Samples/Downloads/drums/Kit/kick.wav" }));
    EXPECT_EQ (older.loadFileAsString(), presetText ("Lead", "Pads"));
    EXPECT_EQ (userPreset.loadFileAsString(), "mine");
}

TEST (PackInstaller, HostileArchivesInstallNothing)
{
    // A valid preset that goes along with the bad entries. An installer that merely skipped what
    // it refuses would still place this one, and the check for an empty installed() would catch
    // it.
    const auto good = std::make_pair (juce::String ("Presets/Vornelle/Pads/Good.fx"), bytesOfText (presetText ("Good", "Pads")));
    const auto entry = [] (const char* path, int size = 100) { return std::make_pair (juce::String (path), filler (size)); };

    // Used twice in a case: as the entry's content and as the pattern by which damage() finds that
    // content in the archive. With 5000 bytes, damage from 1000 for 2000 flips bytes 1000 to 2999,
    // and damage from 4999 for 1 flips just the last byte.
    const auto damagedData = noise (5000, 1);
    const auto silence = [] (int n) { juce::MemoryBlock b ((size_t) n); b.fillWith (0); return b; };

    // make gets the root because some cases have to place links in it before the install starts. A
    // freeSpace below 0 leaves the disk's real free space in force.
    struct Case { const char* what; const char* reason; std::function<juce::MemoryBlock (InstallRoot&)> make; juce::int64 freeSpace = -1; };
    // The reason is a part of the expected message, not all of it. In the cases that call
    // declareSize, entry 1 is the one after the good preset, as entries count from 0.
    const Case cases[] = {
        { "a path up and out", "leaves its folder", [&] (InstallRoot&) { return makeZip ({ good, entry ("../../outside.wav") }); } },
        { "an escaped path up and out", "leaves its folder", [&] (InstallRoot&) { return makeZip ({ good, entry ("Downloads/%2E%2E/%2E%2E/outside.wav") }); } },
        { "a path up inside Presets", "leaves its folder", [&] (InstallRoot&) { return makeZip ({ good, entry ("Presets/../../outside.fx") }); } },
        { "an absolute path", "leaves its folder", [&] (InstallRoot&) { return makeZip ({ good, entry ("/tmp/outside.wav") }); } },
        { "a backslash path", "leaves its folder", [&] (InstallRoot&) { return makeZip ({ good, entry ("Downloads\\..\\..\\outside.wav") }); } },
        { "a declared size of 1 GB", "larger than", [&] (InstallRoot&) { auto z = makeZip ({ good, entry ("Kit/big.wav") }); declareSize (z, 1, 1024u * 1024u * 1024u); return z; } },
        { "more bytes than declared", "more than it declares", [&] (InstallRoot&) { auto z = makeZip ({ good, entry ("Kit/liar.wav", 5000) }); declareSize (z, 1, 10); return z; } },
        { "a symbolic link", "a link", [&] (InstallRoot& r)
            {
                // The secret and the link to it both lie outside "root", so they do not count as
                // installed files.
                const auto target = r.scratch.write ("secret.txt", "secret");
                const auto link = r.scratch.file ("link.wav");
                EXPECT_TRUE (target.createSymbolicLink (link, true));
                // makeZip can only add entries from memory. The builder's addFile is needed here,
                // as it stores a symbolic link on disk as a link entry.
                juce::ZipFile::Builder builder;
                builder.addEntry (new juce::MemoryInputStream (good.second, true), 6, good.first, juce::Time (2024, 0, 1, 0, 0));
                builder.addFile (link, 6, "Kit/link.wav");
                juce::MemoryOutputStream out;
                builder.writeToStream (out, nullptr);
                return out.getMemoryBlock();
            } },
        { "a name that is not UTF-8", "not valid text", [&] (InstallRoot&) { auto z = makeZip ({ good, entry ("Kit/a#b.wav") }); replaceByte (z, '#', '\xc0'); return z; } },
        { "not an archive", "not a zip archive", [&] (InstallRoot&) { return bytesOfText ("PK but not really"); } },
        { "nothing to install", "nothing to install", [&] (InstallRoot&) { return makeZip ({ entry ("readme.txt") }); } },
        { "2000 damaged bytes in an entry", "damaged: Kit/noise.wav", [&] (InstallRoot&)
            { auto z = makeZip ({ good, { "Kit/noise.wav", damagedData } }, 0); damage (z, damagedData, 1000, 2000); return z; } },
        { "one damaged byte in an entry it would skip", "damaged: readme.txt", [&] (InstallRoot&)
            { auto z = makeZip ({ good, { "readme.txt", damagedData } }, 0); damage (z, damagedData, 4999, 1); return z; } },
        { "an entry that unpacks a thousandfold", "out of proportion to its size: Kit/silence.wav", [&] (InstallRoot&)
            { return makeZip ({ good, { "Kit/silence.wav", silence (3 * 1024 * 1024) } }, 9); } },
        { "small entries that unpack a thousandfold together", "unpacks out of proportion", [&] (InstallRoot&)
            {
                // Eight entries of 1,000,000 zero bytes unpack to 8,000,000 together, while each
                // is less than a third of the 3 MiB entry in the case before. The expected reason
                // names no entry, since it is the archive as a whole that is refused.
                std::vector<std::pair<juce::String, juce::MemoryBlock>> entries { good };
                for (int i = 0; i < 8; ++i)
                    entries.push_back ({ "Kit/quiet" + juce::String (i) + ".wav", silence (1000 * 1000) });
                return makeZip (entries, 9);
            } },
        { "two entries of one name", "same name: Kit/kick.wav", [&] (InstallRoot&)
            { return makeZip ({ good, entry ("Kit/kick.wav", 10), entry ("Kit/kick.wav", 20) }); } },
        { "two names that differ in case", "same name", [&] (InstallRoot&)
            { return makeZip ({ good, entry ("Kit/Kick.wav"), entry ("Kit/kick.WAV") }); } },
        { "an entry packed in an unknown way", "unknown way", [&] (InstallRoot&)
            { auto z = makeZip ({ good }); setMethod (z, 12); return z; } },
        { "more than the free space", "not enough free space", [&] (InstallRoot&)
            { return makeZip ({ good, entry ("Kit/kick.wav", 200000) }); }, PackInstaller::spareBytes + 100000 },
        { "an encrypted entry", "encrypted", [&] (InstallRoot&)
            { auto z = makeZip ({ good, entry ("Kit/kick.wav") }, 0); ZipBytes::markEncrypted (z); return z; } },
        { "two entries of one name that it would skip", "same name: readme.txt", [&] (InstallRoot&)
            { return makeZip ({ good, entry ("readme.txt", 10), entry ("readme.txt", 20) }); } },
        { "a link entry, then a file of its name", "a link", [&] (InstallRoot& r)
            {
                // The first entry's data is the path of a file in elsewhere(), stored at level 0,
                // and markAsLink turns it into a link to that path. If the installer made the link
                // and then wrote the second entry under the same name, the preset would land in
                // elsewhere().
                auto z = makeZip ({ { good.first, bytesOfText (r.elsewhere().getChildFile ("Good.fx").getFullPathName()) }, good }, 0);
                vntest::markAsLink (z, 0);
                return z;
            } },
        { "a folder of the way that is a link", "through a link: Presets/Vornelle/Pads", [&] (InstallRoot& r)
            { r.linkOutside ("Presets/Vornelle/Pads"); return makeZip ({ good }); } },
        { "a folder higher up that is a link", "through a link: Presets", [&] (InstallRoot& r)
            { r.linkOutside ("Presets"); return makeZip ({ good }); } },
        { "a link where the file goes", "through a link: Presets/Vornelle/Pads/Good.fx", [&] (InstallRoot& r)
            { r.linkOutside ("Presets/Vornelle/Pads/Good.fx", "Good.fx"); return makeZip ({ good }); } },
        { "a staging folder that is a link", "through a link: Downloads/.install-staging", [&] (InstallRoot& r)
            { r.linkOutside ("Downloads/.install-staging"); return makeZip ({ good }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstallRoot root;
        const auto archive = root.archive ("hostile.zip", c.make (root));
        // Built only for a case that sets freeSpace, and gone at the end of the pass, before the
        // next case. The case that uses it leaves 100000 bytes above spareBytes for an entry of
        // 200000.
        std::optional<ServerLimits::ScopedFreeSpace> disk;
        if (c.freeSpace >= 0)
            disk.emplace (c.freeSpace);

        const auto outcome = PackInstaller::install (archive, root.folders);

        EXPECT_FALSE (outcome.installed);
        EXPECT_TRUE (outcome.problem.contains (c.reason)) << outcome.problem;
        EXPECT_TRUE (root.installed().isEmpty()) << root.installed().joinIntoString (", ");
        // These are places the climbing paths could reach: "Downloads/../../outside.wav" taken
        // from "root" ends beside it, and "../../outside.wav" taken from Samples/Downloads ends
        // directly in it.
        EXPECT_FALSE (root.scratch.file ("outside.wav").exists());
        EXPECT_FALSE (root.scratch.file ("root/outside.wav").exists());
        // Catches a file written through one of the links. For cases that never create the folder
        // the list is empty as well.
        EXPECT_TRUE (filesBelow (root.elsewhere()).isEmpty()) << filesBelow (root.elsewhere()).joinIntoString (", ");
        EXPECT_TRUE (archive.existsAsFile());   // the caller decides about the archive
    }
}

TEST (PackInstaller, AStoppedInstallPlacesNothing)
{
    // calls is the number of times the installer has asked so far, counting the current one, so
    // "calls > 2" stops it at the third question.
    struct Case { const char* what; std::function<bool (InstallRoot&, int calls)> stopWhen; };
    const Case cases[] = {
        { "while it unpacks", [] (InstallRoot&, int calls) { return calls > 2; } },
        { "once a file is in place", [] (InstallRoot& r, int) { return r.folders.audioPacks.getChildFile ("pack/Kit/a.wav").exists(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstallRoot root;
        // Two entries, so that there is still work left when a.wav is in place and the second case
        // says stop.
        const auto archive = root.archive ("pack.zip", makeZip ({ { "Kit/a.wav", filler (200000) }, { "Kit/b.wav", filler (200000) } }));
        int calls = 0;
        const auto outcome = PackInstaller::install (archive, root.folders, [&] { return c.stopWhen (root, ++calls); });

        EXPECT_FALSE (outcome.installed);
        EXPECT_EQ (outcome.problem, "stopped");
        // In the second case a.wav had already been placed when the stop came, so an empty list
        // means that it was taken back.
        EXPECT_TRUE (root.installed().isEmpty()) << root.installed().joinIntoString (", ");
        // installed() lists files only, so the folder made for the pack is checked on its own.
        EXPECT_FALSE (root.folders.audioPacks.getChildFile ("pack").exists());
    }
}

TEST (PackInstaller, AnArchiveWhoseFilesCannotAllBePlacedIsRefusedBeforeAnyIsPlaced)
{
    const auto good = std::make_pair (juce::String ("Presets/Vornelle/Pads/Good.fx"), bytesOfText (presetText ("Good", "Pads")));
    const auto entry = [] (const char* path) { return std::make_pair (juce::String (path), filler (100)); };

    // prepare puts the obstacle into the root before the install. It uses the folder "pack"
    // because the archive is named "pack.zip"; under another name the two would not meet.
    struct Case { const char* what; const char* reason; std::function<void (InstallRoot&)> prepare; juce::MemoryBlock zip; };
    const Case cases[] = {
        { "a folder already at a file's name", "a folder is in the way of an entry: Kit/kick.wav",
          [] (InstallRoot& r) { r.folders.audioPacks.getChildFile ("pack/Kit/kick.wav").createDirectory(); },
          makeZip ({ good, entry ("Kit/kick.wav") }) },
        { "a file already where a folder goes", "a file is in the way of an entry's folder: Kit/kick.wav",
          [] (InstallRoot& r) { auto f = r.folders.audioPacks.getChildFile ("pack/Kit"); f.getParentDirectory().createDirectory(); f.replaceWithText ("x"); },
          makeZip ({ good, entry ("Kit/kick.wav") }) },
        { "a file and a folder of one name in the archive", "an entry's folder has the name of a file: Kit/kick.wav/snare.wav",
          [] (InstallRoot&) {}, makeZip ({ good, entry ("Kit/kick.wav"), entry ("Kit/kick.wav/snare.wav") }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstallRoot root;
        c.prepare (root);
        // Taken after prepare, because the second case leaves a file of its own at pack/Kit, which
        // has to be there unchanged afterwards. The archive is written later but does not disturb
        // the comparison, as installed() leaves it out.
        const auto before = root.installed();

        const auto outcome = PackInstaller::install (root.archive ("pack.zip", c.zip), root.folders);

        EXPECT_FALSE (outcome.installed);
        EXPECT_EQ (outcome.problem, c.reason);
        EXPECT_EQ (root.installed(), before);
    }
}

TEST (PackInstaller, WhatChangesBetweenTheChecksAndTheMovesTakesBackEveryFile)
{
    // The checks pass; then, while the files are unpacked, something changes at a destination. The
    // files placed before it are taken back and the ones they replaced come back.
    struct Case { const char* what; const char* reason; std::function<void (InstallRoot&)> meanwhile; };
    // The third reason also shows when the clash was noticed: a folder that is there before the
    // install starts gives "a folder is in the way of an entry" in the test above, whereas here
    // the move itself fails.
    const Case cases[] = {
        { "a link made at a file's folder", "it would write through a link: Presets/Vornelle/Pads",
          [] (InstallRoot& r) { r.linkOutside ("Presets/Vornelle/Pads"); } },
        { "a link made at a file's place", "it would write through a link: Presets/Vornelle/Pads/Good.fx",
          [] (InstallRoot& r) { r.linkOutside ("Presets/Vornelle/Pads/Good.fx", "Good.fx"); } },
        { "a folder made at a file's place", "a file could not be placed: Presets/Vornelle/Pads/Good.fx",
          [] (InstallRoot& r) { r.folders.presets.getChildFile ("Vornelle/Pads/Good.fx").createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstallRoot root;
        // Stands at the destination of the archive's first entry, so undoing the install has to
        // bring the old content back and not just delete the new file.
        const auto older = root.folders.downloads.getChildFile ("media/clip.wav");
        older.getParentDirectory().createDirectory();
        ASSERT_TRUE (older.replaceWithText ("older clip"));
        // The preset, whose destination changes, comes last. The two entries before it need
        // different kinds of undoing: clip.wav replaces a file, and kick.wav needs a new pack
        // folder.
        const auto archive = root.archive ("pack.zip", makeZip ({ { "Downloads/media/clip.wav", filler (100) },
                                                                  { "Kit/kick.wav", filler (100) },
                                                                  { "Presets/Vornelle/Pads/Good.fx", bytesOfText (presetText ("Good", "Pads")) } }));
        bool changed = false;
        const auto outcome = PackInstaller::install (archive, root.folders, [&]
        {
            // std::exchange returns the old value, so the change is made at the first call only
            // and later calls pass over it.
            if (! std::exchange (changed, true))
                c.meanwhile (root);
            // Never asks for a stop, so the failure can only come from the change at the
            // destination.
            return false;
        });

        // Shows that the installer did call back; without that call nothing would have changed
        // during the install.
        EXPECT_TRUE (changed);
        EXPECT_FALSE (outcome.installed);
        EXPECT_EQ (outcome.problem, c.reason);
        // Files that were placed and then taken back must not be counted.
        EXPECT_EQ (outcome.presets + outcome.otherFiles, 0);
        EXPECT_EQ (older.loadFileAsString(), "older clip");
        // The link made meanwhile is filtered out by installed() and the folder made meanwhile is
        // not a file, so the old clip is all that remains in each case.
        EXPECT_EQ (root.installed(), juce::StringArray ({ "Downloads/media/clip.wav" }));
        EXPECT_FALSE (root.folders.audioPacks.getChildFile ("pack").exists());
        EXPECT_TRUE (filesBelow (root.elsewhere()).isEmpty()) << filesBelow (root.elsewhere()).joinIntoString (", ");
    }
}
