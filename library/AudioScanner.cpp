/*
 * Finds audio files on a low-priority background thread and turns them into records in the
 * library's trees. startAudioScanner() collects the folders under the library lock and replaces
 * the running scan; run() waits for the library reader, walks the folders and passes matching
 * files to scanFile(), which reads length and sample rate without the lock before recordTrack() or
 * recordSample() takes it. Records are looked up by full path, so a repeated scan updates them
 * instead of adding doubles. The library lock guards the trees, scannerLock the scanner pointer.
 */
#include "AudioScanner.h"
#include "LibraryManager.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "core/RegularFiles.h"
#include <set>
#include <sys/stat.h>

namespace
{
/** What identifies a folder however it is reached (through links or not). */
using FolderId = std::pair<juce::uint64, juce::uint64>;

// stat() follows links, so a link and the folder it names give the same pair. False, with id left
// as it was, when the folder is gone or a link leads nowhere.
bool folderIdOf (const juce::File& folder, FolderId& id)
{
    struct stat info;

    if (stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    id = { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
    return true;
}

// Characters that JUCE does not allow in file names are dropped: "Kick #1.wav" gives "Kick 1".
juce::String legalTitle (const juce::File& file)
{
    return juce::File::createLegalFileName (file.getFileNameWithoutExtension());
}
} // namespace

//==============================================================================
AudioScanner::AudioScanner (LibraryManager& lib, const juce::StringArray& f)
    : juce::Thread ("Audio Scanner"), library (lib), folders (f)
{
    // Taken once: run() compares in lower case, so the list must be lower case too, and formats
    // registered after this point are not looked for.
    for (auto* format : library.formatManager)
        for (auto& extension : format->getFileExtensions())
            extensions.addIfNotAlreadyThere (extension.toLowerCase());
}

AudioScanner::~AudioScanner()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);   // stops at the next file; never killed while it holds the library lock
}

void AudioScanner::run()
{
    // What the reader loads replaces its trees; scanning before would lose the scan's records.
    if (! library.waitForReader ([this] { return threadShouldExit(); }))
        return;

    // Shared by all scan folders, so with "/a" and "/a/b" in the list the files in "/a/b" are
    // handled once.
    std::set<FolderId> walked;

    for (const auto& path : folders)
    {
        // Each entry: a folder and its depth below the scan folder.
        juce::Array<std::pair<juce::File, int>> pending { { juce::File (path), 0 } };

        while (! pending.isEmpty())
        {
            if (threadShouldExit())
                return;

            // Taking the last entry makes the array a stack: nesting costs entries in it rather
            // than recursion.
            const auto [folder, depth] = pending.removeAndReturn (pending.size() - 1);
            FolderId id;

            if (! folderIdOf (folder, id) || ! walked.insert (id).second)
                continue;   // gone, or already walked through another path (a link cycle)

            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            {
                if (threadShouldExit())
                    return;

                const auto file = entry.getFile();

                if (entry.isDirectory())
                {
                    // The scan folder has depth 0, so files in a folder at depth 64 are still
                    // read, but folders inside it are not entered.
                    if (depth < maxDepth && file.getFileName() != ".install-staging")
                        pending.add ({ file, depth + 1 });
                }
                else if (extensions.contains (file.getFileExtension().toLowerCase()))
                {
                    scanFile (file);
                }
            }
        }
    }
}

void AudioScanner::scanFile (const juce::File& file)
{
    // Only the direct parent counts: "Pelorane/a.wav" is skipped, "Pelorane/b/a.wav" is not.
    if (file.getParentDirectory().getFileName() == "Pelorane" || file.getFileNameWithoutExtension().endsWith ("_p"))
        return;

    const auto info = library.readAudioInfo (file);

    if (! info.ok)
        return;

    // The fraction is cut off first, so 59.9 seconds count as 59.
    if ((juce::int64) info.seconds() >= LibraryManager::trackSeconds)
        library.recordTrack (file, info);
    else
        library.recordSample (file, info);
}

//==============================================================================
// The library's part: audio files become records.

void LibraryManager::startAudioScanner (const juce::File& folder)
{
    juce::StringArray folders;
    {
        const juce::ScopedLock sl (lock);
        // The "directories" list grows with each new folder, so later scans cover the folders of
        // earlier calls as well.
        auto directories = root.getOrCreateChildWithName ("directories", nullptr);
        const auto path = folder.getFullPathName();

        if (! directories.getChildWithProperty ("path", path).isValid())
            directories.appendChild (juce::ValueTree ("dir", { { "path", path } }), nullptr);

        for (const auto& dir : directories)
        {
            const auto dirPath = dir.getProperty ("path").toString();

            // A folder that is gone is left out of this scan but keeps its entry for the next.
            if (juce::File::isAbsolutePath (dirPath) && juce::File (dirPath).exists())
                folders.add (dirPath);
        }
    }

    if (userDownloadsFolder.isDirectory())
        folders.add (userDownloadsFolder.getFullPathName());

    // The old scanner's destructor waits for its thread, which may itself be waiting for the
    // library lock to record a file. That lock is therefore released above, and a caller must not
    // hold it either, or both would wait for ever.
    const juce::ScopedLock sl (scannerLock);
    scanner.reset();   // stops the previous scan first
    scanner = std::make_unique<AudioScanner> (*this, folders);
    scanner->startThread (juce::Thread::Priority::low);
}

