/*
 * Checks downloads from the address to the finished file: which path an address maps to, how a
 * file arrives through a ".tmp" neighbour, and what remains after a failure, a hostile name, a
 * size limit or a full disk. Tests on the client queue a download and wait for a result that names
 * the finished file; a failed download stores no such result, so those tests wait for a change
 * message or for the client to settle. The size and disk space tests run a single download task
 * through a small listener instead. Files are compared byte by byte with what the server holds.
 */
#include "online/OnlineTestSupport.h"
#include "core/PresetFiles.h"
#include "online/ServerLimits.h"
#include <thread>

using vntest::ApiStandIn;
using vntest::pumpUntil;
using vntest::bytesOf;
using vntest::settleClient;
using Downloads = vntest::WebApiTest;

namespace
{
// The suffix follows the full name, so "Warm Pad.fx" is paired with "Warm Pad.fx.tmp" in the same
// folder.
juce::File tmpOf (const juce::File& f)  { return f.getSiblingFile (f.getFileName() + ".tmp"); }

// A finished download is stored as a result whose address is the file's own URL and whose text is
// its full path. Both must match, so a reply from the web address does not count.
bool hasResultFor (API_Adaptor& api, const juce::File& file)
{
    for (auto& r : api.copyResults())
        if (r.url == juce::URL (file) && r.text == file.getFullPathName())
            return true;
    return false;
}

const juce::String goodPreset ("<?xml version=\"1.0\"?>\n<Preset name=\"Warm Pad\" pack=\"Pads\"><asset/></Preset>\n");
} // namespace

TEST_F (Downloads, EveryKindArrivesByteForByte)
{
    for (auto* path : { "media/news/launch_banner.png", "media/news/packs.jpg", "media/profiles/ada_portrait.jpg",
                        "media/clips/warm_loop.mp3", "media/packs/zipped_pack.zip" })
    {
        SCOPED_TRACE (path);
        API_Adaptor api;
        const juce::URL url (server.baseUrl() + path);
        // The second argument is false to leave out the common downloads folder, so the path is in
        // the user's folder whatever the common one contains.
        const auto cached = API_Adaptor::getCacheFileForUrl (url, false);
        ASSERT_TRUE (cached.isAChildOf (userDownloadsFolder));

        api.downloadToCache (url);
        ASSERT_TRUE (pumpUntil ([&] { return hasResultFor (api, cached); }));
        // The result can be seen while the client is still finishing, so the test lets it settle
        // before looking for leftovers.
        ASSERT_TRUE (settleClient (api));

        const auto expected = bytesOf (ApiStandIn::servedFile (path));
        // Guards the comparison below, which would also pass if both blocks were empty.
        ASSERT_GT (expected.getSize(), 300u);
        EXPECT_EQ (bytesOf (cached), expected) << cached.getFullPathName() << " has " << cached.getSize() << " bytes";
        EXPECT_FALSE (tmpOf (cached).exists());
        EXPECT_EQ (server.requestsTo (path)[0].method, "GET");
    }
}

