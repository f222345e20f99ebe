#include "PackInstaller.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/PresetFiles.h"
#include "core/RegularFiles.h"
#include "online/ServerLimits.h"
#include "online/ServerPaths.h"
#include "online/Utf8Text.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace
{
enum class Kind { none, preset, picture, audio };

Kind kindOf (const juce::String& entryName)
{
    const auto extension = entryName.fromLastOccurrenceOf (".", true, false).toLowerCase();

    if (! entryName.containsChar ('.'))
        return Kind::none;
    if (extension == ".fx")
        return Kind::preset;
    if (imageFileExtensions.contains (extension))
        return Kind::picture;
    if (audioFileExtensions.contains (extension) || extension == ".ogg")
        return Kind::audio;
    return Kind::none;
}

/** The Unix file type kept in an entry's external attributes by the tools that record it; 0 when the
    archive was made elsewhere (then the entry is an ordinary file or a folder). */
juce::uint32 unixFileType (const juce::ZipFile::ZipEntry& entry)
{
    return (entry.externalFileAttributes >> 28) & 0xf;
}

constexpr juce::uint32 unixRegularFile = 0x8, unixDirectory = 0x4;

//==============================================================================
/** CRC-32 as zip archives use it (reflected, polynomial 0xEDB88320). */
class PackCrc32
{
public:
    void add (const void* data, size_t numBytes) noexcept
    {
        static const auto table = makeTable();
        const auto* bytes = static_cast<const juce::uint8*> (data);

        for (size_t i = 0; i < numBytes; ++i)
            crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    }

    juce::uint32 value() const noexcept { return crc ^ 0xffffffffu; }

private:
    static std::array<juce::uint32, 256> makeTable() noexcept
    {
        std::array<juce::uint32, 256> t {};

        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }

        return t;
    }

    juce::uint32 crc = 0xffffffffu;
};

/** What the archive's central directory declares for one entry, beyond what juce::ZipFile tells. */
struct PackDirectoryEntry
{
    juce::String name;               // as juce::ZipFile makes it from the same bytes
    juce::uint32 crc = 0;
    juce::int64 compressedSize = 0, uncompressedSize = 0;
    int method = 0;
    bool encrypted = false;
};

/** The largest central directory read: ten thousand entries with long names fit in a few megabytes.
    (juce::ZipFile reads everything from the directory's offset to the end of the file into memory.) */
constexpr juce::int64 maxPackDirectoryBytes = 16 * 1024 * 1024;

juce::uint32 packLittleEndian32 (const char* p) noexcept  { return juce::ByteOrder::littleEndianInt (p); }
int packLittleEndian16 (const char* p) noexcept           { return (int) juce::ByteOrder::littleEndianShort (p); }

/** Reads the central directory the way juce::ZipFile finds and walks it (the same search for the
    end record, the same entry count and offsets), so that entry i here is entry i there; the caller
    checks that they agree. False, with a reason, for a directory that cannot be read whole. */
