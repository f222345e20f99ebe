#include "state/PresetTestSupport.h"
#include "online/OnlineTestSupport.h"
#include "core/ContentRescanner.h"
#include "library/LibraryManager.h"
#include <string_view>
#include "core/StopAndWait.h"

using vntest::ApiStandIn;
using vntest::StateProduct;
using vntest::settle;
using vntest::productFolder;
using vntest::pumpUntil;
using vntest::runRescanCommand;
using vntest::clientIdle;

namespace
{
juce::URL webEndpoint (const juce::String& path)   { return juce::URL (apiBaseUrl() + path); }

/** Stores a reply in the processor's own client and lets the processor take it, as the client's change
    message would. */
void deliver (InternalPlugin& p, const juce::URL& url, const juce::ValueTree& reply)
{
    ApiResult r;
    r.url = url;
    r.tree = reply;
    r.time = juce::Time::getMillisecondCounter();
    p.getApiAdaptor().store (r);
    p.changeListenerCallback (&p.getApiAdaptor());
}

/** A preset file as the server sends it, for this product and pack. */
juce::String servedPreset (const juce::String& product, const juce::String& name, const juce::String& pack, float cutoff)
{
    auto tree = vntest::presetTree (product, name, cutoff, 0);
    tree.setProperty ("pack", pack, nullptr);
    return tree.toXmlString();
}

/** Runs a call on a thread of the program's own kind (as the content rescanner's calls run). */
struct CallingThread : juce::Thread
{
    explicit CallingThread (std::function<void()> f) : juce::Thread ("caller"), work (std::move (f)) { startThread(); }
    ~CallingThread() override { StopAndWait::thread (*this); }
    void run() override { work(); }
    std::function<void()> work;
};

/** Signs the module's user out when the test ends. */
struct SignedOutAfterwards
{
    ~SignedOutAfterwards() { p.getSharedDataRef()->logout(); }
    InternalPlugin& p;
};

/** A test with the stand-in server and a product of its own, its folders removed afterwards. */
struct ProcessorWeb : vntest::WebApiTest
{
    void TearDown() override
    {
        WebApiTest::TearDown();
        for (auto& product : products)
            productFolder (product).deleteRecursively();
    }

    StateProduct& make (const juce::String& product)
    {
        products.add (product);
        productFolder (product).deleteRecursively();
        processor = std::make_unique<StateProduct> (product);
        return *processor;
    }

    /** An active processor over the presets (pack, name) written for it. */
    StateProduct& makeActive (const juce::String& product, std::initializer_list<std::pair<const char*, const char*>> presets)
    {
        auto& p = make (product);
        float cutoff = 0.1f;
        for (auto& [pack, name] : presets)
            vntest::writePreset (product, pack, name, cutoff += 0.1f);
        p.setPluginActive (true);
        EXPECT_TRUE (settle (p));
        return p;
    }

    juce::StringArray products;
    std::unique_ptr<StateProduct> processor;
};
} // namespace

