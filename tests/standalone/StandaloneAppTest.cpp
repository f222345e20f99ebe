#include <gtest/gtest.h>
#include "TestSupport.h"
#include "StubProcessor.h"
#include "FakeAudioDevice.h"
#include "core/standalone/QM_PluginStandaloneApp.h"
#include "core/standalone/QM_Plugin_Standalone_Window.h"
#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/MySharedData.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/EditorTestSupport.h"
#include "core/Vornelle_AP.h"
#include "core/DataFolders.h"

using vntest::pumpMessages;

namespace
{
/** A processor whose editor has a fixed size. */
struct SizedProcessor : vntest::StubProcessor
{
    SizedProcessor (int w, int h) : width (w), height (h) {}
    struct Editor : juce::AudioProcessorEditor
    {
        Editor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
    };

    const juce::String getName() const override { return "Sized"; }
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this, width, height); }
    bool hasEditor() const override { return true; }

    int width, height;
};

/** Runs the application object in this process against a fake audio device type. */
struct AppFixture
{
    /** beforeStarting runs as soon as initialise returns, before the window has drawn anything. */
    explicit AppFixture (bool withDevice, const std::function<void (QM_PluginStandaloneApp&)>& beforeStarting = {})
    {
        shared = getSharedData();
        auto& dm = shared->getDeviceManager();
        const juce::String typeName = withDevice ? "VornelleTestAudio" : "VornelleNoAudio";
        dm.addAudioDeviceType (std::make_unique<vntest::FakeAudioDeviceType> (withDevice, typeName));
        dm.setCurrentAudioDeviceType (typeName, false);

        app = std::make_unique<QM_PluginStandaloneApp>();
        app->initialise ({});
        if (beforeStarting)
            beforeStarting (*app);
        // The devices open once the window has drawn its first frame.
        EXPECT_TRUE (vntest::pumpUntil ([this] { return app->hasFinishedStarting(); }, 60000));
        pumpMessages (50);
    }

    ~AppFixture()
    {
        if (app != nullptr)
        {
            app->shutdown();
            app.reset();
        }
        shared.reset();
        pumpMessages (20);
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<QM_PluginStandaloneApp> app;
};
} // namespace

TEST (StandaloneWindow, IsAtLeast500By200AndLeavesLargerEditorsTheirSize)
{
    struct Case { int w, h; bool keepsSize; };
    const Case cases[] = { { 400, 150, false }, { 900, 600, true }, { 300, 700, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        SizedProcessor p (c.w, c.h);
        QM_Plugin_Standalone_Window window ("Sized", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()));

        EXPECT_EQ (window.getTitleBarHeight(), 20);
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_TRUE (window.getContentComponent()->isParentOf (window.getEditor()));

        // The window is the editor plus its frame and title bar, but never below 500 x 200.
        const auto frame = window.getContentComponentBorder();
        EXPECT_EQ (window.getWidth(), juce::jmax (500, c.w + frame.getLeftAndRight()));
        EXPECT_EQ (window.getHeight(), juce::jmax (200, c.h + frame.getTopAndBottom()));
        EXPECT_EQ (frame.getTop() - frame.getBottom(), 20);
        if (c.keepsSize)
            EXPECT_EQ (window.getEditor()->getBounds().getWidth(), c.w);
        EXPECT_EQ (window.getEditorArea(), window.getLocalBounds().withTrimmedLeft (frame.getLeft())
                                                .withTrimmedTop (frame.getTop()).withTrimmedRight (frame.getRight())
                                                .withTrimmedBottom (frame.getBottom()));

        // The minimum holds for the user too.
        window.setBoundsConstrained (window.getBounds().withSize (100, 50));
        EXPECT_GE (window.getWidth(), 500);
        EXPECT_GE (window.getHeight(), 200);
    }
}

TEST (StandaloneWindow, TellsTheProcessorItsEditorIsGone)
{
    SizedProcessor p (600, 400);
    {
        QM_Plugin_Standalone_Window window ("Sized", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditorIfNeeded()));
        ASSERT_NE (p.getActiveEditor(), nullptr);
    }
    // Otherwise the next createEditorIfNeeded would hand out the deleted editor.
    EXPECT_EQ (p.getActiveEditor(), nullptr);
}

