#include "online/OnlineTestSupport.h"
#include "online/WebTransfer.h"

using vntest::ApiStandIn;
using vntest::pumpUntil;
using WebTransferTest = vntest::WebApiTest;

// A second stand-in on 127.0.0.2 plays another machine: whatever reaches it has left the configured
// server. The test's own server on 127.0.0.1 is the web API's base.

namespace
{
juce::URL transferEndpoint (const juce::String& path)   { return juce::URL (apiBaseUrl() + path); }

/** Runs a download of its own to the end; true when it succeeded. */
bool download (const juce::URL& url, const juce::File& target)
{
    target.getParentDirectory().createDirectory();
    FileDownloadTask task (url, target, 5000, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return task.isDone(); }));
    return ! task.hadError();
}

juce::File downloadTarget()   { return userDownloadsFolder.getChildFile ("transfer/picture.jpg"); }
} // namespace

// The HTTP library is opened at the first request: on a machine without it, each request and download
// fails with an error that names the library, instead of the program ending, and nothing is sent.
TEST_F (WebTransferTest, WithoutTheHttpLibraryRequestsFailWithAnErrorNamingIt)
{
    struct UsualNamesAtEnd { ~UsualNamesAtEnd() { WebTransfer::setHttpLibraryNamesForTests ({}); } } usualNamesAtEnd;
    WebTransfer::setHttpLibraryNamesForTests ({ "libvornelle-no-such-http-library.so" });

    EXPECT_FALSE (WebTransfer::httpLibraryLoads());
    const auto reply = WebTransfer::post (transferEndpoint ("usage/start_session/").withParameter ("user_email", "ada@example.com"), 5000, nullptr);
    EXPECT_EQ (reply.error, WebTransfer::missingHttpLibraryError);
    EXPECT_TRUE (reply.text.isEmpty());

    {
        FileDownloadTask task (transferEndpoint ("media/news/packs.jpg"), downloadTarget(), 5000, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return task.isDone(); }));
        EXPECT_TRUE (task.hadError());
        EXPECT_EQ (task.getError(), WebTransfer::missingHttpLibraryError);
    }
    EXPECT_FALSE (downloadTarget().exists());
    EXPECT_TRUE (server.requests().isEmpty());

    // With the library the same request arrives.
    WebTransfer::setHttpLibraryNamesForTests ({});
    EXPECT_TRUE (WebTransfer::httpLibraryLoads());
    EXPECT_TRUE (WebTransfer::post (transferEndpoint ("usage/start_session/").withParameter ("user_email", "ada@example.com"), 5000, nullptr).ok());
    EXPECT_EQ (server.requestsTo ("usage/start_session/").size(), 1);
}

TEST_F (WebTransferTest, AnAddressWithAUserPartSendsNothingToTheHostBehindIt)
{
    ApiStandIn elsewhere ("127.0.0.2", false);
    ASSERT_TRUE (elsewhere.isRunning());

    // Read up to its first ":", this looks like this machine; the transfer would go to 127.0.0.2 with
    // "127.0.0.1" and "1" as a login.
    const auto disguised = "http://127.0.0.1:1@127.0.0.2:" + juce::String (elsewhere.getPort()) + "/";

    EXPECT_FALSE (setApiBaseUrl (disguised));
    EXPECT_EQ (apiBaseUrl(), server.baseUrl());

    const auto reply = WebTransfer::post (juce::URL (disguised + "usage/start_session/")
                                              .withParameter ("user_email", "ada@example.com"), 5000, nullptr);
    EXPECT_FALSE (reply.ok());
    EXPECT_EQ (reply.status, 0);

    EXPECT_FALSE (download (juce::URL (disguised + "media/news/packs.jpg"), downloadTarget()));
    EXPECT_FALSE (downloadTarget().exists());

    EXPECT_TRUE (elsewhere.requests().isEmpty());

    // Nor is anything sent to it openly over plain http, though it answers what reaches it.
    EXPECT_FALSE (WebTransfer::post (juce::URL (elsewhere.baseUrl() + "usage/start_session/"), 5000, nullptr).ok());
    EXPECT_TRUE (elsewhere.requests().isEmpty());
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (5000);
    ASSERT_TRUE (WebTransfer::httpLibraryLoads());   // opened the product's way, kept to the end
    EXPECT_NE (juce::URL (elsewhere.baseUrl() + "usage/start_session/").createInputStream (options), nullptr);
    EXPECT_EQ (elsewhere.requestsTo ("usage/start_session/").size(), 1);
}