//==============================================================================
TEST_F (ProcessorWeb, RepliesAreActedOnByTheirEndpointAndRemoved)
{
    auto& p = make ("Web Replies");
    auto userData = p.getSharedDataRef()->getUserData();
    const SignedOutAfterwards signOut { p };

    // The account: an error reply is not merged, a reply with an e-mail is.
    deliver (p, webEndpoint ("registration/get_user_info/"), juce::ValueTree ("response", { { "error_message", "No such user" }, { "email", "x@y.z" } }));
    EXPECT_NE (userData["email"].toString(), "x@y.z");
    deliver (p, webEndpoint ("registration/get_user_info/"), juce::ValueTree ("response", { { "email", "ada@example.com" }, { "userId", 42 } }));
    EXPECT_EQ ((int) userData["userId"], 42);

    // A pack known to the server fills its record; one the server does not know is marked -1.
    juce::ValueTree pack ("response", { { "id", 12 }, { "name", "Pads" }, { "price", 5 } });
    pack.appendChild (juce::ValueTree ("presets", { { "0", "Warm Pad" } }), nullptr);
    deliver (p, webEndpoint ("presets/get_pack/"), pack);
    deliver (p, webEndpoint ("presets/get_pack/"), pack);
    deliver (p, webEndpoint ("presets/get_pack/"), juce::ValueTree ("response", { { "name", "Gone" } }));
    const auto padsRecord = p.packsTree.getChildWithProperty ("name", "Pads");
    EXPECT_EQ ((int) padsRecord["price"], 5);
    EXPECT_EQ (padsRecord.getNumChildren(), 1);   // a second reply replaces the list
    EXPECT_EQ ((int) p.packsTree.getChildWithProperty ("name", "Gone")["id"], -1);

    // A preset record without an id changes nothing; with one it is merged into the library.
    juce::ValueTree noId ("response");
    noId.appendChild (juce::ValueTree ("object", { { "name", "Warm Pad" }, { "product_name", "Web Replies" }, { "price", 3 } }), nullptr);
    deliver (p, webEndpoint ("presets/get_preset/"), noId);
    EXPECT_FALSE (p.getPresetRecord ("Warm Pad").hasProperty ("price"));
    juce::ValueTree withId ("response");
    withId.appendChild (juce::ValueTree ("object", { { "name", "Warm Pad" }, { "product_name", "Web Replies" }, { "id", 101 }, { "price", 3 } }), nullptr);
    deliver (p, webEndpoint ("presets/get_preset/"), withId);
    EXPECT_EQ ((int) p.getPresetRecord ("Warm Pad")["id"], 101);

    // A purchase without a balance still makes the preset owned; a balance keeps its cents.
    p.getStateTree().setProperty ("asset_id", 7, nullptr);
    deliver (p, webEndpoint ("presets/purchase/"), juce::ValueTree ("response", { { "preset_id", 101 } }));
    EXPECT_TRUE ((bool) p.getStateTree()["owned"]);
    deliver (p, webEndpoint ("clip/purchase/"), juce::ValueTree ("response", { { "clip_id", 7 }, { "balance", 9.5 } }));
    EXPECT_TRUE ((bool) p.getStateTree().getChildWithName ("asset")["owned"]);
    EXPECT_DOUBLE_EQ ((double) userData["balance"], 9.5);

    // The sample of the loaded preset takes its record; another sample's record does not.
    deliver (p, webEndpoint ("clip/get_audio_info/"), juce::ValueTree ("response", { { "id", 8 }, { "title", "Other" } }));
    EXPECT_FALSE (p.getStateTree().getChildWithName ("asset").hasProperty ("title"));
    deliver (p, webEndpoint ("clip/get_audio_info/"), juce::ValueTree ("response", { { "id", 7 }, { "title", "Warm Loop" } }));
    EXPECT_EQ (p.getStateTree().getChildWithName ("asset")["title"].toString(), "Warm Loop");

    EXPECT_EQ (p.getApiAdaptor().getNumResults(), 0);
}

