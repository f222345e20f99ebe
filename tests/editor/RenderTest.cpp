#include "EditorTestSupport.h"
#include "core/ProcessorTestSupport.h"
#include "editor/AP_Layout.h"
#include "editor/Windows.h"
#include "editor/ComboBoxes.h"
#include "controls/QM_Button.h"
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
        vntest::savePng (whole, "layout");
        vntest::savePng (whole.getClippedImage ({ 0, 0, whole.getWidth(), 25 }), "top-bar");

        // The bar's buttons are drawn over its background: the enable button's and the preset box's
        // areas differ from the bar's own colour at its far right end.
        const auto barBackground = whole.getPixelAt (whole.getWidth() - 3, 12);
        EXPECT_GT (vntest::pixelsDifferentFrom (whole, layout.enableButton->getBounds(), barBackground), 20);
        EXPECT_GT (vntest::pixelsDifferentFrom (whole, layout.presetBox->getBounds(), barBackground), 20);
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
    vntest::savePng (picture, "settings-window-with-notice");

    // The notice shows in the middle of the window: its area differs from the window drawn alone.
    const auto windowAlone = vntest::render (window);
    const auto noticeArea = juce::Rectangle<int> (notice.getWidth(), notice.getHeight())
                                .withCentre ({ window.getWidth() / 2, window.getHeight() / 2 });
    int changed = 0;
    for (int y = noticeArea.getY(); y < noticeArea.getBottom(); ++y)
        for (int x = noticeArea.getX(); x < noticeArea.getRight(); ++x)
            changed += picture.getPixelAt (x, y) != windowAlone.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, noticeArea.getWidth() * noticeArea.getHeight() / 4);
}
