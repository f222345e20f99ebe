#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <functional>

/** Base address of the maker's web API; every endpoint path is appended to it. */
extern const juce::String apiBaseUrl;

/** One stored reply of the web API client. */
struct ApiResult
{
    int id = 0;
    juce::String text;                          // for a finished download: the final file's full path
    juce::ValueTree reply { "response" };
    juce::uint32 arrivalTime = 0;               // juce::Time::getMillisecondCounter at arrival
    juce::URL url;                              // request with its POST parameters, or the downloaded file's URL
};

/** The web API client: a request queue served by its "API connection" thread, synchronous calls and a
    list of stored results. Each owner has its own client and stops its worker (stopWorker, 10000 ms)
    before destroying it. A change message is sent whenever a result is stored.

    The network itself goes through a process-wide Transport; without one installed every request fails
    as a connection error (tests install their own). */
class API_Adaptor : public juce::ChangeBroadcaster
{
public:
    /** Sends a prepared POST (URL with its parameters) and returns the reply text; false on failure. */
    using Transport = std::function<bool (const juce::URL& request, int timeoutMs, juce::String& replyText)>;

    static void setTransport (Transport transport);

    API_Adaptor();
    ~API_Adaptor() override;

    /** Stops the worker thread; waits up to timeoutMs. Requests still queued are dropped. */
    void stopWorker (int timeoutMs);

    /** Class-wide account tree ("id", "email") that every client reads. */
    static void setUserData (juce::ValueTree tree);
    static juce::ValueTree getUserData();
    static juce::String getUserEmail();

    /** Queues, once per process, the usage-session start. */
    void startSession (const juce::String& productName, float version);

    /** "registration/get_user_info/"; sync blocks up to 6000 ms and returns the reply typed "userData". */
    void requestUserInfoByEmail (juce::ValueTree& result, const juce::String& email, bool sync);

    /** sync: POSTs on the caller's thread (5000 ms), stores and returns the result; otherwise queues it. */
    void postRequest (ApiResult& result, const juce::URL& request, bool sync);

    void requestPresetById (ApiResult& result, int presetId, bool sync);
    void requestPresetByName (ApiResult& result, const juce::String& productName, const juce::String& presetName, bool sync);
    void requestAudioInfoById (int id, bool sync, bool owned);

    /** The local cache file of a web address (creates nothing). */
    static juce::File getCacheFileForUrl (const juce::URL& url, bool useCommonFallback);

    /** Queues a download of request into target: the data goes to a ".tmp" sibling that replaces target
        once complete; then a result whose URL is the final file's URL and whose text is its path is
        stored. A failed download leaves target as it was and stores nothing. */
    void downloadToFile (const juce::URL& request, const juce::File& target);

    /** Queues "presets/download_preset/" for a preset into the user Presets folder / product (without a
        leading "QM ") / pack / name.fx; names become file-safe and the file stays inside that folder. */
    void downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& pack);

    /** Queues the download of an address into its cache file (getCacheFileForUrl); nothing for empty text. */
    void downloadToCache (const juce::String& urlText);

    /** Queues the download of an address into its cache file, as downloadToCache. A request already
        being sent is left to finish: the transport offers no way to interrupt it. */
    void abortAndDownloadToCache (const juce::String& urlText);

    /** True while a download into target (or, for an empty file, any download) is unfinished. */
    bool isDownloading (const juce::File& target = {}) const;

    // Stored results, guarded by getResultLock().
    ApiResult getLastResult() const;
    int getNumResults() const;
    ApiResult getResult (int index) const;
    void purgeOldResults();
    void removeResult (const ApiResult& result);
    const juce::CriticalSection& getResultLock() const noexcept { return resultLock; }

    /** Stores a result and sends a change message (replies from the worker, and tests). */
    void storeResult (ApiResult result);

    /** Set by the worker when it starts a long (150000 ms) POST. */
    std::atomic<bool> longPost { false };

    /** Turns a JSON reply into a tree typed "response": scalars become properties, objects and arrays children. */
    static juce::ValueTree replyToTree (const juce::String& jsonText);

    static juce::URL endpoint (const juce::String& path);

private:
    class Worker;
    bool send (const juce::URL& request, int timeoutMs, juce::String& replyText);
    void enqueue (std::function<void()> job);
    ApiResult makeResult (const juce::URL& request, const juce::String& replyText);

    std::unique_ptr<Worker> worker;
    juce::CriticalSection resultLock, downloadLock;
    juce::Array<ApiResult> results;
    juce::Array<juce::File> activeDownloads;
    int nextResultId = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};
