#include "online/AccountTestSupport.h"
#include "online/AccountUI.h"
#include "online/UpdatePanel.h"
#include "online/UserProfile.h"
#include "online/LoginLayout.h"
#include "library/LibraryManager.h"
#include "online/ServerLimits.h"
#include <sys/stat.h>

using vntest::ApiStandIn;
using vntest::pumpUntil;
using Selector = AccountUI::SectionSelector;
using AccountPage = vntest::AccountPageTest;

TEST (SectionSelector, AClickPicksTheRowUnderItAndNeverAnotherSection)
{
    struct Case { int y, height, section; };
    // A row is h / 3 in whole pixels: 352 / 3 = 117, so y 116 is row 0, 117 is row 1 and 234 is
    // row 2. y 351 gives 3, which is limited to 2. A height under 3 gives rows of 0 pixels,
    // counted as 1: y 5 of height 1 gives 5, again limited to 2.
    const Case cases[] = {
        { 0, 352, 0 }, { 116, 352, 0 }, { 117, 352, 1 }, { 233, 352, 1 }, { 234, 352, 2 }, { 350, 352, 2 },
        { 351, 352, 2 },        // below 3 x (h / 3): still the last row
        { 1, 2, 1 }, { 0, 0, 0 }, { 5, 1, 2 },   // under 3 px: no division by zero
        { -4, 352, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Selector::sectionAt (c.y, c.height), c.section) << "y " << c.y << " of " << c.height;

    Selector selector;
    // With a height of 2 the click at y 1 has to give section 1, as in the table above, so the
    // mouse handler is held to the same rule for tiny sizes.
    selector.setSize (200, 2);
    vntest::ChangeCounter changes (selector);
    selector.mouseDown (vntest::mouseAt (selector, { 10.0f, 1.0f }));
    EXPECT_EQ (selector.selectedSection, 1);
    // Change messages are delivered later by the message loop; without pumping, the count would
    // still be 0.
    vntest::pumpMessages (20);
    EXPECT_EQ (changes.count, 1);
}

TEST_F (AccountPage, TheSelectedPageFillsOrScrollsInTheViewport)
{
    AccountUI page (nullptr);
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, 640, 422));
    EXPECT_EQ (page.viewport.getBounds(), juce::Rectangle<int> (250, 40, 380, 372));
    EXPECT_EQ (page.sectionSelector.getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    // The order of the pages has to match the section numbers, since a selected section is used as
    // an index into them.
    ASSERT_EQ (page.pages.size(), 3);
    EXPECT_NE (dynamic_cast<UserProfileLayout*> (page.pages[0]), nullptr);
    EXPECT_NE (dynamic_cast<NewsList*> (page.pages[1]), nullptr);
    EXPECT_NE (dynamic_cast<UpdatePanel*> (page.pages[2]), nullptr);

    // The profile page had no size: it takes the viewport's.
    EXPECT_EQ (page.viewport.getViewedComponent(), page.pages[0]);
    EXPECT_EQ (page.pages[0]->getBounds(), juce::Rectangle<int> (0, 0, 380, 372));
    EXPECT_FALSE (page.pages[1]->isVisible());
    EXPECT_FALSE (page.pages[2]->isVisible());

    // The update panel (500 x 550) is higher than the viewport: it keeps its height at (0, 0) and
    // scrolls vertically. There is no horizontal scroll bar, so it is narrowed to what the viewport
    // shows beside its vertical bar, and every row button stays within reach.
    auto& updates = *dynamic_cast<UpdatePanel*> (page.pages[2]);
    // y 300 falls in row 300 / 117 = 2, the updates. The wait also covers the server's reply,
    // which the two row buttons depend on.
    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 300.0f }));
    ASSERT_TRUE (pumpUntil ([&] { return page.viewport.getViewedComponent() == &updates && updates.rowButtons.size() == 2; }));
    // The vertical bar takes its width from the 380 pixels of the viewport.
    const int visible = 380 - page.viewport.getScrollBarThickness();
    EXPECT_EQ (updates.getBounds(), juce::Rectangle<int> (0, 0, visible, 550));
    EXPECT_TRUE (updates.isVisible());
    EXPECT_FALSE (page.pages[0]->isVisible());
    EXPECT_TRUE (page.viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (page.viewport.isHorizontalScrollBarShown());

    for (auto* button : updates.rowButtons)
        EXPECT_LE (button->getRight(), page.viewport.getMaximumVisibleWidth()) << button->getButtonText();
}

