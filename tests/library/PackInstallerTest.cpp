#include "library/LibraryTestSupport.h"
#include "library/PackInstaller.h"
#include "state/StateTestSupport.h"
#include <algorithm>

using vntest::bytesOfText;
using vntest::filesBelow;
using vntest::makeZip;
using vntest::presetText;
using vntest::replaceByte;

namespace
{
/** Folders of a temporary root, one for each kind of destination. */
struct InstallRoot
{
    vntest::ScratchFolder scratch;
    PackInstaller::Folders folders { scratch.file ("root/Presets"), scratch.file ("root/Downloads"), scratch.file ("root/Samples/Downloads") };

    juce::File archive (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto f = folders.downloads.getChildFile ("media/packs").getChildFile (name);
        f.getParentDirectory().createDirectory();
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }

    /** Everything in the root apart from the archives. */
    juce::StringArray installed() const
    {
        juce::StringArray files;
        for (auto& f : filesBelow (scratch.file ("root")))
            if (! f.startsWith ("Downloads/media/packs/"))
                files.add (f);
        return files;
    }
};

/** Sets the size that the central directory declares for one entry. */
void declareSize (juce::MemoryBlock& zip, int entry, juce::uint32 size)
{
    auto* bytes = static_cast<char*> (zip.getData());
    const char signature[] = "PK\x01\x02";
    auto* at = bytes;

    for (int i = 0; i <= entry; ++i)
        at = std::search (i == 0 ? bytes : at + 4, bytes + zip.getSize(), signature, signature + 4);

    ASSERT_LT (at + 28, bytes + zip.getSize());
    for (int i = 0; i < 4; ++i)
        at[24 + i] = (char) ((size >> (8 * i)) & 0xff);
}

juce::MemoryBlock filler (int n) { juce::MemoryBlock b ((size_t) n); b.fillWith ('a'); return b; }
} // namespace

TEST (PackInstaller, PresetsSamplesAndAudioGoToTheirFolders)
{
    InstallRoot root;
    const auto userPreset = root.folders.presets.getChildFile ("Vornelle/User/Mine.fx");
    userPreset.getParentDirectory().createDirectory();
    userPreset.replaceWithText ("mine");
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

    const auto outcome = PackInstaller::install (root.archive ("drums.zip", zip), root.folders);

    EXPECT_TRUE (outcome.installed) << outcome.problem;
    EXPECT_EQ (outcome.presets, 1);
    EXPECT_EQ (outcome.otherFiles, 3);
    EXPECT_EQ (root.installed(), juce::StringArray ({ "Downloads/media/clips/lead loop.wav", "Presets/Vornelle/Pads/Lead.fx",
                                                      "Presets/Vornelle/Pads/cover.png", "Presets/Vornelle/User/Mine.fx",
                                                      "Samples/Downloads/drums/Kit/kick.wav" }));
    EXPECT_EQ (older.loadFileAsString(), presetText ("Lead", "Pads"));
    EXPECT_EQ (userPreset.loadFileAsString(), "mine");
}

TEST (PackInstaller, HostileArchivesInstallNothing)
{
    const auto good = std::make_pair (juce::String ("Presets/Vornelle/Pads/Good.fx"), bytesOfText (presetText ("Good", "Pads")));
    const auto entry = [] (const char* path, int size = 100) { return std::make_pair (juce::String (path), filler (size)); };

    struct Case { const char* what; const char* reason; std::function<juce::MemoryBlock (InstallRoot&)> make; };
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
                const auto target = r.scratch.write ("secret.txt", "secret");
                const auto link = r.scratch.file ("link.wav");
                EXPECT_TRUE (target.createSymbolicLink (link, true));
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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstallRoot root;
        const auto archive = root.archive ("hostile.zip", c.make (root));
        const auto outcome = PackInstaller::install (archive, root.folders);

        EXPECT_FALSE (outcome.installed);
        EXPECT_TRUE (outcome.problem.contains (c.reason)) << outcome.problem;
        EXPECT_TRUE (root.installed().isEmpty()) << root.installed().joinIntoString (", ");
        EXPECT_FALSE (root.scratch.file ("outside.wav").exists());
        EXPECT_FALSE (root.scratch.file ("root/outside.wav").exists());
        EXPECT_TRUE (archive.existsAsFile());   // the caller decides about the archive
    }
}

TEST (PackInstaller, AStoppedInstallPlacesNothing)
{
    InstallRoot root;
    const auto archive = root.archive ("pack.zip", makeZip ({ { "Kit/a.wav", filler (200000) }, { "Kit/b.wav", filler (200000) } }));
    int calls = 0;
    const auto outcome = PackInstaller::install (archive, root.folders, [&] { return ++calls > 2; });

    EXPECT_FALSE (outcome.installed);
    EXPECT_TRUE (root.installed().isEmpty());
}
