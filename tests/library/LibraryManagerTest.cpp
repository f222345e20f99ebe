#include "library/LibraryTestSupport.h"
#include "online/OnlineTestSupport.h"
#include <thread>

using vntest::LibraryTest;
using vntest::pumpUntil;

namespace
{
// Having a parent is the whole test: a record handed out but not kept is a valid tree that stands
// alone. The library is passed for its lock, so that no other thread moves the record meanwhile.
bool isIn (LibraryManager& lib, const juce::ValueTree& record)
{
    const juce::ScopedLock sl (lib.getLock());
    return record.getParent().isValid();
}

/** A library test with the stand-in server answering the library's requests. */
struct LibraryOnline : vntest::WebApiTest
{
    void SetUp() override    { vntest::WebApiTest::SetUp(); LibraryTest::clean(); }
    void TearDown() override { vntest::WebApiTest::TearDown(); LibraryTest::clean(); }

    /** The pack requests that have reached the stand-in for that pack name, once a later request
        (the sentinel, which the client sends after everything queued before it) has arrived. */
    int packRequestsFor (LibraryManager& lib, const juce::String& packName)
    {
        // Call this once per library. The look-up leaves a record behind, so a second one would
        // send no new sentinel, and the wait below would end at once on the old one.
        lib.getPackByName ("Sentinel", "sentinel");
        pumpUntil ([&] { return server.requestsTo ("presets/get_pack/").size() > 0
                                && server.requestsTo ("presets/get_pack/").getLast().field ("pack_name") == "sentinel"; });
        int n = 0;
        for (auto& r : server.requestsTo ("presets/get_pack/"))
            n += r.field ("pack_name") == packName ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F (LibraryOnline, AnUnderscoredPackNameMakesOneDisplayRecordAndOneRequest)
{
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));

    auto pack = lib.getPackByName ("Prod", "my_pack");
    EXPECT_EQ (pack["name"].toString(), "My Pack");
    EXPECT_TRUE ((bool) pack["checkedServer"]);
    EXPECT_TRUE (isIn (lib, pack));
    // ValueTree's equality compares the node and not its contents, so these two lines prove that
    // both spellings lead to the same record and that no twin was made.
    EXPECT_EQ (lib.getPackByName ("Prod", "my_pack"), pack);
    EXPECT_EQ (lib.getPackByName ("Prod", "My Pack"), pack);

    // The record shows "My Pack", but the server is asked with the name as the caller gave it,
    // "my_pack".
    EXPECT_EQ (packRequestsFor (lib, "my_pack"), 1);
    const auto sent = server.requestsTo ("presets/get_pack/")[0];
    EXPECT_EQ (sent.field ("product_name"), "Prod");
}

TEST_F (LibraryTest, APackFoundByItsUnderscoredNameTakesTheDisplayName)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));
    juce::ValueTree existing ("pack", { { "name", "my_pack" }, { "id", 4 } });
    {
        const juce::ScopedLock sl (lib.getLock());
        // Put in by hand under the product's child, where the look-up searches, so that it finds a
        // stored record still carrying the underscored name.
        lib.getCategory ("Packs").getOrCreateChildWithName ("Prod", nullptr).appendChild (existing, nullptr);
    }

    EXPECT_EQ (lib.getPackByName ("Prod", "my_pack"), existing);
    EXPECT_EQ (existing["name"].toString(), "My Pack");
    EXPECT_FALSE (existing.hasProperty ("checkedServer"));   // it has an id: the server is not asked
}

TEST_F (LibraryTest, BeforeTheFilesAreReadNewPackRecordsAreNotKeptButIdLookupsAre)
{
    LibraryManager lib (LibraryManager::Start::later);
    ASSERT_FALSE (lib.isLoaded());

    const auto byName = lib.getPackByName ("Prod", "Leads");
    EXPECT_TRUE (byName.isValid());
    // The caller gets a usable record even now, but it has no parent, so it is not part of what
    // the library holds.
    EXPECT_FALSE (isIn (lib, byName));
    EXPECT_FALSE (isIn (lib, lib.getAudioPackByName ("Loops")));
    EXPECT_FALSE (isIn (lib, lib.getAudioPackById (5)));

    EXPECT_FALSE (lib.getPackById ("Prod", -1).isValid());
    const auto byId = lib.getPackById ("Prod", 9);
    // Unlike the look-ups by name, this one adds its record before loading has ended, which is why
    // the second call below finds the same node.
    EXPECT_TRUE (isIn (lib, byId));
    EXPECT_EQ ((int) byId["id"], 9);
    EXPECT_TRUE ((bool) byId["checkedServer"]);
    EXPECT_EQ (lib.getPackById ("Prod", 9), byId);
}

TEST_F (LibraryTest, PresetTreesPerProductAndTheClipwrightSwitch)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));

    // For this one product the presets are the Samples category itself and the packs live in
    // AudioPacks, so it gets no child of its own under Presets or Packs.
    EXPECT_EQ (lib.getPresetTree ("Clipwright"), lib.getCategory ("Samples"));
    EXPECT_EQ (lib.getPackByName ("Clipwright", "Loops").getParent(), lib.getCategory ("AudioPacks"));

    auto tree = lib.getPresetTree ("New Product");
    EXPECT_EQ (tree.getParent(), lib.getCategory ("Presets"));
    EXPECT_TRUE (tree.hasType ("New Product"));
    EXPECT_EQ (tree.getNumChildren(), 0);
    EXPECT_EQ (lib.getPresetTree ("New Product"), tree);

    tree.appendChild (juce::ValueTree ("Preset", { { "name", "Warm" } }), nullptr);
    EXPECT_TRUE (lib.findPreset ("New Product", "Warm").isValid());
    EXPECT_FALSE (lib.findPreset ("New Product", "warm").isValid());

    EXPECT_FALSE (lib.getPresetTree ({}).isValid());
    EXPECT_FALSE (lib.getPackByName ({}, "x").isValid());
    // The one child is "New Product": neither the look-ups for Clipwright nor those with an empty
    // product name added anything.
    EXPECT_EQ (lib.getCategory ("Presets").getNumChildren(), 1);
}

