#include "library/BrowserTestSupport.h"
#include "online/JsonToJuceReader.h"
#include "core/ContentRescanner.h"
#include "state/PresetTestSupport.h"
#include "online/ServerLimits.h"

using vntest::BrowserFixture;

namespace
{
// Starts no server: tests on this fixture search the library or hand replies straight to the
// layout.
struct SearchLayoutTest : ::testing::Test, BrowserFixture
{
    /** A layout that searches the library only. */
    std::unique_ptr<SearchLayout> makeLocalLayout (const juce::String& text = {})
    {
        auto& params = library().getApiAdaptor().searchParams;
        params.searchOnline = false;
        params.searchLocal = true;
        params.text = text;
        auto layout = std::make_unique<SearchLayout> (&processor);
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // The wait means that callers get a layout whose first pass has already filled the tree.
        EXPECT_TRUE (settled (*layout));
        return layout;
    }

    // Runs even when an assertion has ended the test early, so its search text and switches do not
    // carry over. The library belongs to a base class and is still there at this point.
    ~SearchLayoutTest() override
    {
        auto& params = library().getApiAdaptor().searchParams;
        params = SearchParams();
    }

    // The ASSERT leaves only this helper: if the pass does not settle, the failure is recorded and
    // the calling test goes on.
    void search (SearchLayout& layout, const juce::String& text)
    {
        library().getApiAdaptor().searchParams.text = text;
        layout.runSearch (true);
        ASSERT_TRUE (settled (layout));
    }
};
} // namespace

TEST_F (SearchLayoutTest, SearchBoxIsCentredWithTheSwitchesAndKeepsItsMinimumWidth)
{
    auto layout = makeLocalLayout();

    // The box takes 1.15 thirds of the width, but at least 140. The shown switch starts 58 px
    // before it, and both are centred together: at 900 the box is 345, the group 403, and (900 -
    // 403) / 2 rounds to 249, so the box is at 307. Without the switch, (900 - 345) / 2 rounds to
    // 278.
    struct Case { int width; int box; int localX; int boxX; bool localShown; };
    const Case cases[] = {
        { 300, 140, 51, 109, true },    // 300 / 3 * 1.15 = 115, below the minimum
        { 900, 345, 249, 307, true },
        { 900, 345, -1, 278, false },   // a hidden switch leaves no gap
    };

    for (const auto& c : cases)
    {
        layout->localButton.setVisible (c.localShown);
        layout->setSize (c.width, 400);
        // Called by hand because the last two cases have the same size: setSize then changes
        // nothing and would not lay out again after the switch was hidden.
        layout->resized();
        const auto box = layout->getSearchBox().getBounds();
        EXPECT_EQ (box.getWidth(), c.box) << c.width;
        EXPECT_EQ (box.getX(), c.boxX) << c.width;
        EXPECT_EQ (box.getHeight(), 30);

        if (c.localShown)
            EXPECT_EQ (layout->localButton.getBounds(), juce::Rectangle<int> (c.localX, 5, 25, 20));

        // The columns begin at 38 and fill the rest of the height in every case, whatever the box
        // does.
        EXPECT_EQ (layout->getColumns().getY(), 38);
        EXPECT_EQ (layout->getColumns().getBounds().getBottom(), 400);
    }
}

