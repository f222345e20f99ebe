#pragma once
#include <future>
#include "editor/EditorTestSupport.h"
#include "online/OnlineTestSupport.h"
#include "online/BrowserLauncher.h"
#include "online/PartnerLoginManager.h"
#include "core/MySharedData.h"

namespace vntest
{
/** One GET on 127.0.0.1 as a browser sends it: connects, sends the request for target and reads the
    whole answer (head and body) until the other side closes the connection. Empty when nothing
    listened. Blocks its caller. */
inline juce::String fetch (int port, const juce::String& target)
{
    juce::StreamingSocket socket;

    if (! socket.connect ("127.0.0.1", port, 5000))
        return {};

    const auto request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\nAccept: text/html\r\n\r\n";
    socket.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8());

    juce::MemoryOutputStream reply;
    char buffer[4096];

    for (const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0; juce::Time::getMillisecondCounterHiRes() < end;)
    {
        const int ready = socket.waitUntilReady (true, 50);

        if (ready < 0)
            break;

        if (ready == 0)
            continue;

        const int n = socket.read (buffer, (int) sizeof (buffer), false);

        if (n <= 0)
            break;

        reply.write (buffer, (size_t) n);
    }

    return reply.toString();
}

/** Plays the browser's part of a sign-in: sends one request for target to the listener on that
    port and reads its whole answer, on a thread of its own. */
inline std::future<juce::String> browse (int port, const juce::String& target)
{
    return std::async (std::launch::async, [port, target] { return fetch (port, target); });
}

/** Plays the browser through the stand-in's authorisation page: the authorisation address the
    program opened goes to the stand-in instead of Google (same path and query), and the browser
    follows the stand-in's redirect back to the listener. The listener's answer, on a thread of its
    own; empty when the stand-in sent the browser nowhere. */
inline std::future<juce::String> signInThroughStandIn (const juce::String& standInBase, const juce::String& authorisationAddress)
{
    const auto target = "/" + authorisationAddress.fromFirstOccurrenceOf ("//", false, false).fromFirstOccurrenceOf ("/", false, false);
    const int standInPort = juce::URL (standInBase).getPort();

    return std::async (std::launch::async, [standInPort, target]
    {
        const auto head = fetch (standInPort, target).upToFirstOccurrenceOf ("\r\n\r\n", false, false);

        for (const auto& line : juce::StringArray::fromLines (head))
        {
            if (! line.startsWithIgnoreCase ("Location:"))
                continue;

            const auto location = line.fromFirstOccurrenceOf (":", false, false).trim();
            const auto back = location.fromFirstOccurrenceOf ("//", false, false);
            return fetch (juce::URL (location).getPort(), "/" + back.fromFirstOccurrenceOf ("/", false, false));
        }

        return juce::String();
    });
}

/** Runs the message loop until the browser has its answer; the answer (empty on time-out). */
inline juce::String answerOf (std::future<juce::String>& browser)
{
    if (! pumpUntil ([&] { return browser.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 60000))
        return {};

    return browser.get();
}

/** A query parameter of an address (empty when missing). */
inline juce::String parameterOf (const juce::String& address, const juce::String& name)
{
    const juce::URL url (address);
    const int i = url.getParameterNames().indexOf (name);
    return i >= 0 ? url.getParameterValues()[i] : juce::String();
}

/** Catches every address the program opens in the browser for one test. */
struct BrowserRecorder
{
    BrowserRecorder()
    {
        Browser::setLauncher ([this] (const juce::String& address)
        {
            const juce::ScopedLock sl (lock);
            addresses.add (address);

            if (onOpen)
                onOpen (address);

            return true;
        });
    }

    ~BrowserRecorder() { Browser::setLauncher ({}); }

    juce::StringArray get() const { const juce::ScopedLock sl (lock); return addresses; }

    std::function<void (const juce::String&)> onOpen;
    juce::CriticalSection lock;
    juce::StringArray addresses;
};

/** Ports the sign-in listener uses are the machine's: tests that bind them take turns, across test
    processes too. */
struct ScopedLoginPorts
{
    ScopedLoginPorts() { lock.enter (-1); }
    ~ScopedLoginPorts() { lock.exit(); }
    juce::InterProcessLock lock { "vornelle-test-login-ports" };
};

/** The account pages' tests: style sheet, stand-in server, the module's shared data signed out, every
    web client reading its account, the browser replaced, a Google client id set. */
struct AccountPageTest : StyleSheetTest
{
    void SetUp() override
    {
        StyleSheetTest::SetUp();
        ASSERT_TRUE (server.isRunning()) << "the stand-in server needs python3";
        shared = getSharedData();
        shared->logout();
        API_Adaptor::setUserData (shared->getUserData());
        API_Adaptor::resetOncePerModuleReports();
        PartnerLoginManager::setGoogleClientId ("12345678901-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com");
        userDownloadsFolder.deleteRecursively();
    }

    void TearDown() override
    {
        if (auto* manager = PartnerLoginManager::getInstanceWithoutCreating())
            delete manager;

        PartnerLoginManager::setGoogleClientId ({});
        PartnerLoginManager::setTimeouts (PartnerLoginManager::defaultBrowserTimeoutMs, PartnerLoginManager::defaultExchangeTimeoutMs);
        API_Adaptor::setUserData (juce::ValueTree ("userData"));

        if (shared != nullptr)
            shared->logout();

        shared.reset();
        StyleSheetTest::TearDown();
    }

    /** Signs the shared account in as that user, without the web API. */
    void signIn (int id, const juce::String& email, const juce::String& name = "Ada Lovelace")
    {
        shared->mergeUserInfo (juce::ValueTree ("userData", { { "id", id }, { "email", email }, { "name", name },
                                                              { "user_name", "ada" }, { "userId", id } }));
    }

    /** Waits (running the message loop) until the stand-in has logged n requests to the path. */
    bool waitForRequests (const juce::String& path, int n = 1)
    {
        return pumpUntil ([&] { return server.requestsTo (path).size() >= n; });
    }

    juce::Array<ApiStandIn::Request> requestsTo (const juce::String& path, int n = 1)
    {
        return waitForRequests (path, n) ? server.requestsTo (path) : juce::Array<ApiStandIn::Request>();
    }

    ApiStandIn server;
    BrowserRecorder browser;
    NoticeRecorder notices;
    std::shared_ptr<MySharedData> shared;
};
} // namespace vntest
