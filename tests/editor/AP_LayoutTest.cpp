#include "EditorTestSupport.h"
#include "core/ProcessorTestSupport.h"
#include "editor/AP_Layout.h"
#include "editor/ColorShifter.h"
#include "editor/ComboBoxes.h"
#include "editor/Windows.h"
#include "controls/QM_Button.h"
#include "controls/ModRow.h"
#include "core/MySharedData.h"

using EditorTopBar = vntest::StyleSheetTest;

namespace
{
struct Page : juce::Component
{
    Page (int w, int h) { setSize (w, h); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};

bool menuHasItem (const juce::PopupMenu& menu, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID == id)
            return true;
    return false;
}

struct Rig
{
    Rig (int pageW = 600, int pageH = 300)
    {
        processor.intPlugEnabled.setNormalisedValue (1.0f, false);
        processor.live.setNormalisedValue (0.0f, false);
        layout = std::make_unique<AP_Layout> (new Page (pageW, pageH), &processor);
        layout->resized();
    }

    vntest::TestProduct processor;
    std::unique_ptr<AP_Layout> layout;
};
} // namespace

TEST_F (EditorTopBar, LayoutGeometryFromThePage)
{
    Rig rig (600, 300);
    auto& l = *rig.layout;
    EXPECT_EQ (l.getWidth(), 608);
    EXPECT_EQ (l.getHeight(), 327);
    EXPECT_EQ (l.getPage()->getBounds(), juce::Rectangle<int> (4, 25, 600, 300));
    EXPECT_EQ (l.enableButton->getBounds(), juce::Rectangle<int> (4, 2, 21, 21));
    EXPECT_EQ (l.liveButton->getBounds(), juce::Rectangle<int> (25, 2, 21, 21));
    EXPECT_EQ (l.automationTools.getBounds(), juce::Rectangle<int> (62, 2, 21, 21));
    EXPECT_EQ (l.presetBox->getBounds(), juce::Rectangle<int> (254, 2, 100, 21));
    EXPECT_EQ (l.previousButton.getX(), 233);
    EXPECT_EQ (l.nextButton.getX(), 354);
    EXPECT_EQ (l.browseButton.getX(), 379);
    EXPECT_EQ (l.saveButton.getX(), 400);
    EXPECT_EQ (l.refreshButton.getX(), 421);
    EXPECT_EQ (l.favourites.getX(), 450);
    EXPECT_EQ (l.menuButton.getBounds(), juce::Rectangle<int> (583, 2, 21, 21));

    Rig small (200, 100);
    EXPECT_EQ (small.layout->getWidth(), 308);
    EXPECT_EQ (small.layout->getHeight(), 227);
}

TEST_F (EditorTopBar, ProductEditorShowsOnlyTheSwitchesAndTheMenu)
{
    Rig rig;
    auto& l = *rig.layout;
    l.setPresetControlsVisible (false);
    l.resized();

    for (auto* c : std::initializer_list<juce::Component*> { l.enableButton.get(), l.liveButton.get(), &l.automationTools, &l.menuButton })
        EXPECT_TRUE (c->isVisible()) << c->getName();
    for (auto* c : std::initializer_list<juce::Component*> { l.presetBox.get(), &l.nextButton, &l.previousButton, &l.refreshButton,
                                                             &l.browseButton, &l.saveButton, &l.favourites })
        EXPECT_FALSE (c->isVisible()) << c->getName();
}

