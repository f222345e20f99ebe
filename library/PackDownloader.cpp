/*
 * Fetches the presets of one pack on a background thread. A job is handed over under the library
 * lock; the thread then asks the server about one preset at a time, queues its downloads and
 * pauses while the client has too much outstanding. Finished transfers come back separately,
 * through change messages that empty the inbox, where failures are reported and SFZ samples lead
 * to one more request. A new job may start only once the previous thread has ended.
 */
#include "PackDownloader.h"
#include "LibraryManager.h"
#include "core/Notice.h"
#include "online/ServerLimits.h"

PackDownloader::PackDownloader (LibraryManager& lib) : juce::Thread ("Pack Downloader"), library (lib)
{
    apiClient.addChangeListener (this);
}

PackDownloader::~PackDownloader()
{
    stop();
    apiClient.removeChangeListener (this);
}

void PackDownloader::start (const juce::ValueTree& packRecord)
{
    jassert (! isThreadRunning());
    {
        const juce::ScopedLock sl (library.getLock());
        // This shares the library's record rather than copying it, so later reads of it also need
        // the lock.
        job = packRecord;
        jobId = (int) packRecord.getProperty ("id", -1);
    }

    progress = 0.0f;
    failureShown = false;
    stopped = false;
    startThread();
}

void PackDownloader::stop()
{
    // Set before any transfer is cancelled, so that a failure arriving from here on raises no
    // notice.
    stopped = true;
    signalThreadShouldExit();

    // A synchronous request in progress is cancelled (again, should one start meanwhile) until the
    // thread has seen the request to stop.
    while (! waitForThreadToExit (20))
        apiClient.cancelTransfersOf (getThreadId());
}

bool PackDownloader::isDownloadingPack (int packId) const
{
    return isThreadRunning() && jobId.load() == packId;
}

int PackDownloader::backlog() const
{
    return apiClient.getNumQueuedRequests() + apiClient.getNumRunningDownloads();
}

bool PackDownloader::waitForBacklog (bool untilIdle)
{
    // The limit applies between presets; untilIdle waits for zero instead, so that the run ends
    // only after its last transfer.
    while (! threadShouldExit() && (untilIdle ? backlog() > 0 : backlog() > maxBacklog))
        wait (100);

    return ! threadShouldExit();
}

void PackDownloader::run()
{
    juce::String product;
    int packId = -1;
    juce::ValueTree presets;
    {
        const juce::ScopedLock sl (library.getLock());

        if (! job.isValid())
            return;

        product = job.getProperty ("plugin").toString();
        packId = (int) job.getProperty ("id", -1);
        // A deep copy lets the loop run without the lock while server replies change the record;
        // presets merged in later are not part of this run.
        presets = job.getChildWithName ("presets").createCopy();
    }

    progress = 0.0f;
    const int count = product.isNotEmpty() ? ServerLimits::listEntriesTaken (presets.getNumChildren()) : 0;

    for (int i = 0; i < count; ++i)
    {
        // Counts presets begun, not finished: with 4 presets the third shows 2 / 4 = 0.5.
        progress = (float) i / (float) count;

        if (threadShouldExit())
            break;

        const auto name = presets.getChild (i).getProperty ("name").toString();
        // A reply without children gives an invalid tree here, which has no "pack_id" and is
        // skipped below.
        const auto record = apiClient.requestPresetByName (product, name, true).tree.getChild (0);

        if (threadShouldExit())
            break;

        // A preset that the server files under another pack (or does not know) is not fetched.
        if (record.hasProperty ("pack_id") && (int) record.getProperty ("pack_id") == packId)
        {
            apiClient.downloadPreset (name, product, record.getProperty ("pack").toString());
            apiClient.fetchAudioInfo ((int) record.getProperty ("asset_id", -1), {}, false);
        }

        if (! waitForBacklog (false))
            break;
    }

    if (threadShouldExit() || ! waitForBacklog (true))
    {
        apiClient.clearRequests();
        return;
    }

    library.sendChangeMessage();
}

void PackDownloader::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Each finished download is seen once, however many change messages follow it.
    for (const auto& result : inbox.take())
    {
        if (! result.url.toString (false).startsWith ("file"))
            continue;

        if (result.failed())
        {
            if (! failureShown && ! stopped)
                showNotice ("Install Failed: " + result.error + " (" + result.url.getLocalFile().getFileName() + ")");

            // One notice per job: later failures stay silent until start() clears the flag.
            failureShown = true;
            continue;
        }

        // The cache writes "_" as a space; both spellings mean the sample of an SFZ preset.
        if (! juce::File::isAbsolutePath (result.text))
            continue;

        const auto name = juce::File (result.text).getFileName();

        if (name.endsWith ("_sample.flac") || name.endsWith (" sample.flac"))
            apiClient.downloadPreset (name.dropLastCharacters (12), "SFZ", "User");
    }
}