TEST (AccountPageOwnership, PagesOwnedByThePageAreNotAlsoDeletedAtShutdown)
{
    // The account page deletes its pages; one that also registered for deletion at shut-down would
    // be deleted a second time when the program ends.
    EXPECT_FALSE ((std::is_base_of_v<juce::DeletedAtShutdown, UserProfileLayout>));
    // The doubled parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_FALSE ((std::is_base_of_v<juce::DeletedAtShutdown, NewsList>));
    EXPECT_FALSE ((std::is_base_of_v<juce::DeletedAtShutdown, UpdatePanel>));
}

TEST_F (AccountPage, SigningOutOnTheProfilePageTurnsItBackIntoTheSignInPanel)
{
    // Signed in before the page is built, so the profile starts in its signed-in form.
    signIn (42, "ada@example.com");
    AccountUI page (nullptr);
    auto& profile = *dynamic_cast<UserProfileLayout*> (page.pages[0]);
    EXPECT_FALSE (profile.getLoginLayout().isVisible());
    EXPECT_TRUE (profile.loginButton.isVisible());
    EXPECT_EQ (profile.loginButton.getButtonText(), "Logout");

    profile.buttonClicked (&profile.loginButton);
    // The account is signed out at once; the profile only learns of it through the message loop,
    // hence the wait that follows.
    EXPECT_FALSE (shared->isLoggedIn());
    ASSERT_TRUE (pumpUntil ([&] { return profile.getLoginLayout().isVisible(); }));
    EXPECT_FALSE (profile.loginButton.isVisible());
    // The panel is centred in the 380 x 372 page: (380 - 400) / 2 = -10 and (372 - 200) / 2 = 86.
    // It is wider than the page, so x is negative.
    EXPECT_EQ (profile.getLoginLayout().getBounds(), juce::Rectangle<int> (-10, 86, 400, 200));
}

