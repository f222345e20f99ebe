#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <memory>

/** The browser half of the sign-in with a Google account.

    startGoogleSignIn binds a listening socket to the loopback address (127.0.0.1 only, never the
    network) on the first free port from 8080 to 8085, and opens Google's authorisation page in the
    browser with a redirect to that port and a fresh random "state". The thread "Partner Login
    Listener" waits for the browser's redirect; a request is taken only when it is a GET of "/" that
    carries our state. Its code is handed to the listeners (a change message on the message thread),
    which exchange it with the web API and then call finishSignIn; only then does the browser get its
    page: "Login Successful!" when the exchange signed somebody in, a failure page with the reason
    otherwise. One code per sign-in: the thread ends after it.

    One listener serves the whole module (getInstance); a new sign-in stops the wait of an earlier one.
    The wait gives up after a time-out. Every wait polls for the stop request, and the listening socket
    is closed before the thread is joined, so stopping never needs to kill the thread. */
class PartnerLoginManager : public juce::Thread,
                            public juce::ChangeBroadcaster,
                            public juce::DeletedAtShutdown
{
public:
    /** The module's listener, made on first use; deleted at shutdown. Message thread. */
    static PartnerLoginManager& getInstance();
    static PartnerLoginManager* getInstanceWithoutCreating() noexcept;

    ~PartnerLoginManager() override;

    static constexpr int firstPort = 8080, lastPort = 8085;

    enum class Status
    {
        idle,           // no sign-in yet
        listening,      // waiting for the browser's redirect
        codeReceived,   // a code arrived; the browser waits for finishSignIn
        failed,         // ended without a code, or the exchange failed (error says why)
        finished        // the browser was told that the sign-in succeeded
    };

    /** Where the current (or last) sign-in stands. Listeners read it on the change message. */
    struct Outcome
    {
        int signInId = 0;                 // grows with every sign-in
        const void* requester = nullptr;  // who started it
        Status status = Status::idle;
        juce::String code;                // URL-decoded, with codeReceived
        int port = firstPort;             // the loopback port of the sign-in
        juce::String error;               // why it failed
    };

    /** Starts a sign-in for requester (message thread), ending any earlier wait first. False, with the
        reason in the outcome's error and no change message, when it cannot start: no client id is
        configured, every port from 8080 to 8085 is taken, or the browser could not be opened. */
    bool startGoogleSignIn (const void* requester);

    /** Ends the current sign-in when requester started it (a waiting browser is told it was
        cancelled). No change message. */
    void cancel (const void* requester);

    /** The exchange of the code of that sign-in is done: the browser gets its page. */
    void finishSignIn (int signInId, bool succeeded, const juce::String& reason);

    Outcome getOutcome() const;

    /** The authorisation address of the current sign-in (empty before the first). */
    juce::String getAuthorisationAddress() const;

    /** "http://127.0.0.1:" and the port, the redirect address the code must be exchanged with. */
    static juce::String redirectAddressFor (int port);

    //==============================================================================
    /** The OAuth client id: the one set by setGoogleClientId, else the environment variable
        VORNELLE_OAUTH_CLIENT_ID; empty when neither is set (the sign-in then says it is not set up). */
    static juce::String googleClientId();
    static void setGoogleClientId (const juce::String& clientId);
    static constexpr const char* clientIdVariable = "VORNELLE_OAUTH_CLIENT_ID";

    static const char* const authorisationEndpoint;

    /** How long the listener waits for the browser, and then for finishSignIn. */
    static void setTimeouts (int browserMs, int exchangeMs);
    static constexpr int defaultBrowserTimeoutMs = 5 * 60 * 1000;
    static constexpr int defaultExchangeTimeoutMs = 30 * 1000;

    //==============================================================================
    /** What a request that reached the listener is. */
    struct RedirectRequest
    {
        enum Kind
        {
            other,        // not a redirect to "/" (a page icon, any other path or method, garbage)
            wrongState,   // a redirect without our state
            withCode,     // a redirect with our state and a code
            refused       // a redirect with our state and Google's "error" instead of a code
        };

        Kind kind = other;
        juce::String code;    // URL-decoded
        juce::String error;   // Google's error, with refused
    };

    /** Reads the first line of a request ("GET /?code=...&state=... HTTP/1.1"). Query values are
        URL-decoded ("+" is a blank, "%2F" a "/") and must be UTF-8 without control characters; a
        parameter given twice, an empty code or state, or bytes beyond maxRequestBytes do not count. */
    static RedirectRequest parseRedirect (const void* data, size_t size, const juce::String& expectedState);

    static constexpr int maxRequestBytes = 8192;

    /** The page the browser gets after a successful exchange, byte for byte. */
    static const char* const successReply;
    /** The page the browser gets when the sign-in failed, with the reason. */
    static juce::String failureReply (const juce::String& reason);

private:
    PartnerLoginManager();

    void run() override;
    void stopListening();
    void closeListener();
    /** Ends the sign-in with an error and tells the listeners. */
    void fail (int signInId, const juce::String& reason);
    /** Waits for finishSignIn of that sign-in; false with the reason when it fails or never comes. */
    bool awaitVerdict (int signInId, juce::String& reason);

    mutable juce::CriticalSection lock;
    Outcome outcome;
    juce::String state, address;
    int lastSignInId = 0;

    juce::CriticalSection socketLock;
    std::unique_ptr<juce::StreamingSocket> listener;

    juce::WaitableEvent verdictArrived;
    int verdictFor = 0;
    bool verdictSucceeded = false;
    juce::String verdictReason;

    static PartnerLoginManager* instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartnerLoginManager)
};
