#include "library/LibraryTestSupport.h"
#include "online/OnlineTestSupport.h"
#include "library/PackDownloader.h"
#include "online/ServerLimits.h"
#include <condition_variable>
#include <mutex>
#include <thread>

using vntest::LibraryTest;
using vntest::pumpUntil;
using vntest::ApiStandIn;

namespace
{
juce::ValueTree reply (const juce::String& json) { return vntest::jsonReply (json); }

// Gives an invalid tree for a product without packs and adds nothing, so tests can ask freely
// whether a child exists. It takes no lock of its own, so callers take it where other threads may
// be at work.
juce::ValueTree packsOf (LibraryManager& lib, const juce::String& product)
{
    return lib.getCategory ("Packs").getChildWithName (product);
}

juce::StringArray presetNames (const juce::ValueTree& pack)
{
    juce::StringArray names;
    // A pack without a presets child gives an empty list, because looping over an invalid tree
    // does nothing.
    for (const auto& p : pack.getChildWithName ("presets"))
        names.add (p["name"].toString());
    return names;
}

/** Another listener of the library's client that takes every result away as soon as it hears of it,
    as the processor and the browser do with the replies they handle. */
struct GreedyListener : juce::ChangeListener
{
    // Only a reference to the client is kept, and the destructor uses it, so an instance has to be
    // declared after the library and so be destroyed before it.
    explicit GreedyListener (API_Adaptor& c) : client (c) { client.addChangeListener (this); }
    ~GreedyListener() override { client.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { client.clearRequests(); }
    API_Adaptor& client;
};

struct LibraryReplies : vntest::WebApiTest
{
    void SetUp() override    { vntest::WebApiTest::SetUp(); LibraryTest::clean(); }
    void TearDown() override { vntest::WebApiTest::TearDown(); LibraryTest::clean(); }

    juce::URL served (const juce::String& path) const { return juce::URL (server.baseUrl() + path); }

    /** Preset requests get no answer until the end of endsWhilePresetRequestsAreHeld. */
    void holdPresetRequests()
    {
        ApiStandIn::Reply held;
        held.hold = true;
        server.setReply ("presets/get_preset/", held);
    }

    /** Runs the action on the message thread, where the program runs it, then lets the held
        requests answer; true when the action ended while they were still held. Should it wait for
        them, a watchdog lets them answer after a minute so that the test fails instead of hanging. */
    bool endsWhilePresetRequestsAreHeld (const std::function<void()>& action)
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::atomic<bool> releasedByWatchdog { false };

        std::thread watchdog ([&]
        {
            std::unique_lock<std::mutex> lock (m);
            // The condition is tested before the first wait, so an action that ends before this
            // thread gets going is not missed. A false result means the minute ran out with the
            // action still busy.
            if (! cv.wait_for (lock, std::chrono::seconds (60), [&] { return done; }))
            {
                releasedByWatchdog = true;
                server.release();
            }
        });

        action();
        {
            // Setting the flag under the mutex keeps it from changing between the watchdog's test
            // and its sleep, when the notification would be lost.
            const std::lock_guard<std::mutex> lock (m);
            done = true;
        }
        cv.notify_one();
        // Joining first makes the watchdog's verdict final and keeps the locals it refers to alive
        // until it has ended. The held requests are answered only after that, so a true result
        // means the action did without their answers.
        watchdog.join();
        server.release();
        return ! releasedByWatchdog;
    }
};
} // namespace