bool readPackDirectory (juce::InputStream& in, std::vector<PackDirectoryEntry>& entries, juce::String& problem)
{
    const auto total = in.getTotalLength();
    const auto fail = [&problem] (const char* why) { problem = why; return false; };

    if (total < 22)
        return fail ("not a zip archive, or an empty one");

    // The end record: searched backwards from the end of the file over at most 1 MB, 22 bytes at a
    // time, the lowest match within the first block that holds one.
    juce::int64 endRecord = -1;
    {
        juce::BufferedInputStream buffered (in, 8192);
        auto pos = total;
        const auto lowest = juce::jmax ((juce::int64) 0, pos - 1048576);
        char block[32] = {};

        while (pos > lowest && endRecord < 0)
        {
            buffered.setPosition (pos - 22);
            pos = buffered.getPosition();
            std::memcpy (block + 22, block, 4);

            if (buffered.read (block, 22) != 22)
                break;

            for (int i = 0; i < 22; ++i)
                if (packLittleEndian32 (block + i) == 0x06054b50)
                {
                    endRecord = pos + i;
                    break;
                }
        }
    }

    char end[22] = {};

    if (endRecord < 0 || ! in.setPosition (endRecord) || in.read (end, 22) != 22)
        return fail ("not a zip archive, or an empty one");

    const int numEntries = packLittleEndian16 (end + 10);
    auto offset = (juce::int64) packLittleEndian32 (end + 16);

    if (offset >= 4)
    {
        // Some archives point just past the directory's first signature; the zip reader allows it.
        in.setPosition (offset);
        if (in.readInt() != 0x02014b50)
        {
            in.setPosition (offset - 4);
            if (in.readInt() == 0x02014b50)
                offset -= 4;
        }
    }

    if (offset >= total)
        return fail ("not a zip archive, or an empty one");

    if (total - offset > maxPackDirectoryBytes)
        return fail ("its list of entries is too large");

    juce::MemoryBlock directory;
    const auto size = (size_t) (total - offset);

    if (! in.setPosition (offset) || in.readIntoMemoryBlock (directory, (ssize_t) size) != size)
        return fail ("its list of entries cannot be read");

    const auto* data = static_cast<const char*> (directory.getData());
    size_t pos = 0;

    for (int i = 0; i < numEntries; ++i)
    {
        if (pos + 46 > size)
            return fail ("its list of entries is cut short");

        const auto* header = data + pos;
        const auto nameLength = (size_t) packLittleEndian16 (header + 28);

        if (pos + 46 + nameLength > size)
            return fail ("its list of entries is cut short");

        if (packLittleEndian32 (header) != 0x02014b50)
            return fail ("its list of entries is damaged");

        PackDirectoryEntry entry;
        entry.encrypted = (packLittleEndian16 (header + 8) & 1) != 0;
        entry.method = packLittleEndian16 (header + 10);
        entry.crc = packLittleEndian32 (header + 16);
        entry.compressedSize = (juce::int64) packLittleEndian32 (header + 20);
        entry.uncompressedSize = (juce::int64) packLittleEndian32 (header + 24);
        entry.name = juce::String::fromUTF8 (header + 46, (int) nameLength);
        entries.push_back (entry);

        pos += 46 + nameLength + (size_t) packLittleEndian16 (header + 30) + (size_t) packLittleEndian16 (header + 32);
    }

    return true;
}

struct PlannedFile
{
    int index = 0;
    Kind kind = Kind::none;
    juce::File destination;
    juce::int64 declaredSize = 0;
    juce::uint32 crc = 0;
    juce::File staged;   // empty: the entry is only checked, not kept
};

/** Where an entry goes, or an empty file when it has no place (then it is skipped). refused is set
    when its path would leave its folder. */
juce::File destinationOf (const juce::StringArray& segments, Kind kind, const juce::File& archive,
                          const PackInstaller::Folders& folders, bool& refused)
{
    const auto rest = [&segments] (int from) { return juce::StringArray (segments.strings.begin() + from, segments.size() - from)
                                                          .joinIntoString ("/"); };
    const auto inside = [&refused] (const juce::File& folder, const juce::String& path)
    {
        auto file = ServerPaths::fileInside (folder, path);
        refused = refused || file == juce::File();
        return file;
    };

    if (segments[0] == "Presets")
    {
        // Presets/<product>/<pack>/<file...>; the user's own presets are never replaced.
        const auto file = inside (folders.presets, rest (1));
        const auto parts = juce::StringArray::fromTokens (file.getRelativePathFrom (folders.presets),
                                                          juce::File::getSeparatorString(), "");

        if (file == juce::File() || parts.size() < 3 || parts[1].equalsIgnoreCase ("User"))
            return {};

        return file;
    }

    if (kind == Kind::preset)
        return {};   // a preset outside a product's pack folder has no place

    if (segments[0] == "Downloads" && segments.size() >= 2)
        return inside (folders.downloads, rest (1));

    if (folders.audioPacks == juce::File())
        return {};

    return inside (folders.audioPacks, archive.getFileNameWithoutExtension() + "/" + segments.joinIntoString ("/"));
}

/** The folder that holds all of the install's folders (the user root for the user's folders). */
juce::File packRootOf (const PackInstaller::Folders& folders)
{
    auto root = folders.presets.getParentDirectory();

    for (const auto& folder : { folders.downloads, folders.audioPacks })
        while (folder != juce::File() && ! folder.isAChildOf (root) && root != root.getParentDirectory())
            root = root.getParentDirectory();

    return root;
}

