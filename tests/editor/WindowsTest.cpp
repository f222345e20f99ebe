#include "EditorTestSupport.h"
#include "editor/Windows.h"
#include "core/StopAndWait.h"

using EditorWindows = vntest::StyleSheetTest;
using vntest::pumpMessages;

namespace
{
struct Content : juce::Component
{
    Content (int w, int h) { setSize (w, h); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::hotpink); }
};

template <typename T>
using Safe = juce::Component::SafePointer<T>;
} // namespace

TEST_F (EditorWindows, SettingsWindowGeometryFollowsContentAndScale)
{
    auto* content = new Content (400, 500);
    SettingsWindow window ("Title", content, 1.25f);

    EXPECT_EQ (window.getWidth(), 508);
    EXPECT_EQ (window.getHeight(), 657);
    EXPECT_EQ (content->getBoundsInParent(), juce::Rectangle<int> (4, 28, 500, 625));
    EXPECT_EQ (window.closeButton.getBounds(), juce::Rectangle<int> (486, 2, 20, 20));
    EXPECT_EQ (window.desktopButton.getBounds(), juce::Rectangle<int> (464, 2, 20, 20));
    EXPECT_TRUE (window.desktopButton.isVisible());
    EXPECT_EQ (window.getName(), "Settings Window");

    // The content's top-left pixel lands at (4, 28) in the window.
    window.stopTimer();
    const auto img = vntest::render (window);
    EXPECT_EQ (img.getPixelAt (5, 29), juce::Colours::hotpink);
    EXPECT_NE (img.getPixelAt (2, 26), juce::Colours::hotpink);
    vntest::savePng (img, "settings-window");

    // A content that resizes itself takes the window with it.
    content->setSize (200, 100);
    EXPECT_EQ (window.getWidth(), 258);
    EXPECT_EQ (window.getHeight(), 157);
}

TEST_F (EditorWindows, ScreenCentresItsPanelOverThePrimaryDisplay)
{
    auto* content = new Content (0, 0);
    auto* screen = new Screen (content);
    Safe<Screen> safe (screen);

    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE (screen->isOnDesktop());
    EXPECT_EQ (screen->getScreenBounds(), userArea);
    EXPECT_EQ (content->getWidth(), 300);
    EXPECT_EQ (content->getHeight(), 450);
    EXPECT_EQ (content->getBounds().getCentre(), screen->getLocalBounds().getCentre());

    // A click beside the panel ends both.
    Safe<juce::Component> safeContent (content);
    screen->mouseDown (vntest::mouseAt (*screen, { 2.0f, 2.0f }));
    vntest::pumpUntil ([&] { return safe.getComponent() == nullptr && safeContent.getComponent() == nullptr; });
    EXPECT_EQ (safe.getComponent(), nullptr);
    EXPECT_EQ (safeContent.getComponent(), nullptr);
}

TEST_F (EditorWindows, ScreenWithoutContentStaysOffTheDesktop)
{
    Screen screen (nullptr);
    EXPECT_FALSE (screen.isOnDesktop());
}

TEST_F (EditorWindows, AContentThatHidesItselfClosesWindowAndScreen)
{
    auto* content = new Content (200, 100);
    auto* window = new SettingsWindow ("Page", content, 1.25f);
    window->stopTimer();
    Safe<Screen> screen (new Screen (window));
    Safe<SettingsWindow> safeWindow (window);

    content->setVisible (false);
    vntest::pumpUntil ([&] { return safeWindow.getComponent() == nullptr && screen.getComponent() == nullptr; });

    EXPECT_EQ (safeWindow.getComponent(), nullptr);
    EXPECT_EQ (screen.getComponent(), nullptr);
}

TEST_F (EditorWindows, CloseButtonEndsWindowAndScreen)
{
    auto* window = new SettingsWindow ("Page", new Content (200, 100), 1.0f);
    window->stopTimer();
    Safe<Screen> screen (new Screen (window));
    Safe<SettingsWindow> safeWindow (window);

    window->closeButton.triggerClick();
    vntest::pumpUntil ([&] { return safeWindow.getComponent() == nullptr && screen.getComponent() == nullptr; });
    EXPECT_EQ (safeWindow.getComponent(), nullptr);
    EXPECT_EQ (screen.getComponent(), nullptr);
}

