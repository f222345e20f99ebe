/*
 * Checks the envelope modulator by feeding it constant input blocks and comparing its output
 * samples, stage, gate and times with values worked out by hand. The rig sets short stage times
 * and owns both the modulator and one state, and each block carries on from where that state was
 * left. Because the clock runs at 1000 Hz, a sample index can be read as milliseconds. After a
 * parameter changes, the stage times have to be recomputed before they are checked, and changes
 * that travel through listeners also need the message queue pumped.
 */
#include "mod/ModTestSupport.h"
#include "params/ADSRMod.h"
#include "params/ParameterValueObject.h"
#include "controls/ModEditors.h"

namespace
{
/** ADSR at 1000 Hz (one millisecond per sample) with linear stages. */
struct ADSRRig
{
    ADSRRig()
    {
        vntest::pumpMessages (10);   // parameter listeners are registered one message turn later
        adsr->attackParam.setValueInUnits (10.0f);
        adsr->decayParam.setValueInUnits (10.0f);
        adsr->sustainParam.setValueInUnits (50.0f);
        adsr->releaseParam.setValueInUnits (20.0f);
        adsr->updateTimes();
        adsr->addModState (state);   // as the processor does
    }

    // The input is held for the whole block. Output indices start again at 0 with each call, while
    // stage and gate carry over in the state.
    void block (int n, float input)   { vntest::runBlock (*adsr, state, n, input); }
    float last() const                { return state->output.getLast(); }

    // Members are built in this order and destroyed in reverse, so the 1000 Hz timing is in force
    // for the whole life of the modulator and state.
    vntest::ModTimingScope timing { 1000.0 };
    juce::ReferenceCountedObjectPtr<ADSRMod> adsr { new ADSRMod() };
    AutoMod::ModStatePtr state { vntest::makeState (0) };
};
} // namespace

TEST (ADSRMod, ConstructsWithItsParametersAndType)
{
    ADSRRig r;
    // A second modulator is needed because the rig has already overwritten its own start values.
    juce::ReferenceCountedObjectPtr<ADSRMod> fresh (new ADSRMod());
    EXPECT_EQ (fresh->getModType(), 3);
    EXPECT_EQ (fresh->getModName(), "ADSR");
    EXPECT_NEAR (fresh->sustainParam.getCurrentValue(), 50.0f, 1e-3f);
    EXPECT_NEAR (fresh->releaseParam.getCurrentValue(), 500.0f, 0.5f);
    EXPECT_FLOAT_EQ (fresh->attackSlopeParam.getValue(), 0.5f);
    EXPECT_NEAR (fresh->sustainLevel.load(), 0.5f, 1e-4f);
    // A current state exists even though none has been added to this modulator.
    EXPECT_NE (fresh->getCurrentState(), nullptr);
    std::unique_ptr<juce::Component> ed (fresh->createEditor());
    EXPECT_NE (dynamic_cast<ADSRModUI*> (ed.get()), nullptr);
}

TEST (ADSRMod, GateOpensOnlyAboveTheTriggerLevel)
{
    ADSRRig r;
    r.block (16, 0.5f);
    EXPECT_FALSE (r.state->gate);
    EXPECT_EQ (r.state->output.size(), 0) << "a closed gate writes no output";

    r.block (16, 0.6f);
    EXPECT_TRUE (r.state->gate);
    EXPECT_NE (r.state->stage, ADSRMod::idle);
    // The state just run is reported as current; the rig had added it beforehand.
    EXPECT_EQ (r.adsr->getCurrentState(), r.state);
}

