#include "library/LibraryTestSupport.h"
#include "library/PackInstaller.h"
#include "state/StateTestSupport.h"
#include <algorithm>
#include <cstring>
#include <optional>
#include "online/ServerLimits.h"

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

juce::MemoryBlock noise (int n, juce::int64 seed)
{
    juce::MemoryBlock b ((size_t) n);
    juce::Random (seed).fillBitsRandomly (b.getData(), b.getSize());
    return b;
}

/** Changes count bytes of a stored entry's data, found by its content, after its checksum was taken. */
void damage (juce::MemoryBlock& zip, const juce::MemoryBlock& content, int from, int count)
{
    auto* bytes = static_cast<char*> (zip.getData());
    const auto* first = static_cast<const char*> (content.getData());
    auto* at = std::search (bytes, bytes + zip.getSize(), first, first + content.getSize());

    ASSERT_NE (at, bytes + zip.getSize());
    for (int i = from; i < from + count; ++i)
        at[i] = (char) ~at[i];
}

/** Sets the compression method of every entry, in the local headers and the central directory. */
void setMethod (juce::MemoryBlock& zip, juce::uint16 method)
{
    auto* bytes = static_cast<char*> (zip.getData());
    const auto size = zip.getSize();

    for (size_t i = 0; i + 12 < size; ++i)
    {
        const bool local = std::memcmp (bytes + i, "PK\x03\x04", 4) == 0;
        const bool central = std::memcmp (bytes + i, "PK\x01\x02", 4) == 0;

        if (local || central)
        {
            bytes[i + (local ? 8 : 10)] = (char) (method & 0xff);
            bytes[i + (local ? 9 : 11)] = (char) (method >> 8);
        }
    }
}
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

    const auto damagedData = noise (5000, 1);
    const auto silence = [] (int n) { juce::MemoryBlock b ((size_t) n); b.fillWith (0); return b; };

    struct Case { const char* what; const char* reason; std::function<juce::MemoryBlock (InstallRoot&)> make; juce::int64 freeSpace = -1; };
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
        { "2000 damaged bytes in an entry", "damaged: Kit/noise.wav", [&] (InstallRoot&)
            { auto z = makeZip ({ good, { "Kit/noise.wav", damagedData } }, 0); damage (z, damagedData, 1000, 2000); return z; } },
        { "one damaged byte in an entry it would skip", "damaged: readme.txt", [&] (InstallRoot&)
            { auto z = makeZip ({ good, { "readme.txt", damagedData } }, 0); damage (z, damagedData, 4999, 1); return z; } },
        { "an entry that unpacks a thousandfold", "out of proportion to its size: Kit/silence.wav", [&] (InstallRoot&)
            { return makeZip ({ good, { "Kit/silence.wav", silence (3 * 1024 * 1024) } }, 9); } },
        { "small entries that unpack a thousandfold together", "unpacks out of proportion", [&] (InstallRoot&)
            {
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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstallRoot root;
        const auto archive = root.archive ("hostile.zip", c.make (root));
        std::optional<ServerLimits::ScopedFreeSpace> disk;
        if (c.freeSpace >= 0)
            disk.emplace (c.freeSpace);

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