TEST_F (ProcessorWeb, APickedPresetThatIsNotOnDiskIsDownloadedMovedToItsPackImportedAndLoaded)
{
    const juce::String product ("Web Download");
    server.setReply ("presets/download_preset/", ApiStandIn::Reply::withBody (servedPreset (product, "Warm Pad", "Pads", 0.75f), "application/xml"));

    auto& p = makeActive (product, {});

    // Forced: the module's processors drop a request for the name asked for last, which an earlier
    // test of the process may have been.
    EXPECT_FALSE (p.loadPreset ("Warm Pad", true));
    ASSERT_TRUE (pumpUntil ([&] { return p.getLoadedPresetName() == "Warm Pad" && ! p.isBusy(); }));
    ASSERT_TRUE (settle (p));

    const auto requests = server.requestsTo ("presets/download_preset/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0].field ("preset_name"), "Warm Pad");
    EXPECT_EQ (requests[0].field ("product_name"), product);

    // Downloaded without a pack, the file lands in the product folder; its own pack moves it.
    const auto placed = productFolder (product).getChildFile ("Pads/Warm Pad.fx");
    EXPECT_TRUE (placed.existsAsFile());
    EXPECT_FALSE (productFolder (product).getChildFile ("Warm Pad.fx").exists());
    EXPECT_TRUE (p.getPresetList().contains ("Warm Pad"));
    EXPECT_NEAR (p.cutoff.getValue(), 0.75f, 1e-5f);
    EXPECT_EQ (p.getApiAdaptor().getNumResults(), 0);
}

TEST_F (ProcessorWeb, ADownloadedPresetsPackCannotLeadOutOfThePresetsFolder)
{
    const juce::String product ("Web Hostile Pack");
    const auto outside = userDataRoot.getChildFile ("Evil");
    outside.deleteRecursively();

    int n = 0;
    for (auto* pack : { "../../../Evil", "/tmp/Evil", "..", "Pads/../../../../Evil" })
    {
        SCOPED_TRACE (pack);
        const juce::String name ("Sneaky " + juce::String (++n));   // a name asked for twice in a row goes out once
        server.setReply ("presets/download_preset/", ApiStandIn::Reply::withBody (servedPreset (product, name, pack, 0.5f), "application/xml"));

        auto& p = makeActive (product, {});
        p.loadPreset (name, false);
        ASSERT_TRUE (pumpUntil ([&] { return server.requestsTo ("presets/download_preset/").size() > 0 && clientIdle (p.getApiAdaptor())
                                              && p.getApiAdaptor().getNumResults() == 0; }));
        ASSERT_TRUE (settle (p));

        const auto found = p.findPresetFile (product, name);
        EXPECT_TRUE (found.existsAsFile());
        EXPECT_TRUE (found.isAChildOf (productFolder (product))) << found.getFullPathName();
        EXPECT_FALSE (outside.exists());
        EXPECT_FALSE (juce::File ("/tmp/Evil").exists());

        processor.reset();
        productFolder (product).deleteRecursively();
        server.reset();
    }
}

TEST_F (ProcessorWeb, PresetInfoIsAskedForAfterTheStateLockIsReleased)
{
    auto& p = makeActive ("Web Preset Info", {});

    // By id when the preset has one, else by name.
    for (const bool byId : { true, false })
    {
        SCOPED_TRACE (byId ? "by id" : "by name");
        server.reset();
        p.getStateTree().removeAllProperties (nullptr);
        p.getStateTree().setProperty ("preset_name", "Warm Pad", nullptr);
        if (byId)
            p.getStateTree().setProperty ("id", 101, nullptr);

        ApiStandIn::Reply held;
        held.hold = true;
        server.setReply ("presets/get_preset/", held);

        // Synchronous from another thread, as the content rescanner asks; while the reply is held the
        // host can still restore its state: the lock is free.
        CallingThread asking ([&] { p.requestCurrentPresetInfo (true); });
        const auto requests = requestsTo ("presets/get_preset/");
        ASSERT_EQ (requests.size(), 1);
        EXPECT_TRUE (p.getStateLock().tryEnter());
        p.getStateLock().exit();
        server.release();
        ASSERT_TRUE (pumpUntil ([&] { return ! asking.isThreadRunning(); }));

        if (byId)
        {
            EXPECT_EQ (requests[0].field ("preset_id"), "101");
        }
        else
        {
            EXPECT_EQ (requests[0].field ("preset_name"), "Warm Pad");
            EXPECT_EQ (requests[0].field ("product_name"), "Web Preset Info");
        }
    }

    // With the lock taken elsewhere nothing is sent.
    server.reset();
    vntest::LockHeldElsewhere holder (p.getStateLock());
    p.requestCurrentPresetInfo (false);
    holder.release();
    ASSERT_TRUE (pumpUntil ([&] { return clientIdle (p.getApiAdaptor()); }));
    vntest::pumpMessages (200);
    EXPECT_TRUE (server.requestsTo ("presets/get_preset/").isEmpty());
}

TEST_F (ProcessorWeb, AccountDataIsAskedForOnlyForASignedInUserWithoutAnId)
{
    auto& p = make ("Web Account");
    auto userData = p.getSharedDataRef()->getUserData();
    const SignedOutAfterwards signOut { p };

    userData.removeProperty ("email", nullptr);
    userData.removeProperty ("userId", nullptr);
    p.requestUserInfo (true);

    userData.setProperty ("email", "ada@example.com", nullptr);
    userData.setProperty ("userId", 42, nullptr);
    p.requestUserInfo (true);
    EXPECT_TRUE (server.requestsTo ("registration/get_user_info/").isEmpty());

    // Signed in without an id: asked for, and the synchronous reply is merged at once.
    userData.removeProperty ("userId", nullptr);
    p.requestUserInfo (true);
    const auto sent = server.requestsTo ("registration/get_user_info/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].field ("user_email"), "ada@example.com");
    EXPECT_EQ (userData["name"].toString(), "Ada Lovelace");
}

TEST_F (ProcessorWeb, AUserInfoReplyLeavesOnlyKnownFieldsInTheUserFile)
{
    auto& p = make ("Web Account Fields");
    auto userData = p.getSharedDataRef()->getUserData();
    const SignedOutAfterwards signOut { p };
    const juce::String reply (R"({"id": 42, "email": "ada@example.com", "name": "Ada Lovelace", "userId": 42,
                                  "token": "session-token", "password": "hunter2", "api_key": "k-123",
                                  "profile": {"token": "nested-token"}, "Vornelle": {"version": 9.34, "license": "L-1"}})");
    server.setReply ("registration/get_user_info/", ApiStandIn::Reply::withBody (reply));

    // The synchronous request merges at once; a queued one's reply is taken when it arrives.
    userData.setProperty ("email", "ada@example.com", nullptr);
    userData.removeProperty ("userId", nullptr);
    p.requestUserInfo (true);
    ASSERT_EQ ((int) userData["userId"], 42);
    deliver (p, webEndpoint ("registration/get_user_info/"), vntest::jsonReply (reply));

    EXPECT_EQ (userData["name"].toString(), "Ada Lovelace");
    for (auto* secret : { "token", "password", "api_key" })
        EXPECT_FALSE (userData.hasProperty (secret)) << secret;
    EXPECT_FALSE (userData.getChildWithName ("profile").isValid());
    EXPECT_EQ (userData.getChildWithName ("Vornelle").getNumProperties(), 1);

    const auto file = settingsFolder.getChildFile ("user");
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (file.loadFileAsData (onDisk));
    const std::string_view bytes (static_cast<const char*> (onDisk.getData()), onDisk.getSize());
    EXPECT_NE (bytes.find ("Ada Lovelace"), std::string_view::npos);
    for (auto* secret : { "session-token", "hunter2", "k-123", "nested-token", "L-1" })
        EXPECT_EQ (bytes.find (secret), std::string_view::npos) << secret;
    EXPECT_EQ (vntest::permissionsOf (file), 0600);
}

TEST_F (ProcessorWeb, AssetInfoIsAskedForByIdOrBySampleBankNameAndMerged)
{
    auto& p = make ("Web Asset");
    auto meta = p.getStateTree();

    meta.setProperty ("asset_id", 7, nullptr);
    meta.getOrCreateChildWithName ("asset", nullptr).appendChild (juce::ValueTree ("old"), nullptr);
    p.requestAssetInfo (true);
    const auto byId = server.requestsTo ("clip/get_audio_info/");
    ASSERT_EQ (byId.size(), 1);
    EXPECT_EQ (byId[0].field ("id"), "7");
    const auto asset = meta.getChildWithName ("asset");
    EXPECT_EQ (asset["title"].toString(), "Warm Loop");
    EXPECT_FALSE (asset.getChildWithName ("old").isValid());

    // Without an asset id, by the sample-bank name; queued, the reply is recognised by that name.
    server.reset();
    meta.removeAllProperties (nullptr);
    meta.removeAllChildren (nullptr);
    meta.setProperty ("SampleBankName", "warm_loop", nullptr);
    p.requestAssetInfo (false);
    const auto byName = requestsTo ("clip/get_audio_info/");
    ASSERT_EQ (byName.size(), 1);
    EXPECT_EQ (byName[0].field ("filename"), "warm_loop_sample.flac");
    EXPECT_TRUE (pumpUntil ([&] { return (int) meta.getChildWithName ("asset")["id"] == 7; }));
    ASSERT_TRUE (pumpUntil ([&] { return clientIdle (p.getApiAdaptor()); }));
}

//==============================================================================

TEST_F (ProcessorWeb, RefreshCurrentAsksForThePresetAndItsSample)
{
    auto& p = makeActive ("Web Refresh", {});
    p.getStateTree().setProperty ("name", "Warm Pad", nullptr);
    p.getStateTree().setProperty ("asset_id", 7, nullptr);

    ASSERT_TRUE (runRescanCommand (p, InternalPlugin::Preset_Scanner::refreshCurrent));
    EXPECT_EQ (server.requestsTo ("presets/get_preset/").size(), 1);
    EXPECT_EQ (server.requestsTo ("clip/get_audio_info/").size(), 1);
    EXPECT_EQ (p.getStateTree().getChildWithName ("asset")["title"].toString(), "Warm Loop");
    ASSERT_TRUE (pumpUntil ([&] { return clientIdle (p.getApiAdaptor()); }));
}

TEST_F (ProcessorWeb, DownloadAllPackPresetsLoadsEveryPresetTheServerListsForThePack)
{
    const juce::String product ("Web Pack");
    auto& p = makeActive (product, { { "Pads", "Start" }, { "Pads", "Warm Pad" } });
    ASSERT_TRUE (p.loadPreset ("Start", false));
    ASSERT_TRUE (settle (p));
    p.getStateTree().setProperty ("pack", "Pads", nullptr);

    server.setReply ("presets/get_pack/", ApiStandIn::Reply::withBody (R"({"id": 12, "name": "Pads", "presets": ["Cold Pad", "Warm Pad"]})"));
    server.setReply ("presets/download_preset/", ApiStandIn::Reply::withBody (servedPreset (product, "Cold Pad", "Pads", 0.25f), "application/xml"));

    ASSERT_TRUE (runRescanCommand (p, InternalPlugin::Preset_Scanner::downloadPack));

    const auto asked = server.requestsTo ("presets/get_pack/");
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0].field ("product_name"), product);
    EXPECT_EQ (asked[0].field ("pack_name"), "Pads");

    // The preset that was not on disk was downloaded; each was loaded in turn, the last one stays.
    const auto downloads = server.requestsTo ("presets/download_preset/");
    ASSERT_EQ (downloads.size(), 1);
    EXPECT_EQ (downloads[0].field ("preset_name"), "Cold Pad");
    EXPECT_TRUE (productFolder (product).getChildFile ("Pads/Cold Pad.fx").existsAsFile());
    EXPECT_EQ (p.getLoadedPresetName(), "Warm Pad");
    EXPECT_EQ (server.requestsTo ("presets/get_preset/").size(), 2);
    ASSERT_TRUE (pumpUntil ([&] { return clientIdle (p.getApiAdaptor()); }));
}