TEST (StandaloneWindow, FitsTheWorkAreaKeepsTheEditorsProportionsAndMaximisesWithin)
{
    AppFixture f (true);
    auto* window = f.app->getMainWindow();
    ASSERT_NE (window, nullptr);
    const auto work = window->getWorkArea();
    ASSERT_FALSE (work.isEmpty());
    const double aspect = window->getContentAspect();
    ASSERT_GT (aspect, 0.0);

    auto editorAspect = [window] { const auto a = window->getEditorArea(); return (double) a.getWidth() / a.getHeight(); };
    auto fitsWindow = [window]
    {
        const auto frame = window->getContentComponentBorder();
        return frame.subtractedFrom (window->getLocalBounds()).contains (window->getEditorArea());
    };

    EXPECT_TRUE (work.contains (window->getBounds()));
    EXPECT_TRUE (fitsWindow());

    // Dragged far beyond the screen: the window stays on it, with the editor's proportions.
    const auto frame = window->getContentComponentBorder();
    struct Case { int w, h; };
    for (const auto& c : { Case { 4000, 3000 }, Case { 900, 5000 }, Case { 100, 50 } })
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        window->setBoundsConstrained (window->getBounds().withSize (c.w, c.h));
        pumpMessages (20);
        EXPECT_TRUE (work.contains (window->getBounds()));
        EXPECT_GE (window->getWidth(), QM_Plugin_Standalone_Window::minimumWidth);
        const double contentAspect = (double) (window->getWidth() - frame.getLeftAndRight())
                                   / (window->getHeight() - frame.getTopAndBottom());
        EXPECT_NEAR (contentAspect, aspect, 0.02);
        EXPECT_TRUE (fitsWindow());
        EXPECT_NEAR (editorAspect(), aspect, 0.02);
    }

    // Maximised: the window is the work area, the editor the largest that fits, centred; a second
    // maximise gives the old bounds back.
    const auto before = window->getBounds();
    window->setFullScreen (true);
    pumpMessages (50);
    EXPECT_EQ (window->getBounds(), work);
    EXPECT_TRUE (fitsWindow());
    EXPECT_NEAR (editorAspect(), aspect, 0.02);
    const auto content = frame.subtractedFrom (window->getLocalBounds());
    const auto shown = window->getEditorArea();
    EXPECT_TRUE (shown.getWidth() >= content.getWidth() - 2 || shown.getHeight() >= content.getHeight() - 2);
    EXPECT_NEAR (shown.getCentreX(), content.getCentreX(), 2);

    window->setFullScreen (false);
    pumpMessages (50);
    EXPECT_FALSE (window->isFullScreen());
    EXPECT_EQ (window->getBounds(), before);
}

namespace
{
/** A processor whose editor keeps its height to its width, as the product's page does, and can show
    a panel under its page that makes it taller at the same width (the modulation rack). */
struct PagedProcessor : vntest::StubProcessor
{
    PagedProcessor (int w, int h, int panel) : pageW (w), pageH (h), panelH (panel) {}

    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (PagedProcessor& p) : juce::AudioProcessorEditor (p), owner (p)
        {
            setResizable (true, false);
            setSize (owner.pageW, owner.pageH);
        }
        int heightFor (int w) const
        {
            return juce::roundToInt ((double) w * (owner.pageH + (panelShown ? owner.panelH : 0)) / owner.pageW);
        }
        void showPanel (bool show) { panelShown = show; resized(); }
        void resized() override
        {
            if (getHeight() != heightFor (getWidth()))
                setSize (getWidth(), heightFor (getWidth()));
        }
        PagedProcessor& owner;
        bool panelShown = false;
    };

    const juce::String getName() const override { return "Paged"; }
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this); }
    bool hasEditor() const override { return true; }

    int pageW, pageH, panelH;
};

juce::Point<int> sizeOf (juce::Rectangle<int> r) { return { r.getWidth(), r.getHeight() }; }

/** The bounds a kept window state holds, and whether it says maximised. */
std::pair<juce::Rectangle<int>, bool> keptBounds (const juce::String& state)
{
    const bool full = state.startsWith ("fs ");
    return { juce::Rectangle<int>::fromString (full ? state.substring (3) : state), full };
}

/** Shows or hides the product page's rack as its button does, and lets the window answer. */
void showRack (AP_Editor& editor, bool shown)
{
    editor.layout.automationTools.setToggleState (shown, juce::dontSendNotification);
    editor.layout.resized();
    vntest::pumpMessages (20);
}
} // namespace