// The names are tidied before use: "warm_pad" becomes "Warm Pad" and "QM Vornelle" becomes
// "Vornelle", both in the request and on disk.
TEST_F (Downloads, APresetLandsInItsPackFolderByteForByte)
{
    API_Adaptor api;
    api.downloadPreset ("warm_pad", "QM Vornelle", "Pads");

    const auto target = userPresetsFolder.getChildFile ("Vornelle/Pads/Warm Pad.fx");
    ASSERT_TRUE (pumpUntil ([&] { return hasResultFor (api, target); }));
    ASSERT_TRUE (settleClient (api));

    EXPECT_EQ (bytesOf (target), bytesOf (ApiStandIn::servedFile ("presets/Vornelle/Warm Pad.fx")));
    EXPECT_FALSE (tmpOf (target).exists());

    const auto sent = server.requestsTo ("presets/download_preset/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].method, "GET");
    // The pack is not sent to the server. It only chooses the local folder, so the target cannot
    // be worked out again from the address alone.
    EXPECT_EQ (sent[0].fieldNames, juce::StringArray ({ "preset_name", "product_name" }));
    EXPECT_EQ (sent[0].fieldValues, juce::StringArray ({ "Warm Pad", "Vornelle" }));

    // The download address itself maps to the product folder (it carries no pack).
    EXPECT_EQ (API_Adaptor::getCacheFileForUrl (juce::URL (apiBaseUrl() + "presets/download_preset/")
                                                    .withParameter ("preset_name", "Warm Pad")
                                                    .withParameter ("product_name", "Vornelle"), false),
               userPresetsFolder.getChildFile ("Vornelle/Warm Pad.fx"));
    target.getParentDirectory().deleteRecursively();
}

// Checks the mapping from address to cache file without any network, first for the user's folder
// alone and then with the common folder allowed.
TEST (CacheFiles, WorkedExamplesAndTheCommonFallback)
{
    struct Case { const char* url; juce::File expected; };
    // Underscores and a decoded plus sign become spaces, and the query is dropped. Addresses that
    // climb out of the folder, written plainly or percent-encoded, give an empty File, as does one
    // without a path.
    const Case cases[] = {
        { "https://cdn.example.com/media/pack_covers/my_pack%2Bx.png", userDownloadsFolder.getChildFile ("media/pack covers/my pack x.png") },
        { "https://cdn.example.com/clips/5462/my_clip.wav",           userDownloadsFolder.getChildFile ("clips/1/my clip.wav") },
        { "https://cdn.example.com/news/a%20b.jpg?size=2",            userDownloadsFolder.getChildFile ("news/a b.jpg") },
        { "https://cdn.example.com/../../etc/passwd",                  juce::File() },
        { "https://cdn.example.com/a/%2E%2E/%2E%2E/b.png",             juce::File() },
        { "https://cdn.example.com/",                                  juce::File() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (API_Adaptor::getCacheFileForUrl (juce::URL (c.url), false), c.expected) << c.url;

    // With the fallback allowed, the common path is returned both when neither file exists and
    // when only the common one does. Without it, an existing common file makes no difference.
    const juce::URL shared ("https://cdn.example.com/media/only_common.png");
    const auto commonFile = commonDownloadsFolder.getChildFile ("media/only common.png");
    EXPECT_EQ (API_Adaptor::getCacheFileForUrl (shared, true), commonFile);   // neither exists: the common path
    ASSERT_TRUE (commonFile.create());
    EXPECT_EQ (API_Adaptor::getCacheFileForUrl (shared, true), commonFile);
    EXPECT_EQ (API_Adaptor::getCacheFileForUrl (shared, false), userDownloadsFolder.getChildFile ("media/only common.png"));
    // The common folder is shared with other tests, and a file left there could change which path
    // they are given.
    commonFile.deleteFile();
}

// Pictures and presets follow different rules: a cached picture is kept as it is and causes no
// request, while an existing preset is fetched again and overwritten.
TEST_F (Downloads, AnExistingPictureIsNotFetchedAgainButAPresetIsReplacedWhole)
{
    API_Adaptor api;
    const juce::URL picture (server.baseUrl() + "media/news/launch_banner.png");
    const auto cached = API_Adaptor::getCacheFileForUrl (picture, false);
    ASSERT_TRUE (cached.getParentDirectory().createDirectory());
    // The text differs from the real picture on purpose, so that any overwriting would show.
    ASSERT_TRUE (cached.replaceWithText ("already here"));

    api.downloadToCache (picture);
    ASSERT_TRUE (settleClient (api));
    // The client has settled by now, so an empty list means no request was made, not that one is
    // still to come.
    EXPECT_TRUE (server.requests().isEmpty());
    EXPECT_EQ (cached.loadFileAsString(), "already here");

    const auto preset = userPresetsFolder.getChildFile ("Vornelle/Pads/Warm Pad.fx");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    // The line ending is given explicitly because replaceWithText writes "\r\n" by default, which
    // would change the preset's bytes.
    ASSERT_TRUE (preset.replaceWithText (goodPreset, false, false, "\n"));
    api.downloadPreset ("Warm Pad", "Vornelle", "Pads");
    ASSERT_TRUE (pumpUntil ([&] { return hasResultFor (api, preset); }));
    EXPECT_EQ (bytesOf (preset), bytesOf (ApiStandIn::servedFile ("presets/Vornelle/Warm Pad.fx")));
    EXPECT_FALSE (tmpOf (preset).exists());
    preset.getParentDirectory().deleteRecursively();
}

// The caller's target is not used literally: its file name is tidied like a cache name, so the
// result has to be looked up under the name with spaces.
TEST_F (Downloads, ATargetNamedWithUnderscoresIsWrittenWithSpaces)
{
    API_Adaptor api;
    const auto folder = userPresetsFolder.getChildFile ("Underscores");
    api.queueDownload (juce::URL (server.baseUrl() + "presets/download_preset/").withParameter ("preset_name", "Cold Pad")
                                                                                .withParameter ("product_name", "Vornelle"),
                       folder.getChildFile ("my_preset.fx"));

    const auto written = folder.getChildFile ("my preset.fx");
    ASSERT_TRUE (pumpUntil ([&] { return hasResultFor (api, written); }));
    EXPECT_EQ (bytesOf (written), bytesOf (ApiStandIn::servedFile ("presets/Vornelle/Cold Pad.fx")));
    EXPECT_FALSE (folder.getChildFile ("my_preset.fx").exists());
    folder.deleteRecursively();
}

// Runs each failure with a new client. A picture or sound must leave no file at all, while a
// preset that existed before must keep its old content.
TEST_F (Downloads, AFailedOrCutDownloadKeepsTheGoodFileAndLeavesNoTmp)
{
    ApiStandIn::Reply cutPicture, cutPreset, cutClip;
    // The connection breaks after this many bytes of the body, so part of a file has already
    // arrived when the download fails.
    cutPicture.cutAfter = 100;
    cutPreset.cutAfter = 50;
    cutClip.cutAfter = 4000;

    const auto presetFile = userPresetsFolder.getChildFile ("Vornelle/Warm Pad.fx");
    // Without a pack in the address, the preset maps to the product folder itself, the same place
    // as presetFile above.
    const juce::String presetPath ("presets/download_preset/?preset_name=Warm%20Pad&product_name=Vornelle");

    struct Case { const char* name; juce::String path; ApiStandIn::Reply reply; bool existingPreset; };
    // The HTML reply for a preset comes with status 200 and arrives complete, so only a look at
    // the content can keep it from replacing the good file.
    const Case cases[] = {
        { "404 picture",          "media/news/launch_banner.png", ApiStandIn::Reply::withStatus (404, "<html>Not Found</html>"), false },
        { "500 picture",          "media/news/packs.jpg",         ApiStandIn::Reply::withStatus (500, "<html>Oops</html>"), false },
        { "picture cut",          "media/news/launch_banner.png", cutPicture,                                               false },
        { "sound cut",            "media/clips/warm_loop.mp3",    cutClip,                                                  false },
        { "preset 500",           presetPath,                     ApiStandIn::Reply::withStatus (500, "<html>Oops</html>"), true },
        { "preset as HTML",       presetPath,                     ApiStandIn::Reply::withBody ("<html>Sign in</html>", "text/html"), true },
        { "preset cut",           presetPath,                     cutPreset,                                                true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Also forgets earlier requests, which the count of exactly one below depends on.
        server.reset();
        // The server finds its replies by path alone, so the query must be cut off here although
        // the request carries it.
        server.setReply (c.path.upToFirstOccurrenceOf ("?", false, false), c.reply);

        API_Adaptor api;
        vntest::ChangeCounter changes (api);
        const juce::URL url (server.baseUrl() + c.path);
        const auto target = API_Adaptor::getCacheFileForUrl (url, false);
        // Stops before an empty path reaches the steps below that write and delete the target.
        ASSERT_NE (target, juce::File());

        if (c.existingPreset)
        {
            ASSERT_TRUE (target.getParentDirectory().createDirectory());
            ASSERT_TRUE (target.replaceWithText (goodPreset, false, false, "\n"));
        }

        api.downloadToCache (url);
        // The change message is sent for failed downloads too. The request count shows that the
        // failure came from the server's reply and not from a refusal before sending.
        ASSERT_TRUE (pumpUntil ([&] { return changes.count > 0 && server.requests().size() == 1; }));
        ASSERT_TRUE (settleClient (api));

        if (c.existingPreset)
            EXPECT_EQ (target.loadFileAsString(), goodPreset);
        else
            EXPECT_FALSE (target.exists());

        EXPECT_FALSE (tmpOf (target).exists());
        EXPECT_FALSE (hasResultFor (api, target));
        // Several rows share a target, so whatever is left of this one must not count as an
        // existing file for the next.
        target.deleteFile();
    }

    presetFile.getParentDirectory().deleteRecursively();
}

// Feeds in names, packs, products and links that try to climb out of their folder. Some are made
// harmless and fetched, others are refused before a request is sent; the request count and a
// search of the disk tell the two apart.
TEST_F (Downloads, NamesAndLinksFromTheServerNeverLeaveTheirFolder)
{
    // Any preset name is answered with a preset, so that whatever is fetched is also written.
    server.setReply ("presets/download_preset/", ApiStandIn::Reply::withBody (goodPreset, "application/xml"));
    API_Adaptor api;

    struct PresetCase { const char* name; const char* pack; const char* product; bool fetched; };
    // "../../../../escape" loses its separators and dots and is saved as "Escape", and the pack
    // "../../up" becomes "Up". Names with percent-encoded dots and products that are paths are not
    // fetched.
    const PresetCase presets[] = {
        { "../../../../escape", "Pads",       "Vornelle",   true },    // separators become word breaks
        { "Lead",               "../../up",   "Vornelle",   true },
        { "%2E%2E%2Fescape",    "Pads",       "Vornelle",   false },
        { "Lead",               "%2E%2E%2F",  "Vornelle",   false },
        { "Lead",               "",           "../..",      false },
        { "Lead",               "",           "/tmp/evil",  false },
        { "Lead",               "",           "~",          false },
    };

    // Files of these names that other tests of the run left are not this test's.
    const auto root = vntest::TestDataRoots::base();
    // Looks through the whole test root, but only at the top level of its parent, where a file
    // that climbed one step too far would land. The pattern leaves out the first letter so that
    // "escape" and "Escape" both match.
    const auto escapes = [&root]
    {
        auto found = root.findChildFiles (juce::File::findFiles, true, "*scape*");
        found.addArray (root.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*scape*"));
        return found;
    };
    // Taken before the first download, so that only files written from here on are reported.
    const auto before = escapes();

    for (const auto& c : presets)
        api.downloadPreset (c.name, c.product, c.pack);

    const juce::String base (server.baseUrl());
    // The links try encoded separators, encoded dots, an absolute path, a home folder and an empty
    // path segment. None of them may lead to a request.
    for (auto* link : { "media/..%2F..%2F..%2Fescape.png", "media/%2E%2E/%2E%2E/%2E%2E/escape.png", "%2Ftmp%2Fescape.png",
                        "~/escape.png", "media//escape.png" })
        api.downloadToCache (juce::URL (base + link));

    // These two are refused for their scheme, as only web addresses are downloaded.
    api.downloadToCache (juce::URL ("file:///etc/passwd"));
    api.downloadToCache (juce::URL ("ftp://127.0.0.1/escape.png"));

    ASSERT_TRUE (settleClient (api));

    int expectedFetches = 0;
    for (const auto& c : presets)
        expectedFetches += c.fetched ? 1 : 0;
    // Two of the seven presets are marked as fetched, so exactly 2 requests are expected. Any link
    // that got through would raise the number.
    EXPECT_EQ (server.requests().size(), expectedFetches);

    // What was written lies in the product's preset folder; nothing anywhere else.
    for (auto& f : escapes())
        if (! before.contains (f) && ! f.isAChildOf (userPresetsFolder.getChildFile ("Vornelle")))
            ADD_FAILURE() << "written: " << f.getFullPathName();

    EXPECT_TRUE (userPresetsFolder.getChildFile ("Vornelle/Pads/Escape.fx").existsAsFile());
    EXPECT_TRUE (userPresetsFolder.getChildFile ("Vornelle/Up/Lead.fx").existsAsFile());
    userPresetsFolder.getChildFile ("Vornelle").deleteRecursively();
}

// An announced length of 0 counts as complete and gives 100, which also avoids dividing by zero.
// 50 of 200 bytes give 25, and a length of -1, meaning unknown, gives 0.
TEST (DownloadProgress, PercentOfTheAnnouncedLength)
{
    API_Adaptor api;
    api.progress (nullptr, 0, 0);
    EXPECT_EQ (api.downloadProgress.load(), 100);
    api.progress (nullptr, 50, 200);
    EXPECT_EQ (api.downloadProgress.load(), 25);
    api.progress (nullptr, 10, -1);
    EXPECT_EQ (api.downloadProgress.load(), 0);
}

// Destroys the client while a download waits for a reply that never comes. The destructor has to
// return in time, leave neither the file nor its ".tmp", and close the connection.
TEST_F (Downloads, DestroyingAClientStopsItsDownloadsAndRemovesTheirTmp)
{
    ApiStandIn::Reply stalled;
    stalled.hang = true;
    server.setReply ("media/news/launch_banner.png", stalled);

    auto api = std::make_unique<API_Adaptor>();
    const juce::URL url (server.baseUrl() + "media/news/launch_banner.png");
    const auto target = API_Adaptor::getCacheFileForUrl (url, false);
    api->downloadToCache (url);
    ASSERT_TRUE (waitForRequests ("media/news/launch_banner.png"));
    ASSERT_TRUE (pumpUntil ([&] { return api->isDownloading (target); }));
    // One running download answers to both names, the final file and the temporary one beside it.
    EXPECT_TRUE (api->isDownloading (tmpOf (target)));
    EXPECT_TRUE (api->isDownloading());

    // The destructor runs on a separate thread so that the time it needs can be limited. The
    // target and address are separate values and stay usable after the client is gone.
    std::atomic<bool> destroyed { false };
    std::thread closer ([&] { api.reset(); destroyed = true; });
    EXPECT_TRUE (vntest::waitUntil ([&] { return destroyed.load(); }));
    closer.join();

    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (tmpOf (target).exists());
    EXPECT_TRUE (pumpUntil ([&] { return server.requestsTo ("media/news/launch_banner.png")[0].outcome == "client closed"; }));
}

//==============================================================================
namespace
{
/** Runs one download task to its end and says how it went. */
struct DownloadRun : juce::URL::DownloadTaskListener
{
    // The flag is atomic because the task may report its end from another thread than the one that
    // waits in run().
    void finished (juce::URL::DownloadTask*, bool ok) override   { success = ok; }
    void progress (juce::URL::DownloadTask*, juce::int64, juce::int64) override {}

    // The return value says only that the task ended within the time allowed. Whether the file
    // arrived is in success, and the reason for a failure in error.
    bool run (const juce::URL& url, const juce::File& target)
    {
        target.getParentDirectory().createDirectory();
        // The task lives only inside this call while the listener outlives it, so the pointer
        // passed here stays valid. The error must be copied out before the task is destroyed.
        FileDownloadTask task (url, target, API_Adaptor::effectiveTimeout (API_Adaptor::downloadTimeoutMs), this);
        const bool ended = pumpUntil ([&] { return task.isDone(); }, 120000);
        error = task.getError();
        return ended;
    }

    std::atomic<bool> success { false };
    juce::String error;
};
} // namespace

// For every kind of file, one byte more than its limit must be refused and leave nothing on disk.
// Presets also show the limit without an announced length, and that a file of exactly the largest
// size is accepted.
TEST_F (Downloads, EveryKindHasALargestSizeAnnouncedOrArrivedAndATooLargeOneLeavesNothing)
{
    using Kind = ServerLimits::DownloadKind;
    const auto cache = userDownloadsFolder.getChildFile ("limits");

    // A row that is neither announced nor chunked is sent until the connection closes. The last
    // flag says whether the download should succeed.
    struct Case { const char* what; juce::File target; Kind kind; juce::int64 size; bool announced; bool chunked; bool fits; };
    // The limits are read from the client's own constants, so the rows stay at the boundary when a
    // limit changes.
    const auto max = [] (Kind k) { return ServerLimits::maxDownloadBytes (k); };
    const Case cases[] = {
        // Announced larger than the kind takes: refused before anything is written.
        { "picture announced",   cache.getChildFile ("cover.png.tmp"),     Kind::picture,     max (Kind::picture) + 1,     true,  false, false },
        { "preset announced",    cache.getChildFile ("Lead.fx.tmp"),       Kind::preset,      max (Kind::preset) + 1,      true,  false, false },
        { "preview announced",   cache.getChildFile ("loop p.mp3"),        Kind::audio,       max (Kind::audio) + 1,       true,  false, false },
        { "pack announced",      cache.getChildFile ("pack.zip"),          Kind::packArchive, max (Kind::packArchive) + 1, true,  false, false },
        { "installer announced", updatesFolder.getChildFile ("Setup.exe"), Kind::installer,   max (Kind::installer) + 1,   true,  false, false },
        { "other announced",     cache.getChildFile ("notes.txt"),         Kind::other,       max (Kind::other) + 1,       true,  false, false },
        // Not announced: stopped once more has arrived than the kind takes (shown with the smallest
        // kind; the transfer is slow under the sanitizers).
        { "preset streamed",     cache.getChildFile ("Big.fx.tmp"),        Kind::preset,      max (Kind::preset) + 1,      false, false, false },
        { "preset in chunks",    cache.getChildFile ("Big.fx.tmp"),        Kind::preset,      max (Kind::preset) + 1,      false, true,  false },
        // Exactly the largest size still arrives.
        { "preset at the limit", cache.getChildFile ("Full.fx.tmp"),       Kind::preset,      max (Kind::preset),          false, true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The kind follows from the target's path, not from the reply. A ".tmp" ending is looked
        // through: "cover.png.tmp" is still a picture.
        EXPECT_EQ (ServerLimits::downloadKindOf (c.target), c.kind);
        server.reset();

        ApiStandIn::Reply reply;
        reply.size = c.size;
        // The chunked rows keep this false, because chunks mark the end of the body themselves.
        reply.noLength = ! c.announced && ! c.chunked;
        reply.chunked = c.chunked;
        // The server stops after the first byte, so the refusal can come only from the announced
        // length and the large body is never sent.
        if (c.announced)
            reply.stallAfter = 1;   // the headers (and a first byte, which the transfer waits for) are enough to refuse it
        server.setReply ("big/file", reply);

        DownloadRun download;
        ASSERT_TRUE (download.run (juce::URL (server.baseUrl() + "big/file"), c.target));

        EXPECT_EQ (download.success.load(), c.fits) << download.error;
        EXPECT_EQ (c.target.existsAsFile(), c.fits);
        // getSize() gives 0 for a missing file, so the same line covers the refused downloads.
        EXPECT_EQ (c.target.getSize(), c.fits ? c.size : 0);

        if (! c.fits)
            EXPECT_TRUE (download.error.contains ("too large")) << download.error;

        c.target.deleteFile();
    }

    // The installer row made this folder when its download was run, so the whole folder goes.
    updatesFolder.deleteRecursively();
}

// A pack needs its own size plus a fixed reserve on the disk. The two blocks pretend to have one
// byte less than that and exactly that, which pins the comparison to the byte.
TEST_F (Downloads, APackArchiveIsFetchedOnlyWhenItLeavesRoomOnTheDisk)
{
    const auto zip = vntest::bytesOf (ApiStandIn::servedFile ("media/packs/zipped_pack.zip"));
    const auto target = userDownloadsFolder.getChildFile ("media/packs/zipped pack.zip");
    const juce::URL url (server.baseUrl() + "media/packs/zipped_pack.zip");

    {
        // For a pack of 1000 bytes this would be the reserve plus 999, one byte too few. The
        // pretended value lasts only as long as its block, so the second one starts afresh.
        const ServerLimits::ScopedFreeSpace nearlyFull (ServerLimits::spareBytesAfterPack + (juce::int64) zip.getSize() - 1);
        DownloadRun download;
        ASSERT_TRUE (download.run (url, target));
        EXPECT_FALSE (download.success.load());
        EXPECT_TRUE (download.error.contains ("free space")) << download.error;
        EXPECT_FALSE (target.exists());
    }

    {
        // Exactly the pack and the reserve fit, which must be enough.
        const ServerLimits::ScopedFreeSpace justEnough (ServerLimits::spareBytesAfterPack + (juce::int64) zip.getSize());
        DownloadRun download;
        ASSERT_TRUE (download.run (url, target));
        EXPECT_TRUE (download.success.load()) << download.error;
        EXPECT_EQ (vntest::bytesOf (target), zip);
    }
}
