/*
 * Runs a curve modulator over blocks of samples and checks the output, gate and play time left in
 * its state object. The rig registers one state with one modulator, and that state carries the
 * play position between blocks, so the order of block calls matters. Other tests query the rate
 * under given timings or pass the settings through a value tree.
 */
#include "mod/ModTestSupport.h"
#include "params/CurveMod.h"
#include "controls/ModEditors.h"

namespace
{
using CurvePtr = juce::ReferenceCountedObjectPtr<CurveMod>;

/** The default curve rises straight from (0, 0) to (1, 1), so the output shows the play position. */
struct CurveModRig
{
    // Members initialise in declaration order, so the timing is set before the modulator and state
    // exist; the body then registers the state.
    explicit CurveModRig (double rate) : timing (rate)   { mod->addModState (state); }

    void block (int n, float input)   { vntest::runBlock (*mod, state, n, input); }

    vntest::ModTimingScope timing;
    CurvePtr mod { new CurveMod() };
    AutoMod::ModStatePtr state { vntest::makeState (0) };
};
} // namespace

TEST (CurveMod, ConstructsWithItsParameters)
{
    CurvePtr m (new CurveMod());
    EXPECT_EQ (m->getModType(), 6);
    EXPECT_EQ (m->getModName(), "Curve");
    EXPECT_NEAR (m->rateParam.getCurrentValue(), 1000.0f, 0.01f);
    EXPECT_FLOAT_EQ (m->depthParam.getCurrentValue(), 1.0f);
    std::unique_ptr<juce::Component> ed (m->createEditor());
    EXPECT_NE (dynamic_cast<CurveModUI*> (ed.get()), nullptr);
}

TEST (CurveMod, OneShotPlaysOnceAfterATriggerAndHoldsItsEnd)
{
    CurveModRig r (44100.0);
    r.mod->loopModeParam.setValue (0.0f);

    r.block (441, 0.0f);
    EXPECT_EQ (r.state->output.getLast(), 0.0f) << "not triggered: stays at the start";

    r.block (441, 0.9f);   // rises through 0.5: plays from x = 0
    EXPECT_TRUE (r.state->gate);
    // The first played sample is at x = 0, so the 441st is at 440/44100, about 0.01.
    EXPECT_NEAR (r.state->output.getLast(), 440.0f / 44100.0f, 1e-4f);

    // With the triggering block this makes 100 * 441 = 44100 samples, one full 1000 ms pass.
    for (int i = 0; i < 99; ++i)
        r.block (441, 0.9f);
    EXPECT_NEAR (r.state->output.getLast(), 1.0f, 1e-3f) << "after 44100 samples x reaches 1";

    // The gate drops although the input is still 0.9: it follows playing, not the input level.
    r.block (441, 0.9f);
    EXPECT_FALSE (r.state->gate);
    EXPECT_FLOAT_EQ (r.state->output.getLast(), 1.0f);
    r.block (441, 0.2f);
    EXPECT_FLOAT_EQ (r.state->output.getLast(), 1.0f) << "holds its end value";
}

TEST (CurveMod, LoopRestartsOnlyWhenTheInputRisesThroughHalf)
{
    CurveModRig r (1000.0);   // 1 ms per sample, 1000 ms loop
    r.block (300, 0.4f);
    EXPECT_NEAR (r.state->stageTime.load(), 300.0f, 1e-3f);

    r.block (10, 0.6f);
    EXPECT_EQ (r.state->output[0], 0.0f) << "restarted at x = 0";
    EXPECT_NEAR (r.state->stageTime.load(), 10.0f, 1e-3f);

    r.block (10, 0.7f);
    EXPECT_NEAR (r.state->stageTime.load(), 20.0f, 1e-3f) << "no restart while staying above";

    r.block (1000, 0.7f);
    EXPECT_NEAR (r.state->stageTime.load(), 20.0f, 1e-2f) << "a whole loop later it is back at the same place";
}

TEST (CurveMod, LongLoopsKeepTheirSpeed)
{
    CurveModRig r (192000.0);
    // A 32-bit float near 6.0e7 moves in steps of 4, while one sample here lasts about 0.0052 ms.
    // Unless the time is wrapped into the loop first, such small additions are lost.
    r.state->stageTime = 6.0e7f;   // more than 16 hours of play time
    r.block (192, 0.0f);

    EXPECT_LT (r.state->stageTime.load(), 1000.0f);
    const auto& out = r.state->output;
    EXPECT_NEAR (out[191] - out[0], 191.0f / 192000.0f, 1e-5f) << "the curve still moves at one loop per second";
}

TEST (CurveMod, RateInBarsAndDepth)
{
    CurvePtr m (new CurveMod());
    m->syncParam.setValue (1.0f);
    m->rateParam.setValueInUnits (1.0f);
    // One bar is 4 * 500 ms at 120 bpm in 4/4 and 3 * 666.67 ms at 90 bpm in 3/4, so both give
    // 2000.
    EXPECT_NEAR (m->getRateMs (ModTiming::make (48000.0, 120.0, 4, 0.0, false)), 2000.0, 1e-3);
    EXPECT_NEAR (m->getRateMs (ModTiming::make (48000.0, 0.0, 0, 0.0, false)), 2000.0, 1e-3) << "guards: 120 bpm, 4/4";
    EXPECT_NEAR (m->getRateMs (ModTiming::make (48000.0, 90.0, 3, 0.0, false)), 2000.0, 1e-3);

    CurveModRig r (1000.0);
    r.mod->depthParam.setValueInUnits (0.5f);
    r.block (500, 0.0f);
    EXPECT_NEAR (r.state->output[499], 0.5f * 0.499f, 1e-3f);
}

TEST (CurveMod, QuantisingARateInsideTheBeatRangeSwitchesItToBars)
{
    CurvePtr m (new CurveMod());
    const auto timing = ModTiming::make (48000.0, 120.0, 4, 0.0, false);
    auto rateIs = [&] (double ms) { return std::abs (m->getRateMs (timing) - ms) < 0.01; };
    m->rateParam.setValueInUnits (2.0f);
    m->rateParam.dispatchPendingMessages();   // that change is heard before quantising
    ASSERT_TRUE (rateIs (2.0));

    // The units change at once, but the rate is polled while messages run. The stored 2 then
    // counts as bars: 2 * 2000 ms = 4000 ms.
    m->rateParam.setBeatQuantisation (3);
    ASSERT_EQ (m->rateParam.getUnits(), "meas");
    EXPECT_TRUE (vntest::pumpUntil ([&] { return rateIs (4000.0); }))
        << "rate stayed at " << m->getRateMs (timing) << " ms";
}

TEST (CurveMod, StateRoundTripWithItsCurve)
{
    CurvePtr m (new CurveMod());
    m->rateParam.setValueInUnits (250.0f);
    m->loopModeParam.setValue (0.0f);
    m->curve.getPoint (1)->y = 0.25f;

    juce::ValueTree tree ("mod0");
    m->saveState (tree);
    ASSERT_TRUE (tree.getChildWithName ("curve").isValid());

    // A new modulator starts at 1000 ms with its curve ending at 1, so 250 and 0.25 must come from
    // the tree.
    CurvePtr other (new CurveMod());
    other->loadState (tree);
    EXPECT_NEAR (other->rateParam.getCurrentValue(), 250.0f, 0.01f);
    EXPECT_FLOAT_EQ (other->loopModeParam.getValue(), 0.0f);
    EXPECT_NEAR (other->curve.getValue (1.0f, false), 0.25f, 1e-6f);
}