//==============================================================================
TEST_F (LibraryTest, PackRepliesMergeIntoTheirProduct)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));
    // Held for the whole test so that no other thread changes the trees between two checks. The
    // lock can be taken again by the thread that has it, so the calls below, which lock too, do
    // not block.
    const juce::ScopedLock sl (lib.getLock());

    // A record made by a look-up by name, before the server told the id.
    auto byName = lib.getPackByName ("Prod", "Beats");
    // The preset "Old" shows later that the replaced record's list is dropped: the merged pack has
    // "Kick" and "Snare" alone.
    byName.appendChild (juce::ValueTree ("presets", {}, { juce::ValueTree ("preset", { { "name", "Old" } }) }), nullptr);
    auto otherId = juce::ValueTree ("pack", { { "name", "Beats" }, { "id", 99 } });
    packsOf (lib, "Prod").appendChild (otherId, nullptr);

    lib.addPluginPresetRecords ("Prod", reply (R"({"id": 12, "name": "Beats", "producer": "Ada", "presets": ["Kick", "Snare"]})"));

    auto merged = packsOf (lib, "Prod").getChildWithProperty ("id", 12);
    ASSERT_TRUE (merged.isValid());
    EXPECT_FALSE (byName.getParent().isValid());              // the id-less record is replaced
    EXPECT_TRUE (otherId.getParent().isValid());              // a pack of another id is not
    EXPECT_FALSE (merged.hasProperty ("checkedServer"));
    EXPECT_EQ (merged["producer"].toString(), "Ada");
    EXPECT_EQ (presetNames (merged), juce::StringArray ({ "Kick", "Snare" }));

    lib.addPluginPresetRecords ("Prod", reply (R"({"id": 12, "name": "Beats", "presets": ["Kick", "Snare", "Hat"]})"));
    // The id comes as text and still finds pack 12. This reply has no preset list, so the three
    // names of the reply before it stay, while the properties are replaced and the producer is
    // lost.
    lib.addPluginPresetRecords ("Prod", reply (R"({"id": "12", "name": "Beats"})"));
    EXPECT_EQ (packsOf (lib, "Prod").getChildWithProperty ("id", 12), merged);
    EXPECT_EQ (presetNames (merged), juce::StringArray ({ "Kick", "Snare", "Hat" }));
    EXPECT_FALSE (merged.hasProperty ("producer"));           // the properties are the latest reply's

    // Packs of this product are merged into AudioPacks instead of a child of Packs.
    lib.addPluginPresetRecords ("Clipwright", reply (R"({"id": 3, "name": "Loops", "presets": ["A"]})"));
    EXPECT_EQ (presetNames (lib.getCategory ("AudioPacks").getChildWithProperty ("id", 3)), juce::StringArray ({ "A" }));
}

TEST_F (LibraryTest, RepliesWithoutIdOrNameChangeNothing)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));

    // Each reply lacks something a pack needs: an id, a name, a name with text in it, an id that
    // is a number, a whole number, or an object at all. The id 4.5 must not be rounded to pack 4.
    for (auto* json : { R"({"name": "No Id"})", R"({"id": 4})", R"({"id": 4, "name": ""})", R"({"id": "four", "name": "A"})",
                        R"({"id": 4.5, "name": "A"})", "[]" })
    {
        lib.addPluginPresetRecords ("Prod", reply (json));
        lib.addPresetRecords (reply (json));
    }

    lib.addPluginPresetRecords ({}, reply (R"({"id": 4, "name": "No Product"})"));

    // Apart from the product's empty child, nothing was added.
    EXPECT_EQ (packsOf (lib, "Prod").getNumChildren(), 0);
    EXPECT_EQ (lib.getCategory ("AudioPacks").getNumChildren(), 0);
    // The one child is "Prod". The reply with the empty product name made none.
    EXPECT_EQ (lib.getCategory ("Packs").getNumChildren(), 1);
}

TEST_F (LibraryTest, EveryPackReplyIsMergedEvenWhenOneReplacesTheOtherInTheSharedList)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));
    auto& client = lib.getApiAdaptor();
    const auto endpoint = juce::URL (apiBaseUrl() + "presets/get_pack/");

    client.storeResult (endpoint.withParameter ("id", "1"), R"({"id": 1, "name": "One", "plugin": "Prod"})");
    client.storeResult (endpoint.withParameter ("id", "2"), R"({"id": 2, "name": "Two", "plugin": "Prod"})");
    // The addresses differ only in their id parameter, and the client's list keeps one result for
    // them. After the second store a library that read just this list would see pack 2 and miss
    // pack 1.
    EXPECT_EQ (client.getNumResults(), 1);
    client.sendChangeMessage();

    // The lock is taken anew for each check and let go in between, so that waiting here never
    // keeps a merge on another thread from going on.
    ASSERT_TRUE (pumpUntil ([&] { const juce::ScopedLock sl (lib.getLock()); return packsOf (lib, "Prod").getNumChildren() == 2; }));
}

