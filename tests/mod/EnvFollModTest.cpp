/*
 * Checks an envelope follower from its level mapping up to whole blocks. levelFor places an input
 * within a dB window as 0..1, and process smooths that level over time into the output buffer of
 * the state it is given. The sample rate comes from shared data, so the tests that examine the
 * smoothing open a ModTimingScope before they process.
 */
#include "mod/ModTestSupport.h"
#include "params/EnvFollMod.h"
#include <cmath>

namespace
{
using FollowerPtr = juce::ReferenceCountedObjectPtr<EnvFollMod>;
}

TEST (EnvFollMod, ConstructsWithItsParameters)
{
    FollowerPtr f (new EnvFollMod());
    EXPECT_EQ (f->getModType(), 2);
    EXPECT_EQ (f->getModName(), "Env Follower");
    EXPECT_EQ (f->attackParam.getLearnerName(), "A");
    EXPECT_EQ (f->releaseParam.getLearnerName(), "R");
    EXPECT_EQ (f->holdParam.getLearnerName(), "hold");
    EXPECT_NEAR (f->releaseParam.getCurrentValue(), 500.0f, 0.5f);
    EXPECT_EQ (f->rangeMinDb.load(), -60.0f);
    EXPECT_EQ (f->rangeMaxDb.load(), 0.0f);
}

TEST (EnvFollMod, LevelsWithinTheWindow)
{
    FollowerPtr f (new EnvFollMod());
    struct Case { float input; float level; };
    // The default window runs from -60 to 0 dB and is linear in dB: 0.0316 is -30 dB, half-way, so
    // 0.5. The sign is ignored, and 4.0 (+12 dB) is clamped to 1.
    const Case cases[] = { { 1.0f, 1.0f }, { -1.0f, 1.0f }, { 0.001f, 0.0f }, { 0.0f, 0.0f },
                           { 0.031622777f, 0.5f }, { 4.0f, 1.0f } };
    for (auto c : cases)
        EXPECT_NEAR (f->levelFor (c.input), c.level, 1e-4f) << c.input;

    // A window without width acts as a threshold and never divides by zero, also for an input
    // exactly at the window (0 dB for 1.0; -100 dB, the floor, for silence).
    struct Window { float db; float input; float level; };
    const Window windows[] = { { -20.0f, 1.0f, 1.0f }, { -20.0f, 0.01f, 0.0f },
                               { 0.0f, 1.0f, 1.0f }, { -100.0f, 0.0f, 1.0f } };
    for (auto w : windows)
    {
        f->rangeMinDb = w.db;
        f->rangeMaxDb = w.db;
        EXPECT_EQ (f->levelFor (w.input), w.level) << w.db << " dB, input " << w.input;
    }
}

TEST (EnvFollMod, RisesAtTheAttackRate)
{
    vntest::ModTimingScope timing (1000.0);
    FollowerPtr f (new EnvFollMod());
    f->attackParam.setValueInUnits (10.0f);
    const float a = f->attackParam.getCurrentValue();
    // Built from the value read back, so rounding in the parameter does not count as an error.
    // About 10 ms at 1000 Hz is 10 samples, so coef is 1 - exp(-0.1), roughly 0.095, and 20
    // samples reach about 0.86.
    const float coef = 1.0f - std::exp (-1.0f / (a * 1000.0f * 0.001f));

    auto state = vntest::makeState (20, 1.0f);
    f->process (state);

    float env = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        env += (1.0f - env) * coef;
        EXPECT_NEAR (state->output[i], env, 1e-5f) << i;
    }
    EXPECT_GT (state->output[19], 0.8f);

    // A quiet input (-60 dB or silence) maps to level 0 and the output falls.
    vntest::runBlock (*f, state, 20, 0.001f);
    EXPECT_LT (state->output[19], state->output[0]);
}

TEST (EnvFollMod, FallingLevelIsHeldBeforeTheRelease)
{
    vntest::ModTimingScope timing (10000.0);
    FollowerPtr f (new EnvFollMod());
    // At 10 samples per millisecond the attack lasts one sample, so the first block settles at 1.
    // In the silent block, sample 40 lies inside the hold, while sample 80 is some 30 samples into
    // a 10-sample release.
    f->attackParam.setValueInUnits (0.1f);
    f->holdParam.setValueInUnits (5.0f);    // about 50 samples
    f->releaseParam.setValueInUnits (1.0f);

    auto state = vntest::makeState (200, 1.0f);
    f->process (state);
    ASSERT_NEAR (state->output.getLast(), 1.0f, 1e-3f);

    vntest::runBlock (*f, state, 200, 0.0f);
    EXPECT_NEAR (state->output[40], 1.0f, 1e-3f) << "held";
    EXPECT_LT (state->output[80], 0.1f) << "released";
}

TEST (EnvFollMod, UnknownRateWritesNothing)
{
    vntest::ModTimingScope timing (0.0);
    FollowerPtr f (new EnvFollMod());
    auto state = vntest::makeState (32, 1.0f);
    f->process (state);
    // A new state has an empty output, so size 0 shows that process returned before sizing it.
    EXPECT_EQ (state->output.size(), 0);
}

TEST (EnvFollMod, LoadedWindowEndsStayOrdered)
{
    FollowerPtr f (new EnvFollMod());
    juce::ValueTree tree ("mod0");
    tree.setProperty ("envRange_min", -20.0, nullptr);
    tree.setProperty ("envRange_max", -30.0, nullptr);
    f->loadState (tree);
    // The loaded minimum of -20 lies above the maximum of -30, so the minimum is lowered to meet
    // it and the window has no width.
    EXPECT_EQ (f->rangeMinDb.load(), -30.0f);
    EXPECT_EQ (f->rangeMaxDb.load(), -30.0f);

    f->attackParam.setValueInUnits (123.0f);
    juce::ValueTree saved ("mod0");
    f->saveState (saved);
    EXPECT_EQ ((double) saved["envRange_min"], -30.0);

    FollowerPtr g (new EnvFollMod());
    g->loadState (saved);
    EXPECT_NEAR (g->attackParam.getCurrentValue(), 123.0f, 0.1f);
    EXPECT_EQ (g->rangeMaxDb.load(), -30.0f);

    // The window still yields levels within 0..1, also for an input exactly at it (-30 dB).
    auto state = vntest::makeState (8, std::pow (10.0f, -1.5f));
    // The input must land on -30 dB exactly, or the zero-width case is missed. A 0/0 there would
    // give NaN, which fails both comparisons below.
    ASSERT_EQ (20.0f * std::log10 (state->inputLevel), -30.0f);
    vntest::ModTimingScope timing (1000.0);
    g->process (state);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (state->output[i] >= 0.0f && state->output[i] <= 1.0f);
}
