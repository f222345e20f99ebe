/*
 * Drives the modulator editors with made-up mouse events and off-screen painting, without a
 * window. A test typically creates a modulator, puts an editor or graph on it and sizes it, which
 * lays it out and fixes how positions map to values. From there events travel inwards, to be
 * checked in parameters or the step table, or modulator state travels outwards, to be checked in
 * pixels. Where a gesture matters, the state is read between mouseDown and mouseUp, because
 * parameters are held and gaps filled just for that time.
 */
#include "controls/ControlsTestSupport.h"
#include "mod/ModTestSupport.h"
#include "controls/ModEditors.h"
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/EnvFollMod.h"
#include "params/WaveGenMod.h"
#include <cmath>
#include <optional>

using namespace vntest;
using ModEditorUI = StyleSheetTest;

namespace
{
// Here pos is where the pointer is now and down is where the press began, so a drag needs both.
// The left button is passed in every case, even for the hover events that some tests send.
juce::MouseEvent eventOn (juce::Component& c, juce::Point<float> pos, juce::Point<float> down, bool dragged)
{
    return knobEvent (c, pos, down, leftButton, dragged);
}
} // namespace

TEST_F (ModEditorUI, StepGraphWritesTopAsPlusOneAndBottomAsMinusOne)
{
    auto seqRef = makeMod<SeqMod>();
    auto& seq = *seqRef;
    SeqModUI ui (&seq);
    ui.setSize (300, 160);
    auto& graph = ui.graph;

    // Presses at y = 0 and at y = height, each 10 pixels in from a side, must reach the full
    // range: the first step becomes +1, and the lowest value in the table becomes -1.
    graph.mouseDown (eventOn (graph, { 10.0f, 0.0f }, { 10.0f, 0.0f }, false));
    graph.mouseUp (eventOn (graph, { 10.0f, 0.0f }, { 10.0f, 0.0f }, false));
    graph.mouseDown (eventOn (graph, { (float) graph.getWidth() - 10.0f, (float) graph.getHeight() },
                              { (float) graph.getWidth() - 10.0f, (float) graph.getHeight() }, false));
    EXPECT_TRUE (seq.fillGaps.load()) << "drawing fills skipped steps";
    graph.mouseUp (eventOn (graph, {}, {}, false));
    EXPECT_FALSE (seq.fillGaps.load());

    const auto table = seq.getTable();
    EXPECT_FLOAT_EQ (table.getFirst(), 1.0f);
    EXPECT_FLOAT_EQ (*std::min_element (table.begin(), table.end()), -1.0f);
}

TEST_F (ModEditorUI, NarrowEditorsLayOutOnlyTheirGraph)
{
    auto seqRef = makeMod<SeqMod>();
    auto& seq = *seqRef;
    SeqModUI seqUI (&seq);
    seqUI.setSize (34, 100);
    EXPECT_FALSE (seqUI.graph.getBounds().isEmpty());
    EXPECT_TRUE (seqUI.knobs[0]->getBounds().isEmpty());

    auto lfoRef = makeMod<WaveGenMod>();
    auto& lfo = *lfoRef;
    WaveGenModUI lfoUI (&lfo);
    lfoUI.setSize (44, 100);
    EXPECT_FALSE (lfoUI.graph.getBounds().isEmpty());
    EXPECT_TRUE (lfoUI.knobs[0]->getBounds().isEmpty());

    lfoUI.setSize (450, 100);
    // Both rectangles end on the editor's bottom edge: 64 + 36 = 100 and 82 + 18 = 100. The second
    // also touches the right edge, as 402 + 48 = 450.
    EXPECT_EQ (lfoUI.knobs[1]->getBounds(), juce::Rectangle<int> (100, 64, 100, 36));
    EXPECT_EQ (lfoUI.knobs[5]->getBounds(), juce::Rectangle<int> (402, 82, 48, 18));
}

TEST_F (ModEditorUI, EnvelopeEditorNeverShowsTheSlopeAndSyncKnobs)
{
    auto adsrRef = makeMod<ADSRMod>();
    auto& adsr = *adsrRef;
    ADSRModUI ui (&adsr);
    ui.setSize (400, 150);

    // Knobs without a place in this editor still exist and keep their index; they just have empty
    // bounds. Code that walks the knobs must therefore not take existence for visibility.
    for (int i = 4; i < 8; ++i)
        EXPECT_TRUE (ui.knobs[i]->getBounds().isEmpty()) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (ui.knobs[i]->getBounds().isEmpty()) << i;
    EXPECT_EQ (ui.knobs[0]->getLabel().getCaption(), "A");
}

