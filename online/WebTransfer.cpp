#include "WebTransfer.h"
#include "ServerLimits.h"
#include "ServerPaths.h"
#include "Utf8Text.h"
#include <dlfcn.h>
#include <mutex>

//==============================================================================
bool OpenStreams::add (juce::WebInputStream& stream)
{
    const juce::ScopedLock sl (lock);

    if (closed)
        return false;

    entries.add ({ &stream, juce::Thread::getCurrentThreadId() });
    return true;
}

void OpenStreams::remove (juce::WebInputStream& stream)
{
    const juce::ScopedLock sl (lock);
    entries.removeIf ([&stream] (const Entry& e) { return e.stream == &stream; });
}

void OpenStreams::cancel (juce::Thread::ThreadID thread)
{
    // Under the lock: a stream is removed (and then destroyed) only after this has let go of it.
    const juce::ScopedLock sl (lock);

    for (auto& e : entries)
        if (thread == nullptr || e.thread == thread)
            e.stream->cancel();
}

const juce::CriticalSection& OpenStreams::getCancelLock() const noexcept
{
    return lock;
}

void OpenStreams::close()
{
    const juce::ScopedLock sl (lock);
    closed = true;

    for (auto& e : entries)
        e.stream->cancel();
}

//==============================================================================
namespace
{
/** The names the network layer opens libcurl under, in its order. Once found, the library stays
    loaded for the rest of the run (never unloaded, whoever closes a handle to it): the network
    layer's own open finds it, and what it set up for itself stays valid until the process ends. */
struct WebTransferHttpLibrary
{
    std::mutex lock;
    void* handle = nullptr;
    juce::StringArray testNames;

    static WebTransferHttpLibrary& get()
    {
        static WebTransferHttpLibrary instance;
        return instance;
    }

    /** A handle to the first of names that opens with these flags, or nullptr. */
    static void* openFirst (const juce::StringArray& names, int flags)
    {
        for (const auto& name : names)
            if (auto* h = dlopen (name.toRawUTF8(), flags))
                return h;
        return nullptr;
    }
};
} // namespace

const char* const WebTransfer::missingHttpLibraryError
    = "the HTTP library libcurl is missing (install the libcurl4 package)";

bool WebTransfer::httpLibraryLoads()
{
    auto& state = WebTransferHttpLibrary::get();
    const std::lock_guard<std::mutex> sl (state.lock);

    if (! state.testNames.isEmpty())
    {
        auto* probe = WebTransferHttpLibrary::openFirst (state.testNames, RTLD_LAZY);
        if (probe != nullptr)
            dlclose (probe);
        return probe != nullptr;
    }

    if (state.handle == nullptr)
        state.handle = WebTransferHttpLibrary::openFirst ({ "libcurl.so", "libcurl.so.4", "libcurl.so.3" },
                                                          RTLD_LAZY | RTLD_NODELETE);
    if (state.handle != nullptr)
        return true;

    // Said once per run in the log; each request still fails with the error.
    static bool reported = false;
    if (! std::exchange (reported, true))
        juce::Logger::writeToLog (juce::String ("Web requests fail: ") + missingHttpLibraryError);
    return false;
}

void WebTransfer::setHttpLibraryNamesForTests (const juce::StringArray& names)
{
    auto& state = WebTransferHttpLibrary::get();
    const std::lock_guard<std::mutex> sl (state.lock);
    state.testNames = names;
}