// Uses one small library for three searches: an empty text lists everything, "bass" tests case,
// and "Twin B" tests a match by name.
TEST_F (SearchLayoutTest, LocalSearchIsCaseSensitiveAndFilesUnderPackAndAll)
{
    addPreset ({ { "name", "Deep" }, { "pack", "Low" }, { "tags", "bass,dark" }, { "id", 5 } });
    addPreset ({ { "name", "Sub" }, { "pack", "Low" }, { "tags", "Bass" } });
    addPreset ({ { "name", "Loose" } });
    addPreset ({ { "name", "Twin A" }, { "pack", "Pair" } });
    addPreset ({ { "name", "Twin B" }, { "pack", "Pair" } });
    addPreset ({ { "name", "Twin A" }, { "pack", "Pair" } });
    addPack ({ { "name", "Low" }, { "id", 77 }, { "producer", "Ada" } });

    auto layout = makeLocalLayout();
    EXPECT_EQ (namesIn (*layout, "Low"), juce::StringArray ({ "Deep", "Sub" }));
    // A preset without a pack is filed under "User".
    EXPECT_EQ (namesIn (*layout, "User"), juce::StringArray ({ "Loose" }));
    EXPECT_EQ (namesIn (*layout, "Pair"), juce::StringArray ({ "Twin A", "Twin B" }));
    // Six presets were added but five are listed: the second "Twin A" in the same pack counts as a
    // duplicate.
    EXPECT_EQ (namesIn (*layout, "All").size(), 5);
    {
        const juce::ScopedLock bl (browserLock);
        const auto low = layout->getResults().getChildWithName ("packs").getChildWithProperty ("name", "Low");
        EXPECT_EQ ((int) low.getProperty ("id"), 77);   // the library's record of the pack
        // "All" comes first among the packs and has the id -1, as no pack of the library stands
        // behind it.
        EXPECT_EQ ((int) layout->getResults().getChildWithName ("packs").getChild (0).getProperty ("id"), -1);
    }

    search (*layout, "bass");
    // "Sub" has the tag "Bass" with a capital and is not found. "Deep" matches through its tags,
    // as its name does not contain the text.
    EXPECT_EQ (namesIn (*layout, "All"), juce::StringArray ({ "Deep" }));

    search (*layout, "Twin B");
    EXPECT_EQ (namesIn (*layout, "All"), juce::StringArray ({ "Twin B" }));
}

TEST_F (SearchLayoutTest, DownloadedPresetWhoseFileIsGoneIsNotListed)
{
    // The records with a path are checked against the disk. Those of the test above have no path
    // and are listed without any file.
    const auto kept = userDownloadsFolder.getChildFile ("API/Media/Packs One/sub/Kept.fx");
    kept.getParentDirectory().createDirectory();
    kept.replaceWithText ("<Preset/>");
    addPreset ({ { "name", "Kept" }, { "path", kept.getFullPathName() } });
    addPreset ({ { "name", "Also" }, { "path", kept.getSiblingFile ("Also.fx").getFullPathName() } });
    kept.getSiblingFile ("Also.fx").replaceWithText ("<Preset/>");
    // This file is never written, so its record has to be left out of the list.
    addPreset ({ { "name", "Gone" }, { "path", userDownloadsFolder.getChildFile ("API/Media/X/Gone.fx").getFullPathName() } });

    auto layout = makeLocalLayout();
    EXPECT_EQ (namesIn (*layout, "All"), juce::StringArray ({ "Kept", "Also" }));
    EXPECT_EQ (namesIn (*layout, "Sub"), juce::StringArray ({ "Kept", "Also" }));   // two levels below "Media", in the library's form
}

// Holding the lock stops the first pass halfway, which makes the overlap of the two requests
// certain instead of a matter of timing.
TEST_F (SearchLayoutTest, SearchAskedForDuringAPassIsServedAfterIt)
{
    for (int i = 0; i < 50; ++i)
        addPreset ({ { "name", "Alpha " + juce::String (i) } });
    addPreset ({ { "name", "Beta" } });

    auto layout = makeLocalLayout();
    const int before = layout->getNumPasses();
    {
        // The pass for "Alpha" starts and waits for the lock; "Beta" is asked for meanwhile.
        const juce::ScopedLock bl (browserLock);
        library().getApiAdaptor().searchParams.text = "Alpha";
        layout->runSearch (true);
        // Waits until the pass has taken up the first request. If "Beta" were asked for earlier, a
        // single pass could serve both requests and the test would show nothing.
        ASSERT_TRUE (vntest::waitUntil ([&] { return layout->isSearching() && ! layout->isPassRequested(); }));
        library().getApiAdaptor().searchParams.text = "Beta";
        layout->runSearch (true);
    }

    ASSERT_TRUE (settled (*layout));
    // None of the 50 "Alpha" presets may be left: the second pass starts from an empty tree and
    // does not add to the first one's results.
    EXPECT_EQ (namesIn (*layout, "All"), juce::StringArray ({ "Beta" }));
    // One pass for each text, and possibly more, hence "at least".
    EXPECT_GE (layout->getNumPasses(), before + 2);
}