// The window's size rules within the work area: a size kept from the last run comes back exactly, the
// size kept is always the user's, a panel shown makes the page taller at the user's width (narrower
// only where the work area is too low) and hidden gives the user's size back, and so does a restore
// from maximised, also for a window kept maximised.
TEST (StandaloneWindow, KeepsTheUsersSizeWithinTheWorkArea)
{
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_GT (work.getHeight(), 300);
    // A page too tall for the work area, as the product's is on a small screen, with a panel a fifth of its height.
    PagedProcessor p (work.getWidth() * 6 / 10, work.getHeight() * 11 / 10, work.getHeight() * 22 / 100);

    // Opened without a kept state: fitted into the work area, and that is the user's size.
    juce::Rectangle<int> frameOpened;
    {
        QM_Plugin_Standalone_Window window ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()));
        vntest::pumpMessages (20);
        EXPECT_TRUE (work.contains (window.getBounds())) << window.getBounds().toString();
        const auto frame = window.getContentComponentBorder();
        EXPECT_EQ (window.getUsersSize(), juce::Point<int> (window.getWidth() - frame.getLeftAndRight(), window.getHeight() - frame.getTopAndBottom()));
        EXPECT_EQ (keptBounds (window.getWindowStateToKeep()).first, window.getBounds());
    }

    struct Case { const char* name; int contentW, contentH; bool panelFits; };
    // Users' sizes a pixel off the page's proportions (the page's height rounds differently), one with
    // room for the panel below it and one too tall for that.
    constexpr int leastW = QM_Plugin_Standalone_Window::minimumWidth;
    const int smallW = juce::jmax (leastW, work.getWidth() * 3 / 10), tallH = work.getHeight() * 9 / 10;
    const Case cases[] = {
        { "room for the panel", smallW, juce::roundToInt ((double) smallW * p.pageH / p.pageW) + 1, true },
        { "too low for the panel", juce::roundToInt ((double) tallH * p.pageW / p.pageH) - 1, tallH, false },
    };

    // A small screen (xvfb-run's own is 640x480) has no room for such sizes above the window's least
    // width: the panel would not fit below the first, and the second would be narrower than the least.
    const int withPanelH = juce::roundToInt ((double) smallW * (p.pageH + p.panelH) / p.pageW);
    if (withPanelH + 2 * QM_Plugin_Standalone_Window::titleBarHeight > work.getHeight() || cases[1].contentW < leastW)
        GTEST_SKIP() << "the work area " << work.toString() << " is too small for users' sizes above the window's least width";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frame = [&]
        {
            QM_Plugin_Standalone_Window probe ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()));
            return probe.getContentComponentBorder();
        }();
        const juce::Rectangle<int> users (work.getX() + 30, work.getY() + 20, c.contentW + frame.getLeftAndRight(), c.contentH + frame.getTopAndBottom());
        const auto kept = users.toString();

        QM_Plugin_Standalone_Window window ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()), kept);
        auto* editor = dynamic_cast<PagedProcessor::Editor*> (window.getEditor());
        ASSERT_NE (editor, nullptr);
        vntest::pumpMessages (20);

        // Restored exactly, and kept so.
        EXPECT_EQ (window.getBounds(), users);
        EXPECT_EQ (window.getWindowStateToKeep(), kept);

        // The panel shown: taller at the user's width, or as tall as the work area and narrower.
        editor->showPanel (true);
        vntest::pumpMessages (20);
        const auto withPanel = window.getBounds();
        EXPECT_TRUE (work.contains (withPanel)) << withPanel.toString();
        EXPECT_GT (withPanel.getHeight(), users.getHeight());
        if (c.panelFits)
            EXPECT_EQ (withPanel.getWidth(), users.getWidth()) << withPanel.toString();
        else
            EXPECT_TRUE (withPanel.getWidth() < users.getWidth() && withPanel.getHeight() == work.getHeight()) << withPanel.toString();
        // Kept as the user's size meanwhile, never the panel's (where the panel has moved the window
        // up to fit, from there).
        EXPECT_EQ (sizeOf (keptBounds (window.getWindowStateToKeep()).first), sizeOf (users));

        // Hidden: the user's size.
        editor->showPanel (false);
        vntest::pumpMessages (20);
        EXPECT_EQ (sizeOf (window.getBounds()), sizeOf (users));
        const auto restored = window.getBounds();

        // Maximised: the work area, kept as maximised at the user's size; the panel shown meanwhile,
        // a restore gives the panel's size for the user's width, and hidden the user's size.
        window.maximiseButtonPressed();
        vntest::pumpMessages (20);
        EXPECT_EQ (window.getBounds(), work);
        EXPECT_EQ (window.getWindowStateToKeep(), "fs " + restored.toString());
        editor->showPanel (true);
        vntest::pumpMessages (20);
        EXPECT_EQ (window.getBounds(), work);
        window.maximiseButtonPressed();
        vntest::pumpMessages (20);
        // Within a pixel: the page's proportions with the panel were read off its whole-pixel size
        // when maximised, which rounds otherwise than at the user's width.
        const auto restoredWithPanel = window.getBounds();
        EXPECT_LE (std::abs (restoredWithPanel.getWidth() - withPanel.getWidth()), 1) << restoredWithPanel.toString();
        EXPECT_LE (std::abs (restoredWithPanel.getHeight() - withPanel.getHeight()), 1) << restoredWithPanel.toString();
        editor->showPanel (false);
        vntest::pumpMessages (20);
        EXPECT_EQ (sizeOf (window.getBounds()), sizeOf (users));

        // A size given by dragging the corner while the panel shows: the user's width from then on,
        // at the page's height without the panel.
        editor->showPanel (true);
        vntest::pumpMessages (20);
        const auto shown = window.getBounds();
        window.getConstrainer()->setBoundsForComponent (&window, shown.withWidth (shown.getWidth() - 60), false, false, false, true);
        vntest::pumpMessages (20);
        const int draggedW = window.getWidth();
        EXPECT_LT (draggedW, shown.getWidth());
        editor->showPanel (false);
        vntest::pumpMessages (20);
        const int draggedContentW = draggedW - frame.getLeftAndRight();
        EXPECT_EQ (window.getWidth(), draggedW);
        EXPECT_NEAR (window.getHeight() - frame.getTopAndBottom(), (double) draggedContentW * c.contentH / c.contentW, 1.0);
        EXPECT_EQ (keptBounds (window.getWindowStateToKeep()).first, window.getBounds());
    }

    // Kept maximised: maximised again, and a restore gives the user's size.
    {
        const auto frame = QM_Plugin_Standalone_Window ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor())).getContentComponentBorder();
        const juce::Rectangle<int> users (work.getX() + 40, work.getY() + 10, smallW + frame.getLeftAndRight(),
                                          juce::roundToInt ((double) smallW * p.pageH / p.pageW) + frame.getTopAndBottom());
        QM_Plugin_Standalone_Window window ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()), "fs " + users.toString());
        vntest::pumpMessages (20);
        EXPECT_TRUE (window.isFullScreen());
        EXPECT_EQ (window.getBounds(), work);
        EXPECT_EQ (window.getWindowStateToKeep(), "fs " + users.toString());

        // Placed elsewhere while it counts as maximised (as a busy window manager may place it at
        // the size it first had, or move it): the work area again, a few times over, and then left alone.
        const auto resizedOnly = work.withSize (500, 400), movedOnly = work.translated (40, 30);
        const auto& placed = resizedOnly;
        for (int time = 0; time < 8; ++time)
        {
            window.getPeer()->setBounds (time % 2 == 0 ? resizedOnly : movedOnly, true);
            EXPECT_TRUE (vntest::pumpUntil ([&] { return window.getBounds() == work; })) << "placed " << time + 1 << " times";
        }
        window.getPeer()->setBounds (placed, true);
        vntest::pumpMessages (20);
        EXPECT_EQ (window.getBounds(), placed);
        window.getPeer()->setBounds (work, true);

        window.maximiseButtonPressed();
        vntest::pumpMessages (20);
        EXPECT_FALSE (window.isFullScreen());
        EXPECT_EQ (window.getBounds(), users);
    }

    // A kept size larger than the work area (another screen then): within it, and kept within it.
    {
        QM_Plugin_Standalone_Window window ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()),
                                            juce::Rectangle<int> (work.getX() - 50, work.getY(), work.getWidth() * 2, work.getHeight() * 2).toString());
        vntest::pumpMessages (20);
        EXPECT_TRUE (work.contains (window.getBounds())) << window.getBounds().toString();
        EXPECT_TRUE (work.contains (keptBounds (window.getWindowStateToKeep()).first)) << window.getWindowStateToKeep();
    }
}

