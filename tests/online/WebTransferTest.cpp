#include "online/OnlineTestSupport.h"
#include "online/WebTransfer.h"

using vntest::ApiStandIn;
using vntest::pumpUntil;
using WebTransferTest = vntest::WebApiTest;

// A second stand-in on 127.0.0.2 plays another machine: whatever reaches it has left the configured
// server. The test's own server on 127.0.0.1 is the web API's base.

namespace
{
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

    // The other machine does answer what is sent to it plainly.
    EXPECT_TRUE (WebTransfer::post (juce::URL (elsewhere.baseUrl() + "usage/start_session/"), 5000, nullptr).ok());
    EXPECT_EQ (elsewhere.requestsTo ("usage/start_session/").size(), 1);
}
