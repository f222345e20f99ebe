#include "online/AccountTestSupport.h"

using vntest::answerOf;
using vntest::browse;
using vntest::parameterOf;
using vntest::pumpUntil;
using Manager = PartnerLoginManager;
using Kind = PartnerLoginManager::RedirectRequest::Kind;

namespace
{
const juce::String ourState ("5f0c1d2e3a4b56789abcdef012345678");

Manager::RedirectRequest parse (const juce::String& request)
{
    return Manager::parseRedirect (request.toRawUTF8(), request.getNumBytesAsUTF8(), ourState);
}

/** True when something can be bound on that loopback port right now. */
bool portIsFree (int port)
{
    juce::StreamingSocket probe;
    return probe.createListener (port, "127.0.0.1");
}

/** The sign-in listener with the browser replaced, the ports to itself and its test clock. */
struct SignInTest : ::testing::Test
{
    void SetUp() override
    {
        Manager::setGoogleClientId ("12345678901-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com");

        // A port held by another program says nothing about the listener, so the test is skipped.
        // GTEST_SKIP leaves SetUp at once and the test body does not run, but TearDown still does.
        for (int port = Manager::firstPort; port <= Manager::lastPort; ++port)
            if (! portIsFree (port))
                GTEST_SKIP() << "port " << port << " is held by another program on this machine";
    }

    void TearDown() override
    {
        // Asks for the instance without creating one. The manager goes first, which ends its
        // thread and frees its port; only then are the shared settings put back for the next test.
        if (auto* m = Manager::getInstanceWithoutCreating())
            delete m;

        Manager::setGoogleClientId ({});
        Manager::setTimeouts (Manager::defaultBrowserTimeoutMs, Manager::defaultExchangeTimeoutMs);
    }

    /** Starts a sign-in and returns the address the browser was sent to. */
    juce::String start (const void* requester = nullptr)
    {
        const auto before = browser.get().size();
        // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
        // value. The default requester is the fixture itself, so tests can cancel with this.
        EXPECT_TRUE (Manager::getInstance().startGoogleSignIn (requester != nullptr ? requester : this))
            << Manager::getInstance().getOutcome().error;
        const auto opened = browser.get();
        // With one address recorded before and two after, this gives opened[1]. If nothing was
        // opened, the result is empty and not an older address.
        return opened.size() > before ? opened[opened.size() - 1] : juce::String();
    }

    vntest::ScopedLoginPorts ports;
    vntest::BrowserRecorder browser;
};
} // namespace

TEST (SignInRequest, OnlyAGetOfTheRootWithOurStateGivesACode)
{
    struct Case { const char* request; Kind kind; const char* code; };
    const auto s = ourState.toRawUTF8();
    const juce::String withState ("&state=");

    // %S stands for the right state. Kind::other is for what is no redirect at all: another path,
    // method or protocol, or a line that has not ended yet. A GET of the root is wrongState when
    // its state is missing, different or repeated, and also when the state is right but the code
    // is repeated, empty, badly encoded or holds control characters.
    const Case cases[] = {
        { "GET /?code=4%2F0Ab+c&scope=email&state=%S HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", Kind::withCode, "4/0Ab c" },
        { "GET /?state=%S&code=4%2F0AY0e HTTP/1.1\r\n\r\n", Kind::withCode, "4/0AY0e" },
        { "GET /?code=abc&state=%S HTTP/1.1\n\n", Kind::withCode, "abc" },
        { "GET /favicon.ico HTTP/1.1\r\n\r\n", Kind::other, "" },
        { "GET /other?code=abc&state=%S HTTP/1.1\r\n\r\n", Kind::other, "" },
        { "POST /?code=abc&state=%S HTTP/1.1\r\n\r\n", Kind::other, "" },
        { "GET /?code=abc&state=%S FTP/1.0\r\n\r\n", Kind::other, "" },
        { "GET /?code=abc&state=%S HTTP/1.1", Kind::other, "" },                 // no line end: not a request yet
        { "GET /?code=abc HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=abc&state=0000 HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=abc&STATE=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=abc&state=%S&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=a&code=b&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=a%00b&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=a%0d%0ab&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=%C3%28&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?code=%zz&state=%S HTTP/1.1\r\n\r\n", Kind::wrongState, "" },
        { "GET /?error=access_denied&state=%S HTTP/1.1\r\n\r\n", Kind::refused, "" },
    };

    for (const auto& c : cases)
    {
        // Replaces every %S, so the row with two states repeats the right one and fails for the
        // repetition alone.
        const auto request = juce::String (c.request).replace ("%S", s);
        SCOPED_TRACE (request.upToFirstOccurrenceOf ("\n", false, false).toStdString());
        const auto parsed = parse (request);
        EXPECT_EQ (parsed.kind, c.kind);
        EXPECT_EQ (parsed.code, juce::String (c.code));
    }

    EXPECT_EQ (parse ("GET /?error=access_denied&state=" + ourState + " HTTP/1.1\r\n\r\n").error, "access_denied");

    // Without a state of our own nothing counts, and only the first bytes of a huge request are read.
    EXPECT_EQ (Manager::parseRedirect ("GET /?code=a&state= HTTP/1.1\r\n\r\n", 32, {}).kind, Kind::other);
    // Well formed and with the right state, but the padding alone fills maxRequestBytes, so the
    // line end lies beyond what is read and the request counts as unfinished.
    const auto huge = "GET /?code=abc&state=" + ourState + "&pad=" + juce::String::repeatedString ("x", Manager::maxRequestBytes) + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ (parse (huge).kind, Kind::other);
}