/** The first link already on disk on the way from below the root down to the file (the file itself
    included), or an empty file when there is none: a file is never written through a link, whether
    the link is the file or one of its folders. */
juce::File packLinkOnTheWay (const juce::File& root, const juce::File& file)
{
    for (auto f = file; f != root && f.isAChildOf (root); f = f.getParentDirectory())
        if (f.isSymbolicLink())
            return f;

    return {};
}

/** Copies one entry to its staged file (or, for an entry that is not kept, only reads it); false
    (with a reason) when it is larger than it declared, pushes the total past the cap, ends short,
    does not match its checksum or cannot be written. */
bool stage (juce::ZipFile& zip, const PlannedFile& planned, juce::int64& total, const std::function<bool()>& shouldExit,
            juce::String& problem)
{
    const auto name = zip.getEntry (planned.index)->filename;
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (planned.index));
    std::unique_ptr<juce::FileOutputStream> out;

    if (planned.staged != juce::File())
        out = std::make_unique<juce::FileOutputStream> (planned.staged, 65536);

    if (in == nullptr || (out != nullptr && ! out->openedOk()))
        return (problem = "an entry could not be unpacked: " + name), false;

    juce::HeapBlock<char> buffer (65536);
    juce::int64 written = 0;
    PackCrc32 crc;

    for (;;)
    {
        if (shouldExit != nullptr && shouldExit())
            return (problem = "stopped"), false;

        const int n = in->read (buffer.get(), 65536);

        if (n <= 0)
            break;

        written += n;
        total += n;

        if (written > planned.declaredSize || total > PackInstaller::maxTotalBytes)
            return (problem = "an entry holds more than it declares: " + name), false;

        crc.add (buffer.get(), (size_t) n);

        if (out != nullptr && ! out->write (buffer.get(), (size_t) n))
            return (problem = "the staging folder cannot be written"), false;
    }

    if (out != nullptr)
    {
        out->flush();

        if (out->getStatus().failed())
            return (problem = "the staging folder cannot be written"), false;
    }

    if (written != planned.declaredSize || crc.value() != planned.crc)
        return (problem = "an entry is damaged: " + name), false;

    return true;
}

/** Moves staged files into place and can take them all back: the file each one replaced is kept in
    the staging folder until the end, and the folders made for them are removed again when empty. */
class PackPlacement
{
public:
    PackPlacement (const juce::File& installRoot, const juce::File& stagingFolder) : root (installRoot), staging (stagingFolder) {}

    /** Places one file; the reason it cannot be placed, or empty. */
    juce::String place (const juce::File& staged, const juce::File& destination)
    {
        const auto where = destination.getRelativePathFrom (root);

        for (auto folder = destination.getParentDirectory(); ! folder.exists() && folder.isAChildOf (root);
             folder = folder.getParentDirectory())
            madeFolders.push_back (folder);

        if (destination.isDirectory() || ! destination.getParentDirectory().createDirectory())
            return "a file could not be placed: " + where;

        // Checked again once its folders exist, just before the move: a link made since the checks
        // is not written through either.
        if (const auto link = packLinkOnTheWay (root, destination); link != juce::File())
            return "it would write through a link: " + link.getRelativePathFrom (root);

        Placed placed { destination, {} };

        if (destination.exists())
        {
            placed.replaced = staging.getChildFile ("replaced-" + juce::String ((int) done.size()));

            if (! destination.moveFileTo (placed.replaced))
                return "a file could not be placed: " + where;
        }

        if (! staged.moveFileTo (destination))
        {
            if (placed.replaced != juce::File())
                placed.replaced.moveFileTo (destination);

            return "a file could not be placed: " + where;
        }

        done.push_back (placed);
        return {};
    }

    /** Removes every file placed, in the reverse order, and puts back what each one replaced. */
    void takeBack()
    {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
        {
            it->destination.deleteFile();

            if (it->replaced != juce::File())
                it->replaced.moveFileTo (it->destination);
        }

        done.clear();

        // Deepest first; a folder that holds anything else stays.
        std::sort (madeFolders.begin(), madeFolders.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName().length() > b.getFullPathName().length(); });

        for (const auto& folder : madeFolders)
            if (folder.isDirectory() && ! folder.isSymbolicLink() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                folder.deleteFile();
    }

private:
    struct Placed
    {
        juce::File destination, replaced;
    };

