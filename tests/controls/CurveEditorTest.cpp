#include "controls/ControlsTestSupport.h"
#include "controls/CurveEditor.h"
#include "controls/ModEditors.h"
#include "controls/ModRow.h"
#include "params/CurveMod.h"
#include <thread>

using namespace vntest;
using CurveEditing = StyleSheetTest;

namespace
{
/** An editor of 200 x 100 on a curve whose screen mapping is x * 200, (1 - y) * 100. */
struct CurveRig
{
    CurveRig()
    {
        editor.setSize (200, 100);
    }

    juce::Point<float> at (float x, float y) const { return { x * 200.0f, (1.0f - y) * 100.0f }; }

    juce::MouseEvent event (juce::Point<float> pos, juce::Point<float> down, juce::ModifierKeys mods, bool dragged, int clicks = 1)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor,
                                 juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), clicks, dragged);
    }

    void press (juce::Point<float> p, juce::ModifierKeys mods = leftButton)   { downAt = p; editor.mouseDown (event (p, p, mods, false)); }
    void drag (juce::Point<float> p)                                            { editor.mouseDrag (event (p, downAt, leftButton, true)); }
    void release (juce::Point<float> p, bool dragged, juce::ModifierKeys mods = {}) { editor.mouseUp (event (p, downAt, mods, dragged)); }
    void doubleClick (juce::Point<float> p)                                     { editor.mouseDoubleClick (event (p, p, leftButton, false, 2)); }

    juce::Array<float> xs() const
    {
        juce::Array<float> result;
        for (const auto& p : curve.getPoints())
            result.add (p.x);
        return result;
    }

    Curve curve;
    CurveEditor editor { &curve };
    juce::Point<float> downAt;
};
} // namespace

TEST_F (CurveEditing, DoubleClickAddsOnePointOrDeletesTheOneUnderIt)
{
    CurveRig rig;
    rig.doubleClick (rig.at (0.5f, 0.8f));
    ASSERT_EQ (rig.curve.getNumPoints(), 3);
    const auto points = rig.curve.getPoints();
    EXPECT_FLOAT_EQ (points[1].x, 0.5f);
    EXPECT_FLOAT_EQ (points[1].y, 0.8f);
    EXPECT_EQ (rig.editor.getSelection(), juce::Array<juce::uint32> { points[1].id });

    rig.doubleClick (rig.at (0.5f, 0.8f));
    EXPECT_EQ (rig.curve.getNumPoints(), 2);
    EXPECT_TRUE (rig.editor.getSelection().isEmpty());
}

TEST_F (CurveEditing, TheLastPointIsNeverDeleted)
{
    CurveRig rig;
    rig.press (rig.at (0.0f, 0.0f));
    rig.press (rig.at (1.0f, 1.0f), shiftButton);
    ASSERT_EQ (rig.editor.getSelection().size(), 2);

    rig.editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &rig.editor);
    EXPECT_EQ (rig.curve.getNumPoints(), 1);

    const auto remaining = rig.curve.getPoints()[0];
    rig.doubleClick (rig.at (remaining.x, remaining.y));
    EXPECT_EQ (rig.curve.getNumPoints(), 1);
}

TEST_F (CurveEditing, APresetLoadThatReplacesThePointsDropsTheSelection)
{
    CurveRig rig;
    rig.press (rig.at (1.0f, 1.0f));
    ASSERT_EQ (rig.editor.getSelection().size(), 1);

    // A preset with fewer points: the selected point is freed by the load.
    juce::ValueTree stored ("curve");
    stored.setProperty ("numPts", 1, nullptr);
    juce::ValueTree pt ("pt0");
    pt.setProperty ("x", 0.2, nullptr);
    pt.setProperty ("y", 0.3, nullptr);
    stored.appendChild (pt, nullptr);
    std::thread loader ([&] { rig.curve.loadState (stored); });   // as the load/save thread does
    loader.join();

    EXPECT_TRUE (rig.editor.getSelection().isEmpty());
    pumpMessages (20);
    EXPECT_TRUE (rig.editor.selection.isEmpty()) << "the curve's change message prunes the selection";

    // The drag that follows moves nothing and writes nowhere.
    rig.drag (rig.at (0.5f, 0.5f));
    const auto points = rig.curve.getPoints();
    ASSERT_EQ (points.size(), 1);
    EXPECT_FLOAT_EQ (points[0].x, 0.2f);
    EXPECT_FLOAT_EQ (points[0].y, 0.3f);
}

TEST_F (CurveEditing, DraggingAPointPastItsNeighbourReordersAndKeepsItSelected)
{
    CurveRig rig;
    rig.doubleClick (rig.at (0.3f, 0.5f));
    rig.doubleClick (rig.at (0.6f, 0.5f));
    const auto moving = rig.editor.getSelection()[0];

    rig.press (rig.at (0.6f, 0.5f));
    rig.drag (rig.at (0.2f, 0.5f));
    rig.drag (rig.at (0.1f, 1.5f));   // y clamps to 1
    rig.release (rig.at (0.1f, 1.5f), true);

    EXPECT_EQ (rig.curve.indexOfId (moving), 1);
    EXPECT_EQ (rig.editor.getSelection(), juce::Array<juce::uint32> { moving });
    const auto p = rig.curve.getPoints()[1];
    EXPECT_NEAR (p.x, 0.1f, 1e-4f);
    EXPECT_FLOAT_EQ (p.y, 1.0f);
}

