#include "library/BrowserTestSupport.h"
#include "editor/EditorTestSupport.h"
#include "core/PresetFiles.h"
#include "state/StateTestSupport.h"
#include "online/ServerLimits.h"

using vntest::ApiStandIn;
using vntest::BrowserFixture;
using PresetItem = SearchCols::PresetColumn::PresetItem;
using PackItem = SearchCols::PackColumn::PackItem;

namespace
{
/** A browser page whose searches start nothing by themselves: the tests file the results. */
struct BrowserPageTest : vntest::WebApiTest, BrowserFixture
{
    // The order matters. The style sheet has to be the default look before the page's components
    // are made, and both search switches have to be off while the page is constructed, or its
    // first search would run and mix its own results with the filed ones.
    void SetUp() override
    {
        vntest::WebApiTest::SetUp();
        sheet = std::make_unique<StyleSheet>();
        juce::LookAndFeel::setDefaultLookAndFeel (sheet.get());
        auto& params = library().getApiAdaptor().searchParams;
        params = SearchParams();
        params.searchLocal = false;
        params.searchOnline = false;
        page = std::make_unique<PresetBrowserLayout> (&processor);
        // Switched on only once the page exists: the paging test needs scrolling to be able to
        // send a request, while construction must not send one.
        params.searchOnline = true;
    }

    // Undoes SetUp in reverse. The page goes while its look still exists, the pumped messages let
    // callbacks already posted run out, and the default look is taken back before the sheet is
    // destroyed, since JUCE does not own it.
    void TearDown() override
    {
        page.reset();
        library().getApiAdaptor().searchParams = SearchParams();
        vntest::pumpMessages (10);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        sheet.reset();
        vntest::WebApiTest::TearDown();
    }

    SearchLayout& layout() { return page->getSearchLayout(); }
    SearchCols& cols()     { return layout().getColumns(); }
    auto& rows()           { return cols().getPresetColumn().items; }
    auto& tiles()          { return cols().getPackColumn().items; }

    // Builds a record with just the given properties, so a test can leave out a name, id or price
    // to see how the page treats its absence. The record reaches the tree through the layout's own
    // filing method, which also creates the pack.
    void file (const juce::String& pack, const juce::NamedValueSet& properties)
    {
        juce::ValueTree record ("preset");
        for (auto& p : properties)
            record.setProperty (p.name, p.value, nullptr);
        layout().addPresetToPack (pack, record, true);
    }

    /** Lets the view catch up with the result tree. */
    void caughtUp() { vntest::pumpMessages (60); }

    // Calls the columns' mouse handlers directly with an event made for the given component. A
    // double click sends only mouseDoubleClick, without the mouseDown that a real mouse would send
    // first, so the row is not picked beforehand.
    void click (juce::Component& c, juce::Point<float> at, int clicks = 1)
    {
        auto e = vntest::mouseAt (c, at);
        if (clicks == 1)
            cols().mouseDown (e);
        else
            cols().mouseDoubleClick (e.withNewPosition (at));
    }

    // Returns the first alert among the desktop's top-level windows, or null if there is none, so
    // tests can wait both for a question to appear and for it to go away.
    static juce::AlertWindow* findAlert()
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                return alert;
        return nullptr;
    }

    // Finds the button by its caption and does nothing if no child has it. triggerClick only posts
    // the click, so the caller must pump messages before the alert reacts.
    static void press (juce::AlertWindow& alert, const juce::String& text)
    {
        for (auto* child : alert.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                b->triggerClick();
    }

    // Declared before the page, so that the page is destroyed first even if TearDown did not get
    // to run.
    std::unique_ptr<StyleSheet> sheet;
    std::unique_ptr<PresetBrowserLayout> page;
};

/** Put in a record, goes with the last copy of it and notes the thread that freed it. */
struct BrowserRecordFreedOn final : juce::ReferenceCountedObject
{
    // notYet is the value a test starts with; the other three are written by the destructor, so a
    // change away from notYet also tells that the record was freed.
    enum Where { notYet, messageThread, searchThread, otherThread };

    explicit BrowserRecordFreedOn (std::shared_ptr<std::atomic<int>> w) : where (std::move (w)) {}

