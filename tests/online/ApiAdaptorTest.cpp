#include <gtest/gtest.h>
#include "TestSupport.h"
#include "online/API_Adaptor.h"
#include "library/LibraryManager.h"
#include "core/DataFolders.h"

namespace
{
struct FakeServer
{
    FakeServer()
    {
        API_Adaptor::setTransport ([this] (const juce::URL& url, int, juce::String& reply)
        {
            const juce::ScopedLock sl (lock);
            requests.add (url.toString (true));
            reply = answer;
            return ok.load();
        });
    }
    ~FakeServer() { API_Adaptor::setTransport ({}); }

    int count() { const juce::ScopedLock sl (lock); return requests.size(); }

    juce::CriticalSection lock;
    juce::StringArray requests;
    juce::String answer = R"({"id": 12, "email": "a@b.c", "packs": [{"name": "P"}]})";
    std::atomic<bool> ok { true };
};
} // namespace

TEST (ApiAdaptor, SyncPostStoresTheReplyAsATree)
{
    FakeServer server;
    API_Adaptor api;
    ApiResult result;
    api.requestPresetByName (result, "QM Vornelle", "Warm", true);

    EXPECT_TRUE (result.reply.hasType ("response"));
    EXPECT_EQ ((int) result.reply.getProperty ("id"), 12);
    EXPECT_EQ (result.reply.getChildWithName ("packs").getNumChildren(), 1);
    EXPECT_EQ (api.getNumResults(), 1);
    EXPECT_TRUE (server.requests[0].contains ("presets/get_preset/"));
    EXPECT_TRUE (server.requests[0].contains ("preset_name=Warm"));

    api.removeResult (result);
    EXPECT_EQ (api.getNumResults(), 0);
    EXPECT_EQ (api.getLastResult().id, 0);
}

TEST (ApiAdaptor, QueuedRequestsArriveThroughTheWorker)
{
    FakeServer server;
    API_Adaptor api;
    ApiResult unused;
    api.requestPresetById (unused, 5, false);

    EXPECT_TRUE (vntest::waitUntil ([&] { return api.getNumResults() >= 1; }));
    EXPECT_EQ (api.getNumResults(), 1);

    server.ok = false;    // a failed request stores nothing
    api.requestPresetById (unused, 6, false);
    EXPECT_TRUE (vntest::waitUntil ([&] { return server.count() >= 2; }));

    // The worker takes requests in order: once the next one is stored, the failed one is done.
    server.ok = true;
    api.requestPresetById (unused, 7, false);
    EXPECT_TRUE (vntest::waitUntil ([&] { return api.getNumResults() >= 2; }));
    EXPECT_EQ (api.getNumResults(), 2);
    EXPECT_TRUE (api.getLastResult().url.toString (true).contains ("preset_id=7"));
}

TEST (ApiAdaptor, CacheFilesStayInTheirFolders)
{
    const auto preset = API_Adaptor::getCacheFileForUrl (
        juce::URL (apiBaseUrl + "presets/download_preset/").withParameter ("product_name", "Vornelle")
                                                           .withParameter ("preset_name", "Warm Pad"), false);
    EXPECT_EQ (preset, userPresetsFolder.getChildFile ("Vornelle/Warm Pad.fx"));

    const auto clip = API_Adaptor::getCacheFileForUrl (juce::URL ("https://cdn.example.com/clips/5462/my_clip.wav"), false);
    EXPECT_EQ (clip, userDownloadsFolder.getChildFile ("clips/1/my clip.wav"));

    for (auto bad : { "https://x.com/../../etc/passwd", "https://x.com/a/%2E%2E/%2E%2E/b" })
        EXPECT_TRUE (API_Adaptor::getCacheFileForUrl (juce::URL (bad), false).isAChildOf (userDownloadsFolder)) << bad;

    const auto sneaky = API_Adaptor::getCacheFileForUrl (
        juce::URL (apiBaseUrl + "presets/download_preset/").withParameter ("product_name", "..")
                                                           .withParameter ("preset_name", "../../x"), false);
    EXPECT_TRUE (sneaky.isAChildOf (userPresetsFolder));
}

TEST (LibraryManager, ListsPackFoldersAndPresetsOfBothRoots)
{
    ASSERT_TRUE (userPresetsFolder.getChildFile ("Prod/User/Mine.fx").create());
    ASSERT_TRUE (commonPresetsFolder.getChildFile ("Prod/Factory/Warm.fx").create());
    ASSERT_TRUE (commonPresetsFolder.getChildFile ("Prod/User/Shared.fx").create());

    LibraryManager lib;
    EXPECT_EQ (lib.listPackFolders ("Prod"), juce::StringArray ({ "Factory", "User" }));
    EXPECT_EQ (lib.listPresetNames ("Prod", "User"), juce::StringArray ({ "Mine", "Shared" }));
    EXPECT_TRUE (lib.listPresetNames ("Prod", "..").isEmpty());

    lib.getPresetTree ("Prod").appendChild (juce::ValueTree ("Preset", { { "name", "Warm" } }), nullptr);
    EXPECT_TRUE (lib.findPreset ("Prod", "Warm").isValid());
    EXPECT_FALSE (lib.findPreset ("Prod", "Cold").isValid());

    auto pack = lib.getPackByName ("Prod", "Factory");
    EXPECT_EQ (lib.getPackByName ("Prod", "Factory"), pack);

    lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 3 }, { "owned", true } }));
    EXPECT_TRUE (lib.isSampleOwned (3));
    EXPECT_FALSE (lib.getSampleById (-1).isValid());
}
