/*
 * Runs web requests against one API base address and keeps the replies for their owners. A request
 * enters the queue, one run of the worker thread takes and sends it, makeResult converts the
 * reply, and store puts it in the result list and the inboxes before a change message goes out.
 * One run handles a single entry, so a timer restarts the thread while entries wait. The base
 * address, account tree, time-out factor and once-only flags are shared by the module's clients.
 * stopWorker must end the worker before anything it uses is destroyed.
 */
#include "API_Adaptor.h"
#include "JsonToJuceReader.h"
#include "ServerPaths.h"
#include "core/DataFolders.h"
#include "core/MySharedData.h"
#include "params/RealtimeContext.h"

namespace
{
const juce::String builtInApiBaseUrl ("https://api.quenmark.com/");

/** The address with a final "/", or empty when it is not acceptable as the API's base. */
juce::String acceptableBase (juce::String address)
{
    address = address.trim();

    if (address.isEmpty())
        return {};

    // Endpoint paths are appended directly to the base, as in base + "usage/start_session/", so
    // the slash must be there.
    if (! address.endsWithChar ('/'))
        address << '/';

    // With a "?" or "#" in the base, the appended paths would land in the query or the fragment
    // instead of the path.
    if (address.containsAnyOf ("?#") || ! ServerPaths::isFetchable (juce::URL (address)))
        return {};

    return address;
}

// The two configurable base addresses. Any thread may ask for the base, so hold lock while reading
// or writing the fields.
struct BaseAddress
{
    juce::CriticalSection lock;
    juce::String replacement, fromEnvironment;
    // Set at the first look-up that finds no replacement; the environment is not read again after
    // that, so a later change to the variable has no effect.
    bool environmentRead = false;

    static BaseAddress& get()
    {
        static BaseAddress base;
        return base;
    }
};

/** The account tree every client reads. The message thread changes the shared tree; other threads
    read a copy that is replaced, never changed, at each change. */
class AccountTree : private juce::ValueTree::Listener
{
public:
    static AccountTree& get()
    {
        static AccountTree account;
        return account;
    }

    void attach (juce::ValueTree tree)
    {
        // Equality of value trees means the same shared tree, not equal contents, so a different
        // tree with the same properties is still attached.
        if (tree == live)
            return;

        // Taking the listener off before the assignment keeps valueTreeRedirected from firing, so
        // the copy is refreshed once, by the explicit call below.
        live.removeListener (this);
        live = tree;
        live.addListener (this);
        refresh();
    }

    juce::ValueTree snapshot() const
    {
        // The returned handle shares the copy's data with other readers, so callers must not write
        // to it. It stays unchanged after later account changes, because refresh installs a new
        // tree.
        const juce::ScopedLock sl (lock);
        return copy;
    }

    /** Writes a property of the shared tree on the message thread. */
    void setPropertyAsync (const juce::Identifier& name, const juce::var& value)
    {
        // Looks up the live tree when the write runs, so a write that was posted before attach
        // goes to the newly attached tree. The listener then refreshes the copy.
        auto write = [name, value] { get().live.setProperty (name, value, nullptr); };

        if (juce::MessageManager::existsAndIsCurrentThread())
            write();
        else
            juce::MessageManager::callAsync (write);
    }

private:
    AccountTree() = default;
    ~AccountTree() override { live.removeListener (this); }

