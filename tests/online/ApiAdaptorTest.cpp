#include "online/OnlineTestSupport.h"
#include <future>
#include <thread>
#include "params/RealtimeContext.h"

using vntest::ApiStandIn;
using vntest::pumpUntil;
using WebApiClient = vntest::WebApiTest;

namespace
{
// Paths are given without a leading slash, because the base address already ends with one.
juce::URL endpoint (const juce::String& path)   { return juce::URL (apiBaseUrl() + path); }

// A request given this reply can end only through the client's own time limit or cancellation,
// which is what the tests using it measure.
ApiStandIn::Reply hanging()
{
    ApiStandIn::Reply r;
    r.hang = true;
    return r;
}
} // namespace

// Requests are compared with their fields while they wait, but results are kept by address without
// fields. So two identical posts merge into one, while pages 1 and 2 are both sent and then share
// a single stored result.
TEST_F (WebApiClient, ADuplicateWaitingRequestIsSentOnceAndEachEndpointKeepsOneResult)
{
    API_Adaptor api;
    auto held = ApiStandIn::Reply::withBody (R"({"id": 1})");
    // The reply is held back until release() is called, so the worker cannot take anything from
    // the queue while its length is being checked.
    held.hold = true;
    server.setReply ("registration/get_user_info/", held);

    api.requestUserInfoByEmail ("ada@example.com", false);   // keeps the worker busy meanwhile
    // Only when the server has this request is the worker surely occupied. Checking the queue
    // earlier could count this request too.
    ASSERT_TRUE (waitForRequests ("registration/get_user_info/"));

    const auto page = [] (int p) { return endpoint ("presets/get_presets/").withParameter ("product_name", "Vornelle")
                                                                           .withParameter ("page", juce::String (p)); };
    api.queueRequest (page (1), ApiRequestKind::post, {});
    api.queueRequest (page (1), ApiRequestKind::post, {});
    // The second post for page 1 equals the one already waiting and is dropped. The request in
    // flight is not counted either, so the length is 1.
    EXPECT_EQ (api.getNumQueuedRequests(), 1);
    api.queueRequest (page (2), ApiRequestKind::post, {});
    EXPECT_EQ (api.getNumQueuedRequests(), 2);
    server.release();

    // An empty queue alone does not mean the last reply is in, since a request leaves the queue
    // before it is answered. The stopped worker and the address of the last result close that gap.
    ASSERT_TRUE (pumpUntil ([&] { return api.getNumQueuedRequests() == 0 && ! api.isThreadRunning()
                                         && api.getLastResult().url.toString (false).endsWith ("get_presets/"); }));

    const auto sent = server.requestsTo ("presets/get_presets/");
    ASSERT_EQ (sent.size(), 2);
    EXPECT_EQ (sent[0].field ("page"), "1");
    EXPECT_EQ (sent[1].field ("page"), "2");

    // toString (false) leaves out the fields, so this counts results per endpoint. toString (true)
    // then shows that the survivor is page 2, the later reply.
    int stored = 0;
    for (auto& r : api.copyResults())
        if (r.url.toString (false).endsWith ("presets/get_presets/"))
        {
            ++stored;
            EXPECT_TRUE (r.url.toString (true).contains ("page=2"));
        }
    EXPECT_EQ (stored, 1);
}

