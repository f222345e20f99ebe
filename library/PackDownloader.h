#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include "online/API_Adaptor.h"

class LibraryManager;

/** The thread "Pack Downloader": fetches every preset of one pack with its audio through a web
    client of its own, a few at a time.

    The job is the library's own pack record; the thread copies what it needs of it under the library
    lock, since replies merged on the message thread change the same record. Every wait checks for
    the request to stop, and stopping cancels the synchronous request in progress, so a stop never
    waits for the network. */
class PackDownloader : public juce::Thread,
                       public juce::ChangeListener
{
public:
    explicit PackDownloader (LibraryManager& library);
    ~PackDownloader() override;

    /** Starts downloading the pack (a valid record of the library); the thread must not be running. */
    void start (const juce::ValueTree& packRecord);

    /** Stops a running download and waits for the thread, cancelling its synchronous requests. */
    void stop();

    bool isDownloadingPack (int packId) const;
    float getProgress() const noexcept { return progress.load(); }

    API_Adaptor& getApiAdaptor() noexcept { return apiClient; }

    void run() override;

    /** Finished downloads of its own client: a "<name>_sample.flac" asks for its SFZ preset once.
        The first download of a run that is refused or fails (too large, an address that is not
        allowed, no room) tells the user why ("Install Failed: "), unless the run was stopped. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Requests and downloads of its client that may be outstanding before the next preset. */
    static constexpr int maxBacklog = 10;

private:
    /** Waits in 100 ms steps until the client's backlog is at most maxBacklog (or, with
        untilIdle, until nothing is queued or running); false when asked to stop meanwhile. */
    bool waitForBacklog (bool untilIdle);
    int backlog() const;

    LibraryManager& library;
    API_Adaptor apiClient;
    ApiResultInbox inbox { apiClient };
    juce::ValueTree job;                   // the library's record; read under the library lock
    std::atomic<int> jobId { -1 };
    std::atomic<float> progress { 0.0f };
    bool failureShown = false;             // message thread
    std::atomic<bool> stopped { false };   // by stop, since the last start

    JUCE_DECLARE_NON_COPYABLE (PackDownloader)
};
