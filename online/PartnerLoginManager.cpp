#include "PartnerLoginManager.h"
#include "BrowserLauncher.h"
#include "Utf8Text.h"
#include <atomic>
#include <random>

#if ! JUCE_WINDOWS
 #include <sys/socket.h>
#endif

namespace
{
// Atomic because the sign-in thread reads these while another thread may set them. Each wait reads
// its value once at its start, so a change counts from the next wait on.
std::atomic<int> browserTimeoutMs { PartnerLoginManager::defaultBrowserTimeoutMs };
std::atomic<int> exchangeTimeoutMs { PartnerLoginManager::defaultExchangeTimeoutMs };

juce::CriticalSection& clientIdLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Callers hold clientIdLock() for as long as they use the returned reference.
juce::String& clientIdSetting()
{
    static juce::String id;
    return id;
}

/** 128 bits from the system's entropy source, as 32 hexadecimal digits. */
juce::String randomState()
{
    std::random_device entropy;
    juce::String text;

    // Each draw supplies 32 bits, so four make 128. Padding matters because the hex text has no
    // leading zeros: 0x1a2b becomes "00001a2b", and the result stays 32 digits long.
    for (int i = 0; i < 4; ++i)
        text << juce::String::toHexString ((int) entropy()).paddedLeft ('0', 8);

    return text;
}

/** Sends all bytes, without the signal a closed peer would raise. */
bool sendAll (juce::StreamingSocket& socket, const char* data, size_t size)
{
    while (size > 0)
    {
       #if JUCE_WINDOWS
        const int n = socket.write (data, (int) size);
       #else
        const auto n = ::send (socket.getRawSocketHandle(), data, size, MSG_NOSIGNAL);
       #endif

        // A socket may take only part of the data, so the loop goes on with the rest: if 600 of
        // 1000 bytes are taken, the next round offers 400. Zero or a negative count means the
        // connection is gone, and the reply is abandoned.
        if (n <= 0)
            return false;

        data += n;
        size -= (size_t) n;
    }

    return true;
}

bool sendAll (juce::StreamingSocket& socket, const juce::String& text)
{
    // The size has to be in bytes, not characters: "é" is one character but two bytes, and a
    // character count would cut the end off the page.
    return sendAll (socket, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

const char* const notFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const badRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

juce::String escapeHtml (const juce::String& text)
{
    // The ampersand goes first; replaced later, it would turn an already written "&lt;" into
    // "&amp;lt;".
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;")
               .replace ("\"", "&quot;").replace ("'", "&#39;");
}

/** Decodes a query name or value ("+" a blank, "%XX" a byte); false unless the result is UTF-8
    without control characters. */
bool decodeQueryText (const juce::String& raw, juce::String& decoded)
{
    juce::MemoryOutputStream bytes;
    const auto* in = raw.toRawUTF8();
    const auto n = raw.getNumBytesAsUTF8();
    // The cast through uint8 keeps bytes above 127 from becoming negative character codes. A
    // character that is not a hex digit gives a negative value, which the caller tests for.
    const auto hex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) c); };

    for (size_t i = 0; i < n; ++i)
    {
        if (in[i] == '+')
        {
            bytes.writeByte (' ');
        }
        else if (in[i] == '%')
        {
            // Both digits must lie inside the text, so "%4" at the end is refused. For "%2F" the
            // digits are 2 and 15, and (2 << 4) | 15 is 47, the byte for "/".
            if (i + 2 >= n || hex (in[i + 1]) < 0 || hex (in[i + 2]) < 0)
                return false;

            bytes.writeByte ((char) ((hex (in[i + 1]) << 4) | hex (in[i + 2])));
            i += 2;
        }
        else
        {
            bytes.writeByte (in[i]);
        }
    }

    // The test runs on the decoded bytes, so an escaped line break such as "%0A" is refused just
    // like a raw one. Bytes from 128 up pass here and are left to the UTF-8 conversion.
    for (size_t i = 0; i < bytes.getDataSize(); ++i)
    {
        const auto b = static_cast<const juce::uint8*> (bytes.getData())[i];

        if (b < 32 || b == 127)
            return false;
    }

    return utf8ToString (static_cast<const char*> (bytes.getData()), bytes.getDataSize(), decoded);
}
} // namespace