TEST_F (LibraryReplies, APackLookupIsAnsweredAndReplacesTheRecordOfTheSameName)
{
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));

    // Keeps a handle on the record made by the look-up. It stays usable after the reply has
    // replaced it, since the tree is reference counted, and its missing parent then shows that it
    // was taken out.
    const auto asked = lib.getPackByName ("Vornelle", "pads");
    ASSERT_TRUE (waitForRequests ("presets/get_pack/"));
    EXPECT_EQ (server.requestsTo ("presets/get_pack/")[0].field ("pack_name"), "pads");

    juce::ValueTree answered;
    ASSERT_TRUE (pumpUntil ([&] {
        const juce::ScopedLock sl (lib.getLock());
        answered = packsOf (lib, "Vornelle").getChildWithProperty ("id", 12);
        return answered.isValid();
    }));

    const juce::ScopedLock sl (lib.getLock());
    EXPECT_FALSE (asked.getParent().isValid());
    EXPECT_EQ (packsOf (lib, "Vornelle").getNumChildren(), 1);
    EXPECT_EQ (answered["name"].toString(), "Pads");
    EXPECT_EQ (presetNames (answered), juce::StringArray ({ "Warm Pad", "Cold Pad" }));
}

TEST_F (LibraryReplies, ABoughtClipIsMarkedOwned)
{
    vntest::ScopedAccount account (vntest::ScopedAccount::signedIn (5, "ada@example.com"));
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    lib.addSampleRecord (juce::ValueTree ("sample", { { "id", 7 }, { "title", "Warm Loop" } }));
    // This listener empties the client's results at every change message, so the clip can be
    // marked only if the library does not depend on finding the reply still in that list.
    GreedyListener rival (lib.getApiAdaptor());

    lib.getApiAdaptor().purchaseClip (7);
    EXPECT_TRUE (pumpUntil ([&] { return lib.isSampleOwned (7); }));
    EXPECT_EQ ((int) lib.getSampleById (7)["owned"], 1);
}

TEST_F (LibraryReplies, ANewSearchKeepsPackLookupsAndDownloadsThatWait)
{
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    auto& client = lib.getApiAdaptor();

    // The worker is held up by a first request, so the others wait in the queue.
    ApiStandIn::Reply held;
    held.hold = true;
    server.setReply ("presets/get_preset/", held);
    client.requestPresetById (1, false);
    ASSERT_TRUE (waitForRequests ("presets/get_preset/"));

    lib.getPackByName ("Prod", "waiting_pack");
    lib.downloadUrl (served ("media/news/packs.jpg"));
    // The search has to be started while the look-up and the download still wait behind the held
    // request. Once the server lets go, the worker would empty the queue and there would be
    // nothing left for the search to throw out.
    client.search (SearchParams(), true);
    server.release();

    const auto packRequests = requestsTo ("presets/get_pack/");
    ASSERT_EQ (packRequests.size(), 1);
    EXPECT_EQ (packRequests[0].field ("pack_name"), "waiting_pack");
    EXPECT_TRUE (waitForRequests ("media/news/packs.jpg"));
    EXPECT_TRUE (waitForRequests ("audioclip/search_audio/"));
}