TEST_F (LibraryTest, ServerClipRecords)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));

    EXPECT_FALSE (lib.getSampleById (-1).isValid());
    EXPECT_FALSE (lib.getSampleById (3).isValid());

    lib.addSampleRecord (juce::ValueTree ("sample", { { "title", "no id" } }));
    EXPECT_EQ (count (lib, "Samples"), 0);

    lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 3 }, { "owned", true }, { "title", "Old" } },
                                          { juce::ValueTree ("tags") }));
    EXPECT_TRUE (lib.isSampleOwned (3));

    // A record with a known id replaces the contents of the old one instead of adding to them: the
    // title changes, and both the owned mark and the tags child are gone.
    lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 3 }, { "title", "New" } }));
    const auto record = lib.getSampleById (3);
    EXPECT_EQ (count (lib, "Samples"), 1);
    EXPECT_EQ (record["title"].toString(), "New");
    EXPECT_FALSE (record.hasProperty ("owned"));
    EXPECT_EQ (record.getNumChildren(), 0);
    EXPECT_FALSE (lib.isSampleOwned (3));
}

TEST_F (LibraryTest, ListsPackFoldersAndPresetsOfBothRootsOnce)
{
    ASSERT_TRUE (userPresetsFolder.getChildFile ("Prod/User/Mine.fx").create());
    ASSERT_TRUE (commonPresetsFolder.getChildFile ("Prod/Factory/Warm.fx").create());
    ASSERT_TRUE (commonPresetsFolder.getChildFile ("Prod/User/Shared.fx").create());
    ASSERT_TRUE (commonPresetsFolder.getChildFile ("Prod/User/Mine.fx").create());
    ASSERT_TRUE (userPresetsFolder.getChildFile ("Prod/User/notes.txt").create());

    LibraryManager lib;
    EXPECT_EQ (lib.listPackFolders ("Prod"), juce::StringArray ({ "Factory", "User" }));
    // "Mine" lies in both roots and is listed once, "Shared" comes from the common root, and
    // notes.txt is left out because it is no preset.
    EXPECT_EQ (lib.listPresetNames ("Prod", "User"), juce::StringArray ({ "Mine", "Shared" }));
    EXPECT_TRUE (lib.listPresetNames ("Prod", "..").isEmpty());
    EXPECT_TRUE (lib.listPackFolders ("Nothing").isEmpty());
}

TEST_F (LibraryTest, DownloadUrlTakesOnlySecureWebAddresses)
{
    LibraryManager lib;

    for (auto* address : { "file:///etc/passwd", "http://example.com/packs/a.zip", "ftp://example.com/a.zip", "not a url",
                           "http://127.0.0.1:1@127.0.0.2:8765/packs/a.zip" })
    {
        lib.downloadUrl (juce::URL (address));
        EXPECT_EQ (lib.getApiAdaptor().getNumQueuedRequests(), 0) << address;
        EXPECT_FALSE (lib.getApiAdaptor().isDownloading()) << address;
    }
}

TEST_F (LibraryTest, LookupsWaitWhileAnotherThreadHoldsTheLibraryLock)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));

    struct Case { const char* what; std::function<void()> lookup; };
    const Case cases[] = {
        { "pack by name", [&] { lib.getPackByName ("Prod", "Leads"); } },
        { "audio pack by name", [&] { lib.getAudioPackByName ("Loops"); } },
        { "pack by id", [&] { lib.getPackById ("Prod", 8); } },
        { "audio pack by id", [&] { lib.getAudioPackById (9); } },
        { "sample by id", [&] { lib.getSampleById (10); } },
        { "clip record", [&] { lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 11 } })); } },
        { "preset tree", [&] { lib.getPresetTree ("Prod"); } },
        { "pack reply", [&] { lib.addPluginPresetRecords ("Prod", juce::ValueTree ("response", { { "id", 12 }, { "name", "A" } })); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::atomic<bool> holding { false }, release { false }, done { false };

        // Another thread (as the reader, the scanner or a merge would) holds the lock.
        std::thread holder ([&]
        {
            const juce::ScopedLock sl (lib.getLock());
            holding = true;
            while (! release)
                juce::Thread::sleep (1);
        });

        // The caller may start only once the lock is held, or it could finish first and the check
        // below would fail without cause.
        while (! holding)
            juce::Thread::sleep (1);

        std::thread caller ([&] { c.lookup(); done = true; });
        // Gives a look-up that ignores the lock time to finish and set done, which the next line
        // would catch.
        juce::Thread::sleep (100);
        EXPECT_FALSE (done.load());

        // The release has to come before the joins, since the holder loops until it sees the flag
        // and the caller waits for the holder's lock.
        release = true;
        holder.join();
        caller.join();
        EXPECT_TRUE (done.load());
    }
}
