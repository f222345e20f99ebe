#pragma once
#include <juce_core/juce_core.h>
#include <atomic>
#include "online/JsonToJuceReader.h"

/** What one HTTP exchange with the web API gave. */
struct WebReply
{
    juce::String text;    // the body as text; empty when the exchange failed
    int status = 0;       // the HTTP status; 0 when no reply arrived
    juce::String error;   // empty when a 2xx reply arrived whole; else a short reason

    bool ok() const noexcept { return error.isEmpty(); }
};

/** The HTTP streams one owner has open, so that another thread can cancel them: a cancelled stream
    returns from its connection or read at once (within the network layer's polling step). */
class OpenStreams
{
public:
    /** Registers a stream opened by the calling thread. False, and nothing registered, once closed. */
    bool add (juce::WebInputStream& stream);
    void remove (juce::WebInputStream& stream);

    /** Cancels the open streams of one thread, or of every thread when thread is null. */
    void cancel (juce::Thread::ThreadID thread = nullptr);

    /** Cancels every open stream and refuses new ones from now on. */
    void close();

    /** Held while a stream is cancelled: whoever reads a registered stream's error state holds it. */
    const juce::CriticalSection& getCancelLock() const noexcept;

private:
    struct Entry { juce::WebInputStream* stream; juce::Thread::ThreadID thread; };
    juce::CriticalSection lock;
    juce::Array<Entry> entries;
    bool closed = false;
};

namespace WebTransfer
{
    /** Largest reply body that is read: the most the JSON reader takes. */
    constexpr juce::int64 maxReplyBytes = (juce::int64) JsonToJuceReader::maxTextBytes;

    /** POSTs url's fields (form-encoded, or multipart when the URL carries files) and reads the reply
        text. Only http and https addresses are sent. A reply counts only with a 2xx status, complete
        (as long as announced), at most maxReplyBytes long and valid UTF-8; otherwise the text is
        empty and error says why. With streams, the stream is registered there while it is open.
        Reading stops ("cancelled") once the calling thread is asked to exit. */
    WebReply post (const juce::URL& url, int timeoutMs, OpenStreams* streams);

    /** The HTTP library (libcurl) is opened at the first request rather than when the program starts,
        under the names the network layer tries. True once it has loaded; without it every request
        fails with missingHttpLibraryError instead of reaching the network layer. Any thread. */
    bool httpLibraryLoads();

    /** The error of a request made without the HTTP library. */
    extern const char* const missingHttpLibraryError;

    /** Tests: the library names tried instead of the usual ones, each time a request asks; empty
        names bring the usual ones back. */
    void setHttpLibraryNamesForTests (const juce::StringArray& names);
}

/** A file download on a thread of its own over juce::WebInputStream, reported through the HTTP
    library's download-task interface. Unlike the library's own download task it connects with a
    time-out, can be cancelled while it connects, and writes the target file only for a 2xx reply;
    a download that fails, is cut short or is cancelled leaves no target file behind. Destroying the
    task cancels it and waits for its thread. Each kind of file has a largest size (ServerLimits): a
    download announced or arriving larger fails, and a pack archive fails when it would leave too
    little free space on its disk. */
class FileDownloadTask : public juce::URL::DownloadTask,
                         private juce::Thread
{
public:
    /** Starts at once; listener hears progress and the end (not after cancellation). */
    FileDownloadTask (const juce::URL& url, const juce::File& target, int timeoutMs,
                      juce::URL::DownloadTaskListener* listener);
    ~FileDownloadTask() override;

    /** True once the download has ended, whichever way, and the listener has heard of it. */
    bool isDone() const noexcept { return done.load(); }

    /** The address being downloaded. */
    const juce::URL& getUrl() const noexcept { return url; }

    /** The final file of the download: the target without its ".tmp" extension, when it has one. */
    juce::File getFinalFile() const;

    /** Why the download failed; empty while it runs and after a success. */
    juce::String getError() const;

private:
    void run() override;
    void fail (const juce::String& reason);

    const juce::URL url;
    const int timeoutMs;
    juce::URL::DownloadTaskListener* const listener;
    juce::CriticalSection streamLock;
    juce::WebInputStream* stream = nullptr;
    juce::String failure;
    std::atomic<bool> done { false };

    JUCE_DECLARE_NON_COPYABLE (FileDownloadTask)
};
