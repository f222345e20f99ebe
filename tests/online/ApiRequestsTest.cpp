#include "online/OnlineTestSupport.h"
#include "core/MySharedData.h"
#include <functional>

using vntest::ApiStandIn;
using vntest::pumpUntil;
using Requests = vntest::WebApiTest;

namespace
{
// The values all differ, so a field sent under the wrong name or taken from the wrong member shows
// up. kind is left for the caller to set.
SearchParams filledSearch()
{
    SearchParams p;
    p.text = "warm";
    p.productName = "Vornelle";
    p.artistName = "Ada";
    p.packName = "Pads";
    p.packId = 12;
    p.bpmLow = 70.0f;
    p.bpmHigh = 90.0f;
    p.type = "loop";
    p.genre = "house";
    p.page = 2;
    p.pages = 3;
    p.ownedOnly = true;
    return p;
}
} // namespace

// Compares names, order and values, so an extra, missing or moved field fails the case, not just a
// wrong value.
TEST_F (Requests, EachEndpointGetsExactlyItsFieldsInOrder)
{
    // Supplies the user_id 42 and the e-mail that the expected fields below contain; it has to
    // stay in scope until the last call.
    vntest::ScopedAccount account (vntest::ScopedAccount::signedIn (42, "ada@example.com"));
    const auto picture = ApiStandIn::servedFile ("media/profiles/ada_portrait.jpg");
    const auto presetFile = ApiStandIn::servedFile ("presets/Vornelle/Warm Pad.fx");

    // The upload case expects name and pack from the properties, and the child's id 7 as asset_id.
    // state, owned and the empty tags must not turn up among the sent fields.
    juce::ValueTree preset ("Preset", { { "name", "My Preset" }, { "state", "xyz" }, { "owned", 1 }, { "tags", "" }, { "pack", "User" } });
    preset.appendChild (juce::ValueTree ("asset", { { "id", 7 } }), nullptr);

    using Fields = std::vector<std::pair<juce::String, juce::String>>;
    struct Case
    {
        const char* name;
        std::function<void (API_Adaptor&)> call;
        juce::String path;
        // A list of pairs and not a map, because the order of the fields is part of what is
        // checked.
        Fields fields;
        // Left empty, it also demands that the request is not multipart.
        juce::StringArray files;   // "part name|mime type"
    };

    const juce::String email ("ada@example.com");
    // Some expectations are easy to miss. setUserInfo leaves out the empty website, yet an empty
    // user_email or search is sent as an empty field. The file name loses its two accented letters
    // and the "#", leaving "ncode 1_sample.flac"; its literal is split because the "c" of "code"
    // would otherwise be read as part of the hex escape. With a pack id of 12, searchAudio sends
    // pack_id and no pack name.
    const Case cases[] = {
        { "registerAccount", [] (API_Adaptor& a) { a.registerAccount ("new@example.com", "newcomer", "secret"); },
          "customer/register/", { { "email", "new@example.com" }, { "password", "secret" }, { "user_name", "newcomer" } }, {} },
        { "loginAccount", [] (API_Adaptor& a) { a.loginAccount ("ada", "secret"); },
          "customer/login/", { { "email", "ada" }, { "password", "secret" } }, {} },
        { "googleLogin", [] (API_Adaptor& a) { a.googleLogin ("4/abc", "http://127.0.0.1:8080"); },
          "customer/google_login/", { { "code", "4/abc" }, { "redirect_uri", "http://127.0.0.1:8080" } }, {} },
        { "requestUserInfoById", [] (API_Adaptor& a) { a.requestUserInfoById (42, true); },
          "registration/get_user_info/", { { "user_id", "42" } }, {} },
        { "requestUserInfoByEmail, empty", [] (API_Adaptor& a) { a.requestUserInfoByEmail ({}, false); },
          "registration/get_user_info/", { { "user_email", "" } }, {} },
        { "setUserInfo", [] (API_Adaptor& a) { a.setUserInfo (juce::ValueTree ("p", { { "name", "Ada" }, { "website", "" }, { "headline", "Hi" } })); },
          "registration/set_user_info/", { { "user_email", email }, { "name", "Ada" }, { "headline", "Hi" } }, {} },
        { "uploadProfileImage", [&] (API_Adaptor& a) { a.uploadProfileImage (picture.getFullPathName()); },
          "registration/upload_profile_image/", { { "user_email", email } }, { "profile_image|image/jpeg" } },
        { "sendErrorEmail", [] (API_Adaptor& a) { a.sendErrorEmail ("ERROR", "connection error x"); },
          "send_error_email/", { { "subject", "ERROR" }, { "message", "connection error x" } }, {} },
        { "requestCurrentVersions", [] (API_Adaptor& a) { a.requestCurrentVersions(); },
          "updates/get_all_current_versions/", { { "OS", "Windows" } }, {} },
        { "fetchAudioInfo", [] (API_Adaptor& a) { a.fetchAudioInfo (7, "Pads", true); },
          "clip/get_audio_info/", { { "id", "7" }, { "email", email }, { "pack", "Pads" }, { "owned", "1" } }, {} },
        { "requestAudioInfoById", [] (API_Adaptor& a) { a.requestAudioInfoById (7, false, true); },
          "clip/get_audio_info/", { { "id", "7" }, { "owned", "1" }, { "email", email } }, {} },
        { "requestAudioInfoByFilename", [] (API_Adaptor& a) { a.requestAudioInfoByFilename (juce::CharPointer_UTF8 ("\xc3\x9c" "n" "\xc3\xaf" "code #1_sample.flac"), true, "Pads"); },
          "clip/get_audio_info/", { { "pack", "Pads" }, { "email", email }, { "filename", "ncode 1_sample.flac" } }, {} },
        { "requestPackInfoById", [] (API_Adaptor& a) { a.requestPackInfoById (21); },
          "clip/get_pack_info/", { { "id", "21" } }, {} },
        { "requestPackInfoByName", [] (API_Adaptor& a) { a.requestPackInfoByName ("Loops One"); },
          "clip/get_pack_info/", { { "name", "Loops One" } }, {} },
        { "requestPresetById", [] (API_Adaptor& a) { a.requestPresetById (101, true); },
          "presets/get_preset/", { { "preset_id", "101" }, { "user_email", email } }, {} },
        { "requestPresetByName", [] (API_Adaptor& a) { a.requestPresetByName ("Vornelle", "Warm Pad", false); },
          "presets/get_preset/", { { "preset_name", "Warm Pad" }, { "product_name", "Vornelle" }, { "user_email", email } }, {} },
        { "requestPackById", [] (API_Adaptor& a) { a.requestPackById (12); },
          "presets/get_pack/", { { "id", "12" } }, {} },
        { "requestPackByName", [] (API_Adaptor& a) { a.requestPackByName ("Vornelle", "Pads"); },
          "presets/get_pack/", { { "product_name", "Vornelle" }, { "pack_name", "Pads" } }, {} },
        { "uploadPreset", [&] (API_Adaptor& a) { a.uploadPreset (preset, presetFile.getFullPathName(), true); },
          "presets/upload_preset/", { { "name", "My Preset" }, { "pack", "User" }, { "asset_id", "7" }, { "user_email", email } }, { "preset_file|txt" } },
        { "purchaseClip", [] (API_Adaptor& a) { a.purchaseClip (7); },
          "clip/purchase/", { { "user_id", "42" }, { "clip_id", "7" } }, {} },
        { "purchasePack", [] (API_Adaptor& a) { a.purchasePack (12); },
          "presets/purchase_pack/", { { "user_id", "42" }, { "pack_id", "12" } }, {} },
        { "purchasePreset", [] (API_Adaptor& a) { a.purchasePreset (101); },
          "presets/purchase/", { { "user_id", "42" }, { "preset_id", "101" } }, {} },
        { "searchAudio", [] (API_Adaptor& a) { a.searchAudio (filledSearch()); },
          "audioclip/search_audio/", { { "search", "warm" }, { "pack_id", "12" }, { "page", "2" }, { "bpm_high", "90" },
                                       { "artist", "Ada" }, { "type", "loop" }, { "genre", "house" }, { "email", email } }, {} },
        { "searchClipPacks", [] (API_Adaptor& a) { a.searchClipPacks (filledSearch()); },
          "clip/search_packs/", { { "search", "warm" }, { "searchPlatform", "Vornelle" }, { "page", "2" }, { "bpm_low", "70" },
                                  { "bpm_high", "90" }, { "artist", "Ada" }, { "type", "loop" }, { "genre", "house" }, { "email", email } }, {} },
        { "searchPresets", [] (API_Adaptor& a) { a.searchPresets (filledSearch()); },
          "presets/get_presets/", { { "product_name", "Vornelle" }, { "user_email", email }, { "page", "2" }, { "pack_id", "12" },
                                    { "search", "warm" }, { "owned_only", "1" } }, {} },
        { "searchPresetPacks", [] (API_Adaptor& a) { a.searchPresetPacks (filledSearch()); },
          "presets/search_packs/", { { "search", "warm" }, { "product_name", "Vornelle" }, { "page", "2" }, { "email", email } }, {} },
        { "searchPackAudio", [] (API_Adaptor& a) { a.searchPackAudio (21, 3); },
          "audioclip/search_audio/", { { "pack", "21" }, { "search", "" }, { "searchPlatform", "Vornelle" }, { "page", "3" }, { "email", email } }, {} },
        { "requestPackPresets", [] (API_Adaptor& a) { a.requestPackPresets (12); },
          "presets/get_presets/", { { "pack_id", "12" }, { "search", "" }, { "page", "1" }, { "user_email", email } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Several cases share a path, such as the two for registration/get_user_info/; without the
        // reset the second would find two requests.
        server.reset();
        API_Adaptor api;
        c.call (api);

        const auto sent = requestsTo (c.path);
        // Must stop here on a mismatch, since sent[0] is read next. That ends the whole test, so
        // the later cases do not run.
        ASSERT_EQ (sent.size(), 1);
        EXPECT_EQ (sent[0].method, "POST");

        juce::StringArray names, values;
        for (auto& [n, v] : c.fields)
        {
            names.add (n);
            values.add (v);
        }
        // Joined into one string, so a failure prints both complete lists side by side.
        EXPECT_EQ (sent[0].fieldNames.joinIntoString (","), names.joinIntoString (","));
        EXPECT_EQ (sent[0].fieldValues, values) << sent[0].fieldValues.joinIntoString (" | ");

        juce::StringArray files;
        // files is a var; when it holds no array, getArray() gives null and the list stays empty,
        // as the cases without files expect.
        if (auto* list = sent[0].files.getArray())
            for (auto& f : *list)
                files.add (f["name"].toString() + "|" + f["content_type"].toString());
        EXPECT_EQ (files, c.files);
        // A form with a file must be multipart, and one without must not be.
        EXPECT_EQ (sent[0].contentType.startsWith ("multipart/form-data"), ! c.files.isEmpty()) << sent[0].contentType;

        // No failure was mailed to the maker.
        if (c.path != "send_error_email/")
            EXPECT_TRUE (server.requestsTo ("send_error_email/").isEmpty());
    }

    // Uploaded files arrive whole.
    server.reset();
    // Sent once more because the loop compares just the part name and type of an upload, not its
    // bytes.
    API_Adaptor api;
    api.uploadProfileImage (picture.getFullPathName());
    // Takes the requests to all paths, so a count of 1 also rules out an error mail alongside the
    // upload.
    const auto sent = server.requests();
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].uploaded ("profile_image"), vntest::bytesOf (picture));
}