    void refresh()
    {
        // The deep copy is made before the lock is taken, so readers wait only while the handle is
        // replaced.
        auto fresh = live.createCopy();
        const juce::ScopedLock sl (lock);
        copy = fresh;
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { refresh(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override                { refresh(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override         { refresh(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                 { refresh(); }
    void valueTreeRedirected (juce::ValueTree&) override                                  { refresh(); }

    juce::CriticalSection lock;
    juce::ValueTree live { "userData" }, copy { "userData" };
};

std::atomic<double> timeoutScale { 1.0 };
// Each flag is claimed with exchange (true): of several clients starting at once, just one sees
// false and goes on.
std::atomic<bool> crashReportStarted { false }, sessionStarted { false };

juce::String operatingSystem()
{
    return juce::SystemStats::getOperatingSystemName()
         + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}
} // namespace

//==============================================================================
juce::String apiBaseUrl()
{
    auto& base = BaseAddress::get();
    const juce::ScopedLock sl (base.lock);

    // A replacement wins over the environment, which wins over the built-in address.
    if (base.replacement.isNotEmpty())
        return base.replacement;

    if (! base.environmentRead)
    {
        base.environmentRead = true;
        const auto setting = juce::SystemStats::getEnvironmentVariable ("VORNELLE_API_URL", {});
        base.fromEnvironment = acceptableBase (setting);

        if (setting.isNotEmpty() && base.fromEnvironment.isEmpty())
            juce::Logger::writeToLog ("VORNELLE_API_URL ignored: use an https address, or http to this machine");
    }

    return base.fromEnvironment.isNotEmpty() ? base.fromEnvironment : builtInApiBaseUrl;
}

bool setApiBaseUrl (const juce::String& address)
{
    const auto accepted = acceptableBase (address);

    // Blank text and a refused address both give an empty accepted, so the input is tested too: "
    // " clears the replacement and returns true, while a refused address returns false and leaves
    // it alone.
    if (address.trim().isNotEmpty() && accepted.isEmpty())
        return false;

    auto& base = BaseAddress::get();
    const juce::ScopedLock sl (base.lock);
    base.replacement = accepted;
    return true;
}

//==============================================================================
API_Adaptor::API_Adaptor() : juce::Thread ("API connection")
{
    results.ensureStorageAllocated (4);

    if (userDataRoot.getChildFile ("crashLog").existsAsFile())
        reportCrash();
}

API_Adaptor::~API_Adaptor()
{
    masterReference.clear();   // a crash-log upload still waiting finds no client
    stopWorker();

    // The download tasks report into the results: they are cancelled and joined before anything else goes.
    std::vector<std::unique_ptr<FileDownloadTask>> tasks;
    {
        // The list is taken over under the lock but destroyed after its release, so no task is
        // joined while downloadLock is held.
        const juce::ScopedLock sl (downloadLock);
        tasks.swap (downloadTasks);
    }
    tasks.clear();
}

void API_Adaptor::stopWorker()
{
    // The order matters. closing comes first, so new requests are refused and a late timer tick
    // starts no thread. The exit signal comes before the streams are closed, so a cancelled post
    // finds it set and its failure is not stored as a reply.
    closing = true;
    stopTimer();
    signalThreadShouldExit();
    streams.close();
    waitForThreadToExit (-1);   // the cancelled exchange returns promptly; the thread is never killed
}

int API_Adaptor::effectiveTimeout (int milliseconds)
{
    // With a factor of 0.01, 3000 ms becomes 30 ms; with 0.0001 it would round to 0 and is raised
    // to 1.
    return juce::jmax (1, juce::roundToInt (milliseconds * timeoutScale.load()));
}

void API_Adaptor::setTimeoutScale (double factor)
{
    // Zero, a negative factor and NaN all fail the comparison and give 1.
    timeoutScale = factor > 0.0 ? factor : 1.0;
}

void API_Adaptor::resetOncePerModuleReports()
{
    crashReportStarted = false;
    sessionStarted = false;
}

//==============================================================================
void API_Adaptor::queueRequest (const juce::URL& url, int kind, const juce::String& target)
{
    if (closing || refusedOnAudioThread())
        return;

    // The key includes the fields but not kind or target. The entry being sent has already left
    // the queue, so the same request can be queued again meanwhile.
    const auto key = url.toString (true);
    {
        const juce::ScopedLock sl (queueLock);

        for (int i = requestQueue.size(); --i >= 0;)
            if (requestQueue.getReference (i).url.toString (true) == key)
                return;   // an identical request is already waiting

        requestQueue.add ({ url, kind, target });
    }

    startWorking();
}

void API_Adaptor::queueJob (std::function<void()> work, std::function<void()> done)
{
    if (closing || refusedOnAudioThread())
        return;

    ApiRequest request;
    request.kind = ApiRequestKind::job;
    request.work = std::move (work);

    if (done)
    {
        // The weak reference is made here, on the owner's thread; the worker only copies it.
        request.done = [client = juce::WeakReference<API_Adaptor> (this), done = std::move (done)]
        {
            juce::MessageManager::callAsync ([client, done]
            {
                if (client.get() != nullptr)
                    done();
            });
        };
    }

    {
        const juce::ScopedLock sl (queueLock);
        requestQueue.add (std::move (request));
    }

    startWorking();
}

void API_Adaptor::startWorking()
{
    // A running worker has already taken its one entry and will not look at the queue again, so
    // the timer has to start the next run. Otherwise the thread starts at once.
    if (isThreadRunning())
        startTimer (100);
    else
        startThread();
}

int API_Adaptor::getNumQueuedRequests() const
{
    const juce::ScopedLock sl (queueLock);
    return requestQueue.size();
}

void API_Adaptor::run()
{
    // Keeps the queue moving after this pass. The timer's state is only read and changed under JUCE's
    // timer lock (startTimer): asking isTimerRunning() here raced with the message thread stopping it.
    startTimer (100);

    ApiRequest request;
    {
        const juce::ScopedLock sl (queueLock);

        // Emptied meanwhile (clearRequests): there is nothing to send and nothing to report.
        if (requestQueue.isEmpty())
            return;

        request = requestQueue.removeAndReturn (0);
    }

    switch (request.kind)
    {
        case ApiRequestKind::post:
        {
            const auto reply = send (request.url, effectiveTimeout (3000));

            // A request cut off by stopWorker ends here, without a result or a change message.
            if (threadShouldExit())
                return;

            store (makeResult (request.url, reply));
            break;
        }

        case ApiRequestKind::download:
            startFileDownload (request.url, juce::File (request.target));
            break;

        case ApiRequestKind::job:
            if (request.work)
                request.work();

            // The exit check comes between work and done, so a job interrupted by stopWorker never
            // posts its follow-up.
            if (threadShouldExit())
                return;

            if (request.done)
                request.done();
            break;

        case ApiRequestKind::longPost:
        {
            // True just while send blocks. No exit check is needed before store, which itself
            // drops the reply once the worker is asked to exit.
            longPost = true;
            const auto reply = send (request.url, effectiveTimeout (150000));
            longPost = false;
            store (makeResult (request.url, reply));
            break;
        }

        default:
            break;
    }

    // Listeners are called later on the message thread, and several messages may merge into one,
    // so they must look through the stored results rather than count messages.
    sendChangeMessage();
}

void API_Adaptor::timerCallback()
{
    // The timer goes on ticking until the current run has ended. It is then stopped, and the next
    // run starts it again, so an idle client has no timer running.
    if (isThreadRunning())
        return;

    stopTimer();
    startQueuedRequests();
}

void API_Adaptor::startQueuedRequests()
{
    if (! closing && getNumQueuedRequests() > 0)
        startThread();

    purgeOldResults();
}

WebReply API_Adaptor::send (const juce::URL& url, int timeoutMs)
{
    if (refusedOnAudioThread())
        return { {}, 0, "no web request on the audio thread" };

    // Handing over streams is what lets stopWorker and cancelTransfersOf interrupt this blocking
    // call from another thread.
    return WebTransfer::post (url, timeoutMs, &streams);
}

bool API_Adaptor::refusedOnAudioThread()
{
    // The audio thread never waits for the network, nor takes the queue's lock.
    return ScopedRealtimeContext::isActive();
}

//==============================================================================
ApiResult API_Adaptor::makeResult (const juce::URL& url, const WebReply& reply) const
{
    // A failed exchange gives a result with status and error but no text, so callers can tell it
    // from an empty reply.
    ApiResult result;
    result.url = url;
    result.status = reply.status;
    result.time = juce::Time::getMillisecondCounter();

    if (! reply.ok())
    {
        result.error = reply.error;
        return result;
    }

    result.text = reply.text;

    // A finished download's text is the path of its file, not a reply.
    if (! url.isLocalFile())
    {
        JsonToJuceReader reader;
        // A reply that arrived well but does not parse keeps its text and gets an error, so
        // failed() can be true beside a status of 200.
        if (! reader.parseInto (reply.text, result.tree))
            result.error = reader.getError();
    }

    return result;
}

void API_Adaptor::storeResult (const juce::URL& url, const juce::String& text)
{
    WebReply reply;
    reply.text = text;
    store (makeResult (url, reply));
}

void API_Adaptor::store (const ApiResult& result)
{
    // The exit flag is the worker's, even when another thread calls this. The inboxes are skipped
    // as well.
    if (threadShouldExit() || result.text.startsWith ("file"))
        return;

    // The key leaves out the fields, so the reply for page 2 of a search replaces that for page 1.
    // Owners that need both use an inbox, which receives each.
    const auto key = result.url.toString (false);
    {
        const juce::ScopedLock sl (results.getLock());

        for (int i = results.size(); --i >= 0;)
            if (results.getReference (i).url.toString (false) == key)
                results.remove (i);

        results.add (result);
    }

    // Called after the results lock is released, so that lock is not held by store while the inbox
    // locks are taken.
    deliverToInboxes (result);
}

void API_Adaptor::deliverToInboxes (const ApiResult& result)
{
    // An inbox's destructor takes the same lock, so no inbox can disappear during this walk. The
    // order is inboxLock first, then the inbox's own lock.
    const juce::ScopedLock sl (inboxLock);

    for (auto* inbox : inboxes)
        inbox->add (result);
}

ApiResult API_Adaptor::postRequest (const juce::URL& url, bool sync)
{
    if (! sync)
    {
        queuePost (url);
        return {};
    }

    return postAndStore (url, 5000);
}

ApiResult API_Adaptor::postAndStore (const juce::URL& url, int timeoutMs)
{
    // The caller gets this local result, not one read back from the list, where another reply from
    // the same endpoint may already have replaced it.
    const auto result = makeResult (url, send (url, effectiveTimeout (timeoutMs)));
    store (result);
    sendChangeMessage();
    return result;
}

ApiResult API_Adaptor::getResult (int index) const
{
    const juce::ScopedLock sl (results.getLock());
    // Other threads may remove results after the caller asked for the count, so an index out of
    // range gives a default result.
    return juce::isPositiveAndBelow (index, results.size()) ? results.getReference (index) : ApiResult();
}

ApiResult API_Adaptor::getLastResult() const
{
    // An empty list gives a default result.
    return results.getLast();
}

int API_Adaptor::getNumResults() const
{
    return results.size();
}

ApiResultList API_Adaptor::copyResults()
{
    const juce::ScopedLock sl (results.getLock());

    // purgeOldResults takes the same re-entrant lock again. With 9 results or fewer nothing is
    // purged, so the copy can hold some older than 5000 ms.
    if (results.size() > 9)
        purgeOldResults();

    return results;
}

void API_Adaptor::purgeOldResults()
{
    const auto now = juce::Time::getMillisecondCounter();
    const juce::ScopedLock sl (results.getLock());

    for (int i = results.size(); --i >= 0;)
        if (now - results.getReference (i).time > 5000u)
            results.remove (i);
}

void API_Adaptor::removeResult (const ApiResult& result)
{
    // The fields count here, unlike in store: after handling page 1, an owner does not remove a
    // page 2 reply that has since taken its place.
    const auto key = result.url.toString (true);
    const juce::ScopedLock sl (results.getLock());

    for (int i = results.size(); --i >= 0;)
        if (results.getReference (i).url.toString (true).equalsIgnoreCase (key))
            results.remove (i);
}

void API_Adaptor::clearRequests()
{
    // Only waiting entries are dropped. A request the worker is already sending goes on, and its
    // reply may be stored after this call.
    results.clear();

    const juce::ScopedLock sl (queueLock);
    requestQueue.clear();
}

bool API_Adaptor::isSearchEndpoint (const juce::String& address)
{
    const auto base = apiBaseUrl();

    for (auto* path : { "audioclip/search_audio/", "clip/search_packs/", "presets/get_presets/", "presets/search_packs/" })
        if (address == base + path)
            return true;

    return false;
}

void API_Adaptor::clearSearches()
{
    {
        const juce::ScopedLock sl (results.getLock());

        for (int i = results.size(); --i >= 0;)
            if (isSearchEndpoint (results.getReference (i).url.toString (false)))
                results.remove (i);
    }

    // The results lock was released at the end of the block above, so the two locks are never held
    // together here.
    const juce::ScopedLock sl (queueLock);

    for (int i = requestQueue.size(); --i >= 0;)
        if (isSearchEndpoint (requestQueue.getReference (i).url.toString (false)))
            requestQueue.remove (i);
}

void API_Adaptor::cancelTransfersOf (juce::Thread::ThreadID thread)
{
    if (thread != nullptr)
        streams.cancel (thread);
}

//==============================================================================
ApiResultInbox::ApiResultInbox (API_Adaptor& c) : client (c)
{
    const juce::ScopedLock sl (client.inboxLock);
    client.inboxes.add (this);
}

ApiResultInbox::~ApiResultInbox()
{
    const juce::ScopedLock sl (client.inboxLock);
    client.inboxes.removeFirstMatchingValue (this);
}

juce::Array<ApiResult> ApiResultInbox::take()
{
    juce::Array<ApiResult> taken;
    const juce::ScopedLock sl (lock);
    // The swap leaves pending empty, so each result is handed out once, and the lock is held only
    // briefly.
    taken.swapWith (pending);
    return taken;
}

void ApiResultInbox::add (const ApiResult& result)
{
    const juce::ScopedLock sl (lock);

    // The 257th untaken result pushes out the oldest.
    if (pending.size() >= capacity)
        pending.remove (0);

    pending.add (result);
}

//==============================================================================
void API_Adaptor::setUserData (juce::ValueTree tree)
{
    AccountTree::get().attach (tree);
}

juce::ValueTree API_Adaptor::getUserData()
{
    return AccountTree::get().snapshot();
}

juce::String API_Adaptor::getAccountEmail()
{
    return getUserData().getProperty ("email").toString();
}

bool API_Adaptor::hasAccountEmail()
{
    // Tests for the property, not its content: an account whose email is empty still counts as
    // having one.
    return getUserData().hasProperty ("email");
}

int API_Adaptor::getAccountId()
{
    // -1 stands for an account without an id.
    return (int) getUserData().getProperty ("id", -1);
}

void API_Adaptor::setAccountBalance (double balance)
{
    AccountTree::get().setPropertyAsync ("balance", balance);
}

//==============================================================================
void API_Adaptor::reportCrash()
{
    if (crashReportStarted.exchange (true))
        return;

    // The address, email included, is fixed now; an account change before the upload does not
    // alter the report.
    const auto url = juce::URL (apiBaseUrl() + "crashlogs/report_crash/")
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", operatingSystem())
                         .withParameter ("user_email", hasAccountEmail() ? getAccountEmail() : MySharedData::noUserEmail);

    juce::WeakReference<API_Adaptor> client (this);
    juce::MessageManager::callAsync ([client, url] { uploadCrashLog (client, url); });
}

void API_Adaptor::uploadCrashLog (juce::WeakReference<API_Adaptor> client, const juce::URL& url)
{
    auto* api = client.get();

    if (api == nullptr)
        return;   // the log stays for the next run

    // Sent from the worker: the window stays responsive while the report travels.
    api->queueJob ([api, url]
    {
        const auto log = userDataRoot.getChildFile ("crashLog");

        // The log may have gone between the constructor's check and the job's turn in the queue.
        if (! log.existsAsFile())
            return;

        const auto reply = api->send (url.withFileToUpload ("crash_file", log, "text/plain"), effectiveTimeout (4000));

        // Removed only once the server has taken it; otherwise the next run tries again.
        if (reply.status >= 200 && reply.status <= 299)
            log.deleteFile();
        else
            juce::Logger::writeToLog ("Crash report not sent (" + reply.error + "); kept for the next run");
    });
}

void API_Adaptor::startSession (const juce::String& productName, float version)
{
    if (sessionStarted.exchange (true))
        return;

    auto region = juce::SystemStats::getUserRegion();
    if (region.isEmpty())
        region = "US";

    // The version has two decimals, so 1.5 is sent as "1.50"; region "US" with language "en" is
    // sent as "US en".
    queuePost (juce::URL (apiBaseUrl() + "usage/start_session/")
                   .withParameter ("user_email", getAccountEmail())
                   .withParameter ("product_name", productName)
                   .withParameter ("version", juce::String (version, 2))
                   .withParameter ("OS", operatingSystem())
                   .withParameter ("region", region + " " + juce::SystemStats::getDisplayLanguage()));
}