    const juce::File root, staging;
    std::vector<Placed> done;
    std::vector<juce::File> madeFolders;
};
} // namespace

namespace PackInstaller
{
Folders userFolders()
{
    return { userPresetsFolder, userDownloadsFolder, userDataRoot.getChildFile ("Samples").getChildFile ("Downloads") };
}

Outcome install (const juce::File& archive, const Folders& folders, const std::function<bool()>& shouldExit)
{
    Outcome outcome;
    const auto refuse = [&outcome] (const juce::String& why) { outcome.problem = why; return outcome; };

    if (const auto kind = RegularFiles::whatIsAt (archive); kind == RegularFiles::Kind::nothing)
        return refuse ("the archive is missing");
    else if (kind != RegularFiles::Kind::regular)
        return refuse ("the archive " + RegularFiles::describe (kind));

    // Opened once, as a regular file only (a FIFO or a device of the archive's name would block or
    // never end; one put there since the look above is refused the same); the zip reader reads the
    // same open file.
    auto opened = RegularFiles::open (archive);

    if (opened == nullptr)
        return refuse (RegularFiles::isRegular (archive) ? "the archive cannot be opened"
                                                         : "the archive " + RegularFiles::describe (RegularFiles::whatIsAt (archive)));

    // The directory is read on its own first: the zip reader does not tell an entry's checksum or
    // packed size, and would read an oversized directory whole into memory.
    std::vector<PackDirectoryEntry> directory;
    {
        juce::String problem;

        if (! readPackDirectory (*opened, directory, problem))
            return refuse (problem);
    }

    if (directory.empty())
        return refuse ("not a zip archive, or an empty one");

    if ((int) directory.size() > maxEntries)
        return refuse ("too many entries");

    const auto archiveSize = opened->getTotalLength();
    juce::ZipFile zip (opened.release(), true);

    if (zip.getNumEntries() != (int) directory.size())
        return refuse ("its list of entries is damaged");

    // 1. Every entry is checked before anything is written.
    std::vector<PlannedFile> plan, checkOnly;
    juce::int64 declared = 0, kept = 0;
    std::set<juce::String> names, destinations;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto& declaredEntry = directory[(size_t) i];
        const auto type = unixFileType (*entry);

        juce::String name;

        if (declaredEntry.name != entry->filename || declaredEntry.uncompressedSize != entry->uncompressedSize)
            return refuse ("its list of entries is damaged");

        if (! zipEntryPath (*entry, name))
            return refuse ("an entry's name is not valid text");

        if (entry->isSymbolicLink || (type != 0 && type != unixRegularFile && type != unixDirectory))
            return refuse ("it holds a link or a special file: " + name);

        declared += entry->uncompressedSize;

        if (declared > maxTotalBytes)
            return refuse ("it is larger than " + juce::File::descriptionOfSizeInBytes (maxTotalBytes));

        if (name.endsWithChar ('/') || type == unixDirectory)
            continue;   // folders are made as their files need them

        if (declaredEntry.encrypted || (declaredEntry.method != 0 && declaredEntry.method != 8))
            return refuse ("an entry is encrypted or packed in an unknown way: " + name);

        // Only deflate's own limit (about 1000 to 1) can make a small archive unpack to a huge one;
        // packs of presets, pictures and audio stay far below maxExpansionRatio.
        if (entry->uncompressedSize > expansionCheckBytes
            && entry->uncompressedSize > maxExpansionRatio * juce::jmax ((juce::int64) 1, declaredEntry.compressedSize))
            return refuse ("an entry unpacks out of proportion to its size: " + name);

        // Two entries of one name would silently replace each other (names compared as the file
        // systems that ignore case do).
        if (! names.insert (name.toLowerCase()).second)
            return refuse ("two entries have the same name: " + name);

        bool refused = false;
        const auto checked = ServerPaths::fileInside (folders.downloads, name);

        if (checked == juce::File())
            return refuse ("an entry's path leaves its folder: " + name);

        const auto kind = kindOf (name);
        const auto segments = juce::StringArray::fromTokens (name, "/", "");
        const auto destination = kind != Kind::none ? destinationOf (segments, kind, archive, folders, refused) : juce::File();

        if (refused)
            return refuse ("an entry's path leaves its folder: " + name);

        if (destination == juce::File())
        {
            juce::Logger::writeToLog ("Pack " + archive.getFileName() + ": skipped " + name);
            checkOnly.push_back ({ i, Kind::none, {}, entry->uncompressedSize, declaredEntry.crc, {} });
            continue;
        }

        if (! destinations.insert (destination.getFullPathName().toLowerCase()).second)
            return refuse ("two entries have the same name: " + name);

        plan.push_back ({ i, kind, destination, entry->uncompressedSize, declaredEntry.crc, {} });
        kept += entry->uncompressedSize;
    }

