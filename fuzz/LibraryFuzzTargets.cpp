/*
 * Feeds raw input to the library's file reader and to the pack installer and checks, through
 * fuzzRequire, what they return and what they leave on disk. Each entry point builds its own
 * TemporaryRoot, writes the input below it, makes one call to the code under test and then
 * inspects the result; the folder goes when the function returns. The seed writer at the end makes
 * starting inputs for both, so it has to agree with them on the selector byte and on the planted
 * link's path.
 */
#include "LibraryFuzzTargets.h"
#include "library/LibraryFiles.h"
#include "library/PackInstaller.h"
#include "core/DataFolders.h"
#include "FuzzRule.h"
#include "ZipBytes.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
/** A fresh temporary folder for one input, removed when the object goes. */
struct TemporaryRoot
{
    // The path joins the process id and a counter that starts at 1, so parallel fuzzing processes
    // and successive inputs get different folders. Deleting first clears what an earlier process
    // with the same id may have left behind, which would otherwise show up in the checks as this
    // input's files.
    TemporaryRoot()
    {
        static std::atomic<int> counter { 0 };
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("vornelle-fuzz-" + juce::String ((int) getpid()))
                     .getChildFile (juce::String (++counter));
        folder.deleteRecursively();
        folder.createDirectory();
    }

    ~TemporaryRoot() { folder.deleteRecursively(); }

    juce::File folder;
};

// The order matters: a position in this list is what the selector byte means, both when reading an
// input and when writing the seeds. Reordering the names makes saved inputs test a different file.
juce::StringArray sixFiles()
{
    auto names = LibraryFiles::categoryNames();
    names.add (LibraryFiles::settingsName);
    return names;
}

// The root type each file must have: the file's own name, except for the settings file, which has
// a separate type.
juce::Identifier typeOf (const juce::String& fileName)
{
    return fileName == LibraryFiles::settingsName ? LibraryFiles::settingsType : juce::Identifier (fileName);
}

juce::MemoryBlock libraryTreeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Links are listed but not entered, so what lies behind a link is not mistaken for content of the
// folder.
juce::Array<juce::File> linksInside (const juce::File& folder)
{
    juce::Array<juce::File> links;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        if (f.isSymbolicLink())
            links.add (f);
    return links;
}
} // namespace

int fuzzLibraryFile (const uint8_t* data, size_t size)
{
    // An empty input has no selector byte to read; above 1 MiB the input is ignored.
    if (size == 0 || size > 1024 * 1024)
        return 0;

    const auto names = sixFiles();
    // The remainder keeps any byte in range: with six names, 8 picks index 2. A lone selector byte
    // leaves an empty block below, which is the empty-file case.
    const auto name = names[(int) (data[0] % (uint8_t) names.size())];
    const juce::MemoryBlock bytes (data + 1, size - 1);

    TemporaryRoot root;
    const auto file = root.folder.getChildFile ("Library").getChildFile (name);
    const auto aside = root.folder.getChildFile ("Library Unreadable");
    // Written through a stream: File::replaceWithData deletes the file for an empty input instead of
    // leaving the empty file that the reader must take as holding nothing.
    file.getParentDirectory().createDirectory();
    {
        // The inner scope closes the stream, so the bytes are on disk before the size check and
        // the load. An empty block skips the write and relies on the opening alone to create the
        // file.
        juce::FileOutputStream out (file);
        fuzzRequire (out.openedOk() && (bytes.isEmpty() || out.write (bytes.getData(), bytes.getSize())));
    }
    fuzzRequire (file.existsAsFile() && file.getSize() == (juce::int64) bytes.getSize());

    const auto loaded = LibraryFiles::load (file, typeOf (name), aside);

    switch (loaded.outcome)
    {
        case LibraryFiles::Outcome::read:
        {
            fuzzRequire (loaded.tree.hasType (typeOf (name)));
            juce::String problem;
            const auto written = libraryTreeBytes (loaded.tree);
            // Compares type, properties and children at every depth. The problem text is not
            // looked at, because a failed parse shows up as a tree that differs.
            fuzzRequire (LibraryFiles::parse (written.getData(), written.getSize(), problem).isEquivalentTo (loaded.tree));
            fuzzRequire (file.existsAsFile());
            break;
        }
        case LibraryFiles::Outcome::missing:
            // An empty file counts as missing, and this is the one input for which that answer is
            // accepted; the file itself must stay where it was.
            fuzzRequire (bytes.isEmpty() && file.exists());
            break;
        case LibraryFiles::Outcome::keptAside:
        {
            juce::MemoryBlock kept;
            fuzzRequire (loaded.keptAs.isAChildOf (aside) && loaded.keptAs.loadFileAsData (kept) && kept == bytes);
            // With the copy compared above, this proves a move: the original path must be free
            // again.
            fuzzRequire (! file.exists());
            break;
        }
        case LibraryFiles::Outcome::unreadable:
            fuzzRequire (false);   // a file this process just wrote can be opened
            break;
    }

    return 0;
}