    // The result goes into shared storage because the object itself is gone when the test looks.
    // The message thread is tested first, as getCurrentThread gives null for a thread that
    // juce::Thread did not start. The name compared here has to match the one the search thread
    // runs under, or its work would count as otherThread.
    ~BrowserRecordFreedOn() override
    {
        auto* thread = juce::Thread::getCurrentThread();
        *where = juce::MessageManager::existsAndIsCurrentThread() ? messageThread
               : thread != nullptr && thread->getThreadName() == "Preset Search" ? searchThread : otherThread;
    }

    std::shared_ptr<std::atomic<int>> where;
};
} // namespace

TEST_F (BrowserPageTest, RowActsOnItsOwnRecordAndDoubleClickLoadsThePreset)
{
    // The filed records carry no path, so the preset is written into the user folder to give the
    // double click something to load.
    const auto folder = processor.getUserPresetFolder().getChildFile ("User");
    folder.createDirectory();
    folder.getChildFile ("Second.fx").replaceWithText (vntest::presetText ("Second", "User"));

    file ("Mix", { { "id", 1 } });                         // no name: never a row
    file ("Mix", { { "id", 2 }, { "name", "First" } });
    file ("Mix", { { "id", 3 }, { "name", "Second" } });
    caughtUp();

    ASSERT_EQ (rows().size(), 2);   // the "All" pack is picked first
    // The nameless record is left out, so row 0 shows the record with id 2 and row 1 the one with
    // id 3. A row that looked up its record by its own index would act on the wrong one.
    click (*rows()[0], { 10.0f, 10.0f });
    EXPECT_EQ (layout().focused.getProperty ("name").toString(), "First");
    EXPECT_TRUE (page->getPropertiesBox().isVisible());
    EXPECT_TRUE (rows()[0]->selected);
    EXPECT_FALSE (rows()[1]->selected);

    // Row 0 still has the focus at this point, so loading "Second" shows that the preset comes
    // from the row that was hit and not from the focused record.
    click (*rows()[1], { 10.0f, 10.0f }, 2);
    EXPECT_EQ (processor.getLoadedPresetName(), "Second");
    EXPECT_FALSE (page->isVisible());
    folder.deleteRecursively();
}

TEST_F (BrowserPageTest, BuyingAsksFirstAndBuysTheRowsOwnRecord)
{
    vntest::ScopedAccount account (vntest::ScopedAccount::signedIn (3, "buyer@example.com"));
    const auto preview = apiBaseUrl() + "media/pack_covers/pads_cover.png";
    // Has no name and so gets no row. It makes the row's index differ from the record's: row 0 is
    // the pack's second record, and buying by index would send id 1 instead of 101.
    file ("Pads", { { "id", 1 } });
    file ("Pads", { { "id", 101 }, { "name", "Warm Pad" }, { "price", 5 }, { "preview_link", preview } });
    caughtUp();
    ASSERT_EQ (rows().size(), 1);
    auto& row = *rows()[0];
    // A known width puts x = 295, five pixels from the right edge, into the part of the row that
    // handles preview and purchase.
    row.setSize (300, 20);

    // The first click at the right end fetches the preview into the cache.
    click (row, { 295.0f, 10.0f });
    const auto cached = API_Adaptor::getCacheFileForUrl (juce::URL (preview), false);
    // Waits for the file and for the end of the download, because the next click must find a
    // finished preview to ask the question at once.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return cached.existsAsFile() && ! library().getApiAdaptor().isDownloading(); }));
    EXPECT_EQ (findAlert(), nullptr);

    // Once it is there, the click asks; Cancel spends nothing.
    click (row, { 295.0f, 10.0f });
    ASSERT_TRUE (vntest::pumpUntil ([] { return findAlert() != nullptr; }));
    juce::ValueTree shown;
    {
        // The row's record belongs to the tree shared with the search thread, so it is copied
        // under the lock and the question is built from the copy afterwards.
        const juce::ScopedLock bl (browserLock);
        shown = row.record.createCopy();
    }
    EXPECT_EQ (SearchCols::purchaseQuestion (shown), "Buy \"Warm Pad\" for 5?");
    press (*findAlert(), "Cancel");
    ASSERT_TRUE (vntest::pumpUntil ([] { return findAlert() == nullptr; }));
    // Gives a purchase sent in spite of Cancel time to reach the server; checking at once could
    // miss it.
    vntest::pumpMessages (200);
    EXPECT_TRUE (server.requestsTo ("presets/purchase/").isEmpty());

    // The preview is still in the cache, so this click leads straight to the question again, this
    // time answered with OK.
    click (row, { 295.0f, 10.0f });
    ASSERT_TRUE (vntest::pumpUntil ([] { return findAlert() != nullptr; }));
    press (*findAlert(), "OK");
    const auto bought = requestsTo ("presets/purchase/");
    ASSERT_EQ (bought.size(), 1);
    // The preset id comes from the row's record, the user id from the account signed in above.
    EXPECT_EQ (bought[0].field ("preset_id"), "101");
    EXPECT_EQ (bought[0].field ("user_id"), "3");
}

