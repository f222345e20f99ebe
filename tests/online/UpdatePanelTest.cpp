#include "online/AccountTestSupport.h"
#include "online/UpdatePanel.h"
#include "online/ServerLimits.h"

using vntest::ApiStandIn;
using vntest::pumpUntil;

namespace
{
struct UpdatePanelTest : vntest::AccountPageTest
{
    void SetUp() override
    {
        AccountPageTest::SetUp();
        updatesFolder.deleteRecursively();
        updatesFolder.createDirectory();
    }

    void TearDown() override
    {
        UpdatePanel::setClock ({});
        updatesFolder.deleteRecursively();
        AccountPageTest::TearDown();
    }

    void offer (const juce::String& json) { server.setReply ("updates/get_all_current_versions/", ApiStandIn::Reply::withBody (json)); }

    void install (const juce::String& product, double version)
    {
        shared->getUserData().appendChild (juce::ValueTree (juce::Identifier (product), { { "version", version } }), nullptr);
    }

    static juce::File installer (const juce::String& name)
    {
        const auto file = updatesFolder.getChildFile (name);
        file.replaceWithText ("installer");
        return file;
    }
};
} // namespace

TEST_F (UpdatePanelTest, TheRowButtonSaysWhatTheUserCanDo)
{
    const auto download = server.baseUrl() + "media/updates/";
    offer ("[{\"product\": \"Pro Synth 2\", \"version\": 1.10, \"download\": \"" + download + "synth.exe\"},"
           " {\"product\": \"Same\", \"version\": 1.10, \"download\": \"" + download + "same.exe\"},"
           " {\"product\": \"Newer\", \"version\": 1.10},"
           " {\"product\": \"Present\", \"version\": 2.0, \"download\": \"" + download + "present.pkg\"},"
           " {\"product\": \"Absent\", \"version\": 2.0, \"download\": \"" + download + "absent.pkg\"}]");
    install ("ProSynth2", 1.00);
    install ("Same", 1.10);
    install ("Newer", 1.20);
    const auto sameInstaller = installer ("same.exe");
    installer ("present.pkg");

    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (pumpUntil ([&] { return panel.rowButtons.size() == 5; }));

    const auto& update = *panel.rowButtons[0];
    EXPECT_EQ (update.getButtonText(), "Get Update");
    EXPECT_EQ (update.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff008000));
    const auto body = vntest::render (*panel.rowButtons[0]).getPixelAt (10, 4);
    EXPECT_GT (body.getGreen(), 2 * juce::jmax (body.getRed(), body.getBlue()));
    EXPECT_TRUE (update.isEnabled());

    const auto& same = *panel.rowButtons[1];
    EXPECT_EQ (same.getButtonText(), "Up To Date");
    EXPECT_FALSE (same.isEnabled());
    EXPECT_EQ (same.findColour (juce::TextButton::buttonColourId), juce::Colour (0xffd3d3d3));
    EXPECT_FALSE (sameInstaller.exists());

    EXPECT_EQ (panel.rowButtons[2]->getButtonText(), "Download");   // a newer one installed: left as it is
    EXPECT_EQ (panel.rowButtons[3]->getButtonText(), "Install");
    EXPECT_EQ (panel.rowButtons[4]->getButtonText(), "Download");

    EXPECT_EQ (panel.getInstalledVersion ("Pro Synth 2"), 1.0f);
    EXPECT_EQ (panel.getInstalledVersion ("Unknown"), 0.0f);
    EXPECT_EQ (panel.productLinks[0]->getURL().toString (false), "https://www.quenmark.com/products/ProSynth2");
    EXPECT_EQ (panel.productLinks[0]->getBounds(), juce::Rectangle<int> (20, 34, 113, 20));
    EXPECT_EQ (panel.rowButtons[4]->getBounds(), juce::Rectangle<int> (365, 34 + 4 * 22, 113, 20));

    // Link and button open the product page through the program's opener.
    panel.productLinks[0]->triggerClick();
    vntest::pumpMessages (50);
    panel.buttonClicked (panel.rowButtons[0]);
    EXPECT_EQ (browser.get(), juce::StringArray ({ "https://www.quenmark.com/products/ProSynth2", "https://www.quenmark.com/products/ProSynth2" }));
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (UpdatePanelTest, InstallerFilesComeOnlyFromOnePlainNameInTheUpdatesFolder)
{
    const auto folder = updatesFolder.getChildFile ("Old Setup.exe");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("inside.txt").replaceWithText ("x"));

    struct Case { const char* address; const char* name; };
    const Case cases[] = {
        { "https://x.example.com/updates/Vornelle_9_34.exe?token=1", "Vornelle_9_34.exe" },
        { "https://x.example.com/updates/My+Synth%201.2.pkg", "My Synth 1.2.pkg" },
        { "https://x.example.com/updates/", "" },
        { "https://x.example.com/updates/.", "" },
        { "https://x.example.com/updates/..", "" },
        { "https://x.example.com/updates/%2E%2E", "" },
        { "https://x.example.com/updates/a%2F..%2F..%2Fb.exe", "" },
        { "https://x.example.com/updates/a%5Cb.exe", "" },
        { "https://x.example.com", "" },
        { "https://x.example.com/Old%20Setup.exe", "" },   // a folder of that name is never taken, nor deleted
    };

    for (const auto& c : cases)
    {
        const auto file = UpdatePanel::getInstallerFile (juce::URL (c.address));
        if (*c.name == 0)
            EXPECT_EQ (file, juce::File()) << c.address;
        else
            EXPECT_EQ (file, updatesFolder.getChildFile (c.name)) << c.address;
    }

    // A product offered with such an address and up to date deletes nothing.
    offer ("[{\"product\": \"Vornelle\", \"version\": 9.34, \"download\": \"https://x.example.com/Old%20Setup.exe\"},"
           " {\"product\": \"Dots\", \"version\": 9.34, \"download\": \"https://x.example.com/..\"}]");
    install ("Vornelle", 9.34);
    install ("Dots", 9.34);
    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (pumpUntil ([&] { return panel.rowButtons.size() == 2; }));
    EXPECT_EQ (panel.rowButtons[0]->getButtonText(), "Up To Date");
    EXPECT_TRUE (folder.getChildFile ("inside.txt").existsAsFile());
    EXPECT_TRUE (userDataRoot.isDirectory());
    EXPECT_TRUE (settingsFolder.isDirectory());
}