TEST_F (SearchLayoutTest, OnlineRepliesAreFiledUnderTheirPacksAndStaleOnesDropped)
{
    const auto base = apiBaseUrl();
    auto layout = makeLocalLayout();
    // Gives a reply the kind of address that its request would have had: the endpoint tells the
    // layout which list to expect.
    const auto url = [&] (const char* path, const juce::String& text)
    {
        return juce::URL (base + path).withParameter ("search", text);
    };
    // Parses the text with the reader named here, so the layout gets a tree made from JSON instead
    // of one put together by hand.
    const auto reply = [] (const juce::String& json)
    {
        ApiResult r;
        r.tree = juce::ValueTree ("response");
        JsonToJuceReader().parseInto (json, r.tree);
        return r;
    };

    auto presets = reply (R"({"presets": [{"id": 1, "name": "Warm", "pack": "Pads"}, {"id": 2, "name": "Bare"}]})");
    presets.url = url ("presets/get_presets/", {});
    layout->handleOnlineResult (presets, layout->getGeneration());

    // The server calls the name "pack_name", while the result tree is searched by "name" below, so
    // filing has to translate it.
    auto packs = reply (R"({"packs": [{"id": 9, "pack_name": "Loops"}]})");
    packs.url = url ("presets/search_packs/", {});
    layout->handleOnlineResult (packs, layout->getGeneration());

    EXPECT_EQ (namesIn (*layout, "Pads"), juce::StringArray ({ "Warm" }));
    EXPECT_EQ (namesIn (*layout, "User"), juce::StringArray ({ "Bare" }));
    EXPECT_EQ (namesIn (*layout, "All"), juce::StringArray ({ "Warm", "Bare" }));
    {
        const juce::ScopedLock bl (browserLock);
        EXPECT_TRUE (layout->getResults().getChildWithName ("packs").getChildWithProperty ("name", "Loops").isValid());
    }

    // A reply filed for an older search reaches nothing.
    auto late = reply (R"({"presets": [{"id": 3, "name": "Stale", "pack": "Pads"}]})");
    late.url = url ("presets/get_presets/", {});
    // The address and the content would be accepted; the older generation alone makes the layout
    // drop this reply.
    layout->handleOnlineResult (late, layout->getGeneration() - 1);
    EXPECT_FALSE (namesIn (*layout, "All").contains ("Stale"));

    auto clips = reply (R"({"clips": [{"id": 42, "title": "Loop", "pack": "Beats"}, {"id": 43, "title": "Free"}]})");
    clips.url = url ("audioclip/search_audio/", {});
    layout->handleOnlineResult (clips, layout->getGeneration());
    {
        const juce::ScopedLock bl (browserLock);
        EXPECT_EQ (layout->getResults().getProperty ("searchtype").toString(), "clips");
        const auto beats = layout->getResults().getChildWithName ("packs").getChildWithProperty ("name", "Beats");
        // Clips are filed in the same "presets" child that presets use. The "searchtype" property
        // tells which kind the tree holds.
        EXPECT_EQ (beats.getChildWithName ("presets").getNumChildren(), 1);
    }

    // After a reset the tree is empty and the focus gone.
    layout->focused = juce::ValueTree ("preset");
    // The online search is off already, so with the local one off as well nothing fills the tree
    // again. The checks follow without a wait: the tree must be empty as soon as runSearch
    // returns.
    library().getApiAdaptor().searchParams.searchLocal = false;
    layout->runSearch (true);
    const juce::ScopedLock bl (browserLock);
    EXPECT_EQ (layout->getResults().getNumChildren(), 0);
    EXPECT_EQ (layout->getResults().getNumProperties(), 0);
    EXPECT_FALSE (layout->focused.isValid());
}