TEST (ADSRMod, LinearStagesAtKnownTimes)
{
    ADSRRig r;
    r.block (40, 1.0f);
    const auto& out = r.state->output;

    // Attack 10 ms, decay 10 ms to 50 %, then sustain; one sample per millisecond.
    struct Point { int sample; float value; };
    // The first sample is already one step into the attack, so sample n gives (n + 1) / 10: sample
    // 4 is 0.5 and sample 9 reaches 1. Decay then loses 0.05 per sample, so sample 14 is 1 - 5 *
    // 0.05 = 0.75.
    const Point points[] = { { 0, 0.1f }, { 4, 0.5f }, { 8, 0.9f }, { 9, 1.0f }, { 14, 0.75f }, { 19, 0.5f }, { 30, 0.5f }, { 39, 0.5f } };
    for (auto p : points)
        EXPECT_NEAR (out[p.sample], p.value, 0.01f) << p.sample;

    EXPECT_EQ (r.state->stage, ADSRMod::sustain);

    // Sustain holds as long as the input stays above the trigger level.
    for (int i = 0; i < 100; ++i)
        r.block (64, 1.0f);
    EXPECT_EQ (r.state->stage, ADSRMod::sustain);
    EXPECT_NEAR (r.last(), 0.5f, 1e-4f);

    // Release: a straight line from 0.5 to 0 over 20 ms, then idle with the gate closed.
    r.block (30, 0.0f);
    // The reference now sees the new block. Ten of the 20 release steps are done at index 9,
    // leaving 0.5 * (1 - 10 / 20) = 0.25; zero is reached at index 19.
    EXPECT_NEAR (out[9], 0.25f, 0.02f);
    EXPECT_NEAR (out[25], 0.0f, 1e-6f);
    EXPECT_FALSE (r.state->gate);
    EXPECT_EQ (r.state->stage, ADSRMod::idle);
}

TEST (ADSRMod, RiseDuringReleaseRestartsTheAttackFromZero)
{
    ADSRRig r;
    r.block (40, 1.0f);
    r.block (5, 0.0f);
    EXPECT_EQ (r.state->stage, ADSRMod::release);
    // Five release steps leave 0.5 * 15 / 20 = 0.375.
    EXPECT_GT (r.last(), 0.3f);

    r.block (1, 0.8f);
    EXPECT_EQ (r.state->stage, ADSRMod::attack);
    // One attack step from zero gives 0.1; continuing from the release level would give about
    // 0.475.
    EXPECT_NEAR (r.last(), 0.1f, 0.01f);
}

TEST (ADSRMod, SlopesBendTheStages)
{
    ADSRRig r;
    // The start value 0.5 is the straight line, so 1.0 is one end of the slope's range.
    r.adsr->attackSlopeParam.setValue (1.0f);   // +100 %: control value 0, slow start
    r.block (5, 1.0f);
    EXPECT_NEAR (r.state->output[4], 0.25f, 0.01f);   // t = 0.5 -> t^2
}

TEST (ADSRMod, TimesInBarsFollowTheTransport)
{
    ADSRRig r;
    r.adsr->attackParam.setBeatQuantisation (3);
    r.adsr->attackParam.setValueInUnits (1.0f);
    vntest::pumpMessages (20);
    ASSERT_EQ (r.adsr->attackParam.getUnits(), "meas");

    r.timing.set (1000.0, 120.0, 4, 0.0);
    r.adsr->updateTimes();
    // One bar is four beats of 500 ms at 120 bpm.
    EXPECT_NEAR (r.adsr->attackMs.load(), 2000.0f, 0.5f);

    r.timing.set (1000.0, 0.0, 0, 0.0);   // unknown tempo and numerator fall back to 120 bpm, 4/4
    r.adsr->updateTimes();
    EXPECT_NEAR (r.adsr->attackMs.load(), 2000.0f, 0.5f);
}

TEST (ADSRMod, QuantisingATimeInsideTheBeatRangeSwitchesItToBars)
{
    // 2 ms lies inside the beat range (1/64 to 4 bars), so quantising leaves the value as it is:
    // the time must still be read in bars from then on.
    ADSRRig r;
    // Recomputes the times on each call, so polling it picks up a unit change as soon as its
    // message has been delivered.
    auto attackIs = [&] (float ms) { r.adsr->updateTimes(); return std::abs (r.adsr->attackMs.load() - ms) < 0.01f; };
    r.adsr->attackParam.setValueInUnits (2.0f);

    // Every change so far is heard before quantising.
    for (auto* p : { &r.adsr->attackParam, &r.adsr->decayParam, &r.adsr->sustainParam, &r.adsr->releaseParam,
                     &r.adsr->attackSlopeParam, &r.adsr->decaySlopeParam, &r.adsr->releaseSlopeParam })
        p->dispatchPendingMessages();
    ASSERT_TRUE (attackIs (2.0f));

    r.adsr->attackParam.setBeatQuantisation (3);
    ASSERT_EQ (r.adsr->attackParam.getUnits(), "meas");
    ASSERT_FLOAT_EQ (r.adsr->attackParam.getCurrentValue(), 2.0f);
    // Two bars of 2000 ms each.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return attackIs (4000.0f); }))
        << "attack stayed at " << r.adsr->attackMs.load() << " ms";

    // And back: quantisation off reads milliseconds again.
    r.adsr->attackParam.setBeatQuantisation (0);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return attackIs (2.0f); }))
        << "attack stayed at " << r.adsr->attackMs.load() << " ms";
}