TEST_F (CurveEditing, RubberBandAndShiftBuildTheSelection)
{
    CurveRig rig;
    rig.doubleClick (rig.at (0.5f, 0.5f));
    rig.press ({ 150.0f, 5.0f });
    rig.drag ({ 199.0f, 99.0f });
    rig.release ({ 199.0f, 99.0f }, true);
    EXPECT_TRUE (rig.editor.getSelection().isEmpty()) << "no point lies in that band";

    rig.press ({ 0.0f, 0.0f });
    rig.drag ({ 120.0f, 99.0f });
    rig.release ({ 120.0f, 99.0f }, true);
    EXPECT_EQ (rig.editor.getSelection().size(), 1) << "the middle point only; (0, 0) maps to the bottom edge";

    rig.press (rig.at (1.0f, 1.0f), shiftButton);
    EXPECT_EQ (rig.editor.getSelection().size(), 2);
}

TEST_F (CurveEditing, PasteLandsTheGroupAtTheLastPressAndReplacesPointsInItsSpan)
{
    CurveRig rig;
    rig.doubleClick (rig.at (0.2f, 0.4f));
    rig.press (rig.at (0.2f, 0.4f));
    rig.editor.keyPressed (juce::KeyPress ('C', juce::ModifierKeys::commandModifier, 0), &rig.editor);
    ASSERT_EQ (rig.editor.clipboard.size(), 1);

    rig.doubleClick (rig.at (0.7f, 0.1f));   // inside the pasted span: replaced
    rig.press (rig.at (0.7f, 0.9f));         // the paste anchor
    rig.editor.keyPressed (juce::KeyPress ('V', juce::ModifierKeys::commandModifier, 0), &rig.editor);

    const auto xs = rig.xs();
    ASSERT_EQ (xs.size(), 4);
    EXPECT_NEAR (xs[2], 0.7f, 1e-4f);
    EXPECT_FLOAT_EQ (rig.curve.getPoints()[2].y, 0.4f);
    EXPECT_EQ (rig.editor.getSelection().size(), 1);
}

TEST_F (CurveEditing, EveryKeyIsSwallowed)
{
    CurveRig rig;
    EXPECT_TRUE (rig.editor.keyPressed (juce::KeyPress ('q'), &rig.editor));
    EXPECT_EQ (rig.curve.getNumPoints(), 2);
}

namespace
{
/** A renderer that asks, at every shape it fills, whether another thread could take the curve's
    lock at that moment (the lock is re-entrant, so the painting thread itself cannot tell). */
struct LockProbeRenderer : juce::LowLevelGraphicsSoftwareRenderer
{
    LockProbeRenderer (const juce::Image& image, const juce::CriticalSection& l)
        : juce::LowLevelGraphicsSoftwareRenderer (image), lock (l) {}

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        bool free = false;
        std::thread probe ([&] { if (lock.tryEnter()) { free = true; lock.exit(); } });
        probe.join();
        ++shapes;
        if (! free)
            ++shapesUnderLock;
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

    const juce::CriticalSection& lock;
    int shapes = 0, shapesUnderLock = 0;
};
} // namespace

TEST_F (CurveEditing, NothingIsDrawnWhileTheCurveIsLocked)
{
    CurveRig rig;
    rig.press (rig.at (1.0f, 1.0f));   // a selected point and a segment handle add shapes
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    LockProbeRenderer renderer (image, rig.curve.getLock());
    juce::Graphics g (renderer);
    rig.editor.paintCurve (g);

    EXPECT_GT (renderer.shapes, 2);
    EXPECT_EQ (renderer.shapesUnderLock, 0);
}

TEST_F (CurveEditing, PaintingNeverWaitsForTheCurve)
{
    CurveRig rig;
    const auto before = render (rig.editor);

    // A load on another thread holds the curve for as long as painting has not finished (or a
    // generous deadline has passed, so that a painter that waits is reported, not hung).
    std::atomic<bool> painted { false }, locked { false }, paintedWhileLocked { false };
    std::thread loader ([&]
    {
        const juce::ScopedLock sl (rig.curve.getLock());
        locked = true;
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! painted.load() && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        paintedWhileLocked = painted.load();
    });

    while (! locked.load())
        std::this_thread::yield();

    const auto during = render (rig.editor);
    painted = true;
    loader.join();

    EXPECT_TRUE (paintedWhileLocked.load());
    int differing = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            differing += before.getPixelAt (x, y) != during.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "the curve drawn from its last copy";
}