TEST_F (SignInTest, TheBrowserIsSentToGoogleWithALoopbackRedirectAndAFreshState)
{
    const auto address = start();
    ASSERT_TRUE (address.startsWith (juce::String (Manager::authorisationEndpoint) + "?client_id="));

    const juce::URL url (address);
    EXPECT_EQ (url.getParameterNames(), juce::StringArray ({ "client_id", "redirect_uri", "response_type", "scope", "state" }));
    EXPECT_EQ (parameterOf (address, "client_id"), Manager::googleClientId());
    EXPECT_EQ (parameterOf (address, "redirect_uri"), "http://127.0.0.1:8080");
    EXPECT_EQ (parameterOf (address, "response_type"), "code");
    EXPECT_EQ (parameterOf (address, "scope"), "email profile");

    const auto state = parameterOf (address, "state");
    EXPECT_EQ (state.length(), 32);
    EXPECT_TRUE (state.containsOnly ("0123456789abcdef"));

    // Every sign-in has a state of its own.
    const auto again = start();
    EXPECT_NE (parameterOf (again, "state"), state);
}

TEST_F (SignInTest, OnlyOurRedirectHandsOverItsCodeAndTheBrowserHearsTheOutcomeAfterTheExchange)
{
    auto& manager = Manager::getInstance();
    // Ends with the test body, before TearDown deletes the manager it has to unregister from.
    vntest::ChangeCounter changes (manager);
    const auto state = parameterOf (start(), "state");
    const int port = manager.getOutcome().port;
    ASSERT_EQ (port, 8080);

    // A page icon and a request with a wrong or missing state are answered and forgotten.
    auto icon = browse (port, "/favicon.ico");
    EXPECT_TRUE (answerOf (icon).startsWith ("HTTP/1.1 404"));
    auto forged = browse (port, "/?code=evil&state=0123");
    EXPECT_TRUE (answerOf (forged).startsWith ("HTTP/1.1 400"));
    auto stateless = browse (port, "/?code=evil");
    EXPECT_TRUE (answerOf (stateless).startsWith ("HTTP/1.1 400"));
    vntest::pumpMessages (100);
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (manager.getOutcome().status, Manager::Status::listening);

    // The real redirect: the code reaches the listeners; the browser waits for the exchange.
    auto redirect = browse (port, "/?code=4%2F0Ab+c&scope=email&state=" + state);
    ASSERT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    // A copy taken now: its signInId, code and requester stay as they were while the sign-in moves
    // on.
    const auto outcome = manager.getOutcome();
    EXPECT_EQ (outcome.status, Manager::Status::codeReceived);
    EXPECT_EQ (outcome.code, "4/0Ab c");
    EXPECT_EQ (outcome.requester, this);
    EXPECT_EQ (redirect.wait_for (std::chrono::milliseconds (200)), std::future_status::timeout);

    // Gives the waiting browser its page; the id says which sign-in the result belongs to.
    manager.finishSignIn (outcome.signInId, true, {});
    EXPECT_EQ (answerOf (redirect), juce::String (Manager::successReply));
    EXPECT_EQ (manager.getOutcome().status, Manager::Status::finished);

    // One code per sign-in: nobody listens any more.
    EXPECT_TRUE (pumpUntil ([] { return portIsFree (8080); }));
}