// Follows each reply through its three effects: the returned bool, the notice shown to the user
// and the balance stored in the account.
TEST_F (Requests, PurchasesReportWhatHappened)
{
    using Purchase = std::function<bool (API_Adaptor&)>;
    const Purchase preset = [] (API_Adaptor& a) { return a.purchasePreset (101); };
    const Purchase pack = [] (API_Adaptor& a) { return a.purchasePack (12); };

    // A null notice means that none may be shown, and a negative balance means that the account
    // must not gain a balance property.
    struct Case { const char* name; Purchase buy; const char* path; ApiStandIn::Reply reply; bool bought; const char* notice; double balance; };
    // The same "Already Owned" reply counts as bought for a preset, without a notice, but as a
    // refusal with a notice for a pack. The reply with status 500 carries a balance of 99 to show
    // that the body of a failed request is not used.
    const Case cases[] = {
        { "bought",           pack,   "presets/purchase_pack/", ApiStandIn::Reply::withBody (R"({"pack_id": 12, "balance": 5.5})"), true, "Purchase Complete!", 5.5 },
        { "already owned",    preset, "presets/purchase/",      ApiStandIn::Reply::withBody (R"({"error_message": "Already Owned"})"), true, nullptr, -1 },
        { "pack owned",       pack,   "presets/purchase_pack/", ApiStandIn::Reply::withBody (R"({"error_message": "Already Owned"})"), false, "Already Owned", -1 },
        { "no funds",         preset, "presets/purchase/",      ApiStandIn::Reply::withBody (R"({"error_message": "Not enough credit"})"), false, "Not enough credit", -1 },
        { "server error",     preset, "presets/purchase/",      ApiStandIn::Reply::withStatus (500, R"({"balance": 99})"), false, "Purchase Failed!", -1 },
        { "not JSON",         pack,   "presets/purchase_pack/", ApiStandIn::Reply::withBody ("<html></html>", "text/html"), false, "Purchase Failed!", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new account for each case, otherwise the 5.5 stored by the first would still be there
        // when the later ones expect no balance.
        vntest::ScopedAccount account (vntest::ScopedAccount::signedIn (42, "ada@example.com"));
        server.setReply (c.path, c.reply);
        vntest::NoticeRecorder notices;
        API_Adaptor api;

        EXPECT_EQ (c.buy (api), c.bought);
        // Comparing the whole list also catches a second, unwanted notice.
        EXPECT_EQ (notices.get(), c.notice != nullptr ? juce::StringArray (c.notice) : juce::StringArray());

        if (c.balance >= 0)
        {
            // Checked first because a missing property would read as 0 and give a misleading
            // failure below.
            ASSERT_TRUE (account.tree.hasProperty ("balance"));
            // The balance has to be stored as a number; text such as "5.5" would convert and slip
            // through the next check.
            EXPECT_TRUE (account.tree.getProperty ("balance").isDouble());
            EXPECT_DOUBLE_EQ ((double) account.tree.getProperty ("balance"), c.balance);
        }
        else
        {
            EXPECT_FALSE (account.tree.hasProperty ("balance"));
        }
    }

    // Signed out: nothing is sent.
    server.reset();
    // The loop's accounts have gone out of scope by now, which is what makes this part signed out.
    vntest::NoticeRecorder notices;
    API_Adaptor api;
    EXPECT_FALSE (api.purchasePreset (101));
    EXPECT_FALSE (api.purchasePack (12));
    api.purchaseClip (7);
    // purchaseClip returns nothing that is checked here, so its notice is the sign that it refused
    // as well.
    EXPECT_EQ (notices.get(), juce::StringArray ({ "Not Logged In!", "Not Logged In!", "Not Logged In!" }));
    // A request that was queued by mistake would need the message loop to go out, so it gets time
    // to do so before the check.
    vntest::pumpMessages (200);
    EXPECT_TRUE (server.requests().isEmpty());
}

// A failed upload is reported twice: to the user as a notice and to the maker as an error mail.
TEST_F (Requests, ProfilePictureUploadTellsTheUserAndTheMaker)
{
    const auto picture = ApiStandIn::servedFile ("media/profiles/ada_portrait.jpg");

    // notice is what the user sees and mail the message sent to the maker; a null mail means that
    // none may be sent.
    struct Case { const char* name; ApiStandIn::Reply reply; const char* notice; const char* mail; };
    // A refusal shows the server's own text and mails it behind "connection error ", so "Too
    // large" becomes "connection error Too large". The 502 reply has no usable text, and both
    // messages are fixed ones.
    const Case cases[] = {
        { "accepted",      ApiStandIn::Reply::withBody (R"({"status": "ok"})"),               "Profile Updated", nullptr },
        { "refused",       ApiStandIn::Reply::withBody (R"({"errorMessage": "Too large"})"),  "Too large",       "connection error Too large" },
        { "server error",  ApiStandIn::Reply::withStatus (502, "<html>Bad Gateway</html>"),   "connection error", "connection error trying to upload preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the uploads and mails of the case before, so that index 0 below is this case's
        // upload.
        server.reset();
        server.setReply ("registration/upload_profile_image/", c.reply);
        vntest::NoticeRecorder notices;
        API_Adaptor api;
        api.uploadProfileImage (picture.getFullPathName());

        EXPECT_EQ (notices.get(), juce::StringArray (c.notice));
        const auto mails = server.requestsTo ("send_error_email/");

        if (c.mail == nullptr)
        {
            EXPECT_TRUE (mails.isEmpty());
        }
        else
        {
            ASSERT_EQ (mails.size(), 1);
            EXPECT_EQ (mails[0].field ("subject"), "ERROR");
            EXPECT_EQ (mails[0].field ("message"), c.mail);
        }

        // Signed out, the picture goes with the e-mail "none".
        EXPECT_EQ (server.requestsTo ("registration/upload_profile_image/")[0].field ("user_email"), "none");
    }
}

// These calls hand their reply back as the return value, so the results are read at once, without
// pumping messages.
TEST_F (Requests, SynchronousAccountCallsReturnTheirReplyTyped)
{
    API_Adaptor api;
    const auto login = api.loginAccount ("ada", "secret");
    EXPECT_TRUE (login.hasType ("response"));
    EXPECT_EQ ((int) login.getProperty ("id"), 42);

    EXPECT_TRUE (api.googleLogin ("code", "http://127.0.0.1:8080").hasType ("tree"));

    const auto info = api.requestUserInfoByEmail ("ada@example.com", true);
    EXPECT_TRUE (info.hasType ("userData"));
    EXPECT_EQ (info.getProperty ("email").toString(), "ada@example.com");
    EXPECT_TRUE (info.getChildWithName ("Vornelle").isValid());

    // A failed call gives an empty tree of its type and changes nothing.
    server.setReply ("customer/login/", ApiStandIn::Reply::withStatus (401, R"({"id": 1})"));
    // The refused reply carries an id of 1, so a result built from its body would not be empty.
    const auto refused = api.loginAccount ("ada", "wrong");
    EXPECT_TRUE (refused.hasType ("response"));
    EXPECT_EQ (refused.getNumProperties() + refused.getNumChildren(), 0);
    EXPECT_EQ (api.getNumResults(), 0);

    // Nobody numbered 0 or less is asked about.
    server.reset();
    // Unlike a failed call, which gives a valid but empty tree, these give an invalid one. 0 is
    // the highest number refused and -1 stands for the negative ones.
    EXPECT_FALSE (api.requestUserInfoById (0, true).isValid());
    EXPECT_FALSE (api.requestUserInfoById (-1, false).isValid());
    vntest::pumpMessages (200);
    EXPECT_TRUE (server.requests().isEmpty());
}

// One search sends two requests, one for the items of its kind and one for their packs, and
// nextPage() moves both on together.
TEST_F (Requests, SearchesQueueTheirKindsRequestsAndPageOn)
{
    API_Adaptor api;
    auto params = filledSearch();
    params.kind = SearchKind::presets;
    params.page = 1;
    api.search (params, true);

    // Waits for a count of exactly 2, so a quick third request would make this time out.
    ASSERT_TRUE (pumpUntil ([&] { return server.requests().size() == 2; }));
    auto sent = server.requests();
    // The items are asked for before the packs, and the checks by index below rely on that order.
    EXPECT_EQ (sent[0].path, "presets/get_presets/");
    EXPECT_EQ (sent[1].path, "presets/search_packs/");

    // Page 1 of 3: the next page of both.
    server.reset();
    // Set by hand, so that the step does not depend on what the first replies may have made of the
    // page count.
    api.searchParams.pages = 3;
    api.nextPage();
    ASSERT_TRUE (pumpUntil ([&] { return server.requests().size() == 2; }));
    sent = server.requests();
    EXPECT_EQ (sent[0].field ("page"), "2");
    EXPECT_EQ (sent[1].field ("page"), "2");

    // The last page: nothing more.
    server.reset();
    // With page equal to pages, 3 of 3, nextPage() has to do nothing.
    api.searchParams.page = 3;
    api.nextPage();
    vntest::pumpMessages (300);
    EXPECT_TRUE (server.requests().isEmpty());

    // A tempo of 70 to 90: audio sends the upper bound only, clip packs both.
    params.packId = -1;
    // With the pack id at -1 the pack name is sent instead, as "pack_name". The server needs no
    // reset here, because the step before ended with an empty record.
    api.searchAudio (params);
    api.searchClipPacks (params);
    ASSERT_TRUE (pumpUntil ([&] { return server.requests().size() == 2; }));
    sent = server.requests();
    EXPECT_FALSE (sent[0].fieldNames.contains ("bpm_low"));
    EXPECT_EQ (sent[0].field ("bpm_high"), "90");
    EXPECT_EQ (sent[0].field ("pack_name"), "Pads");
    EXPECT_EQ (sent[1].field ("bpm_low"), "70");
}

// One call sets off a chain: the information request, a reply with a link, and the download of
// that link into the cache.
TEST_F (Requests, AudioInformationDownloadsTheClipIntoTheCache)
{
    API_Adaptor api;
    api.fetchAudioInfo (7, {}, false);

    const juce::URL clip (server.baseUrl() + "media/clips/warm_loop.mp3");
    const auto cached = API_Adaptor::getCacheFileForUrl (clip, false);
    // Waits for the end of the download too, since a file that exists may not be complete yet.
    ASSERT_TRUE (pumpUntil ([&] { return cached.existsAsFile() && ! api.isDownloading(); }));
    EXPECT_EQ (vntest::bytesOf (cached), vntest::bytesOf (ApiStandIn::servedFile ("media/clips/warm_loop.mp3")));

    // A link to anything but http(s), or out of the cache, fetches nothing.
    server.reset();
    // The first link has a scheme that must not be fetched, and the second climbs out of the cache
    // folder with "..".
    for (auto* link : { "file:///etc/passwd", "http://127.0.0.1:1/../../etc/passwd" })
    {
        // The raw string stops right after the opening quote of the link; the last piece closes
        // that quote and the object.
        server.setReply ("clip/get_audio_info/", ApiStandIn::Reply::withBody (juce::String (R"({"id": 8, "download_link": ")") + link + "\"}"));
        api.fetchAudioInfo (8, {}, false);
    }
    vntest::pumpMessages (300);
    // An empty queue and no running download show that the links were dropped, not just delayed.
    EXPECT_EQ (api.getNumQueuedRequests(), 0);
    EXPECT_FALSE (api.isDownloading());
}

// Creating a client is enough to send the log; no other call is made.
TEST_F (Requests, TheCrashLogIsSentOnceAndThenRemoved)
{
    const auto log = userDataRoot.getChildFile ("crashLog");
    ASSERT_TRUE (userDataRoot.createDirectory());
    ASSERT_TRUE (log.replaceWithText ("#0 crash\r\n#1 main\r\n"));
    // Read before a client exists, because the file is gone after a successful report.
    const auto sentLog = vntest::bytesOf (log);

    {
        API_Adaptor first, second;   // two clients while the log exists: one report
        // Both waits are inside the block, since the clients must live until the report is
        // through.
        ASSERT_TRUE (waitForRequests ("crashlogs/report_crash/"));
        ASSERT_TRUE (pumpUntil ([&] { return ! log.exists(); }));
    }

    // Leaves time for a second report to arrive before the count is taken.
    vntest::pumpMessages (200);
    const auto sent = server.requestsTo ("crashlogs/report_crash/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].fieldNames, juce::StringArray ({ "product_name", "version", "OS", "user_email" }));
    EXPECT_EQ (sent[0].field ("product_name"), "API");
    EXPECT_EQ (sent[0].field ("version"), "1");
    EXPECT_TRUE (sent[0].field ("OS").endsWith (" (64)"));
    // A signed-out crash report names the noUserEmail constant, whereas the usage session below
    // sends an empty field.
    EXPECT_EQ (sent[0].field ("user_email"), MySharedData::noUserEmail);
    EXPECT_EQ (sent[0].uploaded ("crash_file"), sentLog);
    EXPECT_EQ ((*sent[0].files.getArray())[0]["content_type"].toString(), "text/plain");
}

// The log may be deleted only after a successful answer; an error status or a dropped connection
// has to leave it in place.
TEST_F (Requests, ACrashLogIsRemovedOnlyOnceTheServerTookIt)
{
    const auto log = userDataRoot.getChildFile ("crashLog");
    ASSERT_TRUE (userDataRoot.createDirectory());

    struct Case { ApiStandIn::Reply reply; bool kept; };
    // The third case drops the connection before a byte of the reply is sent, so the client sees
    // no status at all. Its lambda is called on the spot, to set one member of a default Reply.
    const Case cases[] = {
        { ApiStandIn::Reply::withStatus (500), true },
        { ApiStandIn::Reply::withStatus (404), true },
        { [] { ApiStandIn::Reply r; r.cutAfter = 0; return r; }(), true },    // the connection dropped: no answer
        { ApiStandIn::Reply::withStatus (200), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reply.status);
        // Without this, the second case would send nothing, as the first has already used the
        // module's one report.
        API_Adaptor::resetOncePerModuleReports();
        server.reset();
        // Written anew for each case, so the outcome does not depend on whether the previous one
        // kept the file.
        ASSERT_TRUE (log.replaceWithText ("#0 crash\r\n"));
        server.setReply ("crashlogs/report_crash/", c.reply);

        API_Adaptor api;
        ASSERT_TRUE (waitForRequests ("crashlogs/report_crash/"));
        // Index 0 is sure to exist, because the line above has waited for the request.
        ASSERT_TRUE (pumpUntil ([&] { return server.requestsTo ("crashlogs/report_crash/")[0].outcome != "pending"; }));
        // Looking at the file before the client's thread has ended could find a log that is about
        // to be removed, and the "kept" cases would pass by luck.
        ASSERT_TRUE (pumpUntil ([&] { return ! api.isThreadRunning(); }));
        EXPECT_EQ (log.existsAsFile(), c.kept);
    }

    // A log kept after a failure goes out with the next run.
    API_Adaptor::resetOncePerModuleReports();
    // The last case removed the log, so it is put back to stand for one that was kept.
    ASSERT_TRUE (log.replaceWithText ("#0 crash\r\n"));
    server.clearReply ("crashlogs/report_crash/");
    API_Adaptor nextRun;
    EXPECT_TRUE (pumpUntil ([&] { return ! log.exists(); }));
}

// Proves that the upload does not block the message thread, by holding back the server's answer
// while a message is posted.
TEST_F (Requests, TheCrashReportTravelsWhileTheMessageThreadGoesOn)
{
    const auto log = userDataRoot.getChildFile ("crashLog");
    ASSERT_TRUE (userDataRoot.createDirectory());
    ASSERT_TRUE (log.replaceWithText ("#0 crash\r\n"));
    // Set before the client is created, since its constructor alone leads to the report.
    server.setReply ("crashlogs/report_crash/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());

    API_Adaptor api;
    ASSERT_TRUE (waitForRequests ("crashlogs/report_crash/"));

    // While the server holds the report, a message posted now is delivered.
    std::atomic<bool> delivered { false };
    juce::MessageManager::callAsync ([&] { delivered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return delivered.load(); }));
    // Still pending, so the message got through during the upload and not after it.
    EXPECT_EQ (server.requestsTo ("crashlogs/report_crash/")[0].outcome, "pending");

    // The log is removed once the answer arrives, so the wait below can succeed only after this
    // release.
    server.release();
    EXPECT_TRUE (pumpUntil ([&] { return ! log.exists(); }));
}

// A client destroyed before its upload starts must neither send the log nor delete it.
TEST_F (Requests, ACrashLogWhoseClientWentAwayStaysForTheNextRun)
{
    const auto log = userDataRoot.getChildFile ("crashLog");
    ASSERT_TRUE (userDataRoot.createDirectory());
    ASSERT_TRUE (log.replaceWithText ("#0 crash\r\n"));

    { API_Adaptor shortLived; }   // gone before the message thread runs the upload
    { API_Adaptor later; vntest::pumpMessages (300); }

    // The second client sends nothing either: the first has used up the module's one report, and
    // no reset comes between them.
    EXPECT_TRUE (log.existsAsFile());
    EXPECT_TRUE (server.requests().isEmpty());
    // Removed by hand, as no report did it, so that a client created later does not find it.
    log.deleteFile();
}

// The second call is ignored although it comes from the same client with the same values; just a
// reset of the module's reports allows another.
TEST_F (Requests, TheUsageSessionIsReportedOnce)
{
    API_Adaptor api;
    api.startSession ("Vornelle", 9.34f);
    api.startSession ("Vornelle", 9.34f);
    auto sent = requestsTo ("usage/start_session/");
    ASSERT_EQ (sent.size(), 1);

    EXPECT_EQ (sent[0].fieldNames, juce::StringArray ({ "user_email", "product_name", "version", "OS", "region" }));
    EXPECT_EQ (sent[0].field ("user_email"), "");   // signed out: sent empty
    EXPECT_EQ (sent[0].field ("product_name"), "Vornelle");
    // The version is sent as text with two decimals, so 9.34f gives "9.34" and 2.0f below gives
    // "2.00".
    EXPECT_EQ (sent[0].field ("version"), "9.34");
    EXPECT_TRUE (sent[0].field ("OS").endsWith (" (64)"));
    // The region code fills at least two characters before the first space: "US" puts the space at
    // index 2, and so must an empty or one-letter code, which means that the filler cannot be a
    // space itself.
    EXPECT_EQ (sent[0].field ("region").indexOfChar (' '), juce::jmax (2, juce::SystemStats::getUserRegion().length()));

    // Gives the second startSession call time to show up before the count is taken again.
    vntest::pumpMessages (300);
    EXPECT_EQ (server.requestsTo ("usage/start_session/").size(), 1);

    API_Adaptor::resetOncePerModuleReports();
    server.reset();
    api.startSession ("Vornelle", 2.0f);
    sent = requestsTo ("usage/start_session/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].field ("version"), "2.00");
}