TEST_F (SearchLayoutTest, EveryListOfAReplyIsTakenUpToItsLimit)
{
    // Replies of 3000 presets, clips and packs; every pack asks the library about itself.
    const auto longReply = [] (const char* list, const char* nameKey, const char* pack)
    {
        return "{\"" + juce::String (list) + "\": " + vntest::jsonList (3000, [&] (int i)
        {
            return "{\"id\": " + juce::String (i + 1) + ", \"" + nameKey + "\": \"R" + juce::String (i) + "\", \"pack\": \"" + pack + "\"}";
        }) + "}";
    };

    struct Case { const char* endpoint; juce::String json; const char* pack; };
    const Case cases[] = {
        { "presets/get_presets/",    longReply ("presets", "name", "Big"),    "Big" },
        { "audioclip/search_audio/", longReply ("clips", "title", "Loops"),   "Loops" },
        { "presets/search_packs/",   longReply ("packs", "pack_name", "-"),   nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.endpoint);
        // A new layout for each case, so the counts start from an empty tree.
        auto layout = makeLocalLayout();
        ApiResult result;
        result.tree = vntest::jsonReply (c.json);
        result.url = juce::URL (apiBaseUrl() + c.endpoint);
        layout->handleOnlineResult (result, layout->getGeneration());

        const juce::ScopedLock bl (browserLock);
        const auto packs = layout->getResults().getChildWithName ("packs");

        if (c.pack != nullptr)
        {
            EXPECT_EQ (packs.getChildWithProperty ("name", c.pack).getChildWithName ("presets").getNumChildren(), ServerLimits::maxListEntries);
        }
        else
        {
            int listed = 0;
            // Counts by the first letter, which leaves out packs that did not come from the reply,
            // such as "All".
            for (const auto& pack : packs)
                listed += pack["name"].toString().startsWith ("R") ? 1 : 0;
            EXPECT_EQ (listed, ServerLimits::maxListEntries);
        }
    }
}

TEST_F (SearchLayoutTest, PlaceholderTextStartsNoSearchWhenNothingIsSearched)
{
    auto layout = makeLocalLayout();
    const int generation = layout->getGeneration();
    auto& box = layout->getSearchBox();

    // Set silently, so that the next line is a real change of text and the box does notify the
    // layout.
    box.setText ("typed", juce::dontSendNotification);
    box.setText ("search", juce::sendNotificationSync);
    EXPECT_EQ (layout->getGeneration(), generation);

    auto& params = library().getApiAdaptor().searchParams;
    // Leftovers of an earlier search, set to values that the new text has to clear: a typed search
    // starts again at page 1 and in no particular pack.
    params.page = 4;
    params.packId = 12;
    box.setText ("pad", juce::sendNotificationSync);
    EXPECT_EQ (layout->getGeneration(), generation + 1);
    EXPECT_EQ (params.text, "pad");
    EXPECT_EQ (params.page, 1);
    EXPECT_EQ (params.packId, -1);
    // Lets the pass that "pad" started come to its end before the layout is destroyed.
    ASSERT_TRUE (settled (*layout));
}

//==============================================================================
namespace
{
struct SearchLayoutOnline : vntest::WebApiTest, BrowserFixture
{
    ~SearchLayoutOnline() override { library().getApiAdaptor().searchParams = SearchParams(); }

    // Does not wait: the layout sends its request while it is being constructed. Replies that a
    // test relies on have to be set on the server before this call.
    std::unique_ptr<SearchLayout> makeOnlineLayout (const juce::String& text)
    {
        auto& params = library().getApiAdaptor().searchParams;
        params = SearchParams();
        params.searchLocal = false;
        params.text = text;
        return std::make_unique<SearchLayout> (&processor);
    }

};

// Makes a reply with a single preset whose id depends on the page, 101 for page 1 and 102 for page
// 2, so that presets of different pages are not the same record.
juce::String presetsPage (int page, int pages, const juce::String& name)
{
    return "{\"presets\": [{\"id\": " + juce::String (100 + page) + ", \"name\": \"" + name + "\", \"pack\": \"Pads\"}],"
           " \"pagination\": {\"page\": " + juce::String (page) + ", \"pages\": " + juce::String (pages) + "}}";
}
} // namespace

