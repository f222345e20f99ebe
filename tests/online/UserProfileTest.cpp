#include "online/AccountTestSupport.h"
#include "online/UserProfile.h"
#include "online/LoginLayout.h"
#include "editor/Windows.h"
#include "core/DataFolders.h"
#include "core/SpecialFiles.h"

using vntest::ApiStandIn;
using vntest::pumpUntil;
using Profile = vntest::AccountPageTest;

namespace
{
/** A 300 x 200 picture: 50 px red, a green 200 x 200 middle, 50 px blue. */
juce::File writeJpeg (const juce::String& name)
{
    juce::Image img (juce::Image::RGB, 300, 200, true);
    {
        // The inner scope ends the Graphics object before the image is encoded, so the drawing is
        // finished by then.
        juce::Graphics g (img);
        g.fillAll (juce::Colours::green);
        g.setColour (juce::Colours::red);
        g.fillRect (0, 0, 50, 200);
        g.setColour (juce::Colours::blue);
        g.fillRect (250, 0, 50, 200);
    }

    const auto file = vntest::TestDataRoots::base().getChildFile ("pictures").getChildFile (name);
    file.getParentDirectory().createDirectory();
    // A juce::FileOutputStream opened on an existing file appends to it, so a picture left under
    // this name has to go first or the new JPEG would land behind the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::JPEGImageFormat().writeImageToStream (img, out);
    return file;
}

// JPEG is lossy, so the colour is tested by range rather than equality. juce::Colours::green has a
// green value of 128 with no red or blue, which leaves room on each side of the limits; the pure
// red and blue stripes fail on the green limit alone.
bool isGreen (juce::Colour c) { return c.getGreen() > 90 && c.getRed() < 60 && c.getBlue() < 60; }

/** Keeps the log lines written while it is the logger, and prints them. */
struct LogLines : juce::Logger
{
    // The former logger is read in the initialiser list, before the body replaces it; the
    // destructor needs it to put things back.
    LogLines() : previous (juce::Logger::getCurrentLogger())  { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override                                    { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        {
            // The lock covers the list only and is let go before the line is printed, so a thread
            // that logs meanwhile does not wait for the output.
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }

        juce::Logger::outputDebugString (message);
    }

    // Returns a copy made under the lock, so the caller can go through the lines while other
    // threads keep logging.
    juce::StringArray get() const { const juce::ScopedLock sl (lock); return lines; }

    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray lines;
};
} // namespace

TEST_F (Profile, AChosenPictureBecomesAnEightyPixelSquareFileAndIsUploadedWithoutHoldingTheWindow)
{
    signIn (42, "ada@example.com");
    UserImageBox box;
    // Set before the picture is chosen, so the upload finds the held reply and stays open for the
    // checks up to release().
    server.setReply ("registration/upload_profile_image/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());

    box.setImageFile (writeJpeg ("wide.jpg"));
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isDecoding(); }));

    // Cut to the green middle square and scaled.
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    // The corners tell cropping from squeezing. Cut to the middle 200 px and scaled by 0.4, x = 1
    // comes from about 50 + 2.5, which is green; the whole 300 px squeezed into 80 would put x = 1
    // near source x = 4, in the red stripe.
    EXPECT_TRUE (isGreen (box.getImage().getPixelAt (1, 1)));
    EXPECT_TRUE (isGreen (box.getImage().getPixelAt (78, 78)));

    ASSERT_EQ (box.localImageFile, settingsFolder.getChildFile ("Profile Image.jpeg"));
    const auto saved = juce::ImageFileFormat::loadFrom (box.localImageFile);
    EXPECT_EQ (saved.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    EXPECT_NE (juce::ImageFileFormat::findImageFormatForStream (*box.localImageFile.createInputStream()), nullptr);

    // The upload waits at the server while the message loop goes on.
    const auto sent = requestsTo ("registration/upload_profile_image/");
    // An assertion, not an expectation, because the lines below index sent[0].
    ASSERT_EQ (sent.size(), 1);
    EXPECT_TRUE (sent[0].contentType.startsWith ("multipart/form-data"));
    EXPECT_TRUE (sent[0].parts.contains ("profile_image") && sent[0].parts.contains ("user_email"));
    EXPECT_EQ (sent[0].field ("user_email"), "ada@example.com");
    EXPECT_EQ ((*sent[0].files.getArray())[0]["content_type"].toString(), "image/jpeg");
    // The server must get the bytes of the saved 80 x 80 file, not those of the 300 x 200 picture
    // that was chosen.
    EXPECT_EQ (sent[0].uploaded ("profile_image"), vntest::bytesOf (box.localImageFile));
    // With the reply still held, no notice may be shown yet; "Profile Updated" is due only after
    // the release below.
    EXPECT_TRUE (notices.get().isEmpty());

    server.release();
    EXPECT_TRUE (pumpUntil ([&] { return notices.get().contains ("Profile Updated"); }));
}

