#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include "online/WebTransfer.h"

/** The web API's base address, ending in "/". It is the address in the environment variable
    VORNELLE_API_URL when that is set and acceptable, else the built-in https address. An address is
    acceptable when it is https, or plain http to this machine (127.0.0.1, localhost, [::1]): account
    data and passwords never travel unencrypted over a network. */
juce::String apiBaseUrl();

/** Replaces the base address for this process (the tests point it at the stand-in server); an empty
    text goes back to the environment's or built-in address. False, changing nothing, when the
    address is not acceptable. */
bool setApiBaseUrl (const juce::String& address);

/** What the worker does with a queued request. */
namespace ApiRequestKind
{
    enum { post = 1, none = 2, download = 3, longPost = 4, job = 5 };
}

/** One queue entry. */
struct ApiRequest
{
    juce::URL url;                  // the endpoint with its fields, in the order they were added
    int kind = ApiRequestKind::post;
    juce::String target;            // full path of a download's target file; empty for posts
    std::function<void()> work;     // a job's work, run on the worker
    std::function<void()> done;     // a job's follow-up, posted to the message thread after the work
};

/** One stored reply. Copies share the tree. */
struct ApiResult
{
    juce::String text;              // the reply body; for a finished download the full path of the file
    juce::ValueTree tree { "response" };   // the reply converted from JSON; empty when it was not JSON
    juce::uint32 time = 0;          // arrival, juce::Time::getMillisecondCounter
    juce::URL url;                  // the request with its fields; for a download the file's URL
    juce::String error;             // why the request failed; empty for a good reply
    int status = 0;                 // the HTTP status; 0 when none arrived
    juce::URL source;               // for a finished download, the address it came from; else empty

    bool failed() const noexcept    { return error.isNotEmpty(); }
};

/** The stored results, oldest first. Its lock (getLock) is re-entrant; owners hold it while they walk. */
using ApiResultList = juce::Array<ApiResult, juce::CriticalSection>;

class API_Adaptor;

/** One owner's own copy of every result its client stores from the moment the inbox exists, oldest
    first. Several owners listen to one client and each removes what it handled from the shared
    list, or clears it; an owner that must see every reply of a kind (a finished archive, each of
    two pack replies that share an endpoint address) reads them here instead, where no other owner
    can take them away. The inbox must not outlive its client. */
class ApiResultInbox
{
public:
    explicit ApiResultInbox (API_Adaptor& client);
    ~ApiResultInbox();

    /** The results stored since the last call, oldest first. */
    juce::Array<ApiResult> take();

    /** An inbox nobody empties keeps only this many of the newest results. */
    static constexpr int capacity = 256;

private:
    friend class API_Adaptor;
    void add (const ApiResult& result);

    API_Adaptor& client;
    juce::CriticalSection lock;
    juce::Array<ApiResult> pending;

    JUCE_DECLARE_NON_COPYABLE (ApiResultInbox)
};

/** What a search asks for. */
namespace SearchKind
{
    enum { audio = 0, clipPacks = 1, presets = 2, presetPacks = 3 };
}

/** The parameters of one search, copied whole. */
struct SearchParams
{
    juce::String text;
    juce::String productName;
    juce::String artistName;
    int artistId = -1;
    juce::String genre;
    juce::String packName;
    int packId = -1;
    float bpmLow = 0.0f, bpmHigh = 0.0f;
    juce::String type;
    bool searchLocal = true, searchOnline = true;
    bool ownedOnly = false;
    int page = 1, pages = 1;
    int kind = SearchKind::audio;
};