TEST_F (SearchLayoutOnline, LateReplyOfAnOldSearchNeverReachesTheNewOne)
{
    using Reply = vntest::ApiStandIn::Reply;
    // Holds back the answer to the first request only. The test then knows that the old search is
    // under way while the new one is asked for.
    auto held = Reply::withBody (presetsPage (1, 1, "Old Thing"));
    held.hold = true;
    held.times = 1;
    server.setReply ("presets/get_presets/", held);

    auto layout = makeOnlineLayout ("old");
    ASSERT_TRUE (waitForRequests ("presets/get_presets/"));

    // The client sends one request at a time: the new search goes out once the old reply is back.
    server.setReply ("presets/get_presets/", Reply::withBody (presetsPage (1, 1, "New Thing")));
    library().getApiAdaptor().searchParams.text = "new";
    layout->runSearch (true);

    server.release();
    // Waits until the old reply has really been sent. Otherwise the last check could pass simply
    // because that reply had not arrived yet.
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        for (auto& r : server.requestsTo ("presets/get_presets/"))
            if (r.field ("search") == "old" && r.outcome == "answered")
                return true;
        return false;
    }));
    ASSERT_TRUE (vntest::pumpUntil ([&] { return namesIn (*layout, "All").contains ("New Thing"); }));
    // Also waits until no received result is left to file, as an old one might still be in line
    // behind the new one.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return library().getApiAdaptor().getNumResults() == 0 && ! layout->isBusy(); }));
    vntest::pumpMessages (200);

    EXPECT_EQ (namesIn (*layout, "All"), juce::StringArray ({ "New Thing" }));
}

TEST_F (SearchLayoutOnline, SearchFollowsItsPagesUpToTheThird)
{
    using Reply = vntest::ApiStandIn::Reply;
    // Replies without pagination leave the paging to the pages fed below.
    server.setReply ("presets/get_presets/", Reply::withBody (R"({"presets": []})"));
    server.setReply ("presets/search_packs/", Reply::withBody (R"({"packs": []})"));

    auto layout = makeOnlineLayout ("pad");
    ASSERT_TRUE (waitForRequests ("presets/get_presets/"));

    // Hands in page n of 5 as if the server had sent it. The pagination in it is what makes the
    // layout ask for the next page.
    const auto feed = [&] (int page)
    {
        ApiResult r;
        JsonToJuceReader().parseInto (presetsPage (page, 5, "P" + juce::String (page)), r.tree);
        r.url = juce::URL (apiBaseUrl() + "presets/get_presets/").withParameter ("search", "pad");
        layout->handleOnlineResult (r, layout->getGeneration());
    };

    for (int page = 1; page <= 3; ++page)
    {
        feed (page);

        // Page 1 must lead to a request for page 2, and page 2 to one for page 3. After the third
        // page no request is awaited, although the reply speaks of five pages.
        if (page < 3)
        {
            ASSERT_TRUE (vntest::pumpUntil ([&]
            {
                for (auto& r : server.requestsTo ("presets/get_presets/"))
                    if (r.field ("page") == juce::String (page + 1))
                        return true;
                return false;
            })) << page;
        }
    }

    // Leaves time for a request for page 4, which must not come.
    vntest::pumpMessages (300);
    for (auto& r : server.requestsTo ("presets/get_presets/"))
        EXPECT_LE (r.field ("page").getIntValue(), 3);

    // The parameters keep the page reached and the server's total, so the three-page stop does not
    // change what is known about further pages.
    EXPECT_EQ (library().getApiAdaptor().searchParams.page, 3);
    EXPECT_EQ (library().getApiAdaptor().searchParams.pages, 5);
}

TEST_F (SearchLayoutOnline, PurchaseReplyMarksEveryMatchingResultOwned)
{
    vntest::ScopedAccount account (vntest::ScopedAccount::signedIn (3, "buyer@example.com"));
    // The reply names the clip, which is how the layout knows which results to mark.
    server.setReply ("clip/purchase/", vntest::ApiStandIn::Reply::withBody (R"({"clip_id": 42, "balance": 1.5})"));
    auto layout = makeOnlineLayout ({});
    {
        ApiResult r;
        // Clip 42 is filed under its pack and under "All", so there are two records to mark. Clip
        // 7 is there to show that others are left alone.
        JsonToJuceReader().parseInto (R"({"clips": [{"id": 42, "title": "Loop", "pack": "Beats"}, {"id": 7, "title": "Other"}]})", r.tree);
        r.url = juce::URL (apiBaseUrl() + "audioclip/search_audio/").withParameter ("search", "");
        layout->handleOnlineResult (r, layout->getGeneration());
    }

    library().getApiAdaptor().purchaseClip (42);
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        const juce::ScopedLock bl (browserLock);
        // Adds up ids instead of counting, so a wrongly marked clip changes the sum: 42 + 42 = 84,
        // and marking clip 7 as well would raise it.
        int owned = 0;
        for (const auto& pack : layout->getResults().getChildWithName ("packs"))
            for (const auto& clip : pack.getChildWithName ("presets"))
                owned += (bool) clip.getProperty ("owned", false) ? (int) clip.getProperty ("id") : 0;
        return owned == 84;   // clip 42 under "Beats" and under "All", clip 7 nowhere
    }));

    // The purchase is followed by a request for the bought clip's audio.
    const auto asked = requestsTo ("clip/get_audio_info/");
    ASSERT_FALSE (asked.isEmpty());
    EXPECT_EQ (asked.getFirst().field ("id"), "42");
}