namespace
{
bool isSuccess (int status) noexcept   { return status >= 200 && status <= 299; }

bool isRedirection (int status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/** One request and the redirects it follows, with the stream of its last hop open.

    The HTTP library follows no redirect by itself: a redirect is followed here only to the scheme,
    host and port that were asked (at most maxHops times), so that neither the request's fields and
    files nor anything else reaches another server. 307 and 308 repeat the request as it was; 301,
    302 and 303 ask the new address with a GET without the fields, as browsers do. Each hop's stream
    is handed to attach while it is open (false refuses it) and to detach before it goes.

    Another thread may cancel an attached stream, and the HTTP library reads the state that its cancel
    clears without a lock of its own: so the stream's error state is read only under cancelLock, the
    lock the canceller holds (none when nobody cancels). */
class FollowedRequest
{
public:
    using Attach = std::function<bool (juce::WebInputStream&)>;
    using Detach = std::function<void (juce::WebInputStream&)>;

    static constexpr int maxHops = 5;

    FollowedRequest (Attach a, Detach d, const juce::CriticalSection* cancelLockToUse)
        : attach (std::move (a)), detach (std::move (d)), cancelLock (cancelLockToUse) {}
    ~FollowedRequest() { close(); }

    /** Connects; false, with error set, when no stream connected, a redirect led elsewhere or there
        were too many. status is the last hop's status either way. */
    bool open (const juce::URL& url, bool usePost, int timeoutMs)
    {
        auto target = url;

        // The network layer would use the library without checking that it loaded.
        if (! WebTransfer::httpLibraryLoads())
        {
            error = WebTransfer::missingHttpLibraryError;
            return false;
        }

        for (int hop = 0;; ++hop)
        {
            close();
            stream = std::make_unique<juce::WebInputStream> (target, usePost);
            stream->withConnectionTimeout (timeoutMs);
            stream->withNumRedirectsToFollow (0);
            attached = attach (*stream);

            if (! attached || ! stream->connect (nullptr) || failed())
            {
                error = "connection error";
                return false;
            }

            status = stream->getStatusCode();

            if (! isRedirection (status))
                return true;

            const auto next = ServerPaths::redirectTarget (target, stream->getResponseHeaders()["Location"]);

            if (! ServerPaths::isSameOrigin (target, next))
            {
                error = "HTTP " + juce::String (status) + ": redirect to another address refused";
                return false;
            }

            if (hop == maxHops)
            {
                error = "HTTP " + juce::String (status) + ": too many redirects";
                return false;
            }

            if (usePost && (status == 307 || status == 308))
            {
                target = target.withNewDomainAndPath (next.toString (true));
            }
            else
            {
                target = next;
                usePost = false;
            }
        }
    }

    juce::WebInputStream& get() noexcept   { return *stream; }

    /** True when the open stream has failed or was cancelled. */
    bool failed() const
    {
        if (cancelLock == nullptr)
            return stream->isError();

        const juce::ScopedLock sl (*cancelLock);
        return stream->isError();
    }

    /** Detaches and closes the open stream, if any. */
    void close()
    {
        if (stream != nullptr && attached)
            detach (*stream);

        attached = false;
        stream.reset();
    }

    juce::String error;
    int status = 0;

private:
    Attach attach;
    Detach detach;
    const juce::CriticalSection* cancelLock;
    std::unique_ptr<juce::WebInputStream> stream;
    bool attached = false;
};
} // namespace

//==============================================================================
WebReply WebTransfer::post (const juce::URL& url, int timeoutMs, OpenStreams* streams)
{
    WebReply reply;

    if (! ServerPaths::isFetchable (url))
    {
        reply.error = "address refused: only http and https are sent";
        return reply;
    }

    FollowedRequest request ([streams] (juce::WebInputStream& s) { return streams == nullptr || streams->add (s); },
                             [streams] (juce::WebInputStream& s) { if (streams != nullptr) streams->remove (s); },
                             streams != nullptr ? &streams->getCancelLock() : nullptr);

    if (! request.open (url, true, timeoutMs))
    {
        reply.status = request.status;
        reply.error = request.error;
        return reply;
    }

    auto& stream = request.get();
    reply.status = stream.getStatusCode();

    if (! isSuccess (reply.status))
    {
        reply.error = "HTTP " + juce::String (reply.status);
        return reply;
    }

    const auto announced = stream.getTotalLength();

    if (announced > maxReplyBytes)
    {
        reply.error = "reply too large (" + juce::String (announced) + " bytes)";
        return reply;
    }

    // Read straight into the reply text's own storage (a String made unique by preallocateBytes), sized
    // to the announced length when there is one (plus a byte that shows a longer body), else grown by
    // doubling up to one byte over the cap: the body is not held twice, as a block and then its text,
    // and fresh memory costs the process a page fault for every page it first touches.
    constexpr size_t chunk = 65536;
    const auto capacityLimit = (size_t) maxReplyBytes + 1;
    size_t capacity = announced >= 0 ? (size_t) announced + 1 : chunk;
    size_t size = 0;
    juce::String text;
    text.preallocateBytes (capacity);

    for (;;)
    {
        // A thread that is asked to exit (the program quits, its owner goes) reads no further.
        if (juce::Thread::currentThreadShouldExit())
        {
            reply.error = "cancelled";
            return reply;
        }

        if (size == capacity)
        {
            capacity = juce::jmin (capacity * 2, capacityLimit);
            text.preallocateBytes (capacity);
        }

        // A read that can be cancelled asks for all the room left. JUCE's stream keeps what libcurl hands
        // it in one block, which it reallocates at every piece it adds and, at every read that takes
        // only part of it, shifts down and reallocates smaller: a reply of megabytes read in small
        // pieces cost the reading thread about a second of CPU in copies and in mappings shrunk and
        // grown again. A read that takes all the block holds empties it at once. A quit still does
        // not wait for the read: it cancels the open stream (OpenStreams), which ends the read; a
        // read that cannot be cancelled asks for a chunk at a time and looks for the quit between.
        const auto room = capacity - size;
        const int n = stream.read (text.getCharPointer().getAddress() + size, (int) (streams != nullptr ? room : juce::jmin (chunk, room)));

        if (n <= 0)
            break;

        size += (size_t) n;

        if ((juce::int64) size > maxReplyBytes)
        {
            reply.error = "reply too large (more than " + juce::String (maxReplyBytes) + " bytes)";
            return reply;
        }
    }

    text.getCharPointer().getAddress()[size] = 0;

    if (request.failed() || (announced >= 0 && (juce::int64) size != announced))
    {
        reply.error = "reply cut short (" + juce::String ((juce::int64) size) + " of "
                    + (announced >= 0 ? juce::String (announced) : juce::String ("?")) + " bytes)";
        return reply;
    }

    if (utf8IsKeptInPlace (text, size))
        reply.text = text;
    else
        reply.error = "reply is not UTF-8 text";

    return reply;
}

//==============================================================================
FileDownloadTask::FileDownloadTask (const juce::URL& u, const juce::File& target, int timeout,
                                    juce::URL::DownloadTaskListener* l)
    : juce::Thread ("DownloadTask thread"), url (u), timeoutMs (timeout), listener (l)
{
    targetLocation = target;
    startThread();
}

FileDownloadTask::~FileDownloadTask()
{
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (streamLock);
        if (stream != nullptr)
            stream->cancel();
    }
    waitForThreadToExit (-1);
}

