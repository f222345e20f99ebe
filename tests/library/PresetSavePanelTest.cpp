#include "library/BrowserTestSupport.h"
#include "library/PresetSavePanel.h"
#include "core/ContentRescanner.h"
#include "state/PresetTestSupport.h"
#include "core/PresetFiles.h"
#include "editor/EditorTestSupport.h"
#include "standalone/TestXServer.h"

using vntest::BrowserFixture;

TEST (PresetSaveTags, CleaningKeepsLongerPartsInOrder)
{
    struct Case { const char* typed; const char* stored; };
    const Case cases[] = {
        { "tags", "tags" },
        { " warm , a, pad ,x,  deep bass ", "warm,pad,deep bass" },
        { "\"soft, slow\", b, keys", "\"soft, slow\",keys" },
        { ",,, ", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetSavePanel::cleanTags (c.typed), c.stored) << c.typed;
}

namespace
{
struct PresetSaveTest : vntest::WebApiTest, BrowserFixture
{
    void SetUp() override
    {
        vntest::WebApiTest::SetUp();
        processor.getUserPresetFolder().deleteRecursively();
        processor.getStateTree().removeAllProperties (nullptr);
        processor.getStateTree().setProperty ("name", "Old Name", nullptr).setProperty ("id", 55, nullptr)
                                .setProperty ("userId", 9, nullptr).setProperty ("pack_id", 4, nullptr);
    }

    void TearDown() override
    {
        processor.getUserPresetFolder().deleteRecursively();
        vntest::WebApiTest::TearDown();
    }

    std::unique_ptr<PresetSavePanel> makePanel (const juce::String& name, const juce::String& tags, bool share)
    {
        auto panel = std::make_unique<PresetSavePanel> (&processor);
        panel->nameEditor.setText (name);
        panel->tagsEditor.setText (tags);
        panel->commentsEditor.setText ("for the night");
        panel->shareToggle.setToggleState (share, juce::dontSendNotification);
        return panel;
    }

    vntest::ScopedAccount account { vntest::ScopedAccount::signedIn (3, "maker@example.com") };
};
} // namespace

TEST_F (PresetSaveTest, SaveWritesTheFileAndUploadsThatFile)
{
    const auto panel = makePanel ("night_drive", "dark, a, slow pad", true);
    EXPECT_EQ (panel->packBox.getText(), "User");
    EXPECT_FALSE (panel->packBox.isEnabled());

    panel->buttonClicked (&panel->saveButton);

    const auto written = processor.getUserPresetFolder().getChildFile ("User/Night Drive.fx");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_FALSE (panel->isVisible());

    const auto uploads = requestsTo ("presets/upload_preset/");
    ASSERT_EQ (uploads.size(), 1);
    const auto& upload = uploads.getReference (0);
    EXPECT_EQ (upload.field ("name"), "Night Drive");
    EXPECT_EQ (upload.field ("preset_name"), "Night Drive");
    EXPECT_EQ (upload.field ("tags"), "dark,slow pad");
    EXPECT_EQ (upload.field ("comments"), "for the night");
    EXPECT_EQ (upload.field ("pack"), "User");
    EXPECT_EQ (upload.field ("product_name"), processor.getName());
    EXPECT_EQ (upload.field ("user_email"), "maker@example.com");
    EXPECT_EQ (upload.field ("id"), "");          // a renamed preset is a new one
    EXPECT_EQ (upload.field ("userId"), "");
    EXPECT_EQ (upload.uploaded ("preset_file"), vntest::bytesOf (written));

    // The file is registered with the preset list.
    EXPECT_TRUE (processor.getPresetList().contains ("Night Drive"));
}

TEST_F (PresetSaveTest, NothingGoesOnlineWhenSharingIsOff)
{
    const auto panel = makePanel ("Old Name", "tags", false);
    panel->buttonClicked (&panel->saveButton);

    ASSERT_TRUE (processor.getUserPresetFolder().getChildFile ("User/Old Name.fx").existsAsFile());
    EXPECT_EQ ((int) processor.getStateTree().getProperty ("id"), 55);   // same name: the ids stay
    EXPECT_FALSE ((bool) processor.getStateTree().getProperty ("shared"));
    vntest::pumpMessages (300);
    EXPECT_TRUE (server.requestsTo ("presets/upload_preset/").isEmpty());
}

TEST_F (PresetSaveTest, RefusedSavesSendNothing)
{
    // Another pack holds a preset of that name; the save itself cannot write.
    const auto folder = processor.getUserPresetFolder();
    const auto other = folder.getChildFile ("Other/Lead.fx");
    other.getParentDirectory().createDirectory();
    other.replaceWithText (vntest::presetText ("Lead", "Other"));
    const auto otherText = other.loadFileAsString();
    folder.getChildFile ("User").replaceWithText ("in the way");

    {
        vntest::NoticeRecorder notices;
        const auto panel = makePanel ("Lead", "tags", true);
        panel->buttonClicked (&panel->saveButton);
        EXPECT_EQ (notices.get().size(), 1);
    }

    {
        vntest::NoticeRecorder notices;
        const auto panel = makePanel ("___", "tags", true);
        panel->buttonClicked (&panel->saveButton);
        EXPECT_EQ (notices.get(), juce::StringArray ({ "You must name the preset" }));
        EXPECT_EQ (processor.getStateTree().getProperty ("name").toString(), "Lead");
    }

    vntest::pumpMessages (300);
    EXPECT_TRUE (server.requestsTo ("presets/upload_preset/").isEmpty());
    EXPECT_EQ (other.loadFileAsString(), otherText);
}

TEST_F (PresetSaveTest, RenderShowsTheFormWithItsCaptionsAndShareToggle)
{
    auto sheet = std::make_unique<StyleSheet>();
    juce::LookAndFeel::setDefaultLookAndFeel (sheet.get());
    {
        const auto panel = makePanel ("Night Drive", "dark, slow pad", true);
        panel->setSize (300, 420);
        const auto image = vntest::render (*panel);
        vntest::savePng (image, "preset-save-panel");

        // Each caption sits above its field in a box of its own: some of its pixels differ from the background.
        const auto background = image.getPixelAt (2, 2);
        for (auto* field : { (juce::Component*) &panel->nameEditor, (juce::Component*) &panel->packBox,
                             (juce::Component*) &panel->tagsEditor, (juce::Component*) &panel->commentsEditor })
            EXPECT_GT (vntest::pixelsDifferentFrom (image, { 20, field->getY() - 15, 60, 13 }, background), 10) << field->getName();

        // The share toggle is shown under the comments, above the save button, and draws its tick.
        EXPECT_TRUE (panel->shareToggle.isVisible());
        EXPECT_GE (panel->shareToggle.getY(), panel->commentsEditor.getBottom());
        EXPECT_LE (panel->shareToggle.getBottom(), panel->saveButton.getY());
        EXPECT_GT (vntest::pixelsDifferentFrom (image, panel->shareToggle.getBounds(), background), 20);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (PresetSaveTest, OpeningAsksForTheRecordOfAPresetWithoutItsOwnerOnly)
{
    processor.setPluginActive (true);
    ASSERT_TRUE (vntest::settle (processor));   // the settings load holds the state lock a while

    struct Case { bool hasOwner; int requests; };
    for (const auto& c : { Case { true, 0 }, Case { false, 1 } })
    {
        server.reset();
        auto meta = processor.getStateTree();
        if (c.hasOwner)
            meta.setProperty ("userId", 9, nullptr);
        else
            meta.removeProperty ("userId", nullptr);

        const auto panel = makePanel ("Old Name", "tags", false);
        vntest::pumpMessages (300);
        const auto asked = c.requests > 0 ? requestsTo ("presets/get_preset/") : server.requestsTo ("presets/get_preset/");
        ASSERT_EQ (asked.size(), c.requests) << c.hasOwner;
        if (c.requests > 0)
            EXPECT_EQ (asked[0].field ("preset_id"), "55");
    }

    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! processor.getApiAdaptor().isThreadRunning()
                                                 && processor.getApiAdaptor().getNumQueuedRequests() == 0; }));
}