TEST_F (ProcessorWeb, RefreshAllUploadsEachPresetOnceWithoutHoldingTheStateLock)
{
    const juce::String product ("Web Refresh All");
    auto& p = makeActive (product, { { "User", "Alpha" }, { "User", "Beta" } });
    ASSERT_TRUE (pumpUntil ([&] { return p.getPresetList() == juce::StringArray ({ "Alpha", "Beta" }); }));

    ApiStandIn::Reply held;
    held.hold = true;
    server.setReply ("presets/upload_preset/", held);

    p.startContentRescan (InternalPlugin::Preset_Scanner::refreshAll);

    // While an upload waits for the server, the state lock is free.
    for (int n = 1; n <= 2; ++n)
    {
        ASSERT_TRUE (waitForRequests ("presets/upload_preset/", n));
        EXPECT_TRUE (p.getStateLock().tryEnter());
        p.getStateLock().exit();
        server.release();
    }

    ASSERT_TRUE (pumpUntil ([&p] { return ! p.getContentRescanner()->isThreadRunning(); }, 120000));
    const auto uploads = server.requestsTo ("presets/upload_preset/");
    ASSERT_EQ (uploads.size(), 2);
    EXPECT_EQ (uploads[0].field ("name"), "Alpha");
    EXPECT_EQ (uploads[1].field ("name"), "Beta");
    ASSERT_TRUE (pumpUntil ([&] { return clientIdle (p.getApiAdaptor()); }));
}