TEST_F (EditorTopBar, FavouritesRowAndRackGrowTheLayout)
{
    Rig rig;
    auto& l = *rig.layout;
    const int h = l.getHeight();

    l.favourites.setToggleState (true, juce::dontSendNotification);
    l.resized();
    EXPECT_EQ (l.getPage()->getY(), 62);
    EXPECT_EQ (l.getHeight(), h + 37);
    EXPECT_EQ (l.quickLaunch->getBounds(), juce::Rectangle<int> (4, 25, 600, 35));

    l.favourites.setToggleState (false, juce::dontSendNotification);
    // The rack, its checks and its press watch cost nothing until it first shows.
    EXPECT_EQ (l.modRow, nullptr);
    AP_Layout::mainMenuItemChosen (4, &l); // "Mix Mods"
    EXPECT_TRUE (l.automationTools.getToggleState());
    EXPECT_EQ (l.getHeight(), h + 154);
    ASSERT_NE (l.modRow, nullptr);
    EXPECT_EQ (l.modRow->getY(), l.getPage()->getBottom() + 4);
    EXPECT_EQ (l.modRow->getBottom(), l.getHeight() - 2);

    // Hidden again, it is kept as it was.
    auto* rack = l.modRow.get();
    l.automationTools.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (rack->isTimerRunning());
    l.resized();
    EXPECT_EQ (l.getHeight(), h);
    EXPECT_FALSE (rack->isVisible());
    EXPECT_FALSE (rack->isTimerRunning());   // a hidden rack's checks stop
    AP_Layout::mainMenuItemChosen (4, &l);
    EXPECT_EQ (l.modRow.get(), rack);
    EXPECT_TRUE (rack->isVisible());
    EXPECT_TRUE (rack->isTimerRunning());
}

TEST_F (EditorTopBar, DisabledProcessorDimsEverythingUnderTheTopBar)
{
    Rig rig;
    auto& l = *rig.layout;
    const auto enabledImg = vntest::render (l);

    rig.processor.intPlugEnabled.setNormalisedValue (0.0f, false);
    l.timerCallback();
    EXPECT_EQ (l.getTopBarState(), 1);
    const auto disabledImg = vntest::render (l);
    vntest::savePng (disabledImg, "layout-disabled");

    EXPECT_LT (disabledImg.getPixelAt (300, 200).getBrightness(), enabledImg.getPixelAt (300, 200).getBrightness());
    EXPECT_EQ (disabledImg.getPixelAt (300, 12), enabledImg.getPixelAt (300, 12)); // the top bar itself is not dimmed

    rig.processor.intPlugEnabled.setNormalisedValue (1.0f, false);
    rig.processor.live.setNormalisedValue (1.0f, false);
    l.timerCallback();
    EXPECT_EQ (l.getTopBarState(), 2);
}

// Switching the processor off with the power button takes the page out of play: a click on a control
// of it does nothing until the button switches the processor on again.
TEST_F (EditorTopBar, ThePowerButtonTakesThePageOutOfPlayUntilItSwitchesTheProcessorOnAgain)
{
    Rig rig;
    auto& l = *rig.layout;
    MidiParam padParam ("pad", { 0.0f, 1.0f });
    QM_Button pad (&padParam);
    int padPresses = 0;
    pad.onClick = [&padPresses] { ++padPresses; };
    l.getPage()->addAndMakeVisible (pad);
    pad.setBounds (20, 20, 40, 40);

    l.addToDesktop (0);
    l.setVisible (true);
    const auto click = [&l] (juce::Component& c)
    {
        const auto at = l.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        vntest::sendMouseThroughPeer (l, at, true);
        vntest::sendMouseThroughPeer (l, at, false);
    };

    click (pad);
    EXPECT_EQ (padPresses, 1);

    struct Step { float enabled; int padPresses; };
    for (auto step : { Step { 0.0f, 1 }, Step { 1.0f, 2 } })
    {
        click (*l.enableButton);
        ASSERT_EQ (rig.processor.intPlugEnabled.getCurrentValue(), step.enabled);
        click (pad);
        EXPECT_EQ (padPresses, step.padPresses) << "processor " << (step.enabled != 0.0f ? "on" : "off");
    }
    l.removeFromDesktop();
}

