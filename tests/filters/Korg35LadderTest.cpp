/*
 * Checks the Korg35 model and the two ladder models for level, parameter mapping and stability.
 * makeModel hands each test a prepared and configured model, and the tests then either read its
 * public fields or run samples through it. Measured peaks are held against
 * getMagnitudeForFrequency, and loud square waves with high resonance check that outputs stay
 * within fixed limits.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "filters/FilterMeasure.h"
#include "filters/Korg35Filter.h"
#include "filters/LadderFilter.h"

namespace
{
constexpr double rate = 44100.0;

// Prepares first, then sets the mode and the knobs, and returns the model by value, so Model has
// to be movable or copyable.
template <typename Model>
Model makeModel (int mode, float cutoff, float resonance, float drive, float order)
{
    Model m;
    m.prepare ({ rate, 512, 2 });
    m.setFilterMode (mode);
    m.setParameters (cutoff, resonance, drive, order);
    return m;
}
} // namespace

TEST (Korg35Filter, SmallSineStaysSmallAtEverySetting)
{
    // The earlier stage equations let a 0.01 sine grow by orders of magnitude until the state guard fired.
    for (float resonance : { 0.0f, 0.5f, 0.99f, 10.0f })
        for (float drive : { 0.0f, 1.0f, 10.0f })
            for (float cutoff : { 50.0f, 1000.0f, 15000.0f })
            {
                // Small enough to stay in the clipper's linear range at the highest drive.
                const double amplitude = 1.0e-4;
                auto k = makeModel<Korg35Filter> (1, cutoff, resonance, drive, 1);
                double peak = 0;
                // One second of a sine at 0.05 radians per sample, about 351 Hz. Only the second
                // half counts towards the peak, which leaves the first half second for the
                // transient to die away.
                for (int i = 0; i < 44100; ++i)
                {
                    const double y = std::abs (k.processSample ((float) (amplitude * std::sin (0.05 * i))));
                    if (i >= 22050)
                        peak = std::max (peak, y);
                    ASSERT_LT (std::abs (k.s1), 50.0);
                    ASSERT_LT (std::abs (k.s2), 50.0);
                }
                // The sine has about 126 samples per period, so the largest sample lies within 0.1
                // % of the true peak and the 2 % margin is left for the model.
                const double predictedPeak = amplitude * k.getMagnitudeForFrequency ((float) (0.05 * rate / filtertest::twoPi), (float) rate);
                EXPECT_NEAR (peak, predictedPeak, 0.02 * predictedPeak) << resonance << " " << drive << " " << cutoff;
            }
}

TEST (Korg35Filter, KnobsAndModeMapAsDocumented)
{
    // The drive gain has a floor and a ceiling: drive 0 still gives 0.5, and drive 6 gives 20,
    // although four per unit would make 24.
    EXPECT_FLOAT_EQ (makeModel<Korg35Filter> (1, 1000, 0, 0, 1).driveGain, 0.5f);
    EXPECT_FLOAT_EQ (makeModel<Korg35Filter> (1, 1000, 0, 1, 1).driveGain, 4.0f);
    EXPECT_FLOAT_EQ (makeModel<Korg35Filter> (1, 1000, 0, 6, 1).driveGain, 20.0f);
    EXPECT_DOUBLE_EQ (makeModel<Korg35Filter> (1, 1000, 0, 0, 1).feedbackK, 0.0);
    EXPECT_DOUBLE_EQ (makeModel<Korg35Filter> (1, 1000, 0.99f, 0, 1).feedbackK, 1.98);

    // Modes 1 and 4 must agree sample for sample, even at a level that drives the clipper.
    auto a = makeModel<Korg35Filter> (1, 1000, 2, 1, 1);
    auto b = makeModel<Korg35Filter> (4, 1000, 2, 1, 1);
    for (int i = 0; i < 200; ++i)
    {
        const float x = (float) std::sin (0.1 * i);
        ASSERT_EQ (a.processSample (x), b.processSample (x));
    }
}

TEST (Korg35Filter, LoudInputAndRunawayStatesStayBounded)
{
    auto k = makeModel<Korg35Filter> (1, 500, 10, 10, 1);
    // Puts a state beyond the limit of 50 by hand; a single silent sample has to bring it back
    // inside.
    k.s1 = 80.0;
    k.processSample (0.0f);
    EXPECT_LT (std::abs (k.s1), 50.0);
    for (int i = 0; i < 10000; ++i)
        ASSERT_LT (std::abs (k.processSample (i % 30 < 15 ? 4.0f : -4.0f)), 2.0f);
}

TEST (LadderFilter, NewtonKeepsAnExactSolutionThatSitsOnTheBracket)
{
    LadderFilter ladder;
    ModernLadderFilter modern;
    // r = 0 with empty states is solved exactly by y = 0; bisecting it away gave -1.
    EXPECT_EQ (ladder.solveLoop (0.0, 0.0, 0.01, 3.0), 0.0);
    EXPECT_EQ (modern.solveLoop (0.0, 0.0, 0.01, 3.0), 0.0);
}

TEST (LadderFilter, OrderSelectsTheStageOutputs)
{
    // Slope 12: stage 1 alone, a one-pole low-pass whatever the mode mix.
    auto onePole = makeModel<LadderFilter> (2, 1000, 0.0f, 0, 12);
    EXPECT_DOUBLE_EQ (onePole.tapWeight[1], 1.0);
    // W is the true tangent at the cutoff divided by the model's approximated one, so it is very
    // close to 1. The expected gain is then about 0.75 / sqrt (2) = 0.53, and the factor 0.75 is
    // the level of the ladder's output. Mode 2 would otherwise ask for a high-pass.
    const double W = std::tan (M_PI * 1000 / rate) / tanApprox ((float) (1000 / rate));
    EXPECT_NEAR (onePole.getMagnitudeForFrequency (1000, (float) rate), 0.75 / std::sqrt (1 + W * W), 2.0e-3);

    // Each 12 dB of slope moves the output one stage on, so 48 takes the fourth tap.
    auto fourPole = makeModel<LadderFilter> (1, 1000, 0.707f, 0, 48);
    EXPECT_DOUBLE_EQ (fourPole.tapWeight[4], 1.0);

    auto modern = makeModel<ModernLadderFilter> (1, 1000, 0.707f, 0, 6);   // order 0.5: 1.5 y1 - 0.5 y2
    EXPECT_FLOAT_EQ (modern.orderValue, 0.5f);
}

TEST (LadderFilter, ResonanceDriveAndBoostMapAsDocumented)
{
    EXPECT_NEAR (makeModel<LadderFilter> (1, 1000, 10, 0, 48).feedbackGain(), 3.75, 1.0e-6);
    EXPECT_NEAR (makeModel<ModernLadderFilter> (1, 1000, 10, 0, 48).feedbackGain(), 3.0, 1.0e-6);
    EXPECT_FLOAT_EQ (makeModel<LadderFilter> (1, 1000, 1, 100, 48).driveGain, 10.0f);
    EXPECT_FLOAT_EQ (makeModel<ModernLadderFilter> (1, 1000, 1, 100, 48).driveGain, 20.0f);

    // In mode 6 the second knob is a boost in decibels: 12 dB is 10^(12 / 20) = 3.98. A slope of
    // 100 would be 8.3 stages and is held at 4.
    auto shelf = makeModel<LadderFilter> (6, 1000, 12, 0, 100);
    EXPECT_NEAR (shelf.boostGain, 3.98, 0.01);
    EXPECT_FLOAT_EQ (shelf.orderValue, 4.0f);
}

TEST (LadderFilter, ResonantLoudInputStaysFiniteAndBounded)
{
    auto ladder = makeModel<LadderFilter> (1, 2000, 10, 100, 48);
    auto modern = makeModel<ModernLadderFilter> (2, 2000, 10, 100, 48);
    for (int i = 0; i < 20000; ++i)
    {
        // A square wave of about 689 Hz, below the 2000 Hz cutoff, at full resonance and drive.
        // The limits differ because the two models have different output levels.
        const float x = i % 64 < 32 ? 2.0f : -2.0f;
        ASSERT_LT (std::abs (ladder.processSample (x)), 10.0f);
        ASSERT_LT (std::abs (modern.processSample (x)), 50.0f);
    }
}