//==============================================================================
const char* const PartnerLoginManager::authorisationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";

const char* const PartnerLoginManager::successReply =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<style> body {background-color: #223; color:#ccb; font-family:Inter;} </style><html><body><center><br/><br/>"
    "<h1 style='color:#ff9;'>Login Successful!</h1><p>You can close this window and return to the application.</p>"
    "</center></body></html>";

juce::String PartnerLoginManager::failureReply (const juce::String& reason)
{
    // No Content-Length is sent, so the page ends when the connection closes. The reason can hold
    // text taken from the redirect, which is why it is escaped, and can go beyond ASCII, which is
    // why the charset is named.
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "\r\n"
           "<style> body {background-color: #223; color:#ccb; font-family:Inter;} </style><html><body><center><br/><br/>"
           "<h1 style='color:#f96;'>Login Failed</h1><p>" + escapeHtml (reason) + "</p>"
           "<p>You can close this window and try again in the application.</p></center></body></html>";
}

PartnerLoginManager* PartnerLoginManager::instance = nullptr;

// Creation is not locked; it relies on being confined to the message thread.
PartnerLoginManager& PartnerLoginManager::getInstance()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance == nullptr)
        instance = new PartnerLoginManager();

    return *instance;
}

// Returns null until getInstance() has run, and again after the instance is destroyed.
PartnerLoginManager* PartnerLoginManager::getInstanceWithoutCreating() noexcept
{
    return instance;
}

PartnerLoginManager::PartnerLoginManager() : juce::Thread ("Partner Login Listener")
{
}

PartnerLoginManager::~PartnerLoginManager()
{
    // The thread uses the locks, the event and the socket of this object, so it must have ended
    // before any member goes away.
    stopListening();

    if (instance == this)
        instance = nullptr;
}

//==============================================================================
juce::String PartnerLoginManager::googleClientId()
{
    {
        const juce::ScopedLock sl (clientIdLock());
        if (clientIdSetting().isNotEmpty())
            return clientIdSetting();
    }

    // Reached only while no id has been set in the program. Setting a blank id therefore brings
    // the environment variable back into use.
    return juce::SystemStats::getEnvironmentVariable (clientIdVariable, {}).trim();
}

void PartnerLoginManager::setGoogleClientId (const juce::String& clientId)
{
    const juce::ScopedLock sl (clientIdLock());
    clientIdSetting() = clientId.trim();
}

void PartnerLoginManager::setTimeouts (int browserMs, int exchangeMs)
{
    // Zero and negative times become 1 ms.
    browserTimeoutMs = juce::jmax (1, browserMs);
    exchangeTimeoutMs = juce::jmax (1, exchangeMs);
}

juce::String PartnerLoginManager::redirectAddressFor (int port)
{
    // The address has no path, so the browser asks for "/", the one path parseRedirect() accepts.
    // In OAuth the code exchange must repeat the same redirect address, hence the port kept in the
    // outcome.
    return "http://127.0.0.1:" + juce::String (port);
}

PartnerLoginManager::Outcome PartnerLoginManager::getOutcome() const
{
    // Hands out a copy, so the caller sees a consistent set of fields while the thread goes on
    // changing the original.
    const juce::ScopedLock sl (lock);
    return outcome;
}

juce::String PartnerLoginManager::getAuthorisationAddress() const
{
    const juce::ScopedLock sl (lock);
    return address;
}