TEST_F (EditorTopBar, TheTopBarPollsSlowlyWhileNothingMovesAndFastAgainWhenSomethingDoes)
{
    Rig rig;
    auto& l = *rig.layout;
    auto shared = getSharedData();
    rig.processor.cpuLoad = 0.0f;

    // Polls as the timer would, for a time: each poll takes the interval the last one set.
    const auto pollFor = [&l] (int ms)
    {
        for (int spent = 0; spent < ms; spent += l.getTimerInterval())
            l.timerCallback();
    };
    pollFor (1500);
    EXPECT_EQ (l.getTimerInterval(), AP_Layout::idlePollMs);

    struct Case { const char* what; std::function<void()> change, undo; };
    const Case cases[] = {
        { "the CPU load moves", [&] { rig.processor.cpuLoad = 0.4f; }, [&] { rig.processor.cpuLoad = 0.0f; } },
        { "live is switched on", [&] { rig.processor.live.setNormalisedValue (1.0f, false); },
                                 [&] { rig.processor.live.setNormalisedValue (0.0f, false); } },
        { "the tempo changes", [&] { shared->playHead.setBpm (90.0f); }, [&] { shared->playHead.setBpm (120.0f); } },
        { "the overlay shows", [&] { rig.processor.statusText = "Loading"; }, [&] { rig.processor.statusText.clear(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change();
        l.timerCallback();
        EXPECT_EQ (l.getTimerInterval(), AP_Layout::fastPollMs);
        c.undo();
        pollFor (15000);   // the meter falls slowly to nothing
        EXPECT_EQ (l.getTimerInterval(), AP_Layout::idlePollMs);
    }
}

TEST_F (EditorTopBar, TheTooltipWindowComesWithAMovingPointerAndGoesOnceItRests)
{
    // JUCE's tooltip window asks the display for the pointer on a timer: once the pointer rests past
    // the tip's delay it goes, and a tip it shows stays in a window that watches nothing until the
    // pointer moves on. A tip it holds back (another program has the focus) is waited for a while.
    struct Case { const char* where; bool overATip, tipShown; };
    for (auto c : { Case { "browse button, tip shown", true, true },
                    Case { "browse button, tip held back", true, false },
                    Case { "page", false, false } })
    {
        SCOPED_TRACE (c.where);
        Rig rig;
        auto& l = *rig.layout;
        EXPECT_EQ (l.tooltipWindow, nullptr);   // nothing watches the pointer before it comes

        l.addToDesktop (0);
        l.setVisible (true);
        auto* peer = l.getPeer();
        ASSERT_NE (peer, nullptr);
        // The pointer is where the events put it (the display's own pointer is not the test's), a
        // little off where JUCE places the window, as a window manager's frame can put it.
        juce::Point<float> pointer;
        l.pointerOnScreen = [&] { return pointer; };
        juce::int64 stamp = juce::Time::currentTimeMillis();
        const auto moveOver = [&] (juce::Point<float> at)
        {
            pointer = l.localPointToGlobal (at) + juce::Point<float> (0.0f, 2.0f);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, stamp += 100);
            vntest::pumpMessages (20);
        };

        const auto at = c.overATip ? l.browseButton.getBounds().getCentre().toFloat() : juce::Point<float> (300.0f, 150.0f);
        ASSERT_EQ (l.getComponentAt (at.toInt()) == &l.browseButton, c.overATip);
        moveOver (at);
        ASSERT_NE (l.tooltipWindow, nullptr);

        // The display's pointer does not move while the test runs: it rests.
        int spent = 0;
        const auto restFor = [&] (int milliseconds)
        {
            for (; spent < milliseconds; spent += l.getTimerInterval())
                l.timerCallback();
        };
        restFor (AP_Layout::tooltipDelayMs);
        ASSERT_NE (l.tooltipWindow, nullptr);
        juce::Rectangle<int> shownAt;
        if (c.tipShown)
        {
            l.tooltipWindow->displayTip (l.browseButton.getScreenBounds().getCentre(), l.browseButton.getTooltip());
            shownAt = l.tooltipWindow->getScreenBounds();
        }

        restFor (AP_Layout::tiplessRestMs + AP_Layout::idlePollMs);
        EXPECT_EQ (l.tooltipWindow != nullptr, c.overATip && ! c.tipShown);
        ASSERT_EQ (l.heldTip != nullptr, c.tipShown);
        if (c.tipShown)
        {
            EXPECT_TRUE (l.heldTip->isHeld());
            // In the window, where the tooltip window showed it: no window of its own.
            EXPECT_EQ (l.heldTip->getParentComponent(), &l);
            EXPECT_FALSE (l.heldTip->isOnDesktop());
            EXPECT_TRUE (l.heldTip->isShowing());
            EXPECT_EQ (l.heldTip->getText(), l.browseButton.getTooltip());
            EXPECT_EQ (l.heldTip->getScreenBounds(), shownAt.constrainedWithin (l.getScreenBounds()));
            // The window's pixels there are the tip's: its background at the top, away from the text.
            const auto shot = l.createComponentSnapshot (l.heldTip->getBounds());
            const auto bg = l.findColour (juce::TooltipWindow::backgroundColourId);
            const auto px = shot.getPixelAt (shot.getWidth() / 2, 3);
            EXPECT_LE (std::abs (px.getRed() - bg.getRed()) + std::abs (px.getGreen() - bg.getGreen()) + std::abs (px.getBlue() - bg.getBlue()), 24)
                << px.toDisplayString (false) << " against " << bg.toDisplayString (false);
        }
        restFor (AP_Layout::tooltipRestMs + 500);
        EXPECT_EQ (l.tooltipWindow, nullptr);
        EXPECT_EQ (l.heldTip != nullptr && l.heldTip->isHeld(), c.tipShown);   // the rest alone never ends a shown tip

        // What a window going away under the resting pointer sends changes nothing; a move does.
        moveOver (at);
        EXPECT_EQ (l.tooltipWindow, nullptr);
        EXPECT_EQ (l.heldTip != nullptr && l.heldTip->isHeld(), c.tipShown);
        moveOver (at + juce::Point<float> (3.0f, 0.0f));
        EXPECT_NE (l.tooltipWindow, nullptr);
        EXPECT_TRUE (l.heldTip == nullptr || ! (l.heldTip->isHeld() || l.heldTip->isVisible()));
        l.removeFromDesktop();
    }
}

TEST_F (EditorTopBar, TextureTintByWidth)
{
    struct Case { int width; float tint; };
    for (auto c : { Case { 300, 0.0f }, Case { 499, 0.0f }, Case { 500, 0.0f }, Case { 650, 0.25f }, Case { 800, 0.5f }, Case { 1400, 0.5f } })
        EXPECT_FLOAT_EQ (AP_Layout::textureTintFor (c.width), c.tint) << c.width;
}

TEST_F (EditorTopBar, SurfaceIsWhatJuceDrawsForTheGradientAndTheTiledGrain)
{
    // The grain: every level, so that each step of the blend is met; JUCE tiles it as the opaque grey
    // image those levels make.
    juce::Image grain (juce::Image::SingleChannel, 16, 16, true), greys (juce::Image::ARGB, 16, 16, true);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const auto level = (juce::uint8) (y * 16 + x);
            grain.setPixelAt (x, y, juce::Colour::fromRGBA (0, 0, 0, level));
            greys.setPixelAt (x, y, juce::Colour::fromRGB (level, level, level));
        }

    const auto panel = juce::Colour (0xff203040);
    struct Case { juce::Point<float> light, far; float grainOpacity; };
    for (auto c : { Case { { 90, 70 }, { 190, 140 }, 0.004f },     // inside, reaching past the corner
                    Case { { -40, 30 }, { 60, 90 }, 0.002f },      // light outside the surface
                    Case { { 100, 75 }, { 100, 75 }, 0.004f },     // no reach: one colour
                    Case { { 10, 150 }, { 130, 20 }, 0.0f },       // no grain
                    Case { { 60, 40 }, { 70, 41 }, 0.5f } })       // a short reach and a strong grain
    {
        juce::ColourGradient gradient (juce::Colours::white.withAlpha (0.01f), c.light, panel.withAlpha (0.5f), c.far, true);
        gradient.addColour (0.5, panel.withAlpha (0.025f));
        gradient.addColour (0.8, panel.withAlpha (0.33f).withRotatedHue (0.05f));

        juce::Image expected (juce::Image::ARGB, 200, 150, true);
        {
            juce::Graphics g (expected);
            g.setGradientFill (gradient);
            g.fillAll();
            if (c.grainOpacity > 0.0f)
            {
                g.setTiledImageFill (greys, 0, 0, c.grainOpacity);
                g.fillAll();
            }
        }

        juce::Image surface (juce::Image::ARGB, 200, 150, false);
        const int grainAlpha = juce::Colours::black.withAlpha (c.grainOpacity).getAlpha();
        AP_Layout::renderSurface (surface, gradient, c.grainOpacity > 0.0f ? grain : juce::Image(), grainAlpha);

        // Compared as stored (premultiplied): a colour read back unpremultiplied magnifies a step of a
        // faint pixel many times.
        int worst = 0;
        const juce::Image::BitmapData a (expected, juce::Image::BitmapData::readOnly), b (surface, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < 150; ++y)
            for (int i = 0; i < 200 * 4; ++i)
                worst = juce::jmax (worst, std::abs ((int) a.getLinePointer (y)[i] - (int) b.getLinePointer (y)[i]));
        EXPECT_LE (worst, 1) << c.light.toString() << " " << c.far.toString() << " " << c.grainOpacity;
    }
}

TEST_F (EditorTopBar, AudioSettingsOnlyInTheStandaloneMenu)
{
    struct Case { juce::AudioProcessor::WrapperType type; bool audioSettings; };
    for (auto c : { Case { juce::AudioProcessor::wrapperType_Standalone, true }, Case { juce::AudioProcessor::wrapperType_Undefined, true },
                    Case { juce::AudioProcessor::wrapperType_VST3, false } })
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.type);
        Rig rig;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        const auto menu = rig.layout->buildMainMenu();
        EXPECT_EQ (menuHasItem (menu, 2), c.audioSettings) << (int) c.type;
        EXPECT_TRUE (menuHasItem (menu, 1));
        EXPECT_TRUE (menuHasItem (menu, 3));
        EXPECT_TRUE (menuHasItem (menu, 4));
        EXPECT_FALSE (menuHasItem (menu, 6)); // not an administrator

        // Opening the audio page does nothing in a plug-in.
        const int before = juce::Desktop::getInstance().getNumComponents();
        if (! c.audioSettings)
        {
            rig.layout->showAudioSettings();
            EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), before);
        }
    }
}