TEST_F (Profile, APictureThatDoesNotDecodeLeavesTheOldOneInPlace)
{
    signIn (42, "ada@example.com");
    UserImageBox box;
    box.setImageFile (writeJpeg ("first.jpg"));
    // The first upload has to reach the server before the bad files are tried, so that the count
    // of 1 further down stands for this picture alone.
    ASSERT_TRUE (waitForRequests ("registration/upload_profile_image/"));
    const auto before = vntest::bytesOf (box.localImageFile);
    const auto pixel = box.getImage().getPixelAt (40, 40);

    const auto broken = vntest::TestDataRoots::base().getChildFile ("pictures").getChildFile ("broken.jpg");
    ASSERT_TRUE (broken.replaceWithText ("not a picture at all"));
    const auto notPicture = broken.withFileExtension (".txt");
    ASSERT_TRUE (notPicture.replaceWithText ("text"));

    // A JPEG whose frame declares 16384 x 16384 pixels: refused from its header.
    const auto huge = broken.getSiblingFile ("huge.jpg");
    {
        // This writes to the same path as huge, so the patched bytes below replace the valid
        // picture in place.
        auto bytes = vntest::bytesOf (writeJpeg ("huge.jpg"));
        auto* p = static_cast<juce::uint8*> (bytes.getData());
        // Starts behind the two-byte start marker and looks for FF C0, the baseline frame header.
        // The bound i + 9 keeps the furthest byte written, p[i + 8], inside the data.
        for (size_t i = 2; i + 9 < bytes.getSize(); ++i)
            if (p[i] == 0xff && p[i + 1] == 0xc0)
            {
                // Height is at offsets 5 and 6 and width at 7 and 8, high byte first, so 0x40 and
                // 0x00 give 0x4000 = 16384 for both.
                p[i + 5] = p[i + 7] = 0x40;
                p[i + 6] = p[i + 8] = 0;
                break;
            }
        ASSERT_TRUE (huge.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    for (const auto& file : { broken, huge, notPicture, broken.getParentDirectory(), juce::File() })
    {
        // Each file is waited for before the next is set, so one attempt cannot overlap or replace
        // another. The last two are a directory and an empty juce::File.
        box.setImageFile (file);
        ASSERT_TRUE (pumpUntil ([&] { return ! box.isDecoding(); }));
    }

    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    EXPECT_EQ (box.getImage().getPixelAt (40, 40), pixel);
    EXPECT_EQ (vntest::bytesOf (box.localImageFile), before);
    // An upload started by mistake would arrive late, so the loop runs a little longer before the
    // requests are counted.
    vntest::pumpMessages (300);
    EXPECT_EQ (server.requestsTo ("registration/upload_profile_image/").size(), 1);
    const auto told = notices.get();
    // Five unusable files are offered, but exactly two of them may produce this notice.
    EXPECT_EQ (std::count (told.begin(), told.end(), juce::String ("That picture could not be read")), 2) << told.joinIntoString ("\n");
}

TEST_F (Profile, TheServersPictureArrivingAfterAChoiceNeverReplacesTheChosenOne)
{
    // The server's picture is in the cache already, so a late user info shows it at once.
    signIn (42, "ada@example.com");
    UserImageBox earlier;
    // Width tells the pictures apart in this test: the server's is 20 px wide, a chosen one 80.
    ASSERT_TRUE (pumpUntil ([&] { return earlier.getImage().getWidth() == 20 && ! earlier.isDecoding(); }));

    // The user info is held until the user has chosen a picture (however long a loaded machine takes
    // to decode it, the held requests wait: the client would give up on them after 3 s).
    const vntest::ScopedTimeoutScale longWaits (100.0);
    // Requests made so far are counted because the server keeps them; the wait below adds 2 to
    // this, one for box and one for witness.
    const int asked = server.requestsTo ("registration/get_user_info/").size();
    // Must come before the two boxes are built, or their requests could be answered before the
    // picture is chosen.
    server.setReply ("registration/get_user_info/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    UserImageBox box, witness;
    box.setImageFile (writeJpeg ("chosen.jpg"));
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isDecoding() && box.getImage().getWidth() == 80; }));
    const auto chosen = box.getImage().getPixelAt (40, 40);
    ASSERT_TRUE (isGreen (chosen));

    // A box with no choice shows the server's picture once the replies come; the first box has its reply then too.
    // Both requests are at the server before they are let go.
    ASSERT_TRUE (waitForRequests ("registration/get_user_info/", asked + 2));
    server.release();
    // The witness proves that the released replies do lead to the server's picture being shown.
    // Without it, box keeping its picture could just mean that nothing had arrived.
    ASSERT_TRUE (pumpUntil ([&] { return witness.getImage().getWidth() == 20 && ! witness.isDecoding(); }));
    vntest::pumpMessages (300);
    ASSERT_TRUE (pumpUntil ([&] { return ! box.isDecoding(); }));

    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    EXPECT_EQ (box.getImage().getPixelAt (40, 40), chosen);
}

