#include "WebTransfer.h"
#include "ServerLimits.h"
#include "ServerPaths.h"
#include "Utf8Text.h"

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

void OpenStreams::close()
{
    const juce::ScopedLock sl (lock);
    closed = true;

    for (auto& e : entries)
        e.stream->cancel();
}

namespace
{
/** Keeps a stream registered for as long as it is open. */
struct Registration
{
    Registration (OpenStreams* s, juce::WebInputStream& st) : streams (s), stream (st)
    {
        accepted = streams == nullptr || streams->add (stream);
    }

    ~Registration()
    {
        if (streams != nullptr && accepted)
            streams->remove (stream);
    }

    OpenStreams* streams;
    juce::WebInputStream& stream;
    bool accepted = false;
};

bool isSuccess (int status) noexcept   { return status >= 200 && status <= 299; }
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

    juce::WebInputStream stream (url, true);
    stream.withConnectionTimeout (timeoutMs);
    const Registration registration (streams, stream);

    if (! registration.accepted || ! stream.connect (nullptr) || stream.isError())
    {
        reply.error = "connection error";
        return reply;
    }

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

    juce::MemoryOutputStream body;
    body.preallocate ((size_t) juce::jmax ((juce::int64) 0, announced));
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const int n = stream.read (buffer.get(), 65536);

        if (n <= 0)
            break;

        if ((juce::int64) body.getDataSize() + n > maxReplyBytes)
        {
            reply.error = "reply too large (more than " + juce::String (maxReplyBytes) + " bytes)";
            return reply;
        }

        body.write (buffer.get(), (size_t) n);
    }

    const auto size = (juce::int64) body.getDataSize();
    const auto* bytes = static_cast<const char*> (body.getData());

    if (stream.isError() || (announced >= 0 && size != announced))
    {
        reply.error = "reply cut short (" + juce::String (size) + " of "
                    + (announced >= 0 ? juce::String (announced) : juce::String ("?")) + " bytes)";
        return reply;
    }

    if (! utf8ToString (bytes, (size_t) size, reply.text))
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

    juce::WebInputStream web (url, false);
    web.withConnectionTimeout (timeoutMs);

    {
        const juce::ScopedLock sl (streamLock);
        stream = &web;
    }

    if (! ServerPaths::isFetchable (url))
        fail ("address refused: only http and https are fetched");
    else if (threadShouldExit() || ! web.connect (nullptr) || web.isError())
        fail ("connection error");
    else if (httpCode = web.getStatusCode(); ! isSuccess (httpCode))
        fail ("HTTP " + juce::String (httpCode));
    else if (contentLength = web.getTotalLength(); contentLength > maxBytes)
        fail ("too large: " + juce::String (contentLength) + " bytes announced, at most " + juce::String (maxBytes) + " taken");
    else if (isPack && ServerLimits::bytesFreeFor (targetLocation) < juce::jmax ((juce::int64) 0, contentLength) + ServerLimits::spareBytesAfterPack)
        fail ("not enough free space for " + targetLocation.getFileName());
    else
    {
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
        else if (threadShouldExit() || web.isError() || (contentLength >= 0 && downloaded != contentLength))
            fail ("download cut short");
    }

    {
        const juce::ScopedLock sl (streamLock);
        stream = nullptr;
    }

    if (error && targetLocation.existsAsFile())
        targetLocation.deleteFile();

    finished = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! error);

    // Only now: whoever sees the task done also sees what the listener did with its file.
    done = true;
}