// An editor of a fixed size (no proportions to keep) that changes its size by itself takes the window
// with it: the window is the editor plus its frame, at least the window's least size.
TEST (StandaloneWindow, AFixedSizeEditorThatChangesItsSizeTakesTheWindowWithIt)
{
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    SizedProcessor p (600, 300);
    QM_Plugin_Standalone_Window window ("Sized", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()));
    ASSERT_EQ (window.getContentAspect(), 0.0);
    const auto frame = window.getContentComponentBorder();
    const int lr = frame.getLeftAndRight(), tb = frame.getTopAndBottom();
    ASSERT_GT (work.getWidth() - lr, 620);
    ASSERT_GT (work.getHeight() - tb, 320);

    struct Case { const char* name; int w, h; };
    const Case cases[] = {
        { "larger", juce::jmin (900, work.getWidth() - lr), juce::jmin (600, work.getHeight() - tb) },
        { "smaller", 540, 250 },
        { "below the window's least size", 300, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        window.getEditor()->setSize (c.w, c.h);
        vntest::pumpMessages (20);
        EXPECT_EQ (window.getWidth(), juce::jmax (QM_Plugin_Standalone_Window::minimumWidth, c.w + lr));
        EXPECT_EQ (window.getHeight(), juce::jmax (QM_Plugin_Standalone_Window::minimumHeight, c.h + tb)) << window.getBounds().toString();
        EXPECT_TRUE (work.contains (window.getBounds())) << window.getBounds().toString();
        // The editor fills the window's content, whole.
        EXPECT_EQ (window.getEditorArea(), frame.subtractedFrom (window.getLocalBounds()));
    }
}

