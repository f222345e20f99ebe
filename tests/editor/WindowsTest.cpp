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

    // A click beside the panel ends both, once the button comes up.
    Safe<juce::Component> safeContent (content);
    const auto beside = vntest::mouseAt (*screen, { 2.0f, 2.0f });
    screen->mouseDown (beside);
    pumpMessages (10);
    EXPECT_TRUE (screen->isVisible()) << "gone while the button was down";
    screen->mouseUp (beside);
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

namespace
{
/** A plain top-level window of the program, at the bounds given, shown. */
struct FocusableTopWindow : juce::DocumentWindow
{
    FocusableTopWindow (const juce::String& name, juce::Rectangle<int> bounds)
        : juce::DocumentWindow (name, juce::Colours::black, 0, true)
    {
        setBounds (bounds);
        setWantsKeyboardFocus (true);
        setVisible (true);
    }
};

/** The columns of a rendered notice that hold its text (bright pixels inside its outline). */
juce::Range<int> textColumns (const juce::Image& image)
{
    int first = -1, last = -1;
    for (int x = 2; x < image.getWidth() - 2; ++x)
        for (int y = 2; y < image.getHeight() - 2; ++y)
            if (image.getPixelAt (x, y).getBrightness() > 0.55f)
            {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}
} // namespace

// A notice goes over the program's focused window and is narrowed to fit within it, whatever its text:
// the key-learn notices are wider than the window is with the modulation rack shown.
TEST_F (EditorWindows, ANoticeShowsWithinTheFocusedWindowWhateverItsText)
{
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const int narrowW = juce::jmax (200, work.getWidth() * 35 / 100);
    FocusableTopWindow narrow ("narrow", { work.getRight() - narrowW - 10, work.getY() + 30, narrowW, juce::jmin (700, work.getHeight() - 60) });
    FocusableTopWindow wide ("wide", { work.getX() + 10, work.getY() + 20, work.getWidth() / 2, juce::jmin (400, work.getHeight() - 60) });

    auto focusOn = [] (juce::Component& window)
    {
        window.toFront (true);
        window.grabKeyboardFocus();
        return vntest::pumpUntil ([&] { auto* f = juce::Component::getCurrentlyFocusedComponent(); return f != nullptr && f->getTopLevelComponent() == &window; });
    };
    ASSERT_TRUE (focusOn (narrow));

    const juce::String texts[] = {
        "Press any key to map it to this parameter",
        "Mapped Key: G",
        "Mapped Key: shift + command + option + " + juce::String::repeatedString ("Numpad 9 ", 12),
        juce::String::repeatedString ("A notice with a great deal to say. ", 12),
        {},
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        DisplayWindow notice (text);
        notice.stopTimer();   // stays as it is drawn first, on no desktop

        const auto over = narrow.getScreenBounds();
        const auto bounds = notice.getBounds();
        EXPECT_TRUE (over.contains (bounds)) << bounds.toString() << " over " << over.toString();
        EXPECT_NEAR (bounds.getCentreX(), over.getCentreX(), 1);
        EXPECT_NEAR (bounds.getCentreY(), over.getCentreY(), 1);
        EXPECT_EQ (bounds.getWidth(), juce::jmax (80, juce::jmin (DisplayWindow::sizeForText (text).getWidth(), over.getWidth() - 16)));

        // The text is drawn within the notice, across most of it where it was narrowed, never at its edges.
        const auto image = vntest::render (notice);
        vntest::savePng (image, "notice-narrowed-" + juce::String (text.length()));
        const auto columns = textColumns (image);
        if (text.isEmpty())
            continue;
        EXPECT_FALSE (columns.isEmpty());
        EXPECT_GE (columns.getStart(), 3);
        EXPECT_LE (columns.getEnd(), image.getWidth() - 3);
        if (DisplayWindow::sizeForText (text).getWidth() > bounds.getWidth())
            EXPECT_GT (columns.getLength(), image.getWidth() * 6 / 10) << columns.getStart() << " to " << columns.getEnd();
    }

    // Over the other window once it has the focus.
    ASSERT_TRUE (focusOn (wide));
    DisplayWindow notice (texts[0]);
    notice.stopTimer();
    EXPECT_TRUE (wide.getScreenBounds().contains (notice.getBounds())) << notice.getBounds().toString();
    EXPECT_NEAR (notice.getBounds().getCentreX(), wide.getScreenBounds().getCentreX(), 1);

    // Over a window that is no top-level window of JUCE's (a plug-in's editor in its host's window)
    // when it holds the focus.
    Content editor (juce::jmax (200, work.getWidth() / 4), 300);
    editor.setWantsKeyboardFocus (true);
    editor.setTopLeftPosition (work.getCentreX() - editor.getWidth() / 2, work.getBottom() - 320);
    editor.addToDesktop (0);
    editor.setVisible (true);
    ASSERT_TRUE (focusOn (editor));
    DisplayWindow overEditor (texts[0]);
    overEditor.stopTimer();
    EXPECT_TRUE (editor.getScreenBounds().contains (overEditor.getBounds())) << overEditor.getBounds().toString();
    EXPECT_NEAR (overEditor.getBounds().getCentreX(), editor.getScreenBounds().getCentreX(), 1);
}

// A notice raised while no control of the program holds the keyboard goes over the program's window all
// the same, over the part of it that is on the screen: over a plug-in's editor while its host has the
// keyboard, and over the program's window that is active when none of its controls holds the keyboard
// (the text field that had it has closed, as one does on Return), rather than over another window of it.
TEST_F (EditorWindows, ANoticeWithoutAFocusedControlShowsOverTheProgramsWindow)
{
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    auto expectOver = [work] (juce::Component& window)
    {
        const auto shown = window.getScreenBounds().getIntersection (work);
        DisplayWindow notice ("Press any key to map it to this parameter");
        notice.stopTimer();
        const auto bounds = notice.getBounds();
        EXPECT_TRUE (shown.contains (bounds)) << bounds.toString() << " over " << shown.toString();
        EXPECT_NEAR (bounds.getCentreX(), shown.getCentreX(), 1) << bounds.toString() << " over " << shown.toString();
        EXPECT_NEAR (bounds.getCentreY(), shown.getCentreY(), 1) << bounds.toString() << " over " << shown.toString();
    };
    const int w = juce::jmax (300, work.getWidth() / 2), h = juce::jmax (200, work.getHeight() / 2);

    // A plug-in's editor in its host's window (no top-level window of JUCE's), a third of it beyond the
    // left of the screen; the host has the keyboard.
    Content editor (w, h);
    editor.setWantsKeyboardFocus (true);
    editor.setTopLeftPosition (work.getX() - w / 3, work.getY() + 10);
    editor.addToDesktop (0);
    editor.setVisible (true);
    juce::Component::unfocusAllComponents();
    ASSERT_EQ (juce::TopLevelWindow::getActiveTopLevelWindow(), nullptr);
    {
        SCOPED_TRACE ("the host has the keyboard");
        expectOver (editor);
    }

    // A window of the program, partly below the bottom right of the screen, is the active one, and none
    // of its controls holds the keyboard. Other programs on the display may take the keyboard
    // meanwhile: the window takes it back until it is the active one.
    FocusableTopWindow window ("window", { work.getRight() - w * 2 / 3, work.getBottom() - h / 2, w, h });
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        if (! window.isActiveWindow())
        {
            window.toFront (true);
            return false;
        }
        juce::Component::unfocusAllComponents();
        return juce::Component::getCurrentlyFocusedComponent() == nullptr && juce::TopLevelWindow::getActiveTopLevelWindow() == &window;
    })) << "the window never became the active one";
    {
        SCOPED_TRACE ("the program's window is active");
        expectOver (window);
    }
}