    if (plan.empty())
        return refuse ("it holds nothing to install");

    // Every file must have its place before anything is placed: no folder already at its name, no
    // file where one of its folders goes, and no entry that is both a file and another's folder.
    for (const auto& planned : plan)
    {
        const auto name = zip.getEntry (planned.index)->filename;

        if (planned.destination.isDirectory())
            return refuse ("a folder is in the way of an entry: " + name);

        for (auto folder = planned.destination.getParentDirectory(); folder != folder.getParentDirectory();
             folder = folder.getParentDirectory())
        {
            if (destinations.count (folder.getFullPathName().toLowerCase()) != 0)
                return refuse ("an entry's folder has the name of a file: " + name);

            if (folder.isDirectory())
                break;

            if (folder.exists())
                return refuse ("a file is in the way of an entry's folder: " + name);
        }
    }

    const auto root = packRootOf (folders);
    const auto stagingFolder = folders.downloads.getChildFile (".install-staging");

    for (const auto& planned : plan)
        if (const auto link = packLinkOnTheWay (root, planned.destination); link != juce::File())
            return refuse ("it would write through a link: " + link.getRelativePathFrom (root));

    if (const auto link = packLinkOnTheWay (root, stagingFolder); link != juce::File())
        return refuse ("it would write through a link: " + link.getRelativePathFrom (root));

    if (declared > expansionCheckBytes && declared > maxExpansionRatio * archiveSize)
        return refuse ("it unpacks out of proportion to its size");

    // The staged files and then the installed ones take the space once (they are moved, not copied).
    if (const auto free = ServerLimits::bytesFreeFor (folders.downloads); free < kept + spareBytes)
        return refuse ("there is not enough free space (" + juce::File::descriptionOfSizeInBytes (kept) + " needed, "
                       + juce::File::descriptionOfSizeInBytes (juce::jmax ((juce::int64) 0, free)) + " free)");

    // 2. Unpacked into a staging folder inside the download cache, under names of our own; the
    //    entries that are not kept are read too, so that a damaged archive is refused whole.
    const auto staging = stagingFolder.getNonexistentChildFile ("pack", {}, false);

    if (! staging.createDirectory())
        return refuse ("the staging folder cannot be made");

    juce::int64 total = 0;
    juce::String problem;

    for (size_t n = 0; n < plan.size() && problem.isEmpty(); ++n)
    {
        plan[n].staged = staging.getChildFile (juce::String ((int) n));

        if (stage (zip, plan[n], total, shouldExit, problem) && plan[n].kind == Kind::preset
            && ! PresetFiles::read (plan[n].staged).hasType ("Preset"))
        {
            juce::Logger::writeToLog ("Pack " + archive.getFileName() + ": skipped an unusable preset "
                                      + plan[n].destination.getFileName());
            plan[n].kind = Kind::none;
        }
    }

    for (size_t n = 0; n < checkOnly.size() && problem.isEmpty(); ++n)
        stage (zip, checkOnly[n], total, shouldExit, problem);

    // 3. Moved into place only when everything arrived, all or nothing: a file that cannot be
    //    placed (or a stop) takes back every file placed before it, with the files they replaced.
    if (problem.isEmpty())
    {
        PackPlacement placement (root, staging);

        for (auto& planned : plan)
        {
            if (planned.kind == Kind::none)
                continue;

            if (shouldExit != nullptr && shouldExit())
            {
                problem = "stopped";
                break;
            }

            problem = placement.place (planned.staged, planned.destination);

            if (problem.isNotEmpty())
                break;

            (planned.kind == Kind::preset ? outcome.presets : outcome.otherFiles)++;
        }

        if (problem.isEmpty() && outcome.presets + outcome.otherFiles == 0)
            problem = "it holds nothing to install";

        if (problem.isNotEmpty())
        {
            juce::Logger::writeToLog ("Pack " + archive.getFileName() + ": nothing kept: " + problem);
            placement.takeBack();
            outcome.presets = outcome.otherFiles = 0;
        }

        outcome.installed = problem.isEmpty();
    }