TEST_F (AccountPage, TheNewsListShowsOneEntryPerItemAndGrowsToFit)
{
    NewsList news;
    news.setSize (380, 100);
    // Waits for the request to reach the server; an empty list would mean that it never came.
    const auto sent = requestsTo ("marketing/get_news/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].field ("OS"), "Windows");

    ASSERT_TRUE (pumpUntil ([&] { return news.items.size() == 3; }));
    // Two and a half entries of a square's height fit the width: r = 152, so the entries start at
    // 2, 154 and 306 and are 150 high. The last ends at 456, which makes the list 460 high in
    // place of the 100 it was given.
    const double r = 380 / 2.5;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (news.items[i]->getBounds(), juce::Rectangle<int> (2, (int) (i * r + 2), 366, (int) (r - 2)));
    EXPECT_EQ (news.getHeight(), news.items[2]->getBottom() + 4);

    EXPECT_EQ (news.items[0]->actionButton.getButtonText(), "Read more");
    EXPECT_TRUE (news.items[0]->actionButton.isVisible());
    EXPECT_FALSE (news.items[2]->actionButton.isVisible());   // no "action"

    // Handled once: later change messages do not rebuild the entries.
    auto* first = news.items[0];
    // Sent synchronously, so the list has handled the message before the next line compares the
    // entry's address.
    news.getWebClient().sendSynchronousChangeMessage();
    EXPECT_EQ (news.items[0], first);
}

TEST_F (AccountPage, AHugeNewsReplyStartsNoThreadStormAndFetchesOnlyPicturesNearTheScreen)
{
    // 3000 entries, each with a picture of its own (which the stand-in does not have: 404).
    const auto json = vntest::jsonList (3000, [this] (int i)
    {
        return "{\"headline\": \"N" + juce::String (i) + "\", \"body\": \"b\", \"news_image\": \""
             + server.baseUrl() + "media/news/n" + juce::String (i) + ".png\"}";
    });
    // Set before the page exists, because building it already sends the news request.
    server.setReply ("marketing/get_news/", ApiStandIn::Reply::withBody (json));

    // Linux lists one directory per running thread of the process here.
    const auto threads = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const auto pictureRequests = [this]
    {
        juce::StringArray paths;
        for (auto& r : server.requests())
            if (r.path.startsWith ("media/news/n"))
                paths.add (r.path);
        return paths;
    };

    const int before = threads();
    int most = before;
    // Keeps the message loop running and notes the highest thread count about every 10 ms. A wait
    // that only slept would hold back the work that is being measured.
    const auto watch = [&] (int milliseconds)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds; juce::Time::getMillisecondCounter() < end;)
        {
            vntest::pumpMessages (10);
            most = juce::jmax (most, threads());
        }
    };

    AccountUI page (nullptr);
    auto& news = *dynamic_cast<NewsList*> (page.pages[1]);
    ASSERT_TRUE (pumpUntil ([&] { most = juce::jmax (most, threads()); return ! news.items.isEmpty(); }));
    // That something does not happen can only be seen by giving it time: pictures wrongly asked
    // for would show up within these 1.5 seconds.
    watch (1500);
    EXPECT_EQ (news.items.size(), ServerLimits::maxListEntries);
    EXPECT_TRUE (pictureRequests().isEmpty());   // the news page is not shown yet

    // The news page shows three entries; the screens above and below it hold two more.
    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 150.0f }));
    // Three entries at 152 pixels each cover the 372 pixels of the viewport, so at least three
    // pictures have to be asked for.
    ASSERT_TRUE (pumpUntil ([&] { return pictureRequests().size() >= 3; }));
    watch (1500);
    const auto near = pictureRequests();
    EXPECT_TRUE (near.contains ("media/news/n0.png"));
    EXPECT_LE (near.size(), 8) << near.joinIntoString (" ");

    // At the last entry: the last entries' pictures, and none of those scrolled past.
    page.viewport.setViewPosition (0, news.items.getLast()->getY());
    ASSERT_TRUE (pumpUntil ([&] { return pictureRequests().contains ("media/news/n199.png"); }));
    watch (1500);
    // The server's log is cumulative: the first screen's requests are still in it, so the second
    // screen may add 8 to them.
    EXPECT_LE (pictureRequests().size(), near.size() + 8) << pictureRequests().joinIntoString (" ");
    // Entry 100 lies between the two positions; the jump passed over it, so its picture has no
    // reason to be loaded.
    EXPECT_FALSE (pictureRequests().contains ("media/news/n100.png"));

    // The bound is far below the number of entries, so one thread per entry or per picture would
    // break it.
    EXPECT_LE (most - before, 24) << "threads: " << before << " before, " << most << " at most";
}

TEST_F (AccountPage, NewsPicturesOnAnotherHostAreNotAskedForOverPlainHttp)
{
    // A second stand-in on 127.0.0.2 plays another machine; it serves the same pictures.
    ApiStandIn elsewhere ("127.0.0.2", false);
    ASSERT_TRUE (elsewhere.isRunning());

    const auto entry = [] (const juce::String& headline, const juce::String& picture)
    {
        return "{\"headline\": \"" + headline + "\", \"body\": \"b\", \"news_image\": \"" + picture + "\"}";
    };
    // The third picture comes from the server itself and serves as a marker: once it shows, the
    // list has been handled and the pictures before it had their chance to be requested.
    server.setReply ("marketing/get_news/",
                     ApiStandIn::Reply::withBody ("[" + entry ("Banner", elsewhere.baseUrl() + "media/news/launch_banner.png") + ", "
                                                  + entry ("Cover", elsewhere.baseUrl() + "media/pack_covers/pads_cover.png") + ", "
                                                  + entry ("Packs", server.baseUrl() + "media/news/packs.jpg") + "]"));

    AccountUI page (nullptr);
    auto& news = *dynamic_cast<NewsList*> (page.pages[1]);
    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 150.0f }));

    // The server's own picture arrives; the other machine's are never asked for.
    ASSERT_TRUE (pumpUntil ([&] { return news.items.size() == 3 && news.items[2]->imageBox.getImage().isValid(); }));
    // Leaves time for a late request to the other machine before its log is checked.
    vntest::pumpMessages (500);
    EXPECT_EQ (requestsTo ("media/news/packs.jpg").size(), 1);
    // The text after << is only evaluated when the check fails, so the first request is not read
    // from an empty list.
    EXPECT_TRUE (elsewhere.requests().isEmpty()) << elsewhere.requests()[0].path;
    EXPECT_FALSE (news.items[0]->imageBox.getImage().isValid());
    EXPECT_FALSE (news.items[1]->imageBox.getImage().isValid());
}