int fuzzPackInstall (const uint8_t* data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;

    TemporaryRoot root;
    const auto base = root.folder.getChildFile ("root");
    const PackInstaller::Folders folders { base.getChildFile ("Presets"), base.getChildFile ("Downloads"),
                                           base.getChildFile ("Samples/Downloads") };
    const auto archive = root.folder.getChildFile ("pack.zip");
    // An empty input leaves no archive here, so the installer is then handed a path with no file
    // behind it and must still meet the checks below.
    fuzzRequire (archive.replaceWithData (data, size));

    // A pack folder that is a link to a folder outside the root, as another program could have left it:
    // nothing is ever written through it.
    const auto outside = root.folder.getChildFile ("outside");
    const auto linked = folders.presets.getChildFile ("Vornelle/Linked");
    // The parent folder has to exist before the link can be made in it. The call creates the link
    // at linked, pointing to outside.
    fuzzRequire (outside.createDirectory() && linked.getParentDirectory().createDirectory() && outside.createSymbolicLink (linked, true));

    const auto outcome = PackInstaller::install (archive, folders);
    const auto installed = base.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);

    // Refusal and success must each be consistent: no files and a stated problem, or at least one
    // counted file. The counts may exceed the files found, but a file on disk beyond the counts
    // aborts.
    fuzzRequire (outcome.installed || installed.isEmpty());
    fuzzRequire (outcome.installed == (outcome.presets + outcome.otherFiles > 0));
    fuzzRequire (outcome.installed || outcome.problem.isNotEmpty());
    fuzzRequire ((int) installed.size() <= outcome.presets + outcome.otherFiles);
    // Equality with the one planted link catches both a link the archive brought in and the
    // planted one being removed or replaced.
    fuzzRequire (linksInside (base) == juce::Array<juce::File> { linked });
    fuzzRequire (outside.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    fuzzRequire (! base.getChildFile ("Downloads/.install-staging").exists());

    // What an install writes is in proportion to the archive, and no two of its files share a name.
    juce::int64 installedBytes = 0;
    for (const auto& f : installed)
        installedBytes += f.getSize();
    // The larger of two limits applies, so a small archive is allowed expansionCheckBytes in total
    // even where its size times the ratio is less. The product is taken in 64 bits so that it
    // cannot overflow an int.
    fuzzRequire (installedBytes <= juce::jmax (PackInstaller::expansionCheckBytes, PackInstaller::maxExpansionRatio * (juce::int64) size));

    if (outcome.installed)
    {
        // Reads the archive's own list, so entries that were not installed count too: two
        // readme.txt entries break the rule. Lower-casing makes Kit/kick.wav and Kit/KICK.wav the
        // same name, and names ending in a slash are folders and are left out.
        juce::ZipFile zip (archive);
        juce::StringArray names;

        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (const auto name = zip.getEntry (i)->filename.toLowerCase(); ! name.endsWithChar ('/'))
                names.add (name);

        const auto count = names.size();
        names.removeDuplicates (false);
        fuzzRequire (names.size() == count);
    }

    for (const auto& f : installed)
    {
        const auto extension = f.getFileExtension().toLowerCase();
        fuzzRequire (extension == ".fx" || imageFileExtensions.contains (extension) || audioFileExtensions.contains (extension)
                 || extension == ".ogg");
        fuzzRequire (f.isAChildOf (folders.presets) || f.isAChildOf (folders.downloads) || f.isAChildOf (folders.audioPacks));

        // The second part of the relative path is the pack: Vornelle/Pads/Lead.fx gives "Pads",
        // while Vornelle/User/Mine.fx gives "user" and aborts. A file directly in the presets
        // folder has no second part and yields an empty string, which passes.
        if (f.isAChildOf (folders.presets))
            fuzzRequire (juce::StringArray::fromTokens (f.getRelativePathFrom (folders.presets), "/", "")[1].toLowerCase() != "user");
    }

    return 0;
}