//==============================================================================
TEST_F (LibraryReplies, ADownloadedPackIsInstalledWhateverOtherListenersDo)
{
    // The first folder of an entry decides where it goes: what is below Presets lands in the
    // user's presets folder, and what is below Downloads in the downloads folder.
    const auto zip = vntest::makeZip ({ { "Presets/Vornelle/Zipped/Lead.fx", vntest::bytesOfText (vntest::presetText ("Lead", "Zipped")) },
                                        { "Downloads/media/clips/lead loop.wav", vntest::bytesOfText ("RIFF") } });
    server.setReply ("media/packs/test_pack.zip", ApiStandIn::Reply::withBytes (zip, "application/zip"));

    vntest::NoticeRecorder notices;
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    GreedyListener rival (lib.getApiAdaptor());

    lib.downloadUrl (served ("media/packs/test_pack.zip"));

    const auto preset = userPresetsFolder.getChildFile ("Vornelle/Zipped/Lead.fx");
    // Both halves are needed: the library is also not installing before the archive has arrived,
    // and the preset may exist while later entries are still being written.
    ASSERT_TRUE (pumpUntil ([&] { return preset.existsAsFile() && ! lib.isInstalling(); }));
    EXPECT_TRUE (userDownloadsFolder.getChildFile ("media/clips/lead loop.wav").existsAsFile());
    // The archive is looked for under its name with a space in place of the underscore, and must
    // be gone once it is installed.
    EXPECT_FALSE (userDownloadsFolder.getChildFile ("media/packs/test pack.zip").exists());
    EXPECT_TRUE (pumpUntil ([&] { return notices.get().contains ("New Presets Installed"); }));
}

TEST_F (LibraryReplies, AFailedInstallTellsTheUserWhy)
{
    // The preset comes first and is sound in itself, yet it must not be installed: the name used
    // twice further on refuses the whole archive, which is then removed from the cache as well.
    const auto zip = vntest::makeZip ({ { "Presets/Vornelle/Zipped/Lead.fx", vntest::bytesOfText (vntest::presetText ("Lead", "Zipped")) },
                                        { "Kit/kick.wav", vntest::bytesOfText ("RIFF one") },
                                        { "Kit/kick.wav", vntest::bytesOfText ("RIFF two") } });
    server.setReply ("media/packs/twice.zip", ApiStandIn::Reply::withBytes (zip, "application/zip"));

    vntest::NoticeRecorder notices;
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    lib.downloadUrl (served ("media/packs/twice.zip"));

    ASSERT_TRUE (pumpUntil ([&] { return notices.get().contains ("Install Failed: two entries have the same name: Kit/kick.wav"); }))
        << notices.get().joinIntoString (" | ");
    EXPECT_FALSE (userPresetsFolder.getChildFile ("Vornelle/Zipped/Lead.fx").exists());
    EXPECT_FALSE (userDownloadsFolder.getChildFile ("media/packs/twice.zip").exists());
}

TEST_F (LibraryReplies, ARefusedPackDownloadTellsTheUserWhyAndCanBeAskedForAgain)
{
    // A second stand-in on 127.0.0.2 plays another machine.
    ApiStandIn elsewhere ("127.0.0.2", false);
    ASSERT_TRUE (elsewhere.isRunning());

    // Announced larger than a pack archive may be: refused at its headers, before anything is written.
    ApiStandIn::Reply huge;
    // One byte above the limit, the smallest size that has to be refused.
    huge.size = ServerLimits::maxDownloadBytes (ServerLimits::DownloadKind::packArchive) + 1;
    huge.stallAfter = 1;
    server.setReply ("media/packs/huge.zip", huge);

    vntest::NoticeRecorder notices;
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));

    struct Case { const char* what; juce::URL address; const char* notice; };
    const Case cases[] = {
        { "announced too large", served ("media/packs/huge.zip"), "Install Failed: too large: " },
        { "plain http to another machine", juce::URL (elsewhere.baseUrl() + "media/packs/zipped_pack.zip"),
          "Install Failed: the address is not allowed" },
        { "not a web address", juce::URL ("file:///tmp/pack.zip"), "Install Failed: the address is not allowed" },
    };

    // Asked for twice: nothing of a refused download stays behind to hold the pack as if it were
    // still coming, so the second request is refused for its own reason again.
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + ", attempt " + juce::String (attempt));
            // The count before the request is also the index of the next notice, so each case
            // reads its own message and not one left by an earlier case.
            const int before = notices.get().size();
            lib.downloadUrl (c.address);
            ASSERT_TRUE (pumpUntil ([&] { return notices.get().size() > before; }));
            EXPECT_TRUE (notices.get()[before].startsWith (c.notice)) << notices.get()[before];
            // The notice may come before the client is done. Without this wait the next request
            // could meet the refused download still under way.
            EXPECT_TRUE (pumpUntil ([&] { return ! lib.getApiAdaptor().isDownloading(); }));
            EXPECT_EQ (userDownloadsFolder.getChildFile ("media/packs").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }
    }

    vntest::pumpMessages (200);
    // Three cases asked for twice give six notices. The pumping before this leaves time for a
    // surplus one to turn up.
    EXPECT_EQ (notices.get().size(), 6) << notices.get().joinIntoString (" | ");
    // The size is known only from the reply's headers, so this address reaches the server at both
    // attempts, while the other machine is refused by its address and never sees a request.
    EXPECT_EQ (server.requestsTo ("media/packs/huge.zip").size(), 2);
    EXPECT_TRUE (elsewhere.requests().isEmpty());
}