TEST_F (AccountPage, NewsPicturesComeOnlyFromTheWebAndOnlyOfASizeTheProgramShows)
{
    // A local picture (one of the program's own, even), a FIFO that would block whoever opens it, and
    // a PNG from the server whose header declares 16392 x 16392 pixels; then a picture that shows.
    const auto local = userDownloadsFolder.getChildFile ("media/news/local.png");
    local.getParentDirectory().createDirectory();
    juce::Image small (juce::Image::RGB, 8, 8, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (small, png);
    ASSERT_TRUE (local.replaceWithData (png.getData(), png.getDataSize()));
    const auto fifo = userDownloadsFolder.getChildFile ("media/news/fifo.png");
    // Opening a FIFO for reading blocks until somebody writes to it, so a program that tried to
    // load this picture would hang the test instead of passing it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // A copy, so that the valid 8 x 8 picture stays intact in its own stream.
    juce::MemoryBlock huge (png.getData(), png.getDataSize());
    // In a PNG the width is stored in bytes 16 to 19 and the height in bytes 20 to 23, highest
    // byte first. Setting the third byte of each to 0x40 makes 0x4008 = 64 * 256 + 8 = 16392 out
    // of 8.
    static_cast<juce::uint8*> (huge.getData())[18] = static_cast<juce::uint8*> (huge.getData())[22] = 0x40;
    server.setReply ("media/news/huge.png", ApiStandIn::Reply::withBytes (huge, "image/png"));

    const auto entry = [] (const juce::String& headline, const juce::String& picture)
    {
        return "{\"headline\": \"" + headline + "\", \"body\": \"b\", \"news_image\": \"" + picture + "\"}";
    };
    server.setReply ("marketing/get_news/",
                     ApiStandIn::Reply::withBody ("[" + entry ("Local", local.getFullPathName()) + ", "
                                                  + entry ("Fifo", fifo.getFullPathName()) + ", "
                                                  + entry ("Huge", server.baseUrl() + "media/news/huge.png") + ", "
                                                  + entry ("Packs", server.baseUrl() + "media/news/packs.jpg") + "]"));

    AccountUI page (nullptr);
    auto& news = *dynamic_cast<NewsList*> (page.pages[1]);
    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 150.0f }));

    ASSERT_TRUE (pumpUntil ([&] { return news.items.size() == 4 && news.items[3]->imageBox.getImage().isValid(); }));
    // The huge picture must have been fetched and dealt with first; while it is still loading it
    // has no image either, and the check below would pass too early.
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo ("media/news/huge.png").size() == 1 && ! news.items[2]->imageBox.isWaiting()
                                         && ! news.items[2]->imageBox.isDecoding(); }));

    // The two file paths are refused as a source, so nothing is opened. The huge picture does have
    // a proper web address and is only turned down after its data arrived.
    EXPECT_TRUE (news.items[0]->imageBox.getSource().isEmpty());
    EXPECT_TRUE (news.items[1]->imageBox.getSource().isEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (news.items[i]->imageBox.getImage().isValid()) << i;

    fifo.deleteFile();
    local.deleteFile();
}