TEST_F (WebTransferTest, ARedirectToAnotherHostIsNotFollowedAndTheSignInStaysHere)
{
    ApiStandIn elsewhere ("127.0.0.2", false);
    ASSERT_TRUE (elsewhere.isRunning());

    API_Adaptor api;

    for (const int status : { 301, 302, 303, 307, 308 })
    {
        server.reset();
        server.setReply ("customer/login/", ApiStandIn::Reply::redirectTo (elsewhere.baseUrl() + "customer/login/", status));

        juce::String error;
        const auto tree = api.loginAccount ("ada@example.com", "secret", &error);

        EXPECT_FALSE (tree.hasProperty ("id")) << status;
        EXPECT_TRUE (error.contains ("redirect")) << status << ": " << error;
        const auto sent = server.requestsTo ("customer/login/");
        ASSERT_EQ (sent.size(), 1) << status;
        EXPECT_EQ (sent[0].field ("password"), "secret");
        EXPECT_TRUE (elsewhere.requests().isEmpty()) << status;
    }

    // Nor for a download.
    server.setReply ("media/news/packs.jpg", ApiStandIn::Reply::redirectTo (elsewhere.baseUrl() + "media/news/packs.jpg"));
    EXPECT_FALSE (download (transferEndpoint ("media/news/packs.jpg"), downloadTarget()));
    EXPECT_FALSE (downloadTarget().exists());
    EXPECT_TRUE (elsewhere.requests().isEmpty());
}

TEST_F (WebTransferTest, ARedirectOnTheSameServerIsFollowedAsBrowsersDo)
{
    struct Case { int status; const char* location; const char* method; bool fieldsAgain; };
    const Case cases[] = {
        { 307, "{base}presets/get_presets/", "POST", true },    // the same request again
        { 308, "/presets/get_presets/",      "POST", true },
        { 302, "{base}presets/get_presets/", "GET",  false },   // asked again without the fields
        { 303, "../get_presets/",            "GET",  false },
    };

    for (const auto& c : cases)
    {
        server.reset();
        const auto location = juce::String (c.location).replace ("{base}", server.baseUrl());
        server.setReply ("presets/get_preset/", ApiStandIn::Reply::redirectTo (location, c.status));

        const auto reply = WebTransfer::post (transferEndpoint ("presets/get_preset/").withParameter ("id", "3"), 5000, nullptr);
        EXPECT_TRUE (reply.ok()) << c.status << ": " << reply.error;
        EXPECT_EQ (reply.status, 200) << c.status;

        const auto followed = server.requestsTo ("presets/get_presets/");
        ASSERT_EQ (followed.size(), 1) << c.status;
        EXPECT_EQ (followed[0].method, c.method) << c.status;
        EXPECT_EQ (followed[0].field ("id"), c.fieldsAgain ? "3" : "") << c.status;
    }

    // A download arrives from where the server sends it.
    server.reset();
    server.setReply ("media/news/moved.jpg", ApiStandIn::Reply::redirectTo ("/media/news/packs.jpg"));
    EXPECT_TRUE (download (transferEndpoint ("media/news/moved.jpg"), downloadTarget()));
    EXPECT_EQ (downloadTarget().getSize(), ApiStandIn::servedFile ("media/news/packs.jpg").getSize());

    // A server that keeps sending the request back is given up on.
    server.reset();
    server.setReply ("presets/get_preset/", ApiStandIn::Reply::redirectTo ("/presets/get_preset/"));
    const auto looped = WebTransfer::post (transferEndpoint ("presets/get_preset/"), 5000, nullptr);
    EXPECT_FALSE (looped.ok());
    EXPECT_TRUE (looped.error.contains ("too many redirects")) << looped.error;
    EXPECT_LE (server.requestsTo ("presets/get_preset/").size(), 6);
}

TEST_F (WebTransferTest, AReplyIsReadNoFurtherOnceItsThreadIsAskedToExit)
{
    // A reply without end: a thread that is to exit (the program quits) stops reading it at once,
    // rather than reading on to the largest size a reply may have.
    ApiStandIn::Reply endless;
    endless.endless = true;
    server.setReply ("usage/start_session/", endless);

    struct Poster : juce::Thread
    {
        Poster() : juce::Thread ("poster") {}
        void run() override
        {
            signalThreadShouldExit();
            reply = WebTransfer::post (transferEndpoint ("usage/start_session/"), 5000, nullptr);
        }
        WebReply reply;
    } poster;

    poster.startThread();
    ASSERT_TRUE (poster.waitForThreadToExit (30000));
    EXPECT_EQ (poster.reply.error, "cancelled");
    EXPECT_TRUE (poster.reply.text.isEmpty());
    ASSERT_EQ (server.requestsTo ("usage/start_session/").size(), 1);
}