TEST_F (LibraryTest, APackReplyGivesAtMostTheLimitOfPresets)
{
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));

    const auto list = vntest::jsonList (3000, [] (int i) { return "\"P" + juce::String (i) + "\""; });
    lib.addPluginPresetRecords ("Prod", reply (R"({"id": 12, "name": "Huge", "presets": )" + list + "}"));

    const juce::ScopedLock sl (lib.getLock());
    const auto names = presetNames (packsOf (lib, "Prod").getChildWithProperty ("id", 12));
    // The list has to be longer than the limit for this to test anything. The front of it is kept,
    // and as the names count from 0, the last one kept is numbered one below the limit.
    ASSERT_EQ (names.size(), ServerLimits::maxListEntries);
    EXPECT_EQ (names[0], "P0");
    EXPECT_EQ (names[names.size() - 1], "P" + juce::String (ServerLimits::maxListEntries - 1));
}

TEST_F (LibraryTest, OnlyArchivesOfTheCacheThatCameOverHttpsAreInstalled)
{
    const auto zip = vntest::makeZip ({ { "Presets/Vornelle/P/A.fx", vntest::bytesOfText (vntest::presetText ("A", "P")) } });
    const auto inCache = userDownloadsFolder.getChildFile ("media/packs/plain.zip");
    const auto disguised = userDownloadsFolder.getChildFile ("media/packs/disguised.zip");
    const auto capitals = userDownloadsFolder.getChildFile ("media/packs/caps.ZIP");
    const auto outside = userDataRoot.getChildFile ("Elsewhere/pack.zip");

    for (const auto& f : { inCache, disguised, capitals, outside })
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithData (zip.getData(), zip.getSize()));
    }

    vntest::NoticeRecorder notices;
    LibraryManager lib;
    ASSERT_TRUE (loaded (lib));

    const auto finished = [&] (const juce::File& f, const char* source)
    {
        ApiResult result;
        // A finished download has the local file as its url and that file's path as its text. The
        // address it came from is in source, and that is what the https rule is checked against.
        result.url = juce::URL (f);
        result.text = f.getFullPathName();
        result.source = juce::URL (source);
        result.time = juce::Time::getMillisecondCounter();
        lib.getApiAdaptor().store (result);
    };

    finished (inCache, "http://example.com/media/packs/plain.zip");
    // The text before the @ is user information, so this came over plain http from example.com. A
    // check of how the address begins would take it for this machine.
    finished (disguised, "http://127.0.0.1:1@example.com/media/packs/disguised.zip");
    finished (capitals, "https://example.com/media/packs/caps.ZIP");
    finished (outside, "https://example.com/media/packs/pack.zip");
    lib.getApiAdaptor().sendChangeMessage();

    ASSERT_TRUE (pumpUntil ([&] { return notices.get().contains ("Install Failed: it did not come over https"); }));
    // The notice belongs to a refused file. The further pumping gives an install of the other two
    // files time to start, so that the checks below would see it.
    vntest::pumpMessages (200);
    EXPECT_FALSE (lib.isInstalling());
    EXPECT_FALSE (inCache.exists());          // refused, and removed from the cache
    EXPECT_TRUE (pumpUntil ([&] { return ! disguised.exists(); }));
    EXPECT_TRUE (capitals.existsAsFile());    // not an archive of the library's kind
    EXPECT_TRUE (outside.existsAsFile());     // never touched outside the cache
    EXPECT_FALSE (userPresetsFolder.getChildFile ("Vornelle/P/A.fx").exists());
    outside.getParentDirectory().deleteRecursively();
}