TEST_F (UpdatePanelTest, OldInstallersAreRemovedByTheThreeDayRule)
{
    const auto exe = installer ("a.exe");
    const auto pkg = updatesFolder.getChildFile ("sub").getChildFile ("b.pkg");
    pkg.getParentDirectory().createDirectory();
    pkg.replaceWithText ("b");
    const auto notes = installer ("notes.txt");

    // Two days on: everything stays.
    UpdatePanel::setClock ([] { return juce::Time::getCurrentTime() + juce::RelativeTime::days (2); });
    { UpdatePanel panel (shared->getUserData()); }
    EXPECT_TRUE (exe.existsAsFile() && pkg.existsAsFile() && notes.existsAsFile());

    // Four days on: the installers go, other files stay.
    UpdatePanel::setClock ([] { return juce::Time::getCurrentTime() + juce::RelativeTime::days (4); });
    { UpdatePanel panel (shared->getUserData()); }
    EXPECT_FALSE (exe.exists());
    EXPECT_FALSE (pkg.exists());
    EXPECT_TRUE (notes.existsAsFile());
}

TEST_F (UpdatePanelTest, AnOldInstallerBehindALinkIsNeitherFollowedNorDeleted)
{
    const auto outside = vntest::TestDataRoots::base().getChildFile ("outside");
    outside.createDirectory();
    const auto precious = outside.getChildFile ("precious.exe");
    precious.replaceWithText ("keep me");
    ASSERT_TRUE (outside.createSymbolicLink (updatesFolder.getChildFile ("linked"), true));
    ASSERT_TRUE (precious.createSymbolicLink (updatesFolder.getChildFile ("link.exe"), true));

    UpdatePanel::removeOldInstallers (juce::Time::getCurrentTime() + juce::RelativeTime::days (30));
    EXPECT_TRUE (precious.existsAsFile());
    outside.deleteRecursively();
}

