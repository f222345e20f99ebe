#include "EditorTestSupport.h"
#include "core/ProcessorTestSupport.h"
#include "editor/AP_Layout.h"
#include "editor/Windows.h"
#include "online/AccountUI.h"

// Pictures for people to look at (tools/render-editor.sh): the top bar and a panel with a notice.
using EditorRender = vntest::StyleSheetTest;

TEST_F (EditorRender, TopBarAndSettingsWindowWithANoticeToPng)
{
    vntest::TestProduct processor;
    processor.intPlugEnabled.setNormalisedValue (1.0f, false);
    {
        auto* page = new juce::Component();
        page->setSize (600, 300);
        AP_Layout layout (page, &processor);
        layout.favourites.setToggleState (true, juce::dontSendNotification);
        layout.automationTools.setToggleState (true, juce::dontSendNotification);
        layout.resized();

        const auto whole = vntest::render (layout);
        EXPECT_TRUE (vntest::savePng (whole, "layout").existsAsFile());
        EXPECT_TRUE (vntest::savePng (whole.getClippedImage ({ 0, 0, whole.getWidth(), 25 }), "top-bar").existsAsFile());
    }

    SettingsWindow window ("My Account", new AccountUI (&processor), 1.25f);
    window.stopTimer();
    DisplayWindow notice ("Preset saved");
    notice.stopTimer();

    juce::Image picture (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (picture);
        g.drawImageAt (vntest::render (window), 0, 0);
        g.drawImageAt (vntest::render (notice), (window.getWidth() - notice.getWidth()) / 2,
                       (window.getHeight() - notice.getHeight()) / 2);
    }
    EXPECT_TRUE (vntest::savePng (picture, "settings-window-with-notice").existsAsFile());
}