//==============================================================================
namespace
{
juce::ValueTree cannedPackReply (const ApiStandIn& server)
{
    return reply (ApiStandIn::directory().getChildFile ("replies/pack.json").loadFileAsString().replace ("{base}", server.baseUrl()));
}
}

TEST_F (LibraryReplies, APackDownloadFetchesItsPresetsWithTheirAudio)
{
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    lib.addPluginPresetRecords ("Vornelle", cannedPackReply (server));
    vntest::ChangeCounter changes (lib);

    lib.downloadPack ("Vornelle", 12);
    EXPECT_TRUE (lib.isDownloadingPack (12));
    EXPECT_FALSE (lib.isDownloadingPack (13));

    const auto preset = userPresetsFolder.getChildFile ("Vornelle/Pads/Warm Pad.fx");
    const auto audio = userDownloadsFolder.getChildFile ("media/clips/warm loop.mp3");
    ASSERT_TRUE (pumpUntil ([&] { return ! lib.isDownloadingPack (12); }, 60000));
    EXPECT_TRUE (preset.existsAsFile());
    EXPECT_TRUE (audio.existsAsFile());
    // Progress is the index of the last preset over their number, so a finished run of two stands
    // at 1/2 and not at 1.
    EXPECT_FLOAT_EQ (lib.getDownloadProgress(), 0.5f);
    EXPECT_EQ (requestsTo ("presets/get_preset/", 2)[1].field ("preset_name"), "Cold Pad");
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
}

TEST_F (LibraryReplies, StoppingAPackDownloadCancelsTheRequestItWaitsFor)
{
    // With ordinary time-outs the request could end by itself, and stopping would seem to have
    // cancelled it.
    vntest::ScopedTimeoutScale longWaits (100.0);   // the request would wait for minutes
    holdPresetRequests();

    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    lib.addPluginPresetRecords ("Vornelle", cannedPackReply (server));
    lib.downloadPack ("Vornelle", 12);
    // Stopping is tested on a request under way, so the test goes on only after it has reached the
    // server.
    ASSERT_TRUE (waitForRequests ("presets/get_preset/"));

    EXPECT_TRUE (endsWhilePresetRequestsAreHeld ([&] { lib.stopDownloads(); }));
    EXPECT_FALSE (lib.isDownloadingPack (12));

    // An empty product name only stops.
    lib.downloadPack ({}, 12);
    EXPECT_FALSE (lib.getPackDownloader().isThreadRunning());
}