TEST_F (UpdatePanelTest, WithoutAnswerItShowsThatItChecksAndAsksAgainOnlyNowAndThen)
{
    offer ("[]");   // answered at once, with nothing
    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (waitForRequests ("updates/get_all_current_versions/"));

    // The timer runs 15 times a second; in this time it would otherwise have asked many times.
    vntest::pumpMessages (1500);
    EXPECT_EQ (server.requestsTo ("updates/get_all_current_versions/").size(), 1);
    EXPECT_TRUE (panel.rowButtons.isEmpty());

    const auto picture = vntest::render (panel);
    vntest::savePng (picture, "update-panel-checking");
    bool textInTheMiddle = false;
    for (int x = 150; x < 350 && ! textInTheMiddle; ++x)
        textInTheMiddle = picture.getPixelAt (x, 275).getAlpha() > 0;
    EXPECT_TRUE (textInTheMiddle);

    // Later it asks again, and takes the reply that has products.
    server.clearReply ("updates/get_all_current_versions/");
    EXPECT_TRUE (pumpUntil ([&] { return panel.rowButtons.size() == 2; }));
    EXPECT_EQ (server.requestsTo ("updates/get_all_current_versions/").size(), 2);
}

TEST_F (UpdatePanelTest, PaintingTouchesNoFileAndTheRowsFollowTheFilesLater)
{
    offer ("[{\"product\": \"Vornelle\", \"version\": 9.34, \"download\": \"https://x.example.com/v.exe\"}]");
    install ("Vornelle", 9.34);
    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (pumpUntil ([&] { return panel.rowButtons.size() == 1; }));

    const auto late = installer ("v.exe");
    vntest::render (panel);
    EXPECT_TRUE (late.existsAsFile());   // painting did not look at it

    EXPECT_TRUE (pumpUntil ([&] { return ! late.exists(); }));   // the next check of the files did
}

TEST_F (UpdatePanelTest, AHugeListOfProductsGivesAtMostTheLimitOfRows)
{
    offer (vntest::jsonList (3000, [] (int i) { return "{\"product\": \"P" + juce::String (i) + "\", \"version\": 1.0}"; }));

    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.rowButtons.isEmpty(); }));
    EXPECT_EQ (panel.rowButtons.size(), ServerLimits::maxListEntries);
    EXPECT_EQ (panel.productLinks.size(), ServerLimits::maxListEntries);
}

TEST_F (UpdatePanelTest, TenProductsFitAndAShorterListTakesItsRowsAway)
{
    juce::String json ("[");
    for (int i = 0; i < 10; ++i)
        json << (i > 0 ? "," : "") << "{\"product\": \"P" << i << "\", \"version\": 1.0}";
    offer (json + "]");

    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (pumpUntil ([&] { return panel.rowButtons.size() == 10; }));
    EXPECT_EQ (panel.rowButtons[9]->getY(), 232);
    EXPECT_EQ (panel.getHeight(), 550);

    panel.versionsTree = juce::ValueTree();
    offer ("[{\"product\": \"P0\", \"version\": 1.0}]");
    panel.getWebClient().requestCurrentVersions();
    ASSERT_TRUE (pumpUntil ([&] { return panel.rowButtons.size() == 1; }));
    EXPECT_EQ (panel.productLinks.size(), 1);
}