TEST_F (Profile, OnlyOnesOwnPictureOpensTheFileChooser)
{
    signIn (42, "ada@example.com");
    UserImageBox box;
    box.setSize (80, 80);

    // User 7 is not the signed-in user 42, so the press must leave the chooser closed.
    box.setUserId (7);
    box.mouseDown (vntest::mouseAt (box, { 10.0f, 10.0f }));
    EXPECT_FALSE (box.isChoosingFile());

    // Signed out, and with -1 as the id of the box, the picture is nobody's own, so the press must
    // do nothing here either.
    shared->logout();
    box.setUserId (-1);
    box.mouseDown (vntest::mouseAt (box, { 10.0f, 10.0f }));
    EXPECT_FALSE (box.isChoosingFile());
}

// A sign-in while the page is open asks the web API for the user's account data then, not only when the
// page is built: its "userId" makes the picture the user's own, and a click on it opens the chooser,
// without the page being opened again. The chooser shows inside the window that shows the page, in
// front of everything in it: the panel in its dimmed screen, as it opens, and the panel once it is on
// the desktop (where a sign-in by the form moves it), which the window manager stacks above any
// window of the program's own.
TEST_F (Profile, AfterASignInWhileThePageIsOpenAClickOnThePictureOpensTheChooserInFront)
{
    struct Case { const char* name; bool byTheForm, onTheDesktop; };
    for (const auto& c : { Case { "signed in by the page's form, the panel in its screen", true, false },
                           Case { "signed in elsewhere, the panel on the desktop", false, true } })
    {
        SCOPED_TRACE (c.name);
        // Each pass starts signed out and with no recorded requests. Otherwise the second would
        // find the account and the requests of the first, and its checks would prove nothing.
        shared->logout();
        server.reset();

        auto* page = new UserProfileLayout();
        page->setSize (380, 372);
        auto* panel = new SettingsWindow ("My Account", page, 1.0f);
        panel->stopTimer();
        std::unique_ptr<juce::Component> window;
        // Either way window ends up holding the outermost component: the panel itself on the
        // desktop, or the Screen built around it. The later comparison with the page's top-level
        // component relies on this.
        if (c.onTheDesktop)
        {
            moveToDesktop (panel);
            window.reset (panel);
        }
        else
        {
            window = std::make_unique<Screen> (panel);
        }
        vntest::pumpMessages();

        auto click = [page] { page->imageBox.mouseDown (vntest::mouseAt (page->imageBox, { 10.0f, 10.0f })); };
        // The same press is made before and after the sign-in, so the sign-in is what makes the
        // difference.
        click();
        EXPECT_FALSE (page->imageBox.isChoosingFile()) << "nobody's picture opened the chooser";

        if (c.byTheForm)
        {
            auto& login = page->getLoginLayout();
            login.buttonClicked (&login.partnerContainer.accountButton);
            login.buttonClicked (&login.loginFormContainer.submitButton);
        }
        else
        {
            // The merged tree has an "id" but no "userId", the property that the wait below looks
            // for.
            shared->mergeUserInfo (juce::ValueTree ("userData", { { "id", 42 }, { "email", "ada@example.com" } }));
        }

        ASSERT_TRUE (pumpUntil ([&] { return (int) shared->getUserData().getProperty ("userId", 0) == 42; }))
            << "the account data was never asked for after the sign-in";
        bool askedForAda = false;
        for (const auto& request : server.requestsTo ("registration/get_user_info/"))
            askedForAda = askedForAda || request.field ("user_id") == "42";
        EXPECT_TRUE (askedForAda);

        click();
        EXPECT_TRUE (page->imageBox.isChoosingFile()) << "a click on the user's own picture opened no chooser";

        // Where the system has no chooser of its own, JUCE's is the window's frontmost child.
        if (! juce::FileChooser::isPlatformDialogAvailable())
        {
            auto* host = page->getTopLevelComponent();
            EXPECT_EQ (host, window.get());
            // JUCE orders children from back to front, so the last index is the frontmost one.
            auto* front = host->getChildComponent (host->getNumChildComponents() - 1);
            auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (front);
            ASSERT_NE (dialog, nullptr) << "the chooser is not in front of the page's window";
            EXPECT_TRUE (dialog->isVisible());
            // A child's bounds are in its parent's coordinates, which is why they are compared
            // with the host's local bounds.
            EXPECT_TRUE (host->getLocalBounds().contains (dialog->getBounds())) << dialog->getBounds().toString();
            vntest::savePng (vntest::render (*host), c.onTheDesktop ? "profile-chooser-on-the-desktop-panel" : "profile-chooser-in-the-screen");
        }
    }
}