TEST_F (LibraryReplies, AFinishedSampleAsksForItsSfzPresetOnce)
{
    LibraryManager lib;
    // This is the downloader's own client, separate from the one the library uses for its
    // look-ups, so results stored in the other would not test this path.
    auto& client = lib.getPackDownloader().getApiAdaptor();

    // Both names lead to the same preset, "Loop": the ending "_sample" and the extension are
    // dropped and the first letter becomes a capital. Two finished files must therefore give one
    // request.
    for (auto* name : { "loop_sample.flac", "loop_sample.wav" })
    {
        const auto file = userDownloadsFolder.getChildFile (name);
        ApiResult result;
        result.url = juce::URL (file);
        result.text = file.getFullPathName();
        result.time = juce::Time::getMillisecondCounter();
        client.store (result);
    }

    for (int i = 0; i < 5; ++i)
    {
        client.sendChangeMessage();
        // Change messages sent before the first is delivered are merged into one. Pumping after
        // each makes the listener look at the same results again and again, which must not repeat
        // the request.
        vntest::pumpMessages (20);
    }

    // The request for "Loop" has arrived; a later download of another preset shows that nothing
    // more was queued for it.
    const auto first = requestsTo ("presets/download_preset/");
    ASSERT_EQ (first.size(), 1);
    client.downloadPreset ("Sentinel", "SFZ", "User");
    const auto all = requestsTo ("presets/download_preset/", 2);
    ASSERT_EQ (all.size(), 2);
    EXPECT_EQ (all[0].field ("preset_name"), "Loop");
    EXPECT_EQ (all[0].field ("product_name"), "SFZ");
    EXPECT_EQ (all[1].field ("preset_name"), "Sentinel");
}

TEST_F (LibraryReplies, LookupsAskTheServerOncePerRecordAndTheRepliesAreMerged)
{
    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));

    struct Case { const char* what; std::function<void()> lookup; const char* path; const char* field; const char* value; };
    // Each case names the endpoint and the field by which its request is recognised. The last
    // shows that a pack of Clipwright is asked for at the clip endpoint even through the ordinary
    // pack look-up.
    const Case cases[] = {
        { "pack by id", [&] { lib.getPackById ("Prod", 31); }, "presets/get_pack/", "id", "31" },
        { "audio pack by name", [&] { lib.getAudioPackByName ("loops_two"); }, "clip/get_pack_info/", "name", "loops_two" },
        { "audio pack by id", [&] { lib.getAudioPackById (32); }, "clip/get_pack_info/", "id", "32" },
        { "Clipwright pack by id", [&] { lib.getPackById ("Clipwright", 34); }, "clip/get_pack_info/", "id", "34" },
    };

    int sentinels = 0;
    const auto requestsFor = [&] (const Case& c)
    {
        // The client sends its queue in order: once a later request has arrived, everything queued
        // before it has been sent.
        const auto sentinel = "sentinel " + juce::String (++sentinels);
        // Sent straight through the client, so it makes no library record. The running number
        // keeps an earlier case's sentinel from ending this wait too soon.
        lib.getApiAdaptor().requestPackByName ("Sentinel", sentinel);
        pumpUntil ([&] { for (auto& r : server.requestsTo ("presets/get_pack/")) if (r.field ("pack_name") == sentinel) return true; return false; });

        int n = 0;
        for (auto& r : server.requestsTo (c.path))
            n += r.field (c.field) == c.value ? 1 : 0;
        return n;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.lookup();
        // The second look-up finds the record that the first one left, already marked as asked
        // about, and so must send nothing.
        c.lookup();
        EXPECT_EQ (requestsFor (c), 1);
    }

    // An unknown clip is asked about, and stays unknown to the library until a record is added.
    EXPECT_FALSE (lib.getSampleById (33).isValid());
    EXPECT_TRUE (pumpUntil ([&] { for (auto& r : server.requestsTo ("clip/get_audio_info/")) if (r.field ("id") == "33") return true; return false; }));
    vntest::pumpMessages (100);
    EXPECT_FALSE (lib.getSampleById (33).isValid());

    // The canned replies: preset pack 12 of the product it names, clip pack 21.
    const juce::ScopedLock sl (lib.getLock());
    // The look-ups asked for pack 31 of "Prod", but the reply names pack 12 of "Vornelle", and it
    // is filed under what it names and not under what was asked for.
    EXPECT_EQ (presetNames (packsOf (lib, "Vornelle").getChildWithProperty ("id", 12)), juce::StringArray ({ "Warm Pad", "Cold Pad" }));
    EXPECT_EQ (presetNames (lib.getCategory ("AudioPacks").getChildWithProperty ("id", 21)), juce::StringArray ({ "Warm Loop", "Cold Loop" }));
}