TEST_F (SignInTest, AFailedExchangeGivesTheBrowserTheFailurePageWithTheReason)
{
    auto& manager = Manager::getInstance();
    vntest::ChangeCounter changes (manager);
    const auto state = parameterOf (start(), "state");

    auto redirect = browse (8080, "/?state=" + state + "&code=abc");
    ASSERT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    manager.finishSignIn (manager.getOutcome().signInId, false, "HTTP 500 <b>");

    const auto page = answerOf (redirect);
    // The status line is 200 even though the sign-in failed. The failure is told in the page
    // itself, with the markup in the reason escaped.
    EXPECT_TRUE (page.startsWith ("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE (page.contains ("Login Failed"));
    EXPECT_TRUE (page.contains ("HTTP 500 &lt;b&gt;"));
    EXPECT_FALSE (page.contains ("Login Successful"));
    EXPECT_EQ (manager.getOutcome().status, Manager::Status::failed);
}

TEST_F (SignInTest, ARefusedConsentEndsTheSignInWithItsReason)
{
    auto& manager = Manager::getInstance();
    vntest::ChangeCounter changes (manager);
    const auto state = parameterOf (start(), "state");

    auto redirect = browse (8080, "/?error=access_denied&state=" + state);
    // A refusal brings no code to exchange, so the browser gets its page without a call to
    // finishSignIn.
    EXPECT_TRUE (answerOf (redirect).contains ("Login Failed"));
    ASSERT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (manager.getOutcome().status, Manager::Status::failed);
    EXPECT_TRUE (manager.getOutcome().error.contains ("access_denied"));
}

TEST_F (SignInTest, TheNextFreePortIsUsedAndAllPortsTakenStopsWithAClearMessage)
{
    juce::StreamingSocket holders[6];
    ASSERT_TRUE (holders[0].createListener (8080, "127.0.0.1"));

    const auto address = start();
    EXPECT_EQ (parameterOf (address, "redirect_uri"), "http://127.0.0.1:8081");
    EXPECT_EQ (Manager::getInstance().getOutcome().port, 8081);
    EXPECT_FALSE (portIsFree (8081));   // the listener holds it

    // Must name the requester that start() used. The next line checks the port without waiting, so
    // cancel has to have let it go before it returns.
    Manager::getInstance().cancel (this);
    ASSERT_TRUE (portIsFree (8081));

    for (int i = 1; i < 6; ++i)
        ASSERT_TRUE (holders[i].createListener (8080 + i, "127.0.0.1"));

    const auto opened = browser.get().size();
    EXPECT_FALSE (Manager::getInstance().startGoogleSignIn (this));
    const auto outcome = Manager::getInstance().getOutcome();
    EXPECT_EQ (outcome.status, Manager::Status::failed);
    EXPECT_TRUE (outcome.error.contains ("8080") && outcome.error.contains ("8085") && outcome.error.contains ("in use"));
    EXPECT_EQ (browser.get().size(), opened);   // the browser is not sent anywhere
}

TEST_F (SignInTest, TheListenerBindsTheLoopbackAddressOnly)
{
    start();

    // Any other address of this machine finds nothing on the port.
    for (auto& address : juce::IPAddress::getAllAddresses())
    {
        if (address.isIPv6 || address == juce::IPAddress::local())
            continue;

        juce::StreamingSocket outside;
        EXPECT_FALSE (outside.connect (address.toString(), 8080, 1000)) << address.toString();
    }

    juce::StreamingSocket inside;
    // The counterpart to the loop: without it the test would pass just as well if nothing listened
    // at all.
    EXPECT_TRUE (inside.connect ("127.0.0.1", 8080, 1000));
}

TEST_F (SignInTest, ANewSignInEndsTheEarlierWaitAndItsStateNoLongerCounts)
{
    auto& manager = Manager::getInstance();
    const auto first = parameterOf (start(), "state");
    const int firstId = manager.getOutcome().signInId;

    const auto second = parameterOf (start(), "state");
    EXPECT_GT (manager.getOutcome().signInId, firstId);
    EXPECT_EQ (manager.getOutcome().port, 8080);   // the earlier wait let its port go

    // The first state was good until the second sign-in began. Now it gets the same 400 as a wrong
    // one, and the second wait goes on undisturbed.
    auto stale = browse (8080, "/?code=abc&state=" + first);
    EXPECT_TRUE (answerOf (stale).startsWith ("HTTP/1.1 400"));
    EXPECT_EQ (manager.getOutcome().status, Manager::Status::listening);
}

TEST_F (SignInTest, TheWaitGivesUpAfterItsTimeOut)
{
    // Must come before start(). No request is sent in this test, so it is the wait for the browser
    // that runs out.
    Manager::setTimeouts (300, 300);
    auto& manager = Manager::getInstance();
    vntest::ChangeCounter changes (manager);
    start();

    ASSERT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (manager.getOutcome().status, Manager::Status::failed);
    EXPECT_TRUE (manager.getOutcome().error.contains ("in time"));
    EXPECT_TRUE (pumpUntil ([] { return portIsFree (8080); }));
}

TEST_F (SignInTest, StoppingWhileTheBrowserWaitsTellsItAndFreesThePort)
{
    auto& manager = Manager::getInstance();
    // Held by pointer so that it can be destroyed before the manager; a plain local would
    // unregister from a deleted object at the end of the test.
    auto changes = std::make_unique<vntest::ChangeCounter> (manager);
    const auto state = parameterOf (start(), "state");

    auto redirect = browse (8080, "/?code=abc&state=" + state);
    ASSERT_TRUE (pumpUntil ([&] { return changes->count > 0; }));
    changes.reset();   // it listens to the manager deleted below

    manager.cancel (nullptr);   // not its requester: nothing happens
    EXPECT_TRUE (manager.isThreadRunning());

    // Deleting the single instance clears the pointer to it, which keeps TearDown from deleting it
    // twice. The destructor also has to close the port before it returns, as portIsFree is asked
    // below without pumping for it.
    delete &manager;   // as at shut-down
    EXPECT_EQ (Manager::getInstanceWithoutCreating(), nullptr);
    EXPECT_TRUE (answerOf (redirect).contains ("cancelled"));
    EXPECT_TRUE (portIsFree (8080));
}

TEST_F (SignInTest, WithoutAClientIdNothingListensAndTheBrowserIsNotOpened)
{
    Manager::setGoogleClientId ({});
    const auto previous = juce::SystemStats::getEnvironmentVariable (Manager::clientIdVariable, {});
    unsetenv (Manager::clientIdVariable);

    EXPECT_FALSE (Manager::getInstance().startGoogleSignIn (this));
    EXPECT_TRUE (Manager::getInstance().getOutcome().error.contains ("not set up"));
    EXPECT_TRUE (browser.get().isEmpty());
    EXPECT_TRUE (portIsFree (8080));

    // The environment's setting counts when none is set in the program.
    setenv (Manager::clientIdVariable, "98765432109-zyxwvutsrqponmlkjihgfedcba987654.apps.googleusercontent.com", 1);
    EXPECT_EQ (Manager::googleClientId(), "98765432109-zyxwvutsrqponmlkjihgfedcba987654.apps.googleusercontent.com");
    EXPECT_EQ (parameterOf (start(), "client_id"), Manager::googleClientId());

    // The test has set the variable itself, so one that was absent before must be removed again
    // and not just left alone.
    if (previous.isNotEmpty())
        setenv (Manager::clientIdVariable, previous.toRawUTF8(), 1);
    else
        unsetenv (Manager::clientIdVariable);
}

TEST (BrowserOpener, OnlyWebAddressesReachTheOpener)
{
    vntest::BrowserRecorder recorder;

    // Covers other schemes, plain text, a missing host, a space or line break inside the address,
    // and text before an @. In that last form the host is what follows the @, however much the
    // front part looks like one.
    for (auto* refused : { "", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "--help",
                           "http://", "https://exa mple.com/", "http://example.com/\n--x", "mailto:a@b.c", "http://user@evil.com/",
                           "https://www.quenmark.com:1@evil.com/" })
        EXPECT_FALSE (Browser::open (refused)) << refused;

    EXPECT_TRUE (recorder.get().isEmpty());

    EXPECT_TRUE (Browser::open ("https://www.quenmark.com/products/Vornelle"));
    // The scheme is matched without regard to case, and the recorder shows that the address is
    // handed on exactly as given.
    EXPECT_TRUE (Browser::open ("HTTP://127.0.0.1:8080/?a=b&c=d"));
    EXPECT_EQ (recorder.get(), juce::StringArray ({ "https://www.quenmark.com/products/Vornelle", "HTTP://127.0.0.1:8080/?a=b&c=d" }));
}

TEST (BrowserOpener, TheSystemOpenerRefusesToRunInTheTestProcess)
{
    // The test run sets the variable; a test that forgot to replace the opener starts no browser.
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable (Browser::noBrowserVariable, {}).isNotEmpty());
    // The ASSERT above has to come first: it ends the test if the variable is missing, before a
    // real browser could start. The address below is well formed, so its refusal is not down to
    // the address check.
    Browser::setLauncher ({});
    EXPECT_FALSE (Browser::open ("https://www.quenmark.com/"));
}