TEST_F (ModEditorUI, TriggerLevelSpansMinusSixtyToZeroDecibels)
{
    // The proportion runs evenly in decibels, not in level: 0 is -60 dB or 0.001, 0.5 is -30 dB or
    // about 0.0316, and 1 is 0 dB or 1.
    EXPECT_FLOAT_EQ (ADSRModUI::TriggerLevel::levelForProportion (1.0f), 1.0f);
    EXPECT_NEAR (ADSRModUI::TriggerLevel::levelForProportion (0.0f), 0.001f, 1e-6f);
    EXPECT_NEAR (ADSRModUI::TriggerLevel::levelForProportion (0.5f), std::pow (10.0f, -30.0f / 20.0f), 1e-6f);

    // The meter fills with the input: empty at silence, full at 0 dB.
    ADSRMod adsr;
    ADSRModUI::TriggerLevel meter (adsr);
    meter.setSize (12, 100);
    // The trigger level stays the same for both renders, so a changed pixel can come from the
    // input level alone. The pixel sits a fifth of the way down the meter, where silence leaves it
    // empty and a full input covers it.
    adsr.triggerLevel = 0.0f;
    adsr.lastInputLevel = 0.0f;
    const auto silent = render (meter).getPixelAt (6, 20);
    adsr.lastInputLevel = 1.0f;
    const auto full = render (meter).getPixelAt (6, 20);
    EXPECT_NE (silent, full);
}

TEST_F (ModEditorUI, FollowerRangeThumbsStayOneDecibelApart)
{
    // The low thumb wins: when the two are closer than 1 dB or crossed, the high one moves to low
    // + 1, so -20 and -40 give -20 and -19. At the top there is no room above 0, so the low thumb
    // gives way and 0, 0 becomes -1, 0.
    struct Case { float lo, hi, wantLo, wantHi; };
    const Case cases[] = { { 0.0f, 0.0f, -1.0f, 0.0f }, { -60.0f, -60.0f, -60.0f, -59.0f },
                           { -30.0f, -30.0f, -30.0f, -29.0f }, { -20.0f, -40.0f, -20.0f, -19.0f },
                           { -40.0f, -20.0f, -40.0f, -20.0f } };

    for (const auto& c : cases)
    {
        const auto r = EnvFollModUI::RangeTrigger::separate (c.lo, c.hi);
        EXPECT_EQ (r.getStart(), c.wantLo) << c.lo << " " << c.hi;
        EXPECT_EQ (r.getEnd(), c.wantHi) << c.lo << " " << c.hi;
    }
}

TEST_F (ModEditorUI, FollowerHistoryIsClearedByAResizeAndKeptWhenTooSmall)
{
    EnvFollMod follower;
    EnvFollModUI::HistGraph graph (follower);
    graph.setSize (200, 80);
    for (int i = 0; i < 60; ++i)
        graph.advance (1.0f, 0.5f);

    const auto background = graph.findColour (VnColourIds::wells);
    EXPECT_NE (graph.history.getPixelAt (198, 4), background) << "the output trace reached the top";

    // The same pixel still lies inside the wider image, so finding the background there shows that
    // the old trace is gone and not merely out of view.
    graph.setSize (220, 90);
    EXPECT_EQ (graph.history.getWidth(), 220);
    EXPECT_EQ (graph.history.getPixelAt (198, 4), background);

    graph.setSize (90, 40);
    EXPECT_EQ (graph.history.getWidth(), 220) << "under 100 x 50 the image keeps its size";
}