TEST_F (BrowserPageTest, PackListGrowsWhenScrolledThenPagesOnline)
{
    // Packs added this way bring no "All" tile with them, unlike filed presets, so the column has
    // exactly 25 tiles to show.
    for (int i = 0; i < 25; ++i)
        layout().addPack (juce::ValueTree ("pack", { { "name", "Pack " + juce::String (i) }, { "id", 500 + i } }));

    layout().addPack (juce::ValueTree ("pack", { { "name", "Pack 3" } }));   // a name already shown adds nothing
    caughtUp();
    // Tiles appear in steps of ten: 10 at first, 20 after one scroll to the end, then 25, as only
    // five are left for the third step.
    EXPECT_EQ (tiles().size(), 10);

    auto& viewport = cols().packViewport;
    // Waits until the column's timer has stopped, so that its height no longer changes, then asks
    // for a position past the end, which the viewport limits to the last one it can show. The
    // pumping afterwards lets the column react.
    const auto scrollToEnd = [&]
    {
        vntest::pumpUntil ([&] { return ! cols().getPackColumn().isTimerRunning(); });
        viewport.setViewPosition (0, cols().getPackColumn().getHeight());
        vntest::pumpMessages (50);
    };

    scrollToEnd();
    EXPECT_EQ (tiles().size(), 20);
    scrollToEnd();
    EXPECT_EQ (tiles().size(), 25);

    auto& params = library().getApiAdaptor().searchParams;
    // Puts the parameters in the state of a search that has received page 1 of 3. All 25 tiles are
    // out by now, so the next scroll to the end cannot add any and has to ask the server for page
    // 2.
    params.text = "pad";
    params.page = 1;
    params.pages = 3;
    // Checks the queue as well as the thread, since a request may be waiting while the thread is
    // not running.
    const auto idle = [&]
    {
        return vntest::pumpUntil ([&] { return ! library().getApiAdaptor().isThreadRunning()
                                               && library().getApiAdaptor().getNumQueuedRequests() == 0; });
    };
    ASSERT_TRUE (idle());   // paging waits for the client's other requests (the packs' look-ups)
    scrollToEnd();
    const auto asked = requestsTo ("presets/get_presets/");
    ASSERT_FALSE (asked.isEmpty());
    EXPECT_EQ (asked[0].field ("page"), "2");

    // At the last page scrolling asks for nothing more.
    ASSERT_TRUE (idle());
    // The requests so far are the baseline; with page equal to pages, 3 of 3, the number must stay
    // the same.
    const int sent = server.requestsTo ("presets/get_presets/").size();
    params.page = params.pages;
    // Back to the top first, so that the following jump to the end is a real change of position
    // and the column hears of it.
    viewport.setViewPosition (0, 0);
    scrollToEnd();
    vntest::pumpMessages (200);
    EXPECT_EQ (server.requestsTo ("presets/get_presets/").size(), sent);
}