namespace
{
/** Relative luminance of a colour as seen (sRGB, alpha ignored). */
float luminanceOf (juce::Colour c)
{
    auto channel = [] (juce::uint8 v)
    {
        const float x = (float) v / 255.0f;
        return x <= 0.03928f ? x / 12.92f : std::pow ((x + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * channel (c.getRed()) + 0.7152f * channel (c.getGreen()) + 0.0722f * channel (c.getBlue());
}

/** Contrast ratio of two colours, 1 (none) to 21 (black on white). */
float contrastOf (juce::Colour a, juce::Colour b)
{
    const float la = luminanceOf (a), lb = luminanceOf (b);
    return (juce::jmax (la, lb) + 0.05f) / (juce::jmin (la, lb) + 0.05f);
}

/** The strongest contrast between a pixel within `reach` of a point and the background on either
    side of it, `away` pixels off along an axis (the weaker of the two sides counts). */
float contrastAround (const juce::Image& image, juce::Point<int> at, int reach, juce::Point<int> away)
{
    const auto sideA = image.getPixelAt (at.x + away.x, at.y + away.y);
    const auto sideB = image.getPixelAt (at.x - away.x, at.y - away.y);
    float best = 1.0f;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
        {
            const auto c = image.getPixelAt (at.x + dx, at.y + dy);
            best = juce::jmax (best, juce::jmin (contrastOf (c, sideA), contrastOf (c, sideB)));
        }
    return best;
}
} // namespace

TEST_F (CurveEditing, TheCurveAndItsPointsStandOutFromTheirBackground)
{
    // A curve modulator's editor in rack frames of several modulator colours, and the MIDI panel's
    // curve under a dark and a light editor palette. Graphical marks need a contrast of 3:1.
    struct Case { const char* name; juce::Colour mod; juce::Colour seed; };
    const Case cases[] = {
        { "sky blue frame", juce::Colour (0xff38b6f2), {} },
        { "orange frame", juce::Colour (0xfff28e38), {} },
        { "green frame", juce::Colour (0xff4ef238), {} },
        { "violet frame", juce::Colour (0xffa838f2), {} },
        { "dark editor", {}, juce::Colours::skyblue.withBrightness (0.1f).withSaturation (0.25f) },
        { "light editor", {}, juce::Colours::lightyellow.withBrightness (0.85f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto mod = makeMod<CurveMod>();
        auto& curve = mod->curve;
        {
            auto* lone = new CurvePoint();
            lone->x = 0.5f;
            lone->y = 0.85f;
            curve.addPoint (lone);
            curve.sortPoints();
        }

        std::unique_ptr<juce::Component> holder;
        CurveEditor* editor = nullptr;

        if (c.mod.isTransparent())
        {
            sheet->buildPalette (c.seed);
            auto bare = std::make_unique<CurveEditor> (&curve);
            bare->setSize (232, 78);
            editor = bare.get();
            holder = std::move (bare);
        }
        else
        {
            mod->colour = c.mod;
            auto frame = std::make_unique<ModRow::ModContainer> (mod);
            frame->setSize (250, 150);
            auto* ui = dynamic_cast<CurveModUI*> (frame->getEditor());
            ASSERT_NE (ui, nullptr);
            editor = &ui->editor;
            holder = std::move (frame);
        }

        curve.rebuildPath (0.0f, 1.0f);
        const auto image = render (*holder);
        savePng (image, juce::String ("curve-contrast-") + c.name);

        // Screen positions as the editor draws them: 4 px in from every side.
        const int w = editor->getWidth(), h = editor->getHeight();
        auto onScreen = [&] (float x, float y)
        {
            const float sx = (float) (w / 2) + (x * (float) w - (float) (w / 2)) * (1.0f - 8.0f / (float) w);
            const float sy = (float) (h / 2) + ((1.0f - y) * (float) h - (float) (h / 2)) * (1.0f - 8.0f / (float) h);
            return holder->getLocalPoint (editor, juce::Point<float> (sx, sy)).roundToInt();
        };

        // The default curve rises from (0, 0) to (1, 1) through the added point.
        for (float x : { 0.15f, 0.3f, 0.7f, 0.85f })
        {
            const float y = x < 0.5f ? x * 1.7f : 0.85f + (x - 0.5f) * 0.3f;
            EXPECT_GE (contrastAround (image, onScreen (x, y), 2, { 0, 12 }), 3.0f) << "curve at x " << x;
        }

        // The top of the added point's ring, which the curve through it does not touch.
        EXPECT_GE (contrastAround (image, onScreen (0.5f, 0.85f) - juce::Point<int> (0, 3), 1, { 0, 12 }), 3.0f) << "the point";
    }
}

TEST_F (CurveEditing, CurveModulatorEditorLayout)
{
    auto mod = makeMod<CurveMod>();
    CurveModUI ui (mod.get());
    ui.setSize (300, 200);
    EXPECT_EQ (ui.editor.getBounds(), juce::Rectangle<int> (5, 5, 290, 130));
    EXPECT_EQ (ui.knobs[0]->getBounds(), juce::Rectangle<int> (5, 145, 96, 50));
    EXPECT_EQ (ui.knobs[1]->getBounds(), juce::Rectangle<int> (101, 145, 96, 50));
    EXPECT_EQ (ui.knobs[2]->getBounds(), juce::Rectangle<int> (197, 145, 98, 50));
}