    staging.deleteRecursively();
    staging.getParentDirectory().deleteFile();   // only when empty
    outcome.problem = problem;
    return outcome;
}

void installStartupArchives (const std::function<bool()>& shouldExit)
{
    // An archive refused at one start stays refused at the next shared data of the same run: its
    // reason is shown once, while it is the same file (a new archive of the same name is told again).
    static std::mutex reportedLock;
    static std::set<juce::String> reported;

    // Folders too: JUCE's listing takes a socket for a folder; a real folder is passed over below.
    for (const auto& zip : userDataRoot.findChildFiles (juce::File::findFilesAndDirectories, false, "*.zip"))
    {
        if (shouldExit != nullptr && shouldExit())
            return;

        if (! zip.hasFileExtension (".zip") || RegularFiles::isFolder (zip))
            continue;

        showNotice ("Installing " + zip.getFileName());
        const auto outcome = install (zip, { userPresetsFolder, userDownloadsFolder, {} }, shouldExit);

        if (shouldExit != nullptr && shouldExit())
        {
            // Nothing of it stays, and it is tried again at the next start.
            if (! outcome.installed)
                juce::Logger::writeToLog ("Pack " + zip.getFileName() + " not installed at start: stopped as the program ends;"
                                          " it is installed at the next start");
            return;
        }

        if (outcome.installed)
        {
            juce::Logger::writeToLog ("Pack " + zip.getFileName() + " unpacked at start: " + juce::String (outcome.presets)
                                      + " presets, " + juce::String (outcome.otherFiles) + " other files");
            continue;
        }

        juce::Logger::writeToLog ("Pack " + zip.getFileName() + " not installed at start: " + outcome.problem);

        const auto key = zip.getFullPathName() + "\n" + juce::String (zip.getSize()) + "\n"
                         + juce::String (zip.getLastModificationTime().toMilliseconds());
        bool first = false;
        {
            const std::lock_guard<std::mutex> sl (reportedLock);
            first = reported.insert (key).second;
        }

        if (first)
            showNotice ("Install Failed: " + zip.getFileName() + ": " + outcome.problem);
    }
}
} // namespace PackInstaller

//==============================================================================
PackInstallThread::PackInstallThread (Done d) : juce::Thread ("Pack Installer"), done (std::move (d)) {}

PackInstallThread::~PackInstallThread()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);   // the install checks for the request between blocks
}

void PackInstallThread::add (const juce::File& archive)
{
    bool mustStart = false;
    {
        const juce::ScopedLock sl (queueLock);
        queue.addIfNotAlreadyThere (archive);
        mustStart = ! working.exchange (true);
    }

    // A thread that found its queue empty has decided to end and only has to return: it is waited
    // for, so that this archive is not left in a queue that nobody reads.
    if (mustStart)
    {
        waitForThreadToExit (-1);
        startThread (juce::Thread::Priority::low);
    }
}

bool PackInstallThread::isBusy() const
{
    return working.load();
}

void PackInstallThread::run()
{
    while (! threadShouldExit())
    {
        juce::File archive;
        {
            const juce::ScopedLock sl (queueLock);

            if (queue.isEmpty())
            {
                working = false;
                return;
            }

            archive = queue.removeAndReturn (0);
        }

        const auto outcome = PackInstaller::install (archive, PackInstaller::userFolders(),
                                                     [this] { return threadShouldExit(); });

        if (threadShouldExit())
            break;   // abandoned: the archive stays for the next attempt

        if (ServerPaths::isInside (archive, userDownloadsFolder))
            archive.deleteFile();

        if (outcome.installed)
        {
            showNotice ("New Presets Installed");
        }
        else
        {
            juce::Logger::writeToLog ("Pack " + archive.getFileName() + " not installed: " + outcome.problem);
            showNotice ("Install Failed: " + outcome.problem);
        }

        if (done != nullptr)
            done (archive, outcome);
    }

    const juce::ScopedLock sl (queueLock);
    working = ! queue.isEmpty() && ! threadShouldExit();
}