TEST (ADSRMod, SoftRetriggerResumesFromTheCurrentLevel)
{
    ADSRRig r;
    r.adsr->attackParam.setValueInUnits (1000.0f);
    r.adsr->updateTimes();
    r.adsr->addModState (r.state);
    // A one-sample output stands in for a running envelope: its last value is the level that the
    // soft trigger starts from.
    r.state->output.resize (1);
    r.state->output.setLast (0.5f);
    r.adsr->trigger (r.state, false);
    // A linear 1000 ms attack passes 0.5 at 500 ms, so the stage resumes there instead of at 0.
    EXPECT_NEAR (r.state->stageTime.load(), 500.0f, 2.0f);
    EXPECT_EQ (r.state->stage, ADSRMod::attack);

    // The hard variant is given no state, yet it must reset this one's stage time and last output.
    r.adsr->retrigger (true);
    EXPECT_EQ (r.state->stageTime.load(), 0.0f);
    EXPECT_EQ (r.state->output.getLast(), 0.0f);
}

TEST (ADSRMod, StateRoundTripAndSustainBackInPercent)
{
    ADSRRig r;
    r.adsr->triggerLevel = 0.25f;
    // Sustain is saved in dB over -60 to 0, but must load as percent over 0 to 100, where 50 means
    // a level of 0.5.
    r.adsr->sustainParam.setUnits ("dB");
    r.adsr->sustainParam.setRange (-60.0f, 0.0f);
    r.adsr->releaseParam.setValueInUnits (1234.0f);

    juce::ValueTree tree ("mod0");
    r.adsr->saveState (tree);
    EXPECT_TRUE (tree.hasProperty ("triggerLevel"));

    juce::ReferenceCountedObjectPtr<ADSRMod> other (new ADSRMod());
    other->loadState (tree);
    EXPECT_FLOAT_EQ (other->triggerLevel.load(), 0.25f);
    EXPECT_NEAR (other->releaseParam.getCurrentValue(), 1234.0f, 1.0f);
    EXPECT_EQ (other->sustainParam.getUnits(), "%");
    EXPECT_FLOAT_EQ (other->sustainParam.getCurrentRange().start, 0.0f);
    EXPECT_FLOAT_EQ (other->sustainParam.getCurrentRange().end, 100.0f);
}

TEST (ADSRMod, AStateWithoutItsParametersLoadsTheirDefaults)
{
    // Defaults are fractions of the whole range: attack 0.05, decay 0.1, release 0.3.
    ADSRRig r;
    r.adsr->loadState (juce::ValueTree ("mod0"));
    // 0.1 + 0.05 * 5999.9 is about 300 ms. The release below comes to about 1500 ms, not the 500
    // ms of a newly built modulator.
    EXPECT_NEAR (r.adsr->attackParam.getCurrentValue(), 0.1f + 0.05f * 5999.9f, 0.5f);
    EXPECT_NEAR (r.adsr->decayParam.getCurrentValue(), 0.1f + 0.1f * 4999.9f, 0.5f);
    EXPECT_NEAR (r.adsr->releaseParam.getCurrentValue(), 1.0f + 0.3f * 4999.0f, 0.5f);
    // The times are not recomputed by the test here, so loading alone must bring them up to date.
    EXPECT_NEAR (r.adsr->releaseMs.load(), 1.0f + 0.3f * 4999.0f, 0.5f);
}