/** The client of the maker's web API. Every web request of the program goes through one; clients are
    not shared, each owner has its own.

    Requests wait in a queue worked one per run by the client's thread "API connection", which a
    100 ms timer restarts while requests wait. Replies are stored as results, one per endpoint
    address, and expire 5000 ms after arrival; owners listen for the change message and read them
    (copyResults), recognising each by its address, and remove what they handled. Some operations
    run synchronously on the caller's thread and return their own reply. Downloads run as download
    tasks on threads of their own, at most 32 at a time, and are written under a ".tmp" name that
    replaces the final file only when complete.

    Every HTTP exchange goes through juce::WebInputStream (libcurl on Linux). A reply counts only with
    a 2xx status; a failed request gives a result whose error says why and whose tree is empty.
    Nothing here runs on the audio thread: inside a real-time scope requests are refused. */
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    /** Sends the crash log of an earlier run when there is one (once per module). */
    API_Adaptor();

    /** Stops the timer and the worker (cancelling a request in progress), then the downloads; a
        request still queued is never sent. */
    ~API_Adaptor() override;

    /** For owners' destructors: cancels what the worker is sending, waits for it, and refuses any
        further request. Synchronous calls of other threads are cancelled too. */
    void stopWorker();

    //==============================================================================
    // The queue and the results

    /** Appends a request unless an identical one (same address and fields) is waiting, and makes sure
        the worker runs. */
    void queueRequest (const juce::URL& url, int kind, const juce::String& target);

    /** Runs work on the worker thread, in turn with the queued requests, and then done on the message
        thread, unless this client has gone by then. For the synchronous calls below, which would
        otherwise hold the caller's thread (the message thread) for as long as the network takes. A job
        is never merged with another; one removed by clearRequests, or refused because the client is
        stopping, runs neither part. work must touch only this client and what it owns itself. */
    void queueJob (std::function<void()> work, std::function<void()> done = {});

    /** Synchronous: POSTs on the caller's thread (5000 ms), stores the reply, sends a change message
        and returns this call's own result. Queued: returns a default result. */
    ApiResult postRequest (const juce::URL& url, bool sync);

    /** Converts and stores one reply (a reply from elsewhere, a finished download). Nothing is stored
        while the worker is asked to exit, nor for a text starting with "file". No change message. */
    void storeResult (const juce::URL& url, const juce::String& text);

    /** Stores a prepared result as it is, its arrival time included, replacing the stored result of
        the same endpoint address; the same rules as storeResult. No change message. */
    void store (const ApiResult& result);

    ApiResult getResult (int index) const;
    ApiResult getLastResult() const;
    int getNumResults() const;
    const juce::CriticalSection& getResultLock() const noexcept   { return results.getLock(); }

    /** A copy of the results, oldest first; more than 9 stored results are purged first. */
    ApiResultList copyResults();

    /** Removes every result older than 5000 ms. */
    void purgeOldResults();

    /** Removes every stored result whose address with fields equals the result's, ignoring case. */
    void removeResult (const ApiResult& result);

    /** Removes every stored result, then every queued request. */
    void clearRequests();

    /** Removes the stored results and the queued requests of the four searches only (audio, clip
        packs, presets, preset packs); pack and clip look-ups, purchases and downloads stay. */
    void clearSearches();

    /** True for the endpoint addresses of the four searches (the address without its fields). */
    static bool isSearchEndpoint (const juce::String& address);

    /** Cancels the requests that one thread is sending synchronously on this client (they return at
        once, failed); the client stays usable. For owners that stop a thread of theirs. */
    void cancelTransfersOf (juce::Thread::ThreadID thread);

    int getNumQueuedRequests() const;

    /** Restarts the worker while requests wait, then purges old results (the timer calls it). */
    virtual void startQueuedRequests();

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    //==============================================================================
    // The signed-in account, shared by every client of the module

    /** Makes every client read the account from this tree (the shared data's account tree). Call on
        the message thread, where the tree changes. */
    static void setUserData (juce::ValueTree tree);

    /** A copy of the account as it was at its last change; safe on any thread. */
    static juce::ValueTree getUserData();
    static juce::String getAccountEmail();
    static bool hasAccountEmail();
    static int getAccountId();

    //==============================================================================
    // Account and service requests

    /** The sign-in calls return the reply tree (empty when the request failed or the reply was not
        JSON); with error given, it receives why the request failed, or is cleared. */
    juce::ValueTree registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password,
                                     juce::String* error = nullptr);
    juce::ValueTree loginAccount (const juce::String& email, const juce::String& password, juce::String* error = nullptr);
    juce::ValueTree googleLogin (const juce::String& code, const juce::String& redirectUri, juce::String* error = nullptr);
    /** Synchronous: the reply typed "userData"; queued, or for a number below 1: an invalid tree. */
    juce::ValueTree requestUserInfoById (int userId, bool sync);
    juce::ValueTree requestUserInfoByEmail (const juce::String& email, bool sync);
    void setUserInfo (const juce::ValueTree& profile);
    void uploadProfileImage (const juce::String& jpegPath);
    void sendErrorEmail (const juce::String& subject, const juce::String& message);
    void requestCurrentVersions();

    //==============================================================================
    // Catalogue, purchases and search

    SearchParams searchParams;

    void fetchAudioInfo (int clipId, const juce::String& packName, bool owned);
    void requestAudioInfoById (int clipId, bool sync, bool owned);
    juce::ValueTree requestAudioInfoByFilename (const juce::String& fileName, bool sync, const juce::String& packName);
    void requestPackInfoById (int packId);
    void requestPackInfoByName (const juce::String& packName);
    ApiResult requestPresetById (int presetId, bool sync);
    ApiResult requestPresetByName (const juce::String& productName, const juce::String& presetName, bool sync);
    void requestPackById (int packId);
    void requestPackByName (const juce::String& productName, const juce::String& packName);
    ApiResult uploadPreset (const juce::ValueTree& preset, const juce::String& presetFilePath, bool sync);

    void purchaseClip (int clipId);
    bool purchasePack (int packId);
    bool purchasePreset (int presetId);

    void search (SearchParams params, bool reset);
    void nextPage();
    void searchAudio (SearchParams params);
    void searchClipPacks (SearchParams params);
    void searchPresets (SearchParams params);
    void searchPresetPacks (SearchParams params);
    void searchPackAudio (int packId, int page);
    void requestPackPresets (int packId);

    //==============================================================================
    // Downloads and cache files

    /** The local file of a web address (creates nothing): below the user "Downloads" folder by the
        address's path, with "_" and "+" read as spaces and "/5462/" as "/1/"; a preset download
        address maps as ServerPaths::presetFile. With useCommonFallback, a file missing there is
        looked for below the common "Downloads" folder. Empty for an address that maps to no safe
        file. */
    static juce::File getCacheFileForUrl (const juce::URL& url, bool useCommonFallback);

    void downloadToCache (const juce::URL& url);
    /** Stops what the worker is sending, then downloadToCache of the address. */
    void abortAndDownloadToCache (const juce::String& address);
    /** Queues the preset's download to ServerPaths::presetFile (product, pack, display name). */
    void downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName);
    /** Queues a download to target, unless it is running already. A download that fails, or whose
        address is refused here (ServerPaths::isFetchable), is not stored with the results: the
        inboxes alone hear of it, as a failed result whose url is the target file's, whose text is
        empty, whose error says why and whose source is the address asked. */
    void queueDownload (const juce::URL& url, const juce::File& target);
    /** Starts the download task (the worker calls it for a queued download). */
    void startFileDownload (const juce::URL& url, const juce::File& target);

    /** True while a download writes this file or will replace it when done; for the empty file, true
        while any download of this client runs. */
    bool isDownloading (const juce::File& file = {}) const;

    /** How many downloads of this client are running (finished ones not counted). */
    int getNumRunningDownloads() const;

    /** Percent of the last progress report of any download; 0 after each finished download. */
    std::atomic<int> downloadProgress { 0 };

    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    //==============================================================================
    // Crash report and usage session

    /** Sends the crash log "crashLog" of the user root once per module, on the worker; the log is
        removed only once the server has taken it (a 2xx reply), else it waits for the next run. */
    void reportCrash();
    /** Queues the start of a usage session, once per module. */
    void startSession (const juce::String& productName, float version);

    /** True while the worker sends a long (150000 ms) post. */
    std::atomic<bool> longPost { false };

    //==============================================================================
    /** Time-outs of the request kinds, as the network is given them: each value scaled by the
        process-wide factor (1 unless tests shorten waits) and at least 1 ms. */
    static int effectiveTimeout (int milliseconds);
    static void setTimeoutScale (double factor);

    /** Lets the once-per-module reports go out again (for tests, which run many starts in one process). */
    static void resetOncePerModuleReports();

    static constexpr int maxDownloadTasks = 32;
    static constexpr int downloadTimeoutMs = 20000;