bool LibraryManager::isScanning() const
{
    const juce::ScopedLock sl (scannerLock);
    return scanner != nullptr && scanner->isThreadRunning();
}

LibraryManager::AudioInfo LibraryManager::readAudioInfo (const juce::File& file)
{
    AudioInfo info;
    // As the format manager picks a reader for a file (by its extension), through a stream that only
    // a regular file gives.
    std::unique_ptr<juce::AudioFormatReader> reader;

    for (auto* format : formatManager)
    {
        // The first format that yields a reader wins; when one accepts the extension but fails on
        // the content, the next gets a fresh stream.
        if (reader != nullptr || ! format->canHandleFile (file))
            continue;

        // The format takes ownership of the stream, and the true makes it delete the stream when
        // it cannot open it.
        if (auto in = RegularFiles::open (file))
            reader.reset (format->createReaderFor (in.release(), true));
    }

    if (reader == nullptr)
        return info;

    info.numSamples = reader->lengthInSamples;
    info.sampleRate = reader->sampleRate;
    // Zero samples are accepted; a zero, negative or non-finite rate is not, since no length in
    // seconds could be derived from it.
    info.ok = std::isfinite (info.sampleRate) && info.sampleRate > 0.0 && info.numSamples >= 0;
    return info;
}

// Fills gaps only, so values already on the record survive. The caller holds the library lock.
void LibraryManager::fillMetadata (juce::ValueTree& record, const juce::File& file, const AudioInfo& info)
{
    const auto setIfMissing = [&record] (const juce::Identifier& key, const juce::var& value)
    {
        if (! record.hasProperty (key))
            record.setProperty (key, value, nullptr);
    };

    const auto name = file.getFileNameWithoutExtension();
    setIfMissing ("filename", name);
    setIfMissing ("name", name);
    setIfMissing ("title", name);
    setIfMissing ("source", file.getFullPathName());
    setIfMissing ("length", info.seconds());
    setIfMissing ("duration", info.seconds());
    setIfMissing ("artist", file.getParentDirectory().getFileName());
}

juce::ValueTree LibraryManager::recordSample (const juce::File& file, const AudioInfo& info)
{
    const auto path = file.getFullPathName();
    juce::ValueTree record;
    {
        const juce::ScopedLock sl (lock);
        record = samples.getChildWithProperty ("path", path);
        const bool isNew = ! record.isValid();

        if (isNew)
            record = juce::ValueTree ("Sample");

        // These follow the file on each scan, while fillMetadata() adds only what is still absent.
        // A new record for "Kick #1.wav" gets the title "Kick 1" and the name "Kick #1".
        record.setProperty ("title", legalTitle (file), nullptr)
              .setProperty ("filename", legalTitle (file), nullptr)
              .setProperty ("path", path, nullptr)
              .setProperty ("source", path, nullptr)
              .setProperty ("originalFile", path, nullptr)
              .setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

        // scanFile() turns unreadable files away earlier, but addSampleFile() records them without
        // a length.
        if (info.ok)
            fillMetadata (record, file, info);

        if (isNew)
            samples.appendChild (record, nullptr);
    }

    sendChangeMessage();
    return record;
}

juce::ValueTree LibraryManager::recordTrack (const juce::File& file, const AudioInfo& info)
{
    const auto path = file.getFullPathName();
    const juce::ScopedLock sl (lock);
    auto record = tracks.getChildWithProperty ("path", path);
    const bool isNew = ! record.isValid();

    if (isNew)
        record = juce::ValueTree ("Track");

    record.setProperty ("path", path, nullptr).setProperty ("originalFile", path, nullptr);
    fillMetadata (record, file, info);
    // Set after fillMetadata(), which would have kept an older value: the artist follows the
    // folder.
    record.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

    if (isNew)
        tracks.appendChild (record, nullptr);

    return record;
}

juce::ValueTree LibraryManager::addSampleFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    return recordSample (file, readAudioInfo (file));
}

juce::ValueTree LibraryManager::addTrackFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto info = readAudioInfo (file);
    return info.ok ? recordTrack (file, info) : juce::ValueTree();
}

void LibraryManager::readAudioMetadata (juce::ValueTree record)
{
    juce::String path;
    {
        const juce::ScopedLock sl (lock);
        // Copied out under the lock so that the slow file access below runs without it.
        path = toNativePath (record.getProperty ("path").toString());
    }

    if (! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);
    const auto info = file.exists() ? readAudioInfo (file) : AudioInfo();

    if (! info.ok)
        return;

    const juce::ScopedLock sl (lock);
    fillMetadata (record, file, info);
}