// A kept state applied to a maximised window gives it the state's size, no longer maximised; a state
// kept maximised maximises it again, and a restore then gives that size.
TEST (StandaloneWindow, AKeptStateAppliedWhileMaximisedTakesItsSize)
{
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    PagedProcessor p (work.getWidth() * 6 / 10, work.getHeight() * 6 / 10, work.getHeight() / 10);
    QM_Plugin_Standalone_Window window ("Paged", std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor()));
    vntest::pumpMessages (20);
    const auto frame = window.getContentComponentBorder();
    const int contentW = juce::jmax (QM_Plugin_Standalone_Window::minimumWidth, work.getWidth() * 45 / 100);
    const juce::Rectangle<int> users (work.getX() + 30, work.getY() + 20, contentW + frame.getLeftAndRight(),
                                      juce::roundToInt ((double) contentW * p.pageH / p.pageW) + frame.getTopAndBottom());
    ASSERT_TRUE (work.contains (users)) << users.toString() << " within " << work.toString();

    for (const bool keptMaximised : { false, true })
    {
        SCOPED_TRACE (keptMaximised ? "kept maximised" : "kept not maximised");
        window.maximiseButtonPressed();
        vntest::pumpMessages (20);
        ASSERT_TRUE (window.isFullScreen());

        const auto state = (keptMaximised ? "fs " : "") + users.toString();
        EXPECT_TRUE (window.restoreKeptState (state));
        vntest::pumpMessages (20);
        EXPECT_EQ (window.isFullScreen(), keptMaximised);
        EXPECT_EQ (window.getBounds(), keptMaximised ? work : users) << window.getBounds().toString();
        EXPECT_EQ (window.getUsersSize(), juce::Point<int> (users.getWidth() - frame.getLeftAndRight(), users.getHeight() - frame.getTopAndBottom()));
        EXPECT_EQ (window.getWindowStateToKeep(), state);

        if (keptMaximised)
        {
            window.maximiseButtonPressed();
            vntest::pumpMessages (20);
            EXPECT_FALSE (window.isFullScreen());
            EXPECT_EQ (window.getBounds(), users) << window.getBounds().toString();
        }
    }
}