private:
    void run() override;
    void timerCallback() override;

    WebReply send (const juce::URL& url, int timeoutMs);
    void startWorking();
    static bool refusedOnAudioThread();
    ApiResult makeResult (const juce::URL& url, const WebReply& reply) const;
    /** POSTs synchronously and converts the reply into a tree of that type (empty on failure); error,
        when given, receives why the request failed or the reply was not JSON, or is cleared. */
    juce::ValueTree requestTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type, bool* wasJson = nullptr,
                                 juce::String* error = nullptr);
    bool isDownloadingLocked (const juce::File& file) const;
    void deliverToInboxes (const ApiResult& result);
    void reportFailedDownload (const juce::URL& source, const juce::File& target, const juce::String& reason, int status);
    /** POSTs synchronously, stores the reply, sends a change message and returns this call's result. */
    ApiResult postAndStore (const juce::URL& url, int timeoutMs);
    /** The signed-in user's number; -1, after telling the user, when nobody is signed in. */
    static int buyerId();
    bool purchase (const char* path, const char* itemField, int itemId, bool alreadyOwnedCounts);
    /** Writes the account's "balance" (on the message thread, where the account tree changes). */
    static void setAccountBalance (double balance);
    static void uploadCrashLog (juce::WeakReference<API_Adaptor> client, const juce::URL& url);
    void queuePost (const juce::URL& url)   { queueRequest (url, ApiRequestKind::post, {}); }

    juce::CriticalSection queueLock;
    juce::Array<ApiRequest> requestQueue;
    ApiResultList results;
    OpenStreams streams;
    std::atomic<bool> closing { false };

    friend class ApiResultInbox;
    juce::CriticalSection inboxLock;
    juce::Array<ApiResultInbox*> inboxes;

    // Declared last among the members that the tasks use, so destroyed first; the destructor also
    // clears them explicitly before anything else goes.
    juce::CriticalSection downloadLock;
    std::vector<std::unique_ptr<FileDownloadTask>> downloadTasks;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};