TEST_F (Profile, ThePictureNamedByTheWebApiIsDownloadedAndShown)
{
    signIn (42, "ada@example.com");
    UserImageBox box;
    box.setSize (100, 100);
    ASSERT_TRUE (pumpUntil ([&] { return box.getImage().getWidth() == 20; }));

    const auto cached = API_Adaptor::getCacheFileForUrl (juce::URL (server.baseUrl() + "media/profiles/ada_portrait.jpg"), false);
    EXPECT_TRUE (cached.existsAsFile());
    EXPECT_EQ (requestsTo ("registration/get_user_info/")[0].field ("user_id"), "42");
    vntest::savePng (vntest::render (box), "user-image-box");
}

TEST_F (Profile, ThePageShowsTheKeptPictureAndPassesOverAFifoInItsPlace)
{
    // The server's picture is held back, so what the page shows is the kept file's alone.
    signIn (42, "ada@example.com");
    server.setReply ("registration/get_user_info/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    const auto kept = settingsFolder.getChildFile ("Profile Image.jpeg");

    enum class There { picture, fifo, nothing };
    for (const auto there : { There::picture, There::fifo, There::nothing })
    {
        SCOPED_TRACE (there == There::picture ? "a picture" : there == There::fifo ? "a FIFO" : "nothing");
        // Clears what the previous pass left, picture or FIFO, so each pass starts from an empty
        // place.
        kept.deleteFile();
        kept.getParentDirectory().createDirectory();
        if (there == There::picture)
            ASSERT_TRUE (writeJpeg ("kept.jpg").moveFileTo (kept));
        if (there == There::fifo)
            ASSERT_TRUE (vntest::special::make (vntest::special::What::fifo, kept));
        const vntest::special::RemovedAfter removed { { kept } };

        // Created before the page, so lines logged while the page is being built are caught, and
        // destroyed after it.
        LogLines log;
        UserProfileLayout page;
        page.setSize (380, 372);
        ASSERT_EQ (page.imageBox.localImageFile, kept);

        // Nothing there: nothing to decode, and nothing to tell.
        if (there == There::nothing)
            EXPECT_FALSE (page.imageBox.isDecoding());

        ASSERT_TRUE (pumpUntil ([&] { return ! page.imageBox.isDecoding(); }));
        const auto& shown = page.imageBox.getImage();

        if (there == There::picture)
        {
            // Kept whole within the box it is decoded for.
            EXPECT_EQ (shown.getBounds(), juce::Rectangle<int> (0, 0, UserImageBox::shownPictureSide, 170));
            // The 300 x 200 picture keeps its 3:2 shape, with no cropping. For a side of 256 the
            // height is 200 x 256 / 300 = 170.67, cut to 170, and (128, 85) is the middle, which
            // lies in the green part.
            EXPECT_TRUE (isGreen (shown.getPixelAt (128, 85)));
        }
        else
        {
            // Still the grey square of a picture yet to come.
            EXPECT_EQ (shown.getBounds(), juce::Rectangle<int> (0, 0, 200, 200));
            EXPECT_EQ (shown.getPixelAt (100, 100), juce::Colour (0xff555555));
        }

        const auto told = log.get().joinIntoString ("\n");
        if (there == There::fifo)
            EXPECT_TRUE (told.contains ("Picture Profile Image.jpeg not shown: the picture file is a FIFO")) << told;
        else
            EXPECT_FALSE (told.contains ("Profile Image.jpeg")) << told;
    }

    // Leaves no kept picture behind for a later page to load, then lets the held requests go.
    kept.deleteFile();
    server.release();
}

TEST_F (Profile, SignedOutThePageIsTheSignInPanelAndNeverLowerThan200)
{
    UserProfileLayout page;
    page.setSize (380, 150);
    EXPECT_EQ (page.getHeight(), 200);
    EXPECT_TRUE (page.getLoginLayout().isVisible());
    // The panel is 10 px wider than the 380 px page on both sides, from -10 to 390, and takes the
    // raised height of 200 rather than the 150 asked for.
    EXPECT_EQ (page.getLoginLayout().getBounds(), juce::Rectangle<int> (-10, 0, 400, 200));

    for (auto* child : page.getChildren())
        if (child != &page.getLoginLayout())
            EXPECT_FALSE (child->isVisible()) << child->getName();

    EXPECT_EQ (page.loginButton.getButtonText(), "Login");
    EXPECT_FALSE (page.nameEditor.isEnabled());
}

TEST_F (Profile, AnEditedNameIsKeptAndSentAloneWithTheEmail)
{
    signIn (42, "ada@example.com");
    UserProfileLayout page;
    page.setSize (380, 372);
    EXPECT_EQ (page.imageBox.getBounds(), juce::Rectangle<int> (10, 20, 95, 95));
    EXPECT_EQ (page.loginButton.getBounds(), juce::Rectangle<int> (253, 95, 116, 20));
    EXPECT_TRUE (page.nameEditor.isEnabled());
    EXPECT_EQ (page.nameEditor.getText(), "Ada Lovelace");

    // While this reply is held, the new name found in the account data below can come only from
    // the edit itself.
    server.setReply ("registration/set_user_info/", [] { ApiStandIn::Reply r; r.hold = true; return r; }());
    // Passing false sets the text without a change message, so the focus-lost call on the next
    // line is what stores and sends the name.
    page.nameEditor.setText ("Ada L.", false);
    page.textEditorFocusLost (page.nameEditor);
    EXPECT_EQ (shared->getUserData().getProperty ("user_name").toString(), "Ada L.");

    const auto sent = requestsTo ("registration/set_user_info/");
    ASSERT_EQ (sent.size(), 1);
    // The whole list is compared, so a headline or web address sent along with the name would fail
    // here.
    EXPECT_EQ (sent[0].fieldNames, juce::StringArray ({ "user_email", "name" }));
    EXPECT_EQ (sent[0].field ("name"), "Ada L.");
    server.release();
}

TEST_F (Profile, AUserInfoReplyUpdatesOnlyTheAccountFieldsOfTheSignedInUser)
{
    signIn (42, "ada@example.com");
    // The reply mixes account fields with a token and a password, which must not end up in the
    // account data.
    server.setReply ("registration/get_user_info/",
                     ApiStandIn::Reply::withBody (R"({"id": 42, "user_name": "ada2", "userHeadline": "Hi", "token": "t", "password": "p", "email": "ada@example.com"})"));

    UserProfileLayout page;
    page.setSize (380, 372);
    // Waiting for the new name shows that the reply has been merged; checked earlier, the missing
    // token and password would prove nothing.
    ASSERT_TRUE (pumpUntil ([&] { return shared->getUserData().getProperty ("user_name").toString() == "ada2"; }));
    EXPECT_EQ (shared->getUserData().getProperty ("userHeadline").toString(), "Hi");
    EXPECT_EQ (page.headlineEditor.getText(), "Hi");
    EXPECT_FALSE (shared->getUserData().hasProperty ("token"));
    EXPECT_FALSE (shared->getUserData().hasProperty ("password"));
    EXPECT_EQ (shared->getUserID(), 42);
}

TEST_F (Profile, SomebodyElsesCardCannotBeEditedAndHidesWhatItLacks)
{
    signIn (42, "ada@example.com");
    UserInfoBox card (7);
    card.setSize (300, 100);

    // The record holds both "label_name" and "name", and the first wins. The empty headline hides
    // its editor, while the address that is present keeps its own visible.
    card.showUserInfo (juce::ValueTree ("record", { { "id", 7 }, { "userId", 7 }, { "label_name", "Label Seven" }, { "name", "Seven" },
                                                     { "headline", "" }, { "url", "https://seven.example.com" } }));
    EXPECT_EQ (card.nameEditor.getText(), "Label Seven");
    EXPECT_FALSE (card.nameEditor.isEnabled());
    EXPECT_FALSE (card.headlineEditor.isVisible());
    EXPECT_TRUE (card.urlEditor.isVisible());
    EXPECT_EQ (card.imageBox.getUserId(), 7);

    // Now the record is the signed-in user's and has no texts. Missing fields show "-" and stay
    // visible, unlike on another user's card, so that they can be filled in.
    card.showUserInfo (juce::ValueTree ("record", { { "userId", 42 } }));
    EXPECT_EQ (card.nameEditor.getText(), "-");
    EXPECT_EQ (card.headlineEditor.getText(), "-");
    EXPECT_TRUE (card.nameEditor.isEnabled());
    EXPECT_TRUE (card.headlineEditor.isVisible());

    // The own card sends what was edited.
    server.reset();
    // As with the page's name, the text is set silently and the focus-lost call does the sending.
    card.headlineEditor.setText ("Sound designer", false);
    card.textEditorFocusLost (card.headlineEditor);
    const auto sent = requestsTo ("registration/set_user_info/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0].fieldNames, juce::StringArray ({ "user_email", "headline" }));
    EXPECT_EQ (shared->getUserData().getProperty ("userHeadline").toString(), "Sound designer");

    card.setSize (300, 40);   // the short card has room for the name only
    // The picture is a square as high as the card, here 40 px, at its left edge.
    EXPECT_EQ (card.imageBox.getBounds(), juce::Rectangle<int> (0, 0, 40, 40));
    EXPECT_FALSE (card.headlineEditor.isVisible());
}