// The product's page in the window is drawn at the scale of the editor's width, whatever sizes the
// window and the editor answer each other with as the rack is shown and hidden: at the window's least
// width, about the editor's smallest scale (below it the editor takes its natural size) and above it.
// (At 750 px of content the page stayed at the scale of 750 px in an editor of 747 after the rack
// was hidden: drawn too large, cut off at its right and bottom.)
TEST (StandaloneWindow, TheProductsPageKeepsTheScaleOfTheEditorsWidthAsTheRackShowsAndHides)
{
    AppFixture f (false);
    auto* window = f.app->getMainWindow();
    ASSERT_NE (window, nullptr);
    auto* editor = dynamic_cast<AP_Editor*> (window->getEditor());
    ASSERT_NE (editor, nullptr);
    const auto frame = window->getContentComponentBorder();
    const auto work = window->getWorkArea();
    auto& layout = editor->layout;

    auto laidOutAtTheEditorsWidth = [&]
    {
        const auto t = layout.getTransform();
        if (t.isIdentity())
            return editor->getWidth() == layout.getWidth();
        return std::abs (t.getScaleFactor() - (float) (editor->getWidth() - 8) / layout.getBaseWidth()) < 0.0005f;
    };
    auto describe = [&]
    {
        return editor->getBounds().toString() + " laid out at " + juce::String (layout.getTransform().getScaleFactor(), 5)
               + " in " + window->getBounds().toString();
    };

    for (const int contentW : { QM_Plugin_Standalone_Window::minimumWidth - frame.getLeftAndRight(), 740, 746, 747, 750, 754, 760, 900 })
    {
        SCOPED_TRACE (contentW);
        if (contentW + frame.getLeftAndRight() > work.getWidth())
            continue;
        // A width the user gives by the window's right border.
        const auto before = window->getBounds();
        window->getConstrainer()->setBoundsForComponent (window, before.withWidth (contentW + frame.getLeftAndRight()), false, false, false, true);
        vntest::pumpMessages (20);
        EXPECT_TRUE (laidOutAtTheEditorsWidth()) << describe();

        for (const bool shown : { true, false, true, false })
        {
            showRack (*editor, shown);
            EXPECT_EQ (layout.isRackShown(), shown);
            EXPECT_TRUE (laidOutAtTheEditorsWidth()) << (shown ? "shown: " : "hidden: ") << describe();
        }
    }
}

// A border or corner dragged past the window's least size leaves it at the least width, 500 px, never
// a pixel less; and the size then kept comes back exactly, start after start, with the rack shown and
// hidden between (the product's page on a 1920 x 1080 display). The sizes dragged to are ones at which
// the least size, made by scaling both sides by one factor, came out at 499 px, and a restart then
// grew the height by a pixel each time. Dragged to a size above the least, the other side follows at
// the page's proportions.
TEST (StandaloneWindow, TheLeastWidthHoldsAndAKeptSizeComesBackTheSameStartAfterStart)
{
    AppFixture f (false);
    auto* window = f.app->getMainWindow();
    ASSERT_NE (window, nullptr);
    auto* editor = dynamic_cast<AP_Editor*> (window->getEditor());
    ASSERT_NE (editor, nullptr);
    const auto frame = window->getContentComponentBorder();
    const auto opened = window->getWindowStateToKeep();

    struct Drag { const char* name; bool bottom, right; };
    const Drag drags[] = { { "right border", false, true }, { "bottom border", true, false }, { "corner", true, true } };
    for (const auto& drag : drags)
        for (const int side : { 600, 700 })
        {
            SCOPED_TRACE (juce::String (drag.name) + " to " + juce::String (side));
            ASSERT_TRUE (window->restoreKeptState (opened));
            auto bounds = window->getBounds();
            if (drag.right)
                bounds.setWidth (side + frame.getLeftAndRight());
            if (drag.bottom)
                bounds.setHeight (side + frame.getTopAndBottom());
            window->getConstrainer()->setBoundsForComponent (window, bounds, false, false, drag.bottom, drag.right);
            const int w = window->getWidth() - frame.getLeftAndRight(), h = window->getHeight() - frame.getTopAndBottom();
            if (drag.right != drag.bottom)   // a corner follows the side moved the more
                EXPECT_EQ (drag.right ? w : h, side) << window->getBounds().toString();
            EXPECT_NEAR ((double) h, w / window->getContentAspect(), 1.0) << window->getBounds().toString();
        }

    for (const auto& drag : drags)
        for (const int side : { 15, 29, 53, 61, 106, 122, 300 })
        {
            SCOPED_TRACE (juce::String (drag.name) + " to " + juce::String (side));
            ASSERT_TRUE (window->restoreKeptState (opened));
            auto bounds = window->getBounds();
            if (drag.right)
                bounds.setWidth (side + frame.getLeftAndRight());
            if (drag.bottom)
                bounds.setHeight (side + frame.getTopAndBottom());
            window->getConstrainer()->setBoundsForComponent (window, bounds, false, false, drag.bottom, drag.right);
            vntest::pumpMessages (20);
            EXPECT_EQ (window->getWidth(), QM_Plugin_Standalone_Window::minimumWidth) << window->getBounds().toString();

            const auto least = window->getBounds();
            const auto kept = window->getWindowStateToKeep();
            juce::Rectangle<int> withRack;
            for (int start = 0; start < 3; ++start)
            {
                ASSERT_TRUE (window->restoreKeptState (kept));
                vntest::pumpMessages (20);
                const auto after = [&] { return window->getBounds().toString() + " at start " + juce::String (start + 1); };
                EXPECT_EQ (window->getBounds(), least) << after() << " for " << least.toString();
                showRack (*editor, true);
                if (start == 0)
                    withRack = window->getBounds();
                EXPECT_EQ (window->getBounds(), withRack) << after() << ", the rack shown, for " << withRack.toString();
                EXPECT_GE (window->getWidth(), QM_Plugin_Standalone_Window::minimumWidth) << after();
                showRack (*editor, false);
                EXPECT_EQ (window->getBounds(), least) << after() << ", the rack hidden, for " << least.toString();
                EXPECT_EQ (window->getWindowStateToKeep(), kept) << after();
            }
        }
}