TEST_F (AccountPage, NewsActionsOpenOnlyWebAddressesAndInstallZipPacksFromTheServer)
{
    const auto zip = server.baseUrl() + "media/packs/zipped_pack.zip";
    // An action does at most one of two things: open the address in the browser or download the
    // pack. Both flags false means that the click has to do nothing.
    struct Case { juce::String url; bool opened; bool downloaded; };
    const Case cases[] = {
        { "https://example.com/news/7", true, false },
        { "https://example.com/pack.ZIP", true, false },          // the download rule is case-sensitive
        { zip, false, true },
        { "file:///etc/passwd.zip", false, false },
        { "file:///etc/passwd", false, false },
        { "javascript:alert(1)", false, false },
        { "ftp://example.com/x", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url.toStdString());
        NewsList::NewsItem item (juce::ValueTree ("object", { { "headline", "H" }, { "action", "Go" }, { "action_url", c.url } }));
        // The recorder collects addresses over all cases, so each case only looks at what it added
        // itself.
        const auto before = browser.get().size();
        item.buttonClicked (&item.actionButton);
        EXPECT_EQ (browser.get().size() - before, c.opened ? 1 : 0);

        if (c.downloaded)
        {
            // The library installs the downloaded pack and deletes the archive from the cache.
            const auto installed = userPresetsFolder.getChildFile ("Vornelle/Zipped Pack/Zipped Lead.fx");
            auto& library = shared->getLibraryManager();
            // The file can appear while the installation is still running, so both conditions are
            // awaited before the content and the cache are checked.
            EXPECT_TRUE (pumpUntil ([&] { return installed.existsAsFile() && ! library.isInstalling(); }));
            juce::ZipFile served (ApiStandIn::servedFile ("media/packs/zipped_pack.zip"));
            juce::MemoryBlock entry;
            ASSERT_EQ (served.getNumEntries(), 1);
            // The stream made for a zip entry belongs to the caller; the temporary unique_ptr
            // deletes it at the end of the statement.
            std::unique_ptr<juce::InputStream> (served.createStreamForEntry (0))->readIntoMemoryBlock (entry);
            EXPECT_EQ (vntest::bytesOf (installed), entry);
            // The false asks only for the file's place, so that the check does not create anything
            // itself.
            EXPECT_FALSE (API_Adaptor::getCacheFileForUrl (juce::URL (c.url), false).exists());
        }
    }

    // Gives late downloads time to show up. One request in total means that the single case meant
    // to download did so exactly once.
    vntest::pumpMessages (200);
    EXPECT_EQ (server.requestsTo ("media/packs/zipped_pack.zip").size(), 1);
}

