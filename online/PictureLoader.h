#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <vector>
#include "online/WebTransfer.h"

/** Downloads pictures from the web into the download cache for every picture box of the program,
    through one bounded set of downloads: at most maxRunning run at a time, each on a thread of its
    own, and the others wait in the order they were asked for. Requests of one address are merged.
    Owners ask only for pictures that are on screen or about to be, and withdraw what they no longer
    need; a download that nobody waits for any more is dropped, or cancelled when it has started.

    One loader serves the whole module (getShared); it goes when its last holder does, cancelling
    the downloads still running. Message thread only, apart from the downloads themselves. */
class PictureLoader : private juce::AsyncUpdater,
                      private juce::URL::DownloadTaskListener
{
public:
    /** Hears of the pictures it asked for, on the message thread. */
    struct Client
    {
        virtual ~Client() = default;

        /** The download of address has ended: file is the cached picture, or empty when the download
            failed (nothing is cached then). */
        virtual void pictureArrived (const juce::String& address, const juce::File& file) = 0;
    };

    /** The module's loader, made by its first holder. */
    static std::shared_ptr<PictureLoader> getShared();

    ~PictureLoader() override;

    /** Asks for the picture at a web address on behalf of client. False, asking nothing, for an
        address that is not fetched or maps to no cache file. */
    bool request (const juce::String& address, Client& client);

    /** Forgets every request of client; downloads that only it waited for are dropped or cancelled.
        Owners call it before they go. */
    void withdraw (Client& client);

    /** Downloads running now, and requests waiting for a free slot. */
    int getNumRunning() const noexcept  { return numRunning; }
    int getNumWaiting() const noexcept  { return (int) jobs.size() - numRunning; }

    static constexpr int maxRunning = 4;

private:
    PictureLoader() = default;

    struct Job
    {
        juce::String address;
        juce::URL url;
        juce::File target;
        std::vector<Client*> clients;
        std::unique_ptr<FileDownloadTask> task;
    };

    struct Arrival
    {
        juce::URL::DownloadTask* task;
        bool success;
    };

    void startWaitingJobs();
    void handleAsyncUpdate() override;
    void finished (juce::URL::DownloadTask* task, bool success) override;
    void complete (const Job& job, const juce::File& file);

    std::vector<std::unique_ptr<Job>> jobs;           // running and waiting, in the order asked
    std::vector<std::unique_ptr<Job>> alreadyThere;   // found in the cache, to be reported
    int numRunning = 0;
    std::vector<Client*> notifying;           // the clients of the job being reported

    juce::CriticalSection arrivalLock;
    std::vector<Arrival> arrivals;

    JUCE_DECLARE_NON_COPYABLE (PictureLoader)
};