TEST (StandaloneApp, RunsTheProcessorOnTheDeviceAndPreparesItAgainAfterADeviceChange)
{
    AppFixture f (true);
    auto* processor = f.app->getProcessor();
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (f.app->getMainWindow(), nullptr);

    EXPECT_EQ (f.app->getMainWindow()->getName(), "QM Vornelle");
    EXPECT_TRUE (f.app->getMainWindow()->isVisible());
    EXPECT_EQ (f.app->getMainWindow()->getEditor(), processor->getActiveEditor());
    EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (f.app->getPlayer().getCurrentProcessor(), processor);
    EXPECT_EQ (processor->getPlayHead(), &f.shared->playHead);
    EXPECT_EQ (f.app->getApplicationVersion(), "9.33");   // the processor's version, two decimals

    auto& dm = f.shared->getDeviceManager();
    auto* device = dynamic_cast<vntest::FakeAudioDevice*> (dm.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return device->blocksRun.load() > 3; }));
    EXPECT_FALSE (f.app->getAudioStatusText().contains ("audio device"));

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    dm.getAudioDeviceSetup (setup);
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());

    EXPECT_TRUE (vntest::pumpUntil ([&] { return f.shared->deviceSetup.sampleRate == 48000.0; }));
    EXPECT_EQ (f.shared->deviceSetup.bufferSize, 256);
    EXPECT_EQ (processor->getSampleRate(), 48000.0);
    EXPECT_EQ (processor->getBlockSize(), 256);

    device = dynamic_cast<vntest::FakeAudioDevice*> (dm.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    const int before = device->blocksRun.load();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return device->blocksRun.load() > before + 3; }));

    // Shut-down closes the device; the player then goes before the processor without being called again.
    f.app->shutdown();
    EXPECT_EQ (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (processor->isSuspended());
    f.app.reset();
}

TEST (StandaloneApp, StartsAndShowsItsWindowWithoutAnyAudioDevice)
{
    AppFixture f (false);
    ASSERT_NE (f.app->getProcessor(), nullptr);
    ASSERT_NE (f.app->getMainWindow(), nullptr);
    EXPECT_TRUE (f.app->getMainWindow()->isVisible());
    EXPECT_EQ (f.shared->getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (f.app->getAudioStatusText().contains ("No audio device is open"));

    // The "Audio & Midi" page says so above its device selector, and that no MIDI output is chosen.
    AudioSettingsLayout settings;
    settings.resized();
    EXPECT_TRUE (settings.status.isVisible());
    EXPECT_TRUE (settings.status.getText().contains ("No audio device is open"));
    EXPECT_TRUE (settings.status.getText().contains ("No MIDI output chosen"));
    EXPECT_GT (settings.selector.getY(), settings.status.getBottom() - 1);

    auto* outputBox = settings.selector.getMidiOutputBox();
    ASSERT_NE (outputBox, nullptr);
    EXPECT_EQ (outputBox->getText(), "<< none >>");

    // The empty MIDI input list shows its text: grey letters inside the list, not a blank box.
    const auto shot = vntest::render (settings);
    vntest::savePng (shot, "audio-midi-page");
    juce::ListBox* inputs = nullptr;
    for (auto* c : settings.selector.getChildren())
        if (auto* lb = dynamic_cast<juce::ListBox*> (c))
            inputs = lb;
    ASSERT_NE (inputs, nullptr);
    const auto listArea = settings.getLocalArea (inputs, inputs->getLocalBounds()).reduced (3);
    int greyPixels = 0;
    for (int y = listArea.getY(); y < listArea.getBottom(); ++y)
        for (int x = listArea.getX(); x < listArea.getRight(); ++x)
        {
            const auto c = shot.getPixelAt (x, y);
            greyPixels += (c.getSaturation() < 0.1f && c.getBrightness() > 0.35f) ? 1 : 0;
        }
    EXPECT_GT (greyPixels, 20);

    // The player is handed the output chosen there: none.
    EXPECT_EQ (f.app->getMidiOutput(), nullptr);
    EXPECT_EQ (f.app->getMidiOutput(), f.shared->getDeviceManager().getDefaultMidiOutput());
}

TEST (StandaloneApp, TheSessionAndTheWindowComeBackAfterARestart)
{
    const auto settingsFile = MySharedData::getSettingsFile ("Vornelle");
    settingsFile.deleteFile();
    juce::Rectangle<int> closedAt;

    {
        AppFixture f (true);
        auto* p = dynamic_cast<Vornelle_AP*> (f.app->getProcessor());
        ASSERT_NE (p, nullptr);
        // Let any first session or preset load finish before the user changes anything.
        vntest::pumpMessages (1500);
        p->baseNote = 40;       // E, octave -1
        p->scaleMask = 1193;    // not the default
        f.app->getMainWindow()->setBounds (f.app->getMainWindow()->getBounds().withPosition (30, 40));
        closedAt = f.app->getMainWindow()->getBounds();
        f.app->shutdown();
    }

    ASSERT_TRUE (settingsFile.existsAsFile());

    AppFixture f (true);
    auto* p = dynamic_cast<Vornelle_AP*> (f.app->getProcessor());
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return p->baseNote.load() == 40 && p->scaleMask.load() == 1193; }))
        << p->baseNote.load() << " " << p->scaleMask.load();
    EXPECT_EQ (f.app->getMainWindow()->getBounds(), closedAt);
}