TEST_F (ModEditorUI, FollowerKnobsAndSlopeBarsStayInsideTheEditor)
{
    // Tall enough, the knob row starts half-way down; a rack frame's editor is too low for that,
    // so the row rises until the slope bars end at its bottom edge and the graph gives way.
    struct Case { int w, h, rowY, graphHeight; };
    // Below the row's top come a 50 pixel knob, a gap of 4 and an 18 pixel slope bar, 72 in all.
    // At height 200 the row sits at 100 + 4 = 104 and has room to spare. At 126 half-way would be
    // 67, and 67 + 72 = 139 is too low, so the row rises to 126 - 72 = 54. The graph ends 4 pixels
    // above the row each time.
    const Case cases[] = { { 300, 200, 104, 100 }, { 242, 126, 54, 50 }, { 242, 116, 44, 40 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        auto mod = makeMod<EnvFollMod>();
        EnvFollModUI ui (mod.get());
        ui.setSize (c.w, c.h);

        EXPECT_EQ (ui.knobs[0]->getBounds(), juce::Rectangle<int> (35, c.rowY, 50, 50));
        EXPECT_EQ (ui.knobs[1]->getX(), 89);
        EXPECT_EQ (ui.knobs[5]->getX(), 143);
        EXPECT_EQ (ui.graph.getBounds(), juce::Rectangle<int> (45, 0, c.w - 45, c.graphHeight));

        // Knobs 2 and 3 are the slope bars of knobs 0 and 1, hence k - 2 for the knob above.
        for (int k : { 2, 3 })
        {
            auto* slope = ui.knobs[k];
            auto* above = ui.knobs[k - 2];
            EXPECT_EQ (slope->getBounds(), juce::Rectangle<int> (above->getX(), above->getBottom() + 4, 50, 18)) << k;
            EXPECT_TRUE (ui.getLocalBounds().contains (slope->getBounds())) << k;
            EXPECT_EQ (slope->getLook(), QM_Slider::Look::horizontalBar) << k;
            EXPECT_EQ (slope->getLabel().getCaption(), "slope");
        }
    }
}

TEST_F (ModEditorUI, EnvelopeGraphDragsAStageInsideOneGesture)
{
    ADSRMod adsr;
    ADSR_GenGraph graph (&adsr);
    graph.setSize (200, 100);

    for (auto* p : { &adsr.attackParam, &adsr.decayParam, &adsr.releaseParam })
        p->setValueInUnits (100.0f);
    // Called by hand because JUCE delivers change messages through the message loop, which this
    // test does not run.
    graph.changeListenerCallback (nullptr);
    EXPECT_FALSE (isBlank (paintInto (200, 100, [&] (juce::Graphics& g) { graph.paint (g); })));

    // The sustain column: 0.8 * 2/3 of the width ends the decay, the plateau takes the next fifth.
    const juce::Point<float> onSustain (0.6f * 200.0f, 50.0f);
    // The hover comes first because it selects the stage. On a width of 200 the plateau runs from
    // about 107 to 147, and x = 120 lies inside it.
    graph.mouseMove (eventOn (graph, onSustain, onSustain, false));
    ASSERT_EQ (graph.hoverStage, 3);

    const float before = adsr.sustainParam.getValue();
    graph.mouseDown (eventOn (graph, onSustain, onSustain, false));
    EXPECT_TRUE (adsr.sustainParam.isTouched());
    // Moving up 20 of 100 pixels raises the sustain by 0.2, limited to 1. The 30 pixels to the
    // left bring x to 90, over the decay's column, yet the drag must keep hold of the sustain.
    graph.mouseDrag (eventOn (graph, onSustain - juce::Point<float> (30.0f, 20.0f), onSustain, true));
    EXPECT_NEAR (adsr.sustainParam.getValue(), juce::jlimit (0.0f, 1.0f, before + 0.2f), 1e-4f);
    EXPECT_EQ (graph.hoverStage, 3) << "the pointer's x during a drag does not change the stage";
    graph.mouseUp (eventOn (graph, onSustain, onSustain, true));
    EXPECT_FALSE (adsr.sustainParam.isTouched());
}

// The envelope's dot runs along the shape: at every step through the attack, the decay and the release
// the graph asks for a new frame and paints the dot further on (up in the attack, down in the decay and
// the release); while the sustain holds, nothing moves and no frame is asked for.
TEST_F (ModEditorUI, EnvelopeGraphsDotMovesInAttackDecayAndRelease)
{
    vntest::ModTimingScope timing { 1000.0 };   // one millisecond per sample
    juce::ReferenceCountedObjectPtr<ADSRMod> adsr { new ADSRMod() };
    pumpMessages (10);
    for (auto* p : { &adsr->attackParam, &adsr->decayParam, &adsr->releaseParam })
        p->setValueInUnits (100.0f);
    // A sustain below the peak leaves the dot room to fall in both the decay and the release.
    adsr->sustainParam.setValueInUnits (50.0f);
    adsr->updateTimes();
    const auto state = vntest::makeState (0);
    adsr->addModState (state);

    ADSR_GenGraph graph (adsr.get());
    graph.setSize (200, 100);
    graph.changeListenerCallback (nullptr);
    const auto paint = [&] { return paintInto (200, 100, [&] (juce::Graphics& g) { graph.paint (g); }); };
    // This picture is the reference that dotAt subtracts, so it must be painted after the graph
    // has its size and shape but before the first block runs.
    const auto idle = paint();   // the shape alone
    ASSERT_FALSE (isBlank (idle));

    // The dot: where the picture differs from the shape alone, weighted by how much.
    const auto dotAt = [&] (const juce::Image& img) -> std::optional<juce::Point<float>> {
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
            {
                const auto a = img.getPixelAt (x, y), b = idle.getPixelAt (x, y);
                const int d = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                            + std::abs (a.getBlue() - b.getBlue()) + std::abs (a.getAlpha() - b.getAlpha());
                // These sums give a weighted centre: differences of 30 at x = 10 and 10 at x = 14
                // yield (300 + 140) / 40 = 11. Faint edge pixels thus shift the result little, and
                // it can move by less than a pixel.
                sum += d;
                sx += d * x;
                sy += d * y;
            }
        // Identical pictures have no centre; returning nothing also avoids dividing by zero.
        if (sum == 0)
            return {};
        return juce::Point<float> ((float) (sx / sum), (float) (sy / sum));
    };

    // A direction of 1 means the dot falls, since y grows downwards, and 0 leaves the height
    // unchecked: on the first attack step, across the peak, in the sustain and on the first
    // release step.
    struct Step { const char* name; float input; int stage; int yDirection; };   // -1: the dot rises
    // Each block is 20 samples, so 20 ms, and each timed stage lasts 100 ms. The fifth block
    // therefore completes the attack and already reports the decay at 0 ms, and five more bring
    // the sustain.
    const Step steps[] = {
        { "attack 20 ms", 1.0f, ADSRMod::attack, 0 },   { "attack 40 ms", 1.0f, ADSRMod::attack, -1 },
        { "attack 60 ms", 1.0f, ADSRMod::attack, -1 },  { "attack 80 ms", 1.0f, ADSRMod::attack, -1 },
        { "decay 0 ms", 1.0f, ADSRMod::decay, 0 },      { "decay 20 ms", 1.0f, ADSRMod::decay, 1 },
        { "decay 40 ms", 1.0f, ADSRMod::decay, 1 },     { "decay 60 ms", 1.0f, ADSRMod::decay, 1 },
        { "decay 80 ms", 1.0f, ADSRMod::decay, 1 },
        { "sustain", 1.0f, ADSRMod::sustain, 0 },       { "sustain held", 1.0f, ADSRMod::sustain, 0 },
        { "release 20 ms", 0.0f, ADSRMod::release, 0 }, { "release 40 ms", 0.0f, ADSRMod::release, 1 },
        { "release 60 ms", 0.0f, ADSRMod::release, 1 }, { "release 80 ms", 0.0f, ADSRMod::release, 1 },
    };

    std::optional<juce::Point<float>> previous;
    int previousStage = ADSRMod::idle;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        vntest::runBlock (*adsr, state, 20, step.input);
        ASSERT_EQ (state->stage, step.stage);

        // Read before painting, so that the answer reflects the block just run and not the paint
        // that follows.
        const bool asked = graph.hasNewFrame();
        const auto dot = dotAt (paint());
        if (step.stage == ADSRMod::sustain)
        {
            EXPECT_EQ (asked, previousStage != ADSRMod::sustain) << "the sustain asks for one frame, its line, and then none";
            // Forgetting the dot here keeps the first release step from being compared with a
            // position from the decay.
            previous.reset();
        }
        else
        {
            EXPECT_TRUE (asked);
            ASSERT_TRUE (dot.has_value()) << "no dot painted";
            if (previous.has_value())
            {
                EXPECT_GT (dot->x, previous->x + 2.0f) << "the dot moves on along the shape";
                // Multiplying by the direction lets one check serve both ways: in the attack a
                // move from y = 60 to 40 gives -20 x -1 = 20, which passes.
                if (step.yDirection != 0)
                    EXPECT_GT ((dot->y - previous->y) * (float) step.yDirection, 0.5f) << dot->y << " after " << previous->y;
            }
            previous = dot;
        }
        previousStage = step.stage;
    }
}