//==============================================================================
bool PartnerLoginManager::startGoogleSignIn (const void* requester)
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopListening();   // an earlier wait ends here

    Outcome next;
    next.signInId = ++lastSignInId;
    next.requester = requester;
    // Preset so that a refusal before a port is held is recorded as a failure.
    next.status = Status::failed;

    const auto clientId = googleClientId();

    // Publishes the reason together with the new id, and returns false so that a caller can refuse
    // in a single statement.
    const auto refuse = [this, &next] (const juce::String& reason)
    {
        next.error = reason;
        const juce::ScopedLock sl (lock);
        outcome = next;
        address.clear();
        return false;
    };

    if (clientId.isEmpty())
        return refuse ("Google sign-in is not set up on this computer (no client id)");

    // Loopback only: the port is never reachable from the network. The first free port is kept open
    // from here on, so no other program can take it between a probe and the wait.
    auto socket = std::make_unique<juce::StreamingSocket>();
    int port = 0;

    // Stops at the first port that opens; port stays 0 when none does.
    for (int p = firstPort; p <= lastPort && port == 0; ++p)
        if (socket->createListener (p, "127.0.0.1"))
            port = p;

    if (port == 0)
        return refuse ("every port from " + juce::String (firstPort) + " to " + juce::String (lastPort)
                       + " is in use by another program");

    next.status = Status::listening;
    next.port = port;

    // Fresh for each attempt. The redirect must bring it back, which ties the answer to this
    // request and not to an earlier one.
    const auto newState = randomState();
    const auto authorisation = juce::URL (authorisationEndpoint)
                                   .withParameter ("client_id", clientId)
                                   .withParameter ("redirect_uri", redirectAddressFor (port))
                                   .withParameter ("response_type", "code")
                                   .withParameter ("scope", "email profile")
                                   .withParameter ("state", newState)
                                   .toString (true);
    {
        // All of this has to be in place before startThread(), because run() copies the id and the
        // state once at its start. The old verdict is cleared with them.
        const juce::ScopedLock sl (lock);
        outcome = next;
        state = newState;
        address = authorisation;
        verdictFor = 0;
    }
    {
        const juce::ScopedLock sl (socketLock);
        listener = std::move (socket);
    }

    // stopListening() above signalled this event, and a leftover signal would end the first wait
    // early.
    verdictArrived.reset();
    startThread();

    // The browser opens last: one that is already signed in may redirect at once, and the listener
    // has to be there by then.
    if (! Browser::open (authorisation))
    {
        stopListening();
        return refuse ("the web browser could not be opened");
    }

    return true;
}

void PartnerLoginManager::cancel (const void* requester)
{
    // A requester can end only its own sign-in; one started since by somebody else goes on.
    if (getOutcome().requester == requester)
        stopListening();
}

void PartnerLoginManager::finishSignIn (int signInId, bool succeeded, const juce::String& reason)
{
    {
        const juce::ScopedLock sl (lock);

        // A verdict for an earlier attempt is ignored, so a slow exchange cannot settle the
        // sign-in that replaced it.
        if (signInId != outcome.signInId)
            return;

        verdictFor = signInId;
        verdictSucceeded = succeeded;
        verdictReason = reason;
    }

    // The verdict is stored before the signal, so one that comes before awaitVerdict() starts
    // waiting is still found.
    verdictArrived.signal();
}

void PartnerLoginManager::closeListener()
{
    // The thread can hold this lock for its 100 ms poll, so a call may block about that long.
    // Calling it again with no listener does nothing.
    const juce::ScopedLock sl (socketLock);

    if (listener != nullptr)
        listener->close();

    listener.reset();
}

void PartnerLoginManager::stopListening()
{
    signalThreadShouldExit();
    verdictArrived.signal();
    closeListener();             // the socket goes first: nothing waits on it any more
    waitForThreadToExit (-1);    // every wait of the thread polls the stop request

    // Taken only after the thread has ended: the thread needs this lock on its way out, and
    // holding it during the wait would deadlock. An outcome that is already finished or failed
    // keeps its status and error.
    const juce::ScopedLock sl (lock);
    if (outcome.status == Status::listening || outcome.status == Status::codeReceived)
    {
        outcome.status = Status::failed;
        outcome.error = "the sign-in was stopped";
    }
}

void PartnerLoginManager::fail (int signInId, const juce::String& reason)
{
    {
        const juce::ScopedLock sl (lock);

        if (outcome.signInId != signInId)
            return;

        outcome.status = Status::failed;
        outcome.error = reason;
    }

    // Sent after the lock is released, and delivered later on the message thread.
    sendChangeMessage();
}

bool PartnerLoginManager::awaitVerdict (int signInId, juce::String& reason)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + exchangeTimeoutMs.load();

    while (! threadShouldExit())
    {
        {
            // The verdict is looked at before the deadline, so one that is already stored counts
            // even if time has just run out.
            const juce::ScopedLock sl (lock);

            if (verdictFor == signInId)
            {
                reason = verdictReason;
                return verdictSucceeded;
            }
        }

        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            reason = "the application did not finish the sign-in in time";
            return false;
        }

        // The event cuts the wait short; the 50 ms limit makes sure the stop request and the
        // deadline are still checked without it.
        verdictArrived.wait (50);
    }

    reason = "the sign-in was cancelled in the application";
    return false;
}