TEST_F (LibraryReplies, APackOfManyPresetsEndsWhenItsDownloadsEnd)
{
    // More presets than the downloader lets wait at once: the finished downloads its client keeps
    // must not count as waiting, or the run would never end.
    juce::StringArray names;
    for (int i = 0; i < 14; ++i)
        names.add ("\"Preset " + juce::String (i) + "\"");

    LibraryManager lib;
    ASSERT_TRUE (LibraryTest::loaded (lib));
    lib.addPluginPresetRecords ("Vornelle", reply (R"({"id": 12, "name": "Pads", "plugin": "Vornelle", "presets": [)"
                                                   + names.joinIntoString (", ") + "]}"));
    lib.downloadPack ("Vornelle", 12);

    ASSERT_TRUE (pumpUntil ([&] { return ! lib.isDownloadingPack (12); }, 120000));
    EXPECT_EQ (server.requestsTo ("presets/get_preset/").size(), 14);
    EXPECT_EQ (server.requestsTo ("presets/download_preset/").size(), 14);
    // The last of 14 presets has index 13, so the finished run stands at 13/14.
    EXPECT_FLOAT_EQ (lib.getDownloadProgress(), 13.0f / 14.0f);
}

TEST_F (LibraryReplies, ClosingWhileEveryThreadRunsStopsThemAndThenWritesWholeFiles)
{
    vntest::ScopedTimeoutScale longWaits (100.0);   // the held request would wait for minutes
    holdPresetRequests();

    // Enough records and files that the reader and the scanner are still busy when the library goes.
    juce::ValueTree stored ("Samples");
    // The ids run from 1 to 20000, so the last record in the file has id 20000, and finding it at
    // the end shows that the list was not cut short.
    for (int i = 0; i < 20000; ++i)
        stored.appendChild (juce::ValueTree ("sample", { { "id", i + 1 } }), nullptr);
    libraryFolder.createDirectory();
    const auto bytes = vntest::treeBytes (stored);
    ASSERT_TRUE (libraryFolder.getChildFile ("Samples").replaceWithData (bytes.getData(), bytes.getSize()));

    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (vntest::writeAudioFile (userDataRoot.getChildFile ("Samples/Downloads/Kit/hit " + juce::String (i) + ".wav"), 800));

    // The library is held by a pointer so that its destruction can be the action that is timed
    // below. The test does not wait for loading to end, because closing in the middle of it is the
    // point.
    auto lib = std::make_unique<LibraryManager>();
    // Added perhaps before the stored files have been read. The pack must still be in the Packs
    // file after closing, so neither reading nor stopping may drop it.
    lib->addPluginPresetRecords ("Vornelle", cannedPackReply (server));
    lib->downloadPack ("Vornelle", 12);
    ASSERT_TRUE (waitForRequests ("presets/get_preset/"));

    ASSERT_TRUE (endsWhilePresetRequestsAreHeld ([&] { lib.reset(); }));

    // Nothing half-written, nothing left over, nothing of the stored records lost.
    EXPECT_EQ (vntest::filesBelow (libraryFolder), juce::StringArray ({ "AudioPacks", "Packs", "Presets", "Samples", "Settings", "Tracks" }));
    const auto samples = LibraryFiles::load (libraryFolder.getChildFile ("Samples"), "Samples");
    ASSERT_EQ (samples.outcome, LibraryFiles::Outcome::read);
    // At least as many as were stored, not exactly as many: the scanner may have added records for
    // some of the 40 audio files before it was stopped.
    EXPECT_GE (samples.tree.getNumChildren(), 20000);
    EXPECT_TRUE (samples.tree.getChildWithProperty ("id", 20000).isValid());

    const auto packs = LibraryFiles::load (libraryFolder.getChildFile ("Packs"), "Packs");
    ASSERT_EQ (packs.outcome, LibraryFiles::Outcome::read);
    EXPECT_TRUE (packs.tree.getChildWithName ("Vornelle").getChildWithProperty ("id", 12).isValid());
}