TEST_F (PresetSaveTest, ASaveBringsTheContentRescanUpToDate)
{
    processor.setPluginActive (true);
    ASSERT_TRUE (vntest::settle (processor));   // the settings load holds the state lock a while
    processor.startContentRescan (InternalPlugin::Preset_Scanner::refreshCurrent);
    const auto idle = [&] { return vntest::pumpUntil ([&] { return ! processor.getContentRescanner()->isThreadRunning(); }, 60000); };
    ASSERT_TRUE (idle());
    ASSERT_EQ (server.requestsTo ("presets/get_preset/").size(), 1);

    const auto panel = makePanel ("night_drive", "tags", false);
    panel->buttonClicked (&panel->saveButton);
    ASSERT_TRUE (processor.getUserPresetFolder().getChildFile ("User/Night Drive.fx").existsAsFile());
    ASSERT_TRUE (idle());

    // The saved preset (renamed, so without a server id) is asked for by its new name.
    const auto asked = requestsTo ("presets/get_preset/", 2);
    ASSERT_EQ (asked.size(), 2);
    EXPECT_EQ (asked[1].field ("preset_name"), "Night Drive");
}

TEST_F (PresetSaveTest, ReturnInTheNameFieldRepaintsTheWholeForm)
{
    struct Counting : PresetSavePanel
    {
        using PresetSavePanel::PresetSavePanel;
        void paint (juce::Graphics& g) override
        {
            if (g.getClipBounds() == getLocalBounds())
                ++wholePaints;
            else if (g.getClipBounds().contains (marker))
                ++markerPaints;
            PresetSavePanel::paint (g);
        }
        void userTriedToCloseWindow() override { ++closeRequests; }
        int wholePaints = 0, markerPaints = 0, closeRequests = 0;
        const juce::Rectangle<int> marker { 0, 0, 1, 1 };
    };

    const vntest::TestXServer display { vntest::TestXServer::ThisProcessesDisplay() };
    ASSERT_TRUE (display.isRunning());

    Counting panel (&processor);
    panel.setTopLeftPosition (60, 60);
    panel.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    panel.setVisible (true);
    auto* peer = panel.getPeer();
    ASSERT_NE (peer, nullptr);

    // The window's first exposure, which repaints all of it, may reach the panel late on a busy
    // display. The server sends it as it maps the window; a close request sent once the window is
    // mapped reaches the window after it (a client's events come in the order they were made). Once
    // the panel has heard a request, the exposure has been taken in: painting now leaves nothing of
    // it to come. JUCE reads its events when more arrive at its connection: one that Xlib took in
    // during a round trip waits for the next, so the request is sent again until one is heard.
    const auto window = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    ASSERT_TRUE (vntest::pumpUntil ([&] { return display.isViewable (window); }));
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        if (panel.closeRequests == 0)
            display.requestClose (window);
        vntest::pumpMessages (20);
        return panel.closeRequests > 0;
    }));
    peer->performAnyPendingRepaintsNow();

    // A key that changes nothing in the form leaves it alone: a one-pixel repaint asked for after it
    // is painted on its own, with nothing of the key's before or with it. Return repaints all of it.
    panel.wholePaints = 0;
    panel.nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    panel.repaint (panel.marker);
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        peer->performAnyPendingRepaintsNow();
        return panel.markerPaints > 0 || panel.wholePaints > 0;
    }));
    EXPECT_EQ (panel.wholePaints, 0);

    panel.nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (vntest::pumpUntil ([&]
    {
        peer->performAnyPendingRepaintsNow();
        return panel.wholePaints > 0;
    }));
    panel.removeFromDesktop();
}