TEST (StandaloneApp, AnUnwritableDataFolderIsReportedAtStart)
{
    // A data root below a plain file cannot be written, whoever runs the test.
    const auto blocker = vntest::TestDataRoots::base().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto previous = userDataRoot;
    setenv ("VORNELLE_USER_ROOT", blocker.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    DataFolders::refreshFromEnvironment();

    vntest::NoticeRecorder notices;
    {
        AppFixture f (true);
        EXPECT_TRUE (f.app->getDataFolderProblem().contains ("not writable"));
        EXPECT_TRUE (notices.get().joinIntoString ("\n").contains ("Settings cannot be saved")) << notices.get().joinIntoString ("\n");
        ASSERT_NE (f.app->getMainWindow(), nullptr);
    }

    setenv ("VORNELLE_USER_ROOT", previous.getFullPathName().toRawUTF8(), 1);
    DataFolders::refreshFromEnvironment();
}

// A notice raised while the program starts (its own settings cannot be read) waits until the window is
// drawn and the start is finished, so that it shows its whole time over the window; after that, notices
// show at once.
TEST (StandaloneApp, NoticesFromTheStartWaitForTheWindowAndLaterOnesShowAtOnce)
{
    const auto settingsFile = MySharedData::getSettingsFile ("Vornelle");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (settingsFile.replaceWithText ("not a settings file at all"));
    const juce::String notice ("The settings of Vornelle could not be read; the defaults are used.");

    vntest::NoticeRecorder notices;
    juce::StringArray beforeTheWindowShows;
    {
        AppFixture f (true, [&] (QM_PluginStandaloneApp& app)
        {
            ASSERT_NE (app.getMainWindow(), nullptr);
            EXPECT_FALSE (app.getMainWindow()->hasPaintedFirstFrame());
            const juce::ScopedLock sl (notices.lock);
            beforeTheWindowShows = notices.texts;
        });
        EXPECT_TRUE (beforeTheWindowShows.isEmpty()) << beforeTheWindowShows.joinIntoString ("\n");
        EXPECT_TRUE (notices.get().contains (notice)) << notices.get().joinIntoString ("\n");

        showNotice ("raised later");
        const juce::ScopedLock sl (notices.lock);
        EXPECT_TRUE (notices.texts.contains ("raised later"));
    }
    settingsFile.deleteFile();
    settingsFile.withFileExtension (".settings.unreadable").deleteFile();
}

TEST (StandaloneApp, ScannerIdIsRecognisedOnlyAsItsOwnArgument)
{
    // No application object here, so the worker launch only reports what it found.
    struct Case { const char* commandLine; bool worker; };
    const Case cases[] = { { "", false }, { "--help", false }, { "QmScanner", true },
                           { "--QmScanner:abc123", true }, { "QmScannerX", false }, { "\"QmScanner\"", true } };

    for (const auto& c : cases)
        EXPECT_EQ (launchScannerWorker (c.commandLine), c.worker) << c.commandLine;
}