TEST_F (EditorTopBar, MenuItemsOpenPanelsAndTheColourPopup)
{
    Rig rig;
    auto& l = *rig.layout;

    AP_Layout::mainMenuItemChosen (3, &l);
    ColorShifter* shifter = nullptr;
    for (auto* c : l.getChildren())
        if (auto* s = dynamic_cast<ColorShifter*> (c))
            shifter = s;
    ASSERT_NE (shifter, nullptr);
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (l.getWidth() / 2 - 75, 0, 150, 150));

    const int before = juce::Desktop::getInstance().getNumComponents();
    AP_Layout::mainMenuItemChosen (1, &l);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), before + 1);

    auto* screen = dynamic_cast<Screen*> (juce::Desktop::getInstance().getComponent (before));
    ASSERT_NE (screen, nullptr);
    auto* window = dynamic_cast<SettingsWindow*> (screen->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "My Account");
    EXPECT_EQ (window->getContent()->getWidth(), 640);
    EXPECT_EQ (window->getOwner(), static_cast<const void*> (&rig.processor));

    // The panel goes to the desktop and leaves with its processor.
    moveToDesktop (window);
    EXPECT_TRUE (getDesktopWindows (&rig.processor).contains (window));
    removeDesktopWindows (&rig.processor);
    EXPECT_TRUE (getDesktopWindows (&rig.processor).isEmpty());

    const bool wasOff = ! getSharedData()->noGraphPainting.load();
    AP_Layout::mainMenuItemChosen (12, &l);
    EXPECT_EQ (getSharedData()->noGraphPainting.load(), wasOff);
    AP_Layout::mainMenuItemChosen (12, &l);

    AP_Layout::mainMenuItemChosen (3, nullptr); // the layout is gone: nothing happens
    vntest::pumpMessages (50);
}