void writeLibrarySeedCorpus (const juce::File& folder)
{
    const auto libraryFiles = folder.getChildFile ("library_file");
    const auto zips = folder.getChildFile ("pack_zip");
    libraryFiles.createDirectory();
    zips.createDirectory();

    const auto names = sixFiles();

    for (int i = 0; i < names.size(); ++i)
    {
        juce::ValueTree tree (typeOf (names[i]));

        if (names[i] == LibraryFiles::settingsName)
            LibraryFiles::savePathList (tree, { juce::File ("/music/loops") });
        else if (names[i] == "Samples" || names[i] == "Tracks")
            tree.appendChild (juce::ValueTree ("Sample", { { "path", "/music/a.wav" }, { "length", 1.5 }, { "id", 3 } }), nullptr);
        else
            tree.appendChild (juce::ValueTree ("Prod", {}, { juce::ValueTree ("pack", { { "name", "A" }, { "checkedServer", true } },
                                                                              { juce::ValueTree ("presets", {}, { juce::ValueTree ("preset", { { "name", "P" } }) }) }) }),
                              nullptr);

        juce::MemoryOutputStream out;
        // The index is the selector byte that fuzzLibraryFile takes off again, so each seed
        // reaches the file it is named after.
        out.writeByte ((char) i);
        tree.writeToStream (out);
        libraryFiles.getChildFile (names[i]).replaceWithData (out.getData(), out.getDataSize());
    }

    const auto* leadPreset = "<?xml version=\"1.0\"?>\n<Preset name=\"Lead\" pack=\"Pads\"/>\n";

    // Entries of any bytes, packed at a compression level.
    const auto packedZipOf = [] (const std::vector<std::pair<const char*, juce::MemoryBlock>>& entries, int level)
    {
        juce::ZipFile::Builder builder;

        // The builder owns the stream, which holds its own copy of the bytes. The fixed time keeps
        // the clock out of the archive, so seeds made again do not change for that reason.
        for (const auto& [path, bytes] : entries)
            builder.addEntry (new juce::MemoryInputStream (bytes, true), level, path, juce::Time (2024, 0, 1, 0, 0));

        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    };

    const auto textBlock = [] (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); };

    // Entries of text, stored.
    const auto zipOf = [&] (const std::vector<std::pair<const char*, const char*>>& entries)
    {
        std::vector<std::pair<const char*, juce::MemoryBlock>> blocks;
        for (const auto& [path, text] : entries)
            blocks.emplace_back (path, textBlock (text));
        // Level 0 leaves the text readable in the archive, which the byte replacements below
        // depend on.
        return packedZipOf (blocks, 0);
    };

    // An entry whose stored bytes were changed after its checksum was taken.
    auto damaged = zipOf ({ { "Presets/Vornelle/Pads/Lead.fx", leadPreset }, { "Kit/kick.wav", "RIFFqqqq" } });
    auto* damagedBytes = static_cast<char*> (damaged.getData());
    // Neither the entry names nor the preset text contains a q, so the audio entry turns from
    // RIFFqqqq to RIFFQQQQ while its recorded checksum still belongs to the old bytes.
    std::replace (damagedBytes, damagedBytes + damaged.getSize(), 'q', 'Q');

    // Two mebibytes of zeros deflate to a few kilobytes, giving an archive that unpacks to far
    // more than its own size.
    juce::MemoryBlock silence (2 * 1024 * 1024);
    silence.fillWith (0);

    // A name whose bytes are not UTF-8 (the builder only writes good text, so one byte is put in after).
    auto notUtf8 = zipOf ({ { "Presets/Vornelle/Pads/Lead.fx", leadPreset },
                            { "Kit/P#ads/cover.png", "png" } });
    auto* notUtf8Bytes = static_cast<char*> (notUtf8.getData());
    // The name stands in both the local header and the central record, and both are changed alike.
    // One byte replaces one byte, so lengths and offsets still hold.
    std::replace (notUtf8Bytes, notUtf8Bytes + notUtf8.getSize(), '#', '\xc0');

    // Encrypted entries (the flag only: their bytes are plain).
    auto encrypted = zipOf ({ { "Presets/Vornelle/Pads/Lead.fx", leadPreset }, { "Kit/kick.wav", "RIFF" } });
    ZipBytes::markEncrypted (encrypted);

    // A link to a file outside, then a file of the same name: the link's Unix mode is the high half of
    // the external attributes, which only the central record holds.
    auto linkEntry = zipOf ({ { "Presets/Vornelle/Pads/readme.fx", "/tmp/vornelle-outside/readme.fx" },
                              { "Presets/Vornelle/Pads/readme.fx", leadPreset } });
    // Both entries have the same name, so the link is chosen by its position in the central
    // directory; the path stored as its text becomes the link's target.
    ZipBytes::markAsLink (linkEntry, 0);

    // The edited archives are copied in here, so their bytes must be final by now. The entry in
    // through-link.zip lies below Vornelle/Linked, the link that fuzzPackInstall plants; if either
    // path changes, the other must follow.
    const std::pair<const char*, juce::MemoryBlock> archives[] = {
        { "pack.zip", zipOf ({ { "Presets/Vornelle/Pads/Lead.fx", leadPreset },
                               { "Presets/Vornelle/Pads/cover.png", "png" },
                               { "Downloads/media/clips/loop.wav", "RIFF" } }) },
        { "audio.zip", zipOf ({ { "Kit/kick.wav", "RIFF" }, { "Kit/", "" }, { "readme.txt", "hello" } }) },
        { "escape.zip", zipOf ({ { "../../outside.wav", "RIFF" } }) },
        { "not-utf8.zip", notUtf8 },
        { "user.zip", zipOf ({ { "Presets/Vornelle/User/Mine.fx", "<Preset/>" } }) },
        { "deflated.zip", packedZipOf ({ { "Presets/Vornelle/Pads/Lead.fx", textBlock (leadPreset) },
                                         { "Downloads/media/clips/loop.wav", textBlock ("RIFF RIFF RIFF RIFF") } }, 9) },
        { "damaged.zip", damaged },
        { "duplicate.zip", zipOf ({ { "Kit/kick.wav", "RIFF one" }, { "Kit/KICK.wav", "RIFF two" } }) },
        { "bomb.zip", packedZipOf ({ { "Kit/silence.wav", silence } }, 9) },
        { "encrypted.zip", encrypted },
        { "link-entry.zip", linkEntry },
        { "skipped-duplicate.zip", zipOf ({ { "Presets/Vornelle/Pads/cover.png", "png" }, { "readme.txt", "one" }, { "readme.txt", "two" } }) },
        { "through-link.zip", zipOf ({ { "Presets/Vornelle/Linked/cover.png", "png" } }) },
    };

    // No selector byte goes in front, since fuzzPackInstall takes the whole input as the archive.
    for (const auto& [name, bytes] : archives)
        zips.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
}