TEST_F (ModEditorUI, XYGraphMapsCornersAndClampsInsideGestures)
{
    auto lfoRef = makeMod<WaveGenMod>();
    auto& lfo = *lfoRef;
    WaveGenModUI ui (&lfo);
    ui.setSize (300, 200);
    auto& graph = ui.graph;
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();

    struct Case { juce::Point<float> at; float x, y; };
    // The origin is the bottom left corner: x sets the frequency and height sets the amplitude.
    // The last case presses 50 pixels outside that corner and must clamp to 0, 0.
    const Case cases[] = { { { 0.0f, h }, 0.0f, 0.0f }, { { w, 0.0f }, 1.0f, 1.0f }, { { -50.0f, h + 50.0f }, 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        graph.mouseDown (eventOn (graph, c.at, c.at, false));
        // One press holds both parameters, because a single drag changes the two together.
        EXPECT_TRUE (lfo.freqParam.isTouched());
        EXPECT_TRUE (lfo.ampParam.isTouched());
        EXPECT_NEAR (lfo.freqParam.getValue(), c.x, 1e-4f);
        EXPECT_NEAR (lfo.ampParam.getValue(), c.y, 1e-4f);
        graph.mouseUp (eventOn (graph, c.at, c.at, false));
        EXPECT_FALSE (lfo.freqParam.isTouched());
    }
}

TEST_F (ModEditorUI, AGraphNeverLaidOutDrawsNothingButAFlatWaveIsStillDrawn)
{
    auto generator = std::make_shared<WaveGenerator>();
    WaveGeneratorGraph graph (generator);
    // Rendered before setSize on purpose: the component is still 0 x 0 and must cope with having
    // no area to draw in.
    graph.renderGraph();
    EXPECT_TRUE (isBlank (graph.getFrontImage()));

    graph.setSize (200, 100);
    // A phase increment of 0 keeps the wave from advancing, and the resulting flat line must still
    // leave a visible trace.
    generator->setPhaseIncrement (0.0f);
    graph.renderGraph();
    EXPECT_FALSE (isBlank (graph.getFrontImage()));
}

// The shared wave drawing (step, envelope and LFO graphs): a bright trace stroked over the area
// between it and the zero line, which glows against the background above the trace.
TEST_F (ModEditorUI, AWavePathIsStrokedOverItsGlowingArea)
{
    juce::Component graph;
    graph.setSize (200, 100);
    juce::Path path;
    path.startNewSubPath (0.0f, 30.0f);
    path.lineTo (200.0f, 30.0f);
    // These two lone points draw no line, but they stretch the path's bounds to 10..90, as a wave
    // with a taller swing would have.
    path.startNewSubPath (0.0f, 10.0f);
    path.startNewSubPath (0.0f, 90.0f);
    const auto image = paintInto (200, 100, [&] (juce::Graphics& g) { drawWavePath (g, graph, path, 80.0f); });

    const auto well = graph.findColour (VnColourIds::wells);
    // The expected trace colour is half the brightness range away from the background, wrapping at
    // 1: 0.2 becomes 0.7, and 0.8 becomes 0.3. It therefore stands out on dark and light
    // backgrounds alike.
    const auto trace = well.withBrightness (std::fmod (well.getBrightness() + 0.5f, 1.0f));
    // Sampled on the trace at y = 30, between it and the 80 given to drawWavePath, and above the
    // trace where just background is expected.
    const auto onTrace = image.getPixelAt (100, 30), inArea = image.getPixelAt (100, 55), above = image.getPixelAt (100, 15);
    const auto distance = [] (juce::Colour a, juce::Colour b) {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    EXPECT_LT (distance (onTrace, trace), 100) << onTrace.toDisplayString (true) << ", trace " << trace.toDisplayString (true);
    EXPECT_GT (distance (inArea, above), 30) << inArea.toDisplayString (true) << " above " << above.toDisplayString (true);
    EXPECT_LT (distance (inArea, trace), distance (above, trace)) << "the area takes the trace's colour";
}

// The LFO graph's wave chooser sits in its top right corner and shows while the pointer is over the
// graph: a press there reaches the chooser, not the graph under it.
TEST_F (ModEditorUI, TheWaveChooserShowsOverTheGraphWhileThePointerIsOverIt)
{
    auto generator = std::make_shared<WaveGenerator>();
    WaveGeneratorGraph graph (generator);
    graph.setSize (200, 100);
    // JUCE components start out invisible, and getComponentAt finds nothing in an invisible one.
    // Without this line the first check would pass for the wrong reason and the second would fail.
    graph.setVisible (true);
    const auto chooserCentre = juce::Point<int> (graph.getWidth() - 17, 10);
    EXPECT_NE (graph.getComponentAt (chooserCentre), &graph.waveBox) << "hidden until the pointer comes";

    graph.mouseEnter (eventOn (graph, { 100.0f, 50.0f }, { 100.0f, 50.0f }, false));
    EXPECT_EQ (graph.getComponentAt (chooserCentre), &graph.waveBox);
}
