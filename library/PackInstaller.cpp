#include "PackInstaller.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/PresetFiles.h"
#include "online/ServerPaths.h"
#include "online/Utf8Text.h"
#include <atomic>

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

struct PlannedFile
{
    int index = 0;
    Kind kind = Kind::none;
    juce::File destination;
    juce::int64 declaredSize = 0;
    juce::File staged;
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

    return inside (folders.audioPacks, archive.getFileNameWithoutExtension() + "/" + segments.joinIntoString ("/"));
}

/** Copies one entry to its staged file; false (with a reason) when it is larger than it declared,
    pushes the total past the cap, ends short or cannot be written. */
bool stage (juce::ZipFile& zip, PlannedFile& planned, juce::int64& total, const std::function<bool()>& shouldExit,
            juce::String& problem)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (planned.index));
    juce::FileOutputStream out (planned.staged, 65536);

    if (in == nullptr || ! out.openedOk())
        return (problem = "an entry could not be unpacked"), false;

    juce::HeapBlock<char> buffer (65536);
    juce::int64 written = 0;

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
            return (problem = "an entry holds more than it declares"), false;

        if (! out.write (buffer.get(), (size_t) n))
            return (problem = "the staging folder cannot be written"), false;
    }

    out.flush();

    if (out.getStatus().failed())
        return (problem = "the staging folder cannot be written"), false;

    if (written != planned.declaredSize)
        return (problem = "an entry is damaged"), false;

    return true;
}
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

    if (! archive.existsAsFile())
        return refuse ("the archive is missing");

    juce::ZipFile zip (archive);

    if (zip.getNumEntries() == 0)
        return refuse ("not a zip archive, or an empty one");

    if (zip.getNumEntries() > maxEntries)
        return refuse ("too many entries");

    // 1. Every entry is checked before anything is written.
    std::vector<PlannedFile> plan;
    juce::int64 declared = 0;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto type = unixFileType (*entry);

        juce::String name;

        if (! zipEntryPath (*entry, name))
            return refuse ("an entry's name is not valid text");

        if (entry->isSymbolicLink || (type != 0 && type != unixRegularFile && type != unixDirectory))
            return refuse ("it holds a link or a special file: " + name);

        declared += entry->uncompressedSize;

        if (declared > maxTotalBytes)
            return refuse ("it is larger than " + juce::File::descriptionOfSizeInBytes (maxTotalBytes));

        if (name.endsWithChar ('/') || type == unixDirectory)
            continue;   // folders are made as their files need them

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
            continue;
        }

        plan.push_back ({ i, kind, destination, entry->uncompressedSize, {} });
    }

    if (plan.empty())
        return refuse ("it holds nothing to install");

    // 2. Unpacked into a staging folder inside the download cache, under names of our own.
    const auto staging = folders.downloads.getChildFile (".install-staging").getNonexistentChildFile ("pack", {}, false);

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

    // 3. Moved into place only when everything arrived.
    if (problem.isEmpty())
    {
        for (auto& planned : plan)
        {
            if (planned.kind == Kind::none)
                continue;

            if (planned.destination.isDirectory() || ! planned.destination.getParentDirectory().createDirectory()
                || ! planned.staged.replaceFileIn (planned.destination))
            {
                juce::Logger::writeToLog ("Pack " + archive.getFileName() + ": could not place " + planned.destination.getFullPathName());
                continue;
            }

            (planned.kind == Kind::preset ? outcome.presets : outcome.otherFiles)++;
        }

        outcome.installed = outcome.presets + outcome.otherFiles > 0;

        if (! outcome.installed)
            problem = "no file could be placed";
    }

    staging.deleteRecursively();
    staging.getParentDirectory().deleteFile();   // only when empty
    outcome.problem = problem;
    return outcome;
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
            showNotice ("Install Failed");
        }

        if (done != nullptr)
            done (archive, outcome);
    }

    const juce::ScopedLock sl (queueLock);
    working = ! queue.isEmpty() && ! threadShouldExit();
}