juce::File FileDownloadTask::getFinalFile() const
{
    return targetLocation.hasFileExtension (".tmp") ? targetLocation.withFileExtension ({})
                                                    : targetLocation;
}

juce::String FileDownloadTask::getError() const
{
    const juce::ScopedLock sl (streamLock);
    return failure;
}

void FileDownloadTask::fail (const juce::String& reason)
{
    const juce::ScopedLock sl (streamLock);
    if (failure.isEmpty())
        failure = reason;
    error = true;
}

void FileDownloadTask::run()
{
    // Every kind of file has a largest size; a pack archive must also leave room on its disk.
    const auto kind = ServerLimits::downloadKindOf (targetLocation);
    const auto maxBytes = ServerLimits::maxDownloadBytes (kind);
    const bool isPack = kind == ServerLimits::DownloadKind::packArchive;
    constexpr juce::int64 packSpaceCheckBytes = 16 * 1024 * 1024;

    // Each hop's stream is known to the destructor, which cancels it; none starts once it has asked.
    FollowedRequest request ([this] (juce::WebInputStream& s)
                             {
                                 const juce::ScopedLock sl (streamLock);
                                 stream = threadShouldExit() ? nullptr : &s;
                                 return stream != nullptr;
                             },
                             [this] (juce::WebInputStream&)
                             {
                                 const juce::ScopedLock sl (streamLock);
                                 stream = nullptr;
                             },
                             &streamLock);

    if (! ServerPaths::isFetchable (url))
        fail ("address refused: only http and https are fetched");
    else if (threadShouldExit())
        fail ("connection error");
    else if (! request.open (url, false, timeoutMs))
    {
        httpCode = request.status;
        fail (request.error);
    }
    else if (httpCode = request.get().getStatusCode(); ! isSuccess (httpCode))
        fail ("HTTP " + juce::String (httpCode));
    else if (contentLength = request.get().getTotalLength(); contentLength > maxBytes)
        fail ("too large: " + juce::String (contentLength) + " bytes announced, at most " + juce::String (maxBytes) + " taken");
    else if (isPack && ServerLimits::bytesFreeFor (targetLocation) < juce::jmax ((juce::int64) 0, contentLength) + ServerLimits::spareBytesAfterPack)
        fail ("not enough free space for " + targetLocation.getFileName());
    else
    {
        auto& web = request.get();
        targetLocation.deleteFile();
        juce::FileOutputStream out (targetLocation, 65536);
        juce::HeapBlock<char> buffer (65536);

        if (! out.openedOk())
            fail ("cannot write " + targetLocation.getFullPathName());

        while (! error && ! threadShouldExit())
        {
            if (listener != nullptr)
                listener->progress (this, downloaded, contentLength);

            const int n = web.read (buffer.get(), 65536);

            if (n <= 0)
                break;

            // The announced length may be missing or wrong: what arrives is counted too.
            if (downloaded + n > maxBytes)
            {
                fail ("too large: more than " + juce::String (maxBytes) + " bytes");
                break;
            }

            if (isPack && (downloaded + n) / packSpaceCheckBytes != downloaded / packSpaceCheckBytes
                && ServerLimits::bytesFreeFor (targetLocation) < ServerLimits::spareBytesAfterPack)
            {
                fail ("not enough free space for " + targetLocation.getFileName());
                break;
            }

            if (! out.write (buffer.get(), (size_t) n))
                fail ("cannot write " + targetLocation.getFullPathName());

            downloaded += n;
        }

        out.flush();

        if (out.getStatus().failed())
            fail ("cannot write " + targetLocation.getFullPathName());
        else if (threadShouldExit() || request.failed() || (contentLength >= 0 && downloaded != contentLength))
            fail ("download cut short");
    }

    request.close();

    if (error && targetLocation.existsAsFile())
        targetLocation.deleteFile();

    finished = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! error);

    // Only now: whoever sees the task done also sees what the listener did with its file.
    done = true;
}