TEST_F (BrowserPageTest, PickedPackShowsItsButtonsAndLocalPacksNone)
{
    // The new pack is looked up on the server by its name; the answer (the server's "Pads", with an
    // id) is held until the user has picked the pack, however long that takes on a loaded machine.
    const vntest::ScopedTimeoutScale longWaits (100.0);
    // The reply is held until server.release() below. Without that the pack could get its id
    // before the click, and the test would no longer cover a pack picked by name alone.
    server.setReply ("presets/get_pack/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    file ("Pads", { { "id", 7 }, { "name", "Soft" } });
    caughtUp();
    // Filing a single preset gives two tiles: "All", which stays first, and the preset's own pack.
    ASSERT_EQ (tiles().size(), 2);
    auto& all = *tiles()[0];
    auto& pads = *tiles()[1];
    EXPECT_FALSE (all.viewButton.isVisible());
    EXPECT_FALSE (pads.viewButton.isVisible());

    click (pads, { 20.0f, 20.0f });
    EXPECT_TRUE (pads.selected);
    EXPECT_TRUE (pads.viewButton.isVisible());
    EXPECT_TRUE (pads.downloadButton.isVisible());
    EXPECT_FALSE (pads.buyButton.isVisible());
    EXPECT_FALSE (all.downloadButton.isVisible());

    // The details bar names the pack and offers no "Load" for it.
    EXPECT_TRUE (page->getPropertiesBox().isVisible());
    EXPECT_FALSE (page->getPropertiesBox().loadButton.isVisible());
    EXPECT_TRUE (PropertiesBox::describe (layout().focused).startsWith ("Pads"));

    // A pack without an id is browsed by its name.
    EXPECT_EQ (library().getApiAdaptor().searchParams.packId, -1);
    EXPECT_EQ (library().getApiAdaptor().searchParams.packName, "Pads");

    // The server's answer comes after the pick: it fills in the picked pack, which stays picked.
    ASSERT_TRUE (waitForRequests ("presets/get_pack/"));
    server.release();
    // Reads the id under the lock and gives -1 while the record has none. 12 is the id in the
    // server's answer, so seeing it means that the answer has been merged into the record this
    // tile shows.
    const auto padsId = [&] { const juce::ScopedLock bl (browserLock); return (int) pads.record.getProperty ("id", -1); };
    EXPECT_TRUE (vntest::pumpUntil ([&] { return padsId() == 12; }));
    caughtUp();
    ASSERT_EQ (tiles().size(), 2);
    // Compares addresses: the tile must be the same component as before the answer. A rebuilt tile
    // would have lost its picked state and left the reference used here dangling.
    ASSERT_EQ (tiles()[1], &pads);
    EXPECT_TRUE (pads.selected);
    EXPECT_FALSE (all.selected);
    EXPECT_TRUE (PropertiesBox::describe (layout().focused).startsWith ("Pads"));
}

namespace
{
// There is no page here: a tile is made on its own, so just the library, the tile and the servers
// take part.
struct PackTileTest : vntest::WebApiTest, BrowserFixture {};
}

// Runs the tile's download against two refusals in turn. Each must end with one notice that gives
// the reason, and with a button that can be used again.
TEST_F (PackTileTest, ARefusedPackDownloadTellsTheUserWhyAndTheTileOffersItAgain)
{
    // A second stand-in on 127.0.0.2 plays another machine.
    ApiStandIn elsewhere ("127.0.0.2", false);
    ASSERT_TRUE (elsewhere.isRunning());

    // The stand-in's pack of two presets, which it serves with their audio.
    const auto packReply = ApiStandIn::directory().getChildFile ("replies/pack.json").loadFileAsString()
                               .replace ("{base}", server.baseUrl());
    library().addPluginPresetRecords ("Vornelle", vntest::jsonReply (packReply));

    ApiStandIn::Reply hugePreset;
    // One byte over the limit is the smallest size that has to be refused. The reply then stalls
    // almost at once, so the refusal must rest on the announced size and not on counting what has
    // arrived.
    hugePreset.size = ServerLimits::maxDownloadBytes (ServerLimits::DownloadKind::preset) + 1;
    hugePreset.stallAfter = 1;
    const auto audioElsewhere = ApiStandIn::directory().getChildFile ("replies/audio_info.json").loadFileAsString()
                                    .replace ("{base}", elsewhere.baseUrl());

    // serve changes one reply of the server to bring about the refusal; notice is the start of the
    // expected text, as what follows it may vary.
    struct Case { const char* what; std::function<void()> serve; const char* notice; };
    const Case cases[] = {
        { "a preset announced too large", [&] { server.setReply ("presets/download_preset/", hugePreset); }, "Install Failed: too large: " },
        { "its audio over plain http on another machine",
          [&] { server.setReply ("clip/get_audio_info/", ApiStandIn::Reply::withBody (audioElsewhere)); },
          "Install Failed: the address is not allowed" },
    };

    // Its cover lies on the other machine over plain http: not fetched either.
    PackItem tile (juce::ValueTree ("pack", { { "id", 12 }, { "name", "Pads" }, { "plugin", "Vornelle" },
                                              { "image", elsewhere.baseUrl() + "media/pack_covers/pads_cover.png" } }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Goes back to the standard replies before the case sets its own. Otherwise the oversized
        // preset of the first case would also stop the second, before it got to the audio.
        server.reset();
        c.serve();
        vntest::NoticeRecorder notices;

        // Calls the handler directly, so the download has been registered by the time the next
        // line asks for it.
        tile.downloadButton.onClick();
        EXPECT_TRUE (library().isDownloadingPack (12));
        ASSERT_TRUE (vntest::pumpUntil ([&] { return ! notices.get().isEmpty(); }, 60000));
        EXPECT_TRUE (notices.get()[0].startsWith (c.notice)) << notices.get()[0];

        // The run ends and the tile offers the download again.
        ASSERT_TRUE (vntest::pumpUntil ([&] { return ! library().isDownloadingPack (12); }, 60000));
        // The tile follows the library with a timer, so its button can lag behind the end of the
        // run and needs a wait of its own.
        EXPECT_TRUE (vntest::pumpUntil ([&] { return ! tile.downloadButton.getToggleState() && ! tile.isTimerRunning(); }));
        vntest::pumpMessages (200);
        // The pack has two presets, yet one run gives one notice; the pumping before this leaves
        // time for a second to show up.
        EXPECT_EQ (notices.get().size(), 1) << notices.get().joinIntoString (" | ");
    }

    // Checked after both cases, so it covers the audio links as well as the tile's cover: the
    // other machine was not contacted at all.
    EXPECT_TRUE (elsewhere.requests().isEmpty());
}

//==============================================================================
TEST (BrowserItems, PreviewLinkOfTheRecordWinsOverItsAsset)
{
    juce::ValueTree withBoth ("preset", { { "preview_link", "https://x.test/own.mp3" } });
    withBoth.appendChild (juce::ValueTree ("asset", { { "download_link", "https://x.test/asset.mp3" } }), nullptr);
    EXPECT_EQ (itemDownloadUrl (withBoth).toString (false), "https://x.test/own.mp3");

    // Without a link of its own the item uses its asset, where download_link comes before
    // preview_link. With neither link nor asset the URL is empty.
    juce::ValueTree assetOnly ("preset");
    assetOnly.appendChild (juce::ValueTree ("asset", { { "download_link", "https://x.test/a.mp3" }, { "preview_link", "https://x.test/p.mp3" } }), nullptr);
    EXPECT_EQ (itemDownloadUrl (assetOnly).toString (false), "https://x.test/a.mp3");
    EXPECT_TRUE (itemDownloadUrl (juce::ValueTree ("preset")).isEmpty());
}

TEST (BrowserItems, TagPillsRunRightToLeftAndStopAtTheText)
{
    // The pills are returned in drawing order, so index 0 is "c". Its right edge is 300 - 4 = 296,
    // neighbours are 4 px apart, and a row 20 px high leaves 2 px above and below, which gives a
    // height of 16.
    const auto pills = PresetItem::tagPills ("a, b, c", 300, 20);
    ASSERT_EQ (pills.size(), 3);
    EXPECT_FLOAT_EQ (pills[0].getRight(), 296.0f);           // the last tag, drawn first
    EXPECT_FLOAT_EQ (pills[1].getRight(), pills[0].getX() - 4.0f);
    EXPECT_FLOAT_EQ (pills[0].getY(), 2.0f);
    EXPECT_FLOAT_EQ (pills[0].getHeight(), 16.0f);

    // On 150 px only the pills that stay right of x = 120 appear, the last tag first.
    const auto narrow = PresetItem::tagPills ("a, b, c", 150, 20);
    // The first pill ends at 150 - 4 = 146, which leaves 26 px down to x = 120. A second pill,
    // after the 4 px gap, would reach into the text, so the run stops after one.
    ASSERT_EQ (narrow.size(), 1);
    EXPECT_FLOAT_EQ (narrow[0].getRight(), 146.0f);
    EXPECT_GE (narrow[0].getX(), 120.0f);

    // Splitting at every comma would give three pills here instead of two.
    EXPECT_EQ (PresetItem::tagPills ("\"x, y\", z", 300, 20).size(), 2);   // a quoted comma stays inside one tag
}

TEST (BrowserItems, CompleteImageFiles)
{
    vntest::ScratchFolder dir;
    juce::MemoryOutputStream png, jpeg;
    juce::Image image (juce::Image::RGB, 8, 8, true);
    juce::PNGImageFormat().writeImageToStream (image, png);
    juce::JPEGImageFormat().writeImageToStream (image, jpeg);

    const auto write = [&] (const juce::String& name, const void* data, size_t size)
    {
        auto f = dir.file (name);
        f.replaceWithData (data, size);
        return f;
    };

    struct Case { juce::String name; juce::MemoryBlock bytes; bool complete; };
    // Cuts from the end only, so the signature at the front stays right. Five bytes less damage
    // the PNG's closing 12-byte IEND chunk; one byte less leaves half of the JPEG's two-byte end
    // marker.
    const auto cut = [] (const juce::MemoryOutputStream& s, size_t drop) { return juce::MemoryBlock (s.getData(), s.getDataSize() - drop); };
    // The file name matters as well as the bytes: the same eight letters count as incomplete under
    // a JPEG name and as complete under a text name. "tiny.png" is shorter than the eight-byte PNG
    // signature.
    const Case cases[] = {
        { "whole.png", png.getMemoryBlock(), true },
        { "cut.png", cut (png, 5), false },
        { "whole.jpg", jpeg.getMemoryBlock(), true },
        { "cut.jpg", cut (jpeg, 1), false },
        { "named.jpeg", juce::MemoryBlock ("abcdefgh", 8), false },      // no signature, JPEG name, no end marker
        { "notes.txt", juce::MemoryBlock ("abcdefgh", 8), true },        // not an image kind
        { "tiny.png", juce::MemoryBlock ("\x89PNG", 4), false },
        { "empty.png", juce::MemoryBlock(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isCompleteImageFile (write (c.name, c.bytes.getData(), c.bytes.getSize())), c.complete) << c.name;

    EXPECT_FALSE (isCompleteImageFile (dir.file ("missing.png")));
}

TEST_F (BrowserPageTest, TruncatedArtworkIsFetchedAgain)
{
    const auto link = apiBaseUrl() + "media/pack_covers/pads_cover.png";
    const auto cached = API_Adaptor::getCacheFileForUrl (juce::URL (link), false);
    const auto served = vntest::ApiStandIn::servedFile ("media/pack_covers/pads_cover.png");
    juce::MemoryBlock whole;
    served.loadFileAsData (whole);
    cached.getParentDirectory().createDirectory();
    // Half of the real file has a correct signature but no end, which is what a broken-off
    // download leaves behind.
    cached.replaceWithData (whole.getData(), whole.getSize() / 2);

    layout().addPack (juce::ValueTree ("pack", { { "name", "Pads" }, { "id", 12 }, { "image_link", link } }));
    caughtUp();
    ASSERT_EQ (tiles().size(), 1);

    ASSERT_TRUE (vntest::pumpUntil ([&] { return tiles()[0]->artwork.isValid(); }));
    EXPECT_EQ (cached.getSize(), (juce::int64) whole.getSize());
    // One request is enough: the cut file is replaced by the whole one, and the tile does not
    // fetch again after that.
    EXPECT_EQ (server.requestsTo ("media/pack_covers/pads_cover.png").size(), 1);
}

TEST_F (BrowserPageTest, RenderWithThreeHundredResults)
{
    for (int i = 0; i < 300; ++i)
        file (i % 2 == 0 ? "Pads" : "Keys", { { "id", i + 1 }, { "name", "Preset " + juce::String (i + 1) },
                                              { "tags", i % 3 == 0 ? "warm, pad" : "keys" } });

    for (int i = 0; i < 12; ++i)
        layout().addPack (juce::ValueTree ("pack", { { "name", "Extra " + juce::String (i) }, { "preset_count", 20 + i } }));

    caughtUp();
    // Both packs' presets also stand under "All", so there are 300 rows, although rows() holds
    // components for a few of them only.
    ASSERT_EQ (cols().getPresetColumn().getNumRows(), 300);
    click (*rows()[2], { 10.0f, 10.0f });
    // Lets the pack column finish its changes, so that the picture is not taken halfway through.
    vntest::pumpUntil ([&] { return ! cols().getPackColumn().isTimerRunning(); });

    page->setSize (550, 600);
    const auto image = vntest::render (*page);
    vntest::savePng (image, "preset-browser");

    // The picked row is lit, the rows around it are not, and the details bar names the preset.
    const auto bar = page->getPropertiesBox().getBounds();
    // Takes a pixel near the bar's corner as background and counts those that differ from it; more
    // than 30 means that text was really drawn.
    EXPECT_GT (vntest::pixelsDifferentFrom (image, bar.withTrimmedRight (120), image.getPixelAt (bar.getX() + 2, bar.getY() + 3)), 30);
    EXPECT_TRUE (PropertiesBox::describe (layout().focused).startsWith ("Preset 3"));

    // Row 2 is compared with row 4 and not with row 3, because neighbouring rows have different
    // shades even when none is picked.
    const auto selectedRow = page->getLocalArea (rows()[2], rows()[2]->getLocalBounds());
    const auto otherRow = page->getLocalArea (rows()[4], rows()[4]->getLocalBounds());
    EXPECT_GT (image.getPixelAt (selectedRow.getX() + 2, selectedRow.getY() + 2).getBrightness(),
               image.getPixelAt (otherRow.getX() + 2, otherRow.getY() + 2).getBrightness());
}

TEST_F (BrowserPageTest, ArtworkLinkThatLeavesTheCacheFetchesAndDeletesNothing)
{
    // Where a plain join of the cache folder and the link's path would land: a cut-off image.
    const auto victim = userDataRoot.getChildFile ("victim.png");
    // The PNG signature is right but the end is missing. If the link were followed to this file,
    // it would be taken for a cut-off cache entry, as in the test of truncated artwork, and be
    // replaced.
    victim.replaceWithData ("\x89PNG-not-whole", 14);

    layout().addPack (juce::ValueTree ("pack", { { "name", "Pads" }, { "id", 12 },
                                                 { "image_link", apiBaseUrl() + "media/%2e%2e/%2e%2e/victim.png" } }));
    caughtUp();
    ASSERT_EQ (tiles().size(), 1);
    // Asks a second time, so that a refusal that held only for the first look would show.
    tiles()[0]->refresh();
    vntest::pumpMessages (300);

    EXPECT_TRUE (victim.existsAsFile());
    EXPECT_FALSE (tiles()[0]->artwork.isValid());
    for (auto& r : server.requests())
        EXPECT_FALSE (r.path.contains ("victim")) << r.path;
    victim.deleteFile();
}

TEST_F (BrowserPageTest, OnlyTheRowsInViewAreComponentsAndTheyFollowTheScroll)
{
    constexpr int numRows = 2000;
    for (int i = 0; i < numRows; ++i)
        file ("Pack " + juce::String (i / 100), { { "id", i + 1 }, { "name", "Preset " + juce::String (i) } });

    page->setSize (550, 600);
    caughtUp();
    auto& column = cols().getPresetColumn();
    auto& viewport = cols().presetViewport;
    ASSERT_EQ (column.getNumRows(), numRows);
    // 20 px a row and 20 px more at the end: 2000 rows give 40020.
    EXPECT_EQ (column.getHeight(), 20 * numRows + 20);   // the scroll range covers every row

    // The rows that fit, plus one cut off at the top and one at the bottom. A view of 310 px gives
    // 15 + 2 = 17; the check below allows eight spare components on top of that.
    const int fitting = viewport.getHeight() / 20 + 2;
    const auto rowsInViewAreShown = [&]
    {
        EXPECT_LE (rows().size(), fitting + 8);
        const auto view = viewport.getViewArea();

        // Covers the rows from the one at the top edge up to, but not including, the one at the
        // bottom edge. A view from 20000 to 20310 checks rows 1000 to 1014 and leaves out row
        // 1015, of which only half shows.
        for (int r = view.getY() / 20; r < juce::jmin (numRows, view.getBottom() / 20); ++r)
        {
            auto* item = column.getItemForRow (r);
            // A failed ASSERT leaves only this lambda, not the test, so the calling test goes on
            // with its next step.
            ASSERT_NE (item, nullptr) << r;
            EXPECT_EQ (item->getBounds(), juce::Rectangle<int> (0, 20 * r, column.getWidth(), 20)) << r;
            // Components are reused for other rows, so the right position is not enough: the label
            // shows that the content was exchanged too.
            EXPECT_EQ (item->shown.label, "Preset " + juce::String (r));
        }
    };
    rowsInViewAreShown();

    // Scrolled to the middle, the few components show the rows now in view; a click picks its row's record.
    viewport.setViewPosition (0, 20 * 1000);
    vntest::pumpMessages (30);
    rowsInViewAreShown();
    ASSERT_NE (column.getItemForRow (1003), nullptr);
    click (*column.getItemForRow (1003), { 10.0f, 10.0f });
    EXPECT_EQ (layout().focused.getProperty ("name").toString(), "Preset 1003");

    // The details bar now takes the bottom of the page: the list keeps its place.
    vntest::pumpMessages (30);
    EXPECT_EQ (viewport.getViewPositionY(), 20 * 1000);
    rowsInViewAreShown();
    // Looked up again, since the change of layout may have given the row to another component.
    auto* picked = column.getItemForRow (1003);
    ASSERT_NE (picked, nullptr);
    ASSERT_NE (column.getItemForRow (1005), nullptr);

    const auto image = vntest::render (*page);
    vntest::savePng (image, "preset-browser-scrolled");
    const auto litRow = page->getLocalArea (picked, picked->getLocalBounds());
    const auto nextSameShade = page->getLocalArea (column.getItemForRow (1005), column.getItemForRow (1005)->getLocalBounds());
    EXPECT_GT (image.getPixelAt (litRow.getX() + 2, litRow.getY() + 2).getBrightness(),
               image.getPixelAt (nextSameShade.getX() + 2, nextSameShade.getY() + 2).getBrightness());
    EXPECT_GT (vntest::pixelsDifferentFrom (image, litRow.withTrimmedRight (140), image.getPixelAt (litRow.getX() + 2, litRow.getY() + 2)), 10);

    // Back at the top, the components taken over by other rows are not lit; coming back, the picked row is.
    viewport.setViewPosition (0, 0);
    vntest::pumpMessages (30);
    rowsInViewAreShown();
    // Goes through all components, including spare ones outside the view, as a lit state left over
    // on any of them would turn up on a later scroll.
    for (auto* item : rows())
        EXPECT_FALSE (item->selected) << item->shown.label;

    viewport.setViewPosition (0, 20 * 1000);
    vntest::pumpMessages (30);
    ASSERT_NE (column.getItemForRow (1003), nullptr);
    EXPECT_TRUE (column.getItemForRow (1003)->selected);
}

TEST_F (BrowserPageTest, ANewSearchFreesTheLastResultsOnTheSearchThread)
{
    // Freeing a large result tree held the message thread: the search thread frees it, whether or
    // not the new search makes a local pass, once the rows, tiles, details bar and the changes the
    // view had not yet taken up have let go of it.
    struct Case { bool localPass, viewCaughtUp; };

    // The rounds share one page, so each starts from the tree that the search of the round before
    // has emptied.
    for (const auto c : { Case { false, true }, Case { true, true }, Case { false, false } })
    {
        auto freedOn = std::make_shared<std::atomic<int>> (BrowserRecordFreedOn::notYet);
        // Copies of the record share the object inside the var, so it is destroyed when the last
        // of them goes, wherever that copy was kept.
        file ("Pads", { { "id", 1 }, { "name", "Kept" }, { "spy", juce::var (new BrowserRecordFreedOn (freedOn)) } });
        file ("Pads", { { "id", 2 }, { "name", "Other" } });

        if (c.viewCaughtUp)
        {
            caughtUp();
            ASSERT_EQ (rows().size(), 2);
            // The click makes the details bar hold the record too, next to the row and the tile.
            click (*rows()[0], { 10.0f, 10.0f });
            ASSERT_TRUE (page->getPropertiesBox().isVisible());
        }
        else
        {
            for (int i = 0; i < 3000; ++i)
                file ("Many", { { "id", i + 10 }, { "name", "Many " + juce::String (i) } });

            // Runs one slice of the update by hand. With over 3000 records filed the rest stays
            // pending, so the view still holds changes that refer to the old tree when the new
            // search begins.
            cols().handleUpdateNowIfNeeded();
            ASSERT_TRUE (cols().isUpdatePending());   // the first of several slices taken up
        }

        auto& params = library().getApiAdaptor().searchParams;
        params.searchOnline = false;
        params.searchLocal = c.localPass;
        // Matches none of the library's presets, so the list must end up empty even in the round
        // that makes a local pass.
        params.text = "nothing";
        layout().runSearch (true);

        const auto where = [&] { return freedOn->load(); };
        EXPECT_TRUE (vntest::pumpUntil ([&] { return where() != BrowserRecordFreedOn::notYet; })) << c.localPass << c.viewCaughtUp;
        EXPECT_EQ (where(), BrowserRecordFreedOn::searchThread) << c.localPass << c.viewCaughtUp;
        caughtUp();
        EXPECT_TRUE (rows().isEmpty());
        EXPECT_FALSE (page->getPropertiesBox().isVisible());
    }
}