TEST_F (EditorWindows, EscapeOrTheWindowManagersCloseEndsWindowAndScreen)
{
    struct Case { const char* how; std::function<void (Screen&, SettingsWindow&)> close; };
    const Case cases[] = {
        { "Escape", [] (Screen& s, SettingsWindow&)
          {
              // Delivered as the window system delivers it: to what has the focus, then up to the screen.
              s.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
          } },
        { "the window manager's close", [] (Screen& s, SettingsWindow&) { s.userTriedToCloseWindow(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        auto* window = new SettingsWindow ("Page", new Content (200, 100), 1.0f);
        window->stopTimer();
        auto* screen = new Screen (window);
        Safe<Screen> safeScreen (screen);
        Safe<SettingsWindow> safeWindow (window);

        // Known to the window manager: it can hold the focus and be closed by it.
        ASSERT_NE (screen->getPeer(), nullptr);
        EXPECT_EQ (screen->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary, 0);

        c.close (*screen, *window);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return safeWindow.getComponent() == nullptr && safeScreen.getComponent() == nullptr; }));
    }
}

TEST_F (EditorWindows, TitleBarPressMovesThePanelToTheDesktopInPlace)
{
    auto* window = new SettingsWindow ("Page", new Content (200, 100), 1.0f);
    window->stopTimer();
    int owner = 0;
    window->setOwner (&owner);
    Safe<Screen> screen (new Screen (window));
    Safe<SettingsWindow> safeWindow (window);

    const auto before = window->getScreenBounds();
    window->mouseDown (vntest::mouseAt (*window, { 50.0f, 10.0f }));
    vntest::pumpUntil ([&] { return screen.getComponent() == nullptr; });

    ASSERT_NE (safeWindow.getComponent(), nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (window->getScreenBounds(), before);
    EXPECT_FALSE (window->desktopButton.isVisible());
    EXPECT_EQ (screen.getComponent(), nullptr);
    EXPECT_TRUE (getDesktopWindows (&owner).contains (window));

    removeDesktopWindows (&owner);
    EXPECT_EQ (safeWindow.getComponent(), nullptr);
    EXPECT_TRUE (getDesktopWindows (&owner).isEmpty());
}

TEST_F (EditorWindows, LosingTheForegroundMovesThePanelOut)
{
    auto* window = new SettingsWindow ("Page", new Content (200, 100), 1.0f);
    // The test runs the tick itself: on a busy machine the real one could come first.
    window->stopTimer();
    Safe<Screen> screen (new Screen (window));
    Safe<SettingsWindow> safeWindow (window);
    pumpMessages (30);

    // While some component of ours holds the focus in the foreground, the tick leaves it alone.
    if (juce::Process::isForegroundProcess())
    {
        window->grabKeyboardFocus();
        if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        {
            window->timerCallback();
            EXPECT_FALSE (window->isOnDesktop());
        }
    }

    // Nothing holds the focus (another application is in front): the panel leaves its overlay.
    juce::Component::unfocusAllComponents();
    window->startTimer (100);
    window->timerCallback();
    EXPECT_FALSE (window->isTimerRunning());
    vntest::pumpUntil ([&] { return screen.getComponent() == nullptr; });

    ASSERT_NE (safeWindow.getComponent(), nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (screen.getComponent(), nullptr);
    removeDesktopWindows (nullptr);
    EXPECT_EQ (safeWindow.getComponent(), nullptr);
}

TEST_F (EditorWindows, DestroyingOneProcessorLeavesAnotherProcessorsPanels)
{
    int processorA = 0, processorB = 0;
    auto* a = new SettingsWindow ("A", new Content (100, 100), 1.0f);
    auto* b = new SettingsWindow ("B", new Content (100, 100), 1.0f);
    a->setOwner (&processorA);
    b->setOwner (&processorB);
    Safe<SettingsWindow> safeA (a), safeB (b);

    moveToDesktop (a);
    moveToDesktop (b);
    moveToDesktop (b); // already there: listed once
    EXPECT_EQ (getDesktopWindows().size(), 2);

    removeDesktopWindows (&processorA);
    EXPECT_EQ (safeA.getComponent(), nullptr);
    ASSERT_NE (safeB.getComponent(), nullptr);
    EXPECT_TRUE (b->isOnDesktop());
    EXPECT_EQ (getDesktopWindows(), juce::Array<juce::Component*> { b });

    // A panel closed by its user drops off the list by itself.
    delete b;
    EXPECT_TRUE (getDesktopWindows().isEmpty());
}

TEST_F (EditorWindows, APanelOwnedElsewhereIsOnlyTakenOffTheDesktop)
{
    // A page that its owner moves to the desktop (as the sign-in page does) stays its owner's.
    int owner = 0;
    auto page = std::make_unique<Content> (300, 200);
    Safe<juce::Component> safe (page.get());
    moveToDesktop (page.get(), &owner);
    ASSERT_TRUE (page->isOnDesktop());
    EXPECT_TRUE (getDesktopWindows (&owner).contains (page.get()));

    removeDesktopWindows (&owner);
    if (safe.getComponent() == nullptr)
        page.release();   // already freed by the list: not freed a second time here
    ASSERT_NE (safe.getComponent(), nullptr) << "the list deleted a component it does not own";
    EXPECT_FALSE (page->isOnDesktop());
    EXPECT_TRUE (getDesktopWindows (&owner).isEmpty());
}

TEST_F (EditorWindows, NoticeIsSizedByItsTextAndFadesAway)
{
    const auto created = juce::Time::getMillisecondCounter();
    Safe<DisplayWindow> notice (new DisplayWindow ("Saved!"));
    EXPECT_EQ (notice->getWidth(), 170);
    EXPECT_EQ (notice->getHeight(), 60);

    const auto main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (notice->getBounds().getCentreX(), main.getCentreX(), 1);
    EXPECT_NEAR (notice->getBounds().getCentreY(), main.getCentreY(), 1);

    Safe<DisplayWindow> empty (new DisplayWindow (""));
    EXPECT_EQ (empty->getWidth(), 80);

    // Its first tick puts it on the desktop.
    vntest::pumpUntil ([&] { return notice.getComponent() == nullptr || notice->isOnDesktop(); });
    ASSERT_NE (notice.getComponent(), nullptr);
    EXPECT_TRUE (notice->isOnDesktop());
    vntest::savePng (vntest::render (*notice), "notice");

    // It fades for two seconds from then, and is gone afterwards.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return notice.getComponent() == nullptr; }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - created, (juce::uint32) DisplayWindow::fadeMilliseconds);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return empty.getComponent() == nullptr; }));
}

TEST_F (EditorWindows, ShowNoticeFromAWorkerOpensADisplayWindow)
{
    auto countNotices = []
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<DisplayWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                ++n;
        return n;
    };

    const int before = countNotices();
    std::thread worker ([] { showNotice ("From a worker"); });
    worker.join(); // the worker never waits for the message thread
    // The notice goes on the desktop on its first tick.
    vntest::pumpUntil ([&] { return countNotices() > before; });
    EXPECT_EQ (countNotices(), before + 1);
}

TEST_F (EditorWindows, NoticeFromAThreadBeingStoppedDoesNotDeadlock)
{
    // The message thread waits for a thread (as a processor's destructor does) while that
    // thread shows a notice: the notice is posted, so the thread ends by itself.
    struct Worker : juce::Thread
    {
        Worker() : juce::Thread ("notice worker") {}
        void run() override
        {
            showNotice ("Saved while stopping");
            finished = true;
        }
        std::atomic<bool> finished { false };
    } worker;

    worker.startThread();
    StopAndWait::thread (worker);
    EXPECT_TRUE (worker.finished.load());
    pumpMessages (100);
}