//==============================================================================
namespace
{
/** True when the bytes hold a blank line (the end of an HTTP request's head). */
bool endsItsHead (const char* bytes, size_t size)
{
    // Accepts bare line feeds as well as CR LF pairs. In "GET / HTTP/1.1\r\n\r\n" the match comes
    // at index 17, where bytes 15 to 17 are LF, CR, LF. The scan restarts from the first byte on
    // each call, since a blank line can be split between two reads.
    for (size_t i = 1; i < size; ++i)
        if (bytes[i] == '\n' && (bytes[i - 1] == '\n' || (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n')))
            return true;

    return false;
}

/** Reads a request's head (up to the blank line, the size limit, or a short deadline). */
juce::MemoryBlock readRequest (juce::StreamingSocket& connection, juce::Thread& thread)
{
    juce::MemoryOutputStream request;
    char buffer[1024];
    // Connections are served one after another, so a silent one may hold up the real redirect for
    // about 1.5 seconds at most.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1500.0;

    while (! thread.threadShouldExit() && request.getDataSize() < (size_t) PartnerLoginManager::maxRequestBytes
           && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const int ready = connection.waitUntilReady (true, 50);

        if (ready < 0)
            break;

        if (ready == 0)
            continue;

        // Never reads past the size limit: with 200 bytes left, 200 are asked for instead of 1024.
        const int wanted = juce::jmin ((int) sizeof (buffer), PartnerLoginManager::maxRequestBytes - (int) request.getDataSize());
        // Without blocking for a full buffer, this returns whatever has arrived; a short request
        // would otherwise stall here.
        const int n = connection.read (buffer, wanted, false);

        if (n <= 0)
            break;

        request.write (buffer, (size_t) n);

        if (endsItsHead (static_cast<const char*> (request.getData()), request.getDataSize()))
            break;
    }

    return request.getMemoryBlock();
}
} // namespace

void PartnerLoginManager::run()
{
    int signInId = 0;
    juce::String expectedState;
    {
        const juce::ScopedLock sl (lock);
        signInId = outcome.signInId;
        expectedState = state;
    }

    // Set once for the whole wait, so stray requests do not extend it.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + browserTimeoutMs.load();

    while (! threadShouldExit())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            closeListener();
            fail (signInId, "no answer came from the browser in time");
            return;
        }

        std::unique_ptr<juce::StreamingSocket> connection;
        {
            const juce::ScopedLock sl (socketLock);

            // Another thread closed the listener between two rounds; it also takes care of the
            // outcome.
            if (listener == nullptr)
                return;

            // The short poll lets go of socketLock every round, which gives closeListener() its
            // chance. A connection is accepted only once one is ready, so accepting does not hold
            // the lock for long.
            const int ready = listener->waitUntilReady (true, 100);

            if (ready < 0 && ! threadShouldExit())
            {
                listener->close();
                listener.reset();
                fail (signInId, "the sign-in listener stopped working");
                return;
            }

            if (ready > 0)
                connection.reset (listener->waitForNextConnection());
        }

        if (connection == nullptr)
            continue;

        const auto head = readRequest (*connection, *this);
        const auto request = parseRedirect (head.getData(), head.getSize(), expectedState);

        // Browsers also ask for things such as a site icon; those get a 404 and the wait goes on.
        if (request.kind == RedirectRequest::other)
        {
            sendAll (*connection, notFoundReply, std::strlen (notFoundReply));
            continue;
        }

        // A request that fails the state check does not end the sign-in: the genuine redirect can
        // still arrive before the deadline.
        if (request.kind == RedirectRequest::wrongState)
        {
            sendAll (*connection, badRequestReply, std::strlen (badRequestReply));
            continue;
        }

        // One answer per sign-in: nobody else may knock from here on.
        closeListener();

        if (request.kind == RedirectRequest::refused)
        {
            const auto reason = "Google did not sign you in (" + request.error + ")";
            sendAll (*connection, failureReply (reason));
            fail (signInId, reason);
            return;
        }

        {
            // Code and status change under one lock, so a reader that sees codeReceived also finds
            // the code.
            const juce::ScopedLock sl (lock);
            outcome.code = request.code;
            outcome.status = Status::codeReceived;
        }

        sendChangeMessage();

        juce::String reason;
        // The connection stays open during this wait, so the browser page can show the result of
        // the whole sign-in and not just the arrival of a code.
        const bool succeeded = awaitVerdict (signInId, reason);

        if (succeeded)
            sendAll (*connection, successReply, std::strlen (successReply));
        else
            sendAll (*connection, failureReply (reason));

        const juce::ScopedLock sl (lock);
        if (outcome.signInId == signInId)
        {
            outcome.status = succeeded ? Status::finished : Status::failed;
            outcome.error = succeeded ? juce::String() : reason;
        }

        return;
    }
}

//==============================================================================
PartnerLoginManager::RedirectRequest PartnerLoginManager::parseRedirect (const void* data, size_t size, const juce::String& expectedState)
{
    RedirectRequest result;

    // An empty expected state is turned away here; otherwise a bare "state=" would match it.
    if (data == nullptr || expectedState.isEmpty())
        return result;

    const auto* bytes = static_cast<const char*> (data);
    // Bytes beyond the limit are ignored, however large the block passed in.
    size = juce::jmin (size, (size_t) maxRequestBytes);

    // The request line: printable ASCII up to the first line end.
    size_t end = 0;
    while (end < size && bytes[end] != '\n')
        ++end;

    // No line feed within the limit means the request line is incomplete, so nothing in it is
    // used.
    if (end == size)
        return result;

    auto lineLength = end;
    if (lineLength > 0 && bytes[lineLength - 1] == '\r')
        --lineLength;

    // With only printable ASCII left, one byte is one character, and the ASCII string below is
    // valid for lineLength characters.
    for (size_t i = 0; i < lineLength; ++i)
        if ((juce::uint8) bytes[i] < 32 || (juce::uint8) bytes[i] > 126)
            return result;

    const auto line = juce::String (juce::CharPointer_ASCII (bytes), lineLength);
    const auto parts = juce::StringArray::fromTokens (line, " ", "");

    // Exactly a method, a target and a version; a doubled blank adds an empty part and fails the
    // count.
    if (parts.size() != 3 || parts[0] != "GET" || ! parts[2].startsWith ("HTTP/1."))
        return result;

    const auto& target = parts[1];
    const auto question = target.indexOfChar ('?');
    const auto path = question < 0 ? target : target.substring (0, question);

    if (path != "/" || question < 0)
        return result;

    // Names are case-sensitive, so "State" does not stand in for "state". The separate list
    // records which names occurred, since looking up a missing field gives the same empty text as
    // a field with no value.
    juce::StringPairArray fields (false);
    juce::StringArray seen;

    // With the expected state "abc", "/?state=abc&code=4%2Fx" splits into two pairs, the state
    // matches and the code comes out as "4/x". Splitting comes before decoding, so an escaped "&"
    // or "=" stays part of its value.
    for (const auto& pair : juce::StringArray::fromTokens (target.substring (question + 1), "&", ""))
    {
        if (pair.isEmpty())
            continue;

        juce::String name, value;
        const auto equals = pair.indexOfChar ('=');

        if (! decodeQueryText (equals < 0 ? pair : pair.substring (0, equals), name)
            || ! decodeQueryText (equals < 0 ? juce::String() : pair.substring (equals + 1), value))
            return { RedirectRequest::wrongState, {}, {} };

        if (seen.contains (name))
            return { RedirectRequest::wrongState, {}, {} };   // ambiguous: which one counts?

        seen.add (name);
        fields.set (name, value);
    }

    // Checked before the error and the code, so neither is believed unless the request belongs to
    // this sign-in.
    if (! seen.contains ("state") || fields["state"] != expectedState)
        return { RedirectRequest::wrongState, {}, {} };

    // An error wins over a code sent with it. It is cut to 200 characters because it ends up in
    // the page and in the outcome's error text.
    if (seen.contains ("error"))
        return { RedirectRequest::refused, {}, fields["error"].substring (0, 200) };

    // A missing code and an empty one are treated alike: the browser gets a 400 and listening
    // continues.
    if (fields["code"].isEmpty())
        return { RedirectRequest::wrongState, {}, {} };

    return { RedirectRequest::withCode, fields["code"], {} };
}