// Each row sets one reply, makes one synchronous post with a new client and checks the error, the
// tree and the status. A failed call still returns an empty "response" tree, so a caller can read
// it without testing for an invalid one.
TEST_F (WebApiClient, RepliesBecomeTreesAndEveryFailureSaysWhy)
{
    const juce::String path ("presets/get_preset/");
    ApiStandIn::Reply huge, endless, cut, slowDeath = hanging();
    // This size is announced in the headers, whereas the 9 MB reply has no length and can be found
    // too large only by counting what arrives.
    huge.size = 50 * 1024 * 1024;
    endless.size = 9 * 1024 * 1024;
    endless.noLength = true;
    cut.cutAfter = 10;

    // An empty list of reasons means the call must succeed. Otherwise one matching reason is
    // enough, and a negative status leaves the status unchecked.
    struct Case { const char* name; ApiStandIn::Reply reply; juce::StringArray reasons; int status; };
    const Case cases[] = {
        { "empty object",     ApiStandIn::Reply::withBody ("{}"),                      {},                        200 },
        { "empty body",       ApiStandIn::Reply::withBody (""),                        { "empty" },               200 },
        { "404 page",         ApiStandIn::Reply::withStatus (404, "<html>Not Found</html>"), { "HTTP 404" },      404 },
        { "500 with JSON",    ApiStandIn::Reply::withStatus (500, R"({"error_message": "boom"})"), { "HTTP 500" }, 500 },
        { "HTML for JSON",    ApiStandIn::Reply::withBody ("<html><body>Login</body></html>", "text/html"), { "malformed" }, 200 },
        { "truncated JSON",   ApiStandIn::Reply::withBody (R"([{"id": 101, "name": "Warm)"), { "malformed" }, 200 },
        { "50 MB body",       huge,                                                    { "too large" },           200 },
        { "9 MB, no length",  endless,                                                 { "too large" },           200 },
        { "cut mid-body",     cut,                                                     { "cut short", "connection error" }, -1 },
        { "never answers",    slowDeath,                                               { "connection error" },    0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The one that never answers gives up after 1 s, not 5; the others have all the time a loaded
        // machine takes to answer (their replies come, and a limit would only turn slowness into failure).
        const vntest::ScopedTimeoutScale limit (c.reply.hang ? 0.2 : 100.0);
        server.setReply (path, c.reply);
        API_Adaptor api;
        const auto result = api.postRequest (endpoint (path).withParameter ("preset_id", "101"), true);

        if (c.reasons.isEmpty())
        {
            EXPECT_FALSE (result.failed()) << result.error;
        }
        else
        {
            // The reply cut mid-body lists two reasons, and either wording is accepted.
            bool explained = false;
            for (auto& reason : c.reasons)
                explained = explained || result.error.contains (reason);
            EXPECT_TRUE (explained) << result.error;
        }

        EXPECT_TRUE (result.tree.hasType ("response"));
        // Neither count can be negative, so a sum of 0 proves both are 0. For the 500 reply with
        // JSON this shows that its error_message does not end up in the tree.
        EXPECT_EQ (result.tree.getNumProperties() + result.tree.getNumChildren(), 0);
        if (c.status >= 0)
            EXPECT_EQ (result.status, c.status);

        // The reply was stored, and what the call returned is that stored result.
        ASSERT_EQ (api.getNumResults(), 1);
        // Comparing two ValueTrees tests whether they refer to the same underlying node, not
        // whether their contents match, so two separate empty trees would fail here.
        EXPECT_EQ (api.getLastResult().tree, result.tree);
    }

    // And a good reply after all that.
    const vntest::ScopedTimeoutScale limit (100.0);
    // Without the override the server gives its usual answer for this path, whose first child is
    // the "Warm Pad" preset.
    server.clearReply (path);
    API_Adaptor api;
    const auto good = api.postRequest (endpoint (path).withParameter ("preset_id", "101"), true);
    EXPECT_FALSE (good.failed()) << good.error;
    EXPECT_EQ (good.tree.getChild (0).getProperty ("name").toString(), "Warm Pad");
}

// Calls the transfer directly, without a client or its queue, so the limit is shown to belong to
// the transfer itself.
TEST_F (WebApiClient, TheTransferStopsReadingAReplyThatNeverEnds)
{
    // Neither reply announces a length: only the count of what arrives can stop them.
    ApiStandIn::Reply chunked, unframed;
    chunked.endless = true;
    unframed.endless = true;
    unframed.noLength = true;

    for (const auto& [name, reply] : { std::make_pair ("chunked", chunked), std::make_pair ("until closed", unframed) })
    {
        SCOPED_TRACE (name);
        // Clears the requests recorded in the previous round, so that index 0 below is the request
        // of this round.
        server.reset();
        server.setReply ("presets/get_presets/", reply);

        const auto result = WebTransfer::post (endpoint ("presets/get_presets/"), 30000, nullptr);

        EXPECT_TRUE (result.error.contains ("too large")) << result.error;
        EXPECT_TRUE (result.text.isEmpty());
        // The status came with the headers, before the limit was reached, so it remains 200
        // although the transfer failed and the partial text was dropped.
        EXPECT_EQ (result.status, 200);
        // The client hung up once it had read its limit, long before the server's own end.
        EXPECT_TRUE (pumpUntil ([&] { return server.requestsTo ("presets/get_presets/")[0].outcome == "client closed"; }));
    }
}

// Sends bodies at the size limit, one byte beyond it and with a damaged byte, through the
// different ways a reply can mark its end. Accepted bodies must match byte for byte, and refused
// ones must give no text at all.
TEST_F (WebApiClient, TheTransferKeepsEveryByteOfATextReplyAndRefusesBytesThatAreNotUtf8)
{
    // Two- and three-byte characters among plain ones, so that a read that splits a character or
    // drops or moves a byte shows.
    const auto textOf = [] (size_t numBytes)
    {
        // Made in one string with its room reserved: a block grown by each append copies itself every
        // time, which over 8 MB takes minutes under the address sanitizer.
        std::string text;
        text.reserve (numBytes);
        // One pattern is 20 bytes: 15 plain ones, two for the first accented character and three
        // for the currency sign. The sizeof below counts the closing zero as well, hence the - 1.
        const char pattern[] = "{\"n\": \"caf\xc3\xa9 \xe2\x82\xac\"}, ";
        while (text.size() + sizeof (pattern) - 1 <= numBytes)
            text.append (pattern, sizeof (pattern) - 1);
        // Only whole patterns are appended and the rest is filled with spaces, so the text never
        // ends inside a character, whatever the size asked for.
        text.resize (numBytes, ' ');
        return juce::MemoryBlock (text.data(), text.size());
    };
    // The block is taken by value, so each damaged body starts from an intact copy of the shared
    // text.
    const auto withByteAt = [] (juce::MemoryBlock bytes, size_t at, std::initializer_list<unsigned char> replacement)
    {
        for (auto b : replacement)
            bytes[at++] = (char) b;
        return bytes;
    };

    const auto cap = (size_t) WebTransfer::maxReplyBytes;
    // 200000 bytes are exactly 10000 patterns. Offsets 100000 and 150000 therefore hit an opening
    // brace and 199999 the final space: the changed byte is the only fault, as no multi-byte
    // character is broken by accident.
    const auto atCap = textOf (cap), small = textOf (200000);

    struct Case { const char* name; juce::MemoryBlock body; bool noLength, chunked; const char* error; };
    // The first three rows send the same body with a length, until the connection closes, and in
    // chunks. A zero byte is formally valid UTF-8 but would end a string early, so it is refused
    // with the same error.
    const Case cases[] = {
        { "at the cap, announced",       atCap,                                   false, false, nullptr },
        { "at the cap, no length",       atCap,                                   true,  false, nullptr },
        { "at the cap, chunked",         atCap,                                   false, true,  nullptr },
        { "one byte over, no length",    textOf (cap + 1),                        true,  false, "too large" },
        { "a zero byte",                 withByteAt (small, 100000, { 0 }),       false, false, "not UTF-8" },
        { "a zero byte, no length",      withByteAt (small, 150000, { 0 }),       true,  false, "not UTF-8" },
        { "a stray continuation byte",   withByteAt (small, 100000, { 0x80 }),    false, false, "not UTF-8" },
        { "a character cut at the end",  withByteAt (small, 199999, { 0xc3 }),    false, false, "not UTF-8" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto reply = ApiStandIn::Reply::withBytes (c.body, "application/json");
        reply.noLength = c.noLength;
        reply.chunked = c.chunked;
        server.setReply ("presets/get_presets/", reply);

        const auto result = WebTransfer::post (endpoint ("presets/get_presets/"), 30000, nullptr);

        if (c.error == nullptr)
        {
            ASSERT_TRUE (result.ok()) << result.error;
            // The sizes must agree before the bytes are compared, or memcmp could read past the
            // end of the shorter text.
            ASSERT_EQ (result.text.getNumBytesAsUTF8(), c.body.getSize());
            EXPECT_EQ (std::memcmp (result.text.toRawUTF8(), c.body.getData(), c.body.getSize()), 0);
        }
        else
        {
            EXPECT_TRUE (result.error.contains (c.error)) << result.error;
            EXPECT_TRUE (result.text.isEmpty());
        }
    }
}

// Two threads post through one client at the same time. Each call must hand back the result of its
// own request, not whichever result was stored last.
TEST_F (WebApiClient, ASynchronousCallReturnsItsOwnReplyWhileOtherRepliesArrive)
{
    API_Adaptor api;
    std::atomic<bool> stop { false };
    std::atomic<int> otherReplies { 0 };

    auto other = std::async (std::launch::async, [&]
    {
        while (! stop)
            if (! api.postRequest (endpoint ("registration/get_user_info/").withParameter ("user_email", "x@y.z"), true).failed())
                ++otherReplies;
    });

    int wrong = 0;
    for (int i = 0; i < 30; ++i)
    {
        const auto result = api.postRequest (endpoint ("presets/get_preset/").withParameter ("n", juce::String (i)), true);
        // Both the address and the content have to belong to this call, since a mix-up could
        // affect just one of them.
        const bool mine = result.url.toString (true).contains ("n=" + juce::String (i))
                       && result.tree.getChild (0).getProperty ("name").toString() == "Warm Pad";
        wrong += mine ? 0 : 1;
    }

    // The flag must be set before waiting, because the other thread loops until it sees it. The
    // wait also keeps the captured locals alive until that thread is done.
    stop = true;
    other.wait();
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (otherReplies.load(), 0);
}

TEST_F (WebApiClient, AReplyStartingWithFileIsNotStoredButTheChangeIsReported)
{
    API_Adaptor api;
    // The counter is attached before the request starts, so the change cannot be missed.
    vntest::ChangeCounter changes (api);
    server.setReply ("presets/get_preset/", ApiStandIn::Reply::withBody ("file:///etc/passwd", "text/plain"));

    api.requestPresetById (5, false);
    // Nothing is stored for this reply, so the change message is the only sign that the request is
    // over.
    ASSERT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (server.requestsTo ("presets/get_preset/").size(), 1);
    EXPECT_EQ (api.getNumResults(), 0);
}

TEST_F (WebApiClient, AWorkerRunWithAnEmptyQueueSendsAndReportsNothing)
{
    API_Adaptor api;
    vntest::ChangeCounter changes (api);
    // Starts the worker directly, without a request, which the queueing calls would not do.
    api.startThread();
    ASSERT_TRUE (pumpUntil ([&] { return ! api.isThreadRunning(); }));
    // A change message could still be under way when the thread has stopped, so more pumping is
    // needed before a count of 0 means anything.
    vntest::pumpMessages (200);

    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (api.getNumResults(), 0);
    EXPECT_TRUE (server.requests().isEmpty());
}

// Tries the three ways into the network, a synchronous post, a queued post and a download, while
// the current thread is marked as the audio thread.
TEST_F (WebApiClient, NothingIsSentFromTheAudioThread)
{
    API_Adaptor api;
    {
        const ScopedRealtimeContext audioThread;
        // The synchronous call reports its refusal in the result, while the two queued calls
        // simply leave the queue empty.
        EXPECT_EQ (api.postRequest (endpoint ("presets/get_preset/"), true).error, "no web request on the audio thread");
        api.requestPresetById (5, false);
        api.downloadToCache (juce::URL (server.baseUrl() + "media/news/launch_banner.png"));
        EXPECT_EQ (api.getNumQueuedRequests(), 0);
    }

    // The mark is gone by now, so this also shows that the refused calls were not merely put off
    // until later.
    vntest::pumpMessages (200);
    EXPECT_TRUE (server.requests().isEmpty());
}

TEST (WebApiResults, IndexOutsideTheListGivesADefaultResult)
{
    API_Adaptor api;
    api.storeResult (endpoint ("presets/get_pack/"), R"({"id": 12})");

    // With one stored result, -1 lies just before the list and 1 just past its end.
    for (int index : { -1, 1 })
    {
        const auto r = api.getResult (index);
        EXPECT_TRUE (r.tree.hasType ("response"));
        EXPECT_EQ (r.tree.getNumProperties(), 0);
        EXPECT_TRUE (r.text.isEmpty());
        EXPECT_EQ (r.time, 0u);
        EXPECT_TRUE (r.url.isEmpty());
    }

    EXPECT_EQ ((int) api.getResult (0).tree.getProperty ("id"), 12);
}

// Copying removes old results first, but only from a list of ten or more. With 10 stored, 3 are
// old and 7 remain; with 9 stored, all 9 are copied, the old ones included.
TEST (WebApiResults, CopyingTenResultsOfWhichThreeAreOldLeavesSeven)
{
    const auto now = juce::Time::getMillisecondCounter();

    for (int stored : { 10, 9 })
    {
        API_Adaptor api;
        for (int i = 0; i < stored; ++i)
        {
            ApiResult r;
            // Each result needs its own endpoint, as a repeated one would replace the earlier
            // result and spoil the count.
            r.url = endpoint ("endpoint" + juce::String (i) + "/");
            r.time = i < 3 ? now - 6000 : now;
            api.store (r);
        }

        const auto copy = api.copyResults();
        // Ten or more are purged first; nine are copied as they are.
        EXPECT_EQ (copy.size(), stored == 10 ? 7 : 9);
        // The last one stored is still last in the copy, so purging keeps the order.
        EXPECT_TRUE (copy.getLast().url.toString (false).endsWith ("endpoint" + juce::String (stored - 1) + "/"));
    }
}

// Storing treats two spellings of a path as different endpoints, so the first three calls give
// three results. Removing one spelling takes both away and leaves only get_pack.
TEST (WebApiResults, RemovalIgnoresLetterCaseButReplacementDoesNot)
{
    API_Adaptor api;
    api.storeResult (endpoint ("presets/get_preset/").withParameter ("id", "1"), "{}");
    api.storeResult (endpoint ("Presets/Get_Preset/").withParameter ("id", "1"), "{}");
    api.storeResult (endpoint ("presets/get_pack/").withParameter ("id", "1"), "{}");
    EXPECT_EQ (api.getNumResults(), 3);

    // The same endpoint with other fields replaces the stored reply.
    api.storeResult (endpoint ("presets/get_pack/").withParameter ("id", "2"), "{}");
    EXPECT_EQ (api.getNumResults(), 3);

    ApiResult handled;
    handled.url = endpoint ("PRESETS/GET_PRESET/").withParameter ("id", "1");
    api.removeResult (handled);
    ASSERT_EQ (api.getNumResults(), 1);
    EXPECT_TRUE (api.getResult (0).url.toString (true).endsWith ("get_pack/?id=2"));
}

TEST_F (WebApiClient, DestroyingAClientCancelsItsLongPostAndSendsNothingQueued)
{
    const juce::String path ("presets/upload_preset/");
    server.setReply (path, hanging());

    auto api = std::make_unique<API_Adaptor>();
    api->queueRequest (endpoint (path).withParameter ("n", "1"), ApiRequestKind::longPost, {});
    ASSERT_TRUE (waitForRequests (path));
    // The first post occupies the worker, so this one can only wait in the queue and must be gone
    // with the client.
    api->queueRequest (endpoint (path).withParameter ("n", "2"), ApiRequestKind::longPost, {});
    EXPECT_TRUE (api->longPost);

    // The post would wait 150 s for its reply; the destructor cancels it and joins the worker.
    std::atomic<bool> destroyed { false };
    // The destructor runs on its own thread so that the test can measure whether it returns in
    // time. The flag is set only after reset() has come back.
    std::thread closer ([&] { api.reset(); destroyed = true; });
    const bool returned = vntest::waitUntil ([&] { return destroyed.load(); });
    closer.join();
    EXPECT_TRUE (returned);

    // The server saw the connection closed by the client (a killed thread would have left it open).
    EXPECT_TRUE (pumpUntil ([&] { return server.requestsTo (path)[0].outcome == "client closed"; }));
    // Leaves time for the second post to show up at the server if it was sent after all.
    vntest::pumpMessages (300);
    EXPECT_EQ (server.requestsTo (path).size(), 1);
}

TEST_F (WebApiClient, AQueuedPostGivesUpAfterThreeSeconds)
{
    API_Adaptor api;
    server.setReply ("presets/get_preset/", hanging());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    api.requestPresetById (7, false);
    // A request that times out is stored as a result too, with its error, so one result marks the
    // end of the wait.
    ASSERT_TRUE (pumpUntil ([&] { return api.getNumResults() == 1; }));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // The bound is slightly below 3000 ms to allow for timer tolerance. There is no upper bound,
    // since a busy machine may take longer.
    EXPECT_GE (elapsed, 2900.0);
    EXPECT_TRUE (api.getLastResult().error.contains ("connection error")) << api.getLastResult().error;
}

TEST_F (WebApiClient, ALongPostWaitsFiftyTimesLongerThanAPost)
{
    // 150000 ms scaled by 0.01: 1500 ms (the network layer counts whole seconds).
    const vntest::ScopedTimeoutScale scale (0.01);
    API_Adaptor api;
    server.setReply ("presets/upload_preset/", hanging());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    api.queueRequest (endpoint ("presets/upload_preset/"), ApiRequestKind::longPost, {});
    ASSERT_TRUE (pumpUntil ([&] { return api.getNumResults() == 1; }));

    // At this scale an ordinary post has 3000 x 0.01 = 30 ms, or one second if rounded up to a
    // whole one. Waiting 1400 ms therefore proves that the long limit was used.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 1400.0);
    EXPECT_TRUE (api.getLastResult().failed());
    EXPECT_FALSE (api.longPost);
}

TEST (WebApiSettings, BaseAddressIsHttpsOrThisMachine)
{
    EXPECT_EQ (apiBaseUrl(), "http://127.0.0.1:1/");   // the test run's VORNELLE_API_URL

    EXPECT_TRUE (setApiBaseUrl ("https://api.example.com/v2"));
    // A missing final slash is added, which the joining of paths relies on.
    EXPECT_EQ (apiBaseUrl(), "https://api.example.com/v2/");
    EXPECT_TRUE (setApiBaseUrl ("http://localhost:8080/"));
    EXPECT_EQ (apiBaseUrl(), "http://localhost:8080/");

    for (auto* refused : { "http://api.example.com/", "ftp://127.0.0.1/", "file:///tmp/", "not an address", "https://x.com/?a=b",
                           "http://127.0.0.1:1@127.0.0.2:8080/", "https://user:pw@api.example.com/", "http://localhost./" })
    {
        EXPECT_FALSE (setApiBaseUrl (refused)) << refused;
        // A refused address changes nothing: the last accepted one stays in force.
        EXPECT_EQ (apiBaseUrl(), "http://localhost:8080/");
    }

    // An empty address is accepted and brings back the address the run started with.
    EXPECT_TRUE (setApiBaseUrl ({}));
    EXPECT_EQ (apiBaseUrl(), "http://127.0.0.1:1/");
}

// One thread changes the account tree while another reads the email through the static getter. The
// reader must see complete values throughout, and the last change once the writer has finished.
TEST (WebApiAccount, OtherThreadsReadACopyThatFollowsEveryChange)
{
    vntest::ScopedAccount account (vntest::ScopedAccount::signedIn (42, "first@example.com"));
    EXPECT_EQ (API_Adaptor::getAccountId(), 42);

    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, strange { 0 };
    auto reader = std::async (std::launch::async, [&]
    {
        while (! stop)
        {
            const auto email = API_Adaptor::getAccountEmail();
            // Every email written here ends this way, so an empty or half-written value is counted
            // as strange.
            if (! email.endsWith ("@example.com"))
                ++strange;
            ++reads;
        }
    });

    // On a busy machine the reader may start only after all the changes: let it begin first.
    while (reads.load() == 0)
        std::this_thread::yield();

    for (int i = 0; i < 2000; ++i)
    {
        account.tree.setProperty ("email", "user" + juce::String (i) + "@example.com", nullptr);
        // A change to another property updates the copy as well, and must leave the email in it
        // intact.
        account.tree.setProperty ("balance", i, nullptr);
    }

    stop = true;
    reader.wait();
    EXPECT_EQ (strange.load(), 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (API_Adaptor::getAccountEmail(), "user1999@example.com");

    // The snapshot is a copy: changing it does not touch the account.
    auto snapshot = API_Adaptor::getUserData();
    snapshot.setProperty ("email", "changed@example.com", nullptr);
    EXPECT_EQ (account.tree.getProperty ("email").toString(), "user1999@example.com");
}