TEST_F (SearchLayoutOnline, ALocalPassBringsTheContentRescanUpToDate)
{
    processor.setPluginActive (true);
    ASSERT_TRUE (vntest::settle (processor));   // the settings load holds the state lock a while
    // Copies of a ValueTree share their data, so setting the name here changes the processor's own
    // state, which the rescan reads.
    auto meta = processor.getStateTree();
    meta.setProperty ("name", "Night Lead", nullptr);
    processor.startContentRescan (InternalPlugin::Preset_Scanner::refreshCurrent);
    const auto idle = [&] { return vntest::pumpUntil ([&] { return ! processor.getContentRescanner()->isThreadRunning(); }, 60000); };
    ASSERT_TRUE (idle());
    // The first rescan makes exactly one request, so a second one further down can only come from
    // the local pass.
    ASSERT_EQ (server.requestsTo ("presets/get_preset/").size(), 1);

    meta.setProperty ("name", "Day Lead", nullptr);
    auto& params = library().getApiAdaptor().searchParams;
    params = SearchParams();
    // The test does not start the second rescan itself: the layout's first pass over the library
    // has to bring it about.
    params.searchOnline = false;
    const auto layout = std::make_unique<SearchLayout> (&processor);
    // The search comes first and the scanner second. Waiting the other way round could find the
    // scanner idle before the pass had started it.
    ASSERT_TRUE (settled (*layout));
    ASSERT_TRUE (idle());

    const auto asked = requestsTo ("presets/get_preset/", 2);
    ASSERT_EQ (asked.size(), 2);
    EXPECT_EQ (asked[1].field ("preset_name"), "Day Lead");
}

// From a request until the pass that serves it has ended, the layout says it is searching: a reader
// that waits for the search to settle must never find the empty tree that pass put in place. A watcher
// on another thread reads the layout all through many passes and counts each moment it looked idle
// although the pass asked for had not yet ended.
TEST_F (SearchLayoutTest, ALayoutIsSearchingFromARequestUntilThePassThatServesItHasEnded)
{
    for (int i = 0; i < 20; ++i)
        addPreset ({ { "name", "Preset " + juce::String (i) }, { "pack", "Pack " + juce::String (i % 3) } });
    auto layout = makeLocalLayout();

    std::atomic<int> askedAfter { -1 };   // the passes ended before the request now waited for; -1 between requests
    std::atomic<int> idleTooSoon { 0 };
    std::atomic<bool> stop { false };

    std::thread watcher ([&]
    {
        while (! stop.load())
        {
            // The order of these reads matters. The layout is asked whether it is idle before its
            // passes are counted: a pass that ends in between then shows in the count and raises
            // no false alarm. Counting first could pair an old count with a newly idle layout.
            const auto before = askedAfter.load();
            if (before >= 0 && ! layout->isSearching() && layout->getNumPasses() <= before)
                ++idleTooSoon;
        }
    });

    // Stops at the first moment caught; many short passes are needed because the gap looked for
    // would be very brief.
    for (int request = 0; request < 3000 && idleTooSoon.load() == 0; ++request)
    {
        // Read before the request: a count above this value then proves that a pass has ended
        // since.
        const auto ended = layout->getNumPasses();
        layout->runLocalSearch();
        // Set only after runLocalSearch has returned, because until then the layout may rightly be
        // idle.
        askedAfter = ended;
        const bool settledInTime = vntest::waitUntil ([&] { return ! layout->isSearching(); });
        askedAfter = -1;
        ASSERT_TRUE (settledInTime);
        if (request % 100 == 0)
            vntest::pumpMessages (0);
    }

    stop = true;
    // Joined before the count is read and before the layout and the flags, which the thread uses
    // by reference, go out of scope.
    watcher.join();
    EXPECT_EQ (idleTooSoon.load(), 0);
}