TEST_F (ProcessorWeb, ARestartCatchesUpWithTheLoadedPresetAndNeverRepeatsACatalogueCommand)
{
    auto& p = makeActive ("Web Restart", { { "User", "Alpha" } });
    ASSERT_TRUE (pumpUntil ([&] { return p.getPresetList() == juce::StringArray ({ "Alpha" }); }));
    auto meta = p.getStateTree();
    meta.setProperty ("name", "Warm Pad", nullptr);

    const auto restarted = [&p]
    {
        p.restartContentRescan();
        return pumpUntil ([&p] { return ! p.getContentRescanner()->isThreadRunning(); }, 120000);
    };
    const auto asked = [this] { return server.requestsTo ("presets/get_preset/"); };

    // Until an administrator has used the rescanner, nothing restarts.
    p.restartContentRescan();
    EXPECT_EQ (p.getContentRescanner(), nullptr);

    ASSERT_TRUE (runRescanCommand (p, InternalPlugin::Preset_Scanner::refreshCurrent));
    ASSERT_EQ (asked().size(), 1);

    // The preset it refreshed is still loaded: nothing to catch up with.
    ASSERT_TRUE (restarted());
    EXPECT_EQ (asked().size(), 1);

    // Another preset is loaded: its record is asked for, once.
    meta.setProperty ("name", "Cold Pad", nullptr);
    ASSERT_TRUE (restarted());
    ASSERT_TRUE (restarted());
    ASSERT_EQ (asked().size(), 2);
    EXPECT_EQ (asked()[1].field ("preset_name"), "Cold Pad");

    // An inactive processor is not rescanned.
    p.setPluginActive (false);
    meta.setProperty ("name", "Third Pad", nullptr);
    p.restartContentRescan();
    EXPECT_FALSE (p.getContentRescanner()->isThreadRunning());
    EXPECT_FALSE (p.getContentRescanner()->restartRequested.load());
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));

    // A command over the whole catalogue runs once, when it is picked: a restart does not repeat it.
    ASSERT_TRUE (runRescanCommand (p, InternalPlugin::Preset_Scanner::refreshAll));
    ASSERT_EQ (requestsTo ("presets/upload_preset/").size(), 1);
    meta.setProperty ("name", "Fourth Pad", nullptr);
    ASSERT_TRUE (restarted());
    vntest::pumpMessages (300);
    EXPECT_EQ (server.requestsTo ("presets/upload_preset/").size(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return clientIdle (p.getApiAdaptor()); }));
}