// The colour popup belongs to its layout: it goes when the user closes it and with its editor, and
// once gone nothing of it watches the program's presses (while anything does, JUCE polls the pointer).
TEST_F (EditorTopBar, TheColourPopupGoesWhenClosedOrWithItsEditorAndStopsWatchingTheDesktop)
{
    const auto popupOf = [] (AP_Layout& l) -> ColorShifter*
    {
        ColorShifter* found = nullptr;
        for (auto* c : l.getChildren())
            if (auto* s = dynamic_cast<ColorShifter*> (c))
            {
                EXPECT_EQ (found, nullptr) << "two colour popups";
                found = s;
            }
        return found;
    };
    ASSERT_FALSE (vntest::desktopPollsThePointer());

    struct Case { const char* how; std::function<void (Rig&, ColorShifter&)> close; };
    const Case cases[] = {
        { "Escape", [] (Rig&, ColorShifter& s) { EXPECT_TRUE (s.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "its editor closed", [] (Rig& rig, ColorShifter&) { rig.layout.reset(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        Rig rig;
        AP_Layout::mainMenuItemChosen (3, rig.layout.get());
        juce::Component::SafePointer<ColorShifter> first (popupOf (*rig.layout));
        ASSERT_NE (first.getComponent(), nullptr);
        EXPECT_TRUE (vntest::desktopPollsThePointer());

        // Opened again, the new one takes the old one's place.
        AP_Layout::mainMenuItemChosen (3, rig.layout.get());
        juce::Component::SafePointer<ColorShifter> popup (popupOf (*rig.layout));
        ASSERT_NE (popup.getComponent(), nullptr);
        EXPECT_EQ (first.getComponent(), nullptr);

        c.close (rig, *popup);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return popup.getComponent() == nullptr; }));
        EXPECT_FALSE (vntest::desktopPollsThePointer());
        if (rig.layout != nullptr)
            EXPECT_EQ (popupOf (*rig.layout), nullptr);
    }
}

TEST_F (EditorTopBar, ClosingTheLayoutWithTheMenuOpenIsSafe)
{
    Rig rig;
    rig.layout->addToDesktop (0);
    rig.layout->setVisible (true);
    rig.layout->menuButton.triggerClick();
    vntest::pumpMessages (50);

    rig.layout.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    vntest::pumpMessages (50);

    // The processor's change broadcasts reach no deleted listener either.
    rig.processor.updateHostDisplay();
    vntest::pumpMessages (30);
    SUCCEED();
}

TEST_F (EditorTopBar, PresetButtonsStepThePresets)
{
    Rig rig;
    rig.layout->nextButton.triggerClick();
    rig.layout->previousButton.triggerClick();
    rig.layout->previousButton.triggerClick();
    vntest::pumpMessages (30);
    EXPECT_EQ (rig.processor.nextCalls, 1);
    EXPECT_EQ (rig.processor.previousCalls, 2);
}