TEST_F (AccountPage, AccountPagesRenderToPng)
{
    signIn (42, "ada@example.com");
    shared->getUserData().appendChild (juce::ValueTree ("Vornelle", { { "version", 9.2 } }), nullptr);
    AccountUI page (nullptr);
    auto& profile = *dynamic_cast<UserProfileLayout*> (page.pages[0]);
    ASSERT_TRUE (pumpUntil ([&] { return profile.imageBox.getImage().getWidth() != 200; }));   // the portrait arrived

    // The colour the page shows at a point of one of its parts.
    const auto pixel = [&page] (const juce::Image& picture, juce::Component& part, juce::Point<int> at)
    {
        // Goes through the part's parents up to the page, so the scroll position of the viewport
        // is taken into account. Parts scrolled out of view would give the colour of something
        // else.
        const auto p = page.getLocalPoint (&part, at);
        return picture.getPixelAt (p.x, p.y);
    };
    const auto centreOf = [] (juce::Component& c) { return c.getLocalBounds().getCentre(); };
    // The viewport ends at y 40 + 372 = 412, so a point at y 415 lies below it and shows the bare
    // page.
    const auto background = [] (const juce::Image& picture) { return picture.getPixelAt (630, 415); };

    auto picture = vntest::render (page);
    vntest::savePng (picture, "account-profile");
    // The selected tab is highlighted, the others are not; the box shows the portrait, not its grey.
    EXPECT_NE (picture.getPixelAt (100, 60), picture.getPixelAt (100, 180));
    EXPECT_NE (pixel (picture, profile.imageBox, centreOf (profile.imageBox)), juce::Colour (0xff555555));
    EXPECT_NE (pixel (picture, profile.imageBox, centreOf (profile.imageBox)), background (picture));

    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 150.0f }));
    auto& news = *dynamic_cast<NewsList*> (page.pages[1]);
    // The entries exist before their pictures do; rendering too early would capture an empty box.
    ASSERT_TRUE (pumpUntil ([&] { return page.viewport.getViewedComponent() == &news && news.items.size() == 3
                                         && news.items[1]->imageBox.getImage().isValid(); }));
    picture = vntest::render (page);
    vntest::savePng (picture, "account-news");
    // The second entry's picture runs from red at the top to blue at the bottom; its panel stands
    // out from the page.
    auto& pack = news.items[1]->imageBox;
    // Sampled a few pixels inside the edges, where the red and the blue are strongest. The margins
    // of 100 tolerate scaling and blending.
    const auto top = pixel (picture, pack, { pack.getWidth() / 2, 3 });
    const auto bottom = pixel (picture, pack, { pack.getWidth() / 2, pack.getHeight() - 4 });
    EXPECT_GT (top.getRed(), top.getBlue() + 100);
    EXPECT_GT (bottom.getBlue(), bottom.getRed() + 100);
    EXPECT_NE (pixel (picture, *news.items[2], { news.items[2]->getWidth() - 20, 20 }), background (picture));

    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 300.0f }));
    auto& updates = *dynamic_cast<UpdatePanel*> (page.pages[2]);
    ASSERT_TRUE (pumpUntil ([&] { return page.viewport.getViewedComponent() == &updates && updates.rowButtons.size() == 2; }));
    picture = vntest::render (page);
    vntest::savePng (picture, "account-updates");
    // The panel is rendered alone too, as the page shows only the part that fits the viewport.
    vntest::savePng (vntest::render (updates), "update-panel");
    // Both row buttons are on screen: "Get Update" green, "Download" orange.
    ASSERT_EQ (updates.rowButtons[0]->getButtonText(), "Get Update");
    ASSERT_EQ (updates.rowButtons[1]->getButtonText(), "Download");
    // A quarter across and 4 pixels down stays clear of a centred caption, so the colour is that
    // of the button's body.
    const auto update = pixel (picture, *updates.rowButtons[0], { updates.rowButtons[0]->getWidth() / 4, 4 });
    const auto download = pixel (picture, *updates.rowButtons[1], { updates.rowButtons[1]->getWidth() / 4, 4 });
    EXPECT_GT (update.getGreen(), update.getRed() + 20);
    EXPECT_GT (download.getRed(), download.getBlue() + 20);

    shared->logout();
    // isVisible reports the component's own flag, not its parents', so this can come true while
    // the updates are still in the viewport.
    ASSERT_TRUE (pumpUntil ([&] { return profile.getLoginLayout().isVisible(); }));
    page.sectionSelector.mouseDown (vntest::mouseAt (page.sectionSelector, { 10.0f, 10.0f }));
    ASSERT_TRUE (pumpUntil ([&] { return page.viewport.getViewedComponent() == &profile; }));
    picture = vntest::render (page);
    vntest::savePng (picture, "account-login");
    // Both ways of signing in are buttons with a body of their own.
    auto& login = profile.getLoginLayout();
    for (auto* button : { &login.partnerContainer.googleButton, &login.partnerContainer.accountButton })
        EXPECT_NE (pixel (picture, *button, { 8, 4 }), background (picture)) << button->caption;

    login.buttonClicked (&login.partnerContainer.accountButton);
    login.showPanel (false);
    login.buttonClicked (&login.loginFormContainer.signUpTab);
    const auto form = vntest::render (page);
    vntest::savePng (form, "account-login-form");
    // The four fields sit on their wells, the submit button says "Register".
    auto& fields = login.loginFormContainer;
    // The list needs one pointer type for all its elements, so the two password fields are cast to
    // the label class they derive from. The point (2, 2) lies in the corner, away from any text.
    for (auto* field : { &fields.emailField, &fields.userField, static_cast<juce::Label*> (&fields.passwordField),
                         static_cast<juce::Label*> (&fields.confirmField) })
        EXPECT_EQ (pixel (form, *field, { 2, 2 }), fields.findColour (VnColourIds::wells)) << field->getName();
    EXPECT_EQ (fields.submitButton.getButtonText(), "Register");
}
