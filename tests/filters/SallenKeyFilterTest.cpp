/*
 * Checks SallenKeyFilter both by running samples through it and by reading its public fields.
 * makeSallenKey prepares a filter, then sets the mode, then the knobs; the tests compare measured
 * gain, computed magnitude or fields such as feedbackK, s1 and s2 with expected numbers. The
 * filter carries state from sample to sample, so gain measurements reset it before each frequency.
 */
#include <gtest/gtest.h>
#include <limits>

#include "filters/FilterMeasure.h"
#include "filters/SallenKeyFilter.h"

namespace
{
constexpr double sallenKeyTestRate = 44100.0;

SallenKeyFilter makeSallenKey (int mode, float cutoff, float resonance, float drive = 0.0f, float saturation = 0.0f)
{
    SallenKeyFilter s;
    s.prepare ({ sallenKeyTestRate, 512, 2 });
    s.setFilterMode (mode);
    s.setParameters (cutoff, resonance, drive, saturation);
    return s;
}
} // namespace

TEST (SallenKeyFilter, AtQ0707TheLowPassIsThreeDecibelsDownAtTheCutoff)
{
    for (float cutoff : { 200.0f, 1000.0f, 5000.0f })
    {
        auto s = makeSallenKey (1, cutoff, 0.707f);
        const auto gain = [&] (double f) { s.reset(); return filtertest::measureGain ([&] (float x) { return s.processSample (x); }, f, sallenKeyTestRate); };
        // One fiftieth of the cutoff lies well inside the flat region, so it gives the 0 dB
        // reference: a 1000 Hz cutoff is compared with 20 Hz.
        const double passband = gain (cutoff / 50.0);
        EXPECT_NEAR (filtertest::toDb (gain (cutoff) / passband), -3.01, 0.05) << cutoff;
        EXPECT_NEAR (passband, 1.0, 0.002) << cutoff;
        EXPECT_NEAR (filtertest::toDb (s.getMagnitudeForFrequency (cutoff, (float) sallenKeyTestRate)), -3.01, 0.02) << cutoff;
    }
}

TEST (SallenKeyFilter, FeedbackAndGainsFollowTheirKnobs)
{
    EXPECT_DOUBLE_EQ (makeSallenKey (1, 1000, 0.3f).feedbackK, 1.0);
    // Both values fit 3 - 1/Q with a floor of 1: Q 10 gives 3 - 0.1 = 2.9, while Q 0.3 would give
    // about -0.33 and is held at 1.
    EXPECT_NEAR (makeSallenKey (1, 1000, 10.0f).feedbackK, 2.9, 1.0e-6);

    auto s = makeSallenKey (5, 1000, 0.707f, 100.0f, 100.0f);
    EXPECT_FLOAT_EQ (s.driveGain, 10.0f);
    EXPECT_FLOAT_EQ (s.saturationGain, 10.0f);
    // Low shelf: dry plus (10 - 1) times the low-pass branch, times the input gain 10.
    EXPECT_NEAR (s.getMagnitudeForFrequency (20, (float) sallenKeyTestRate), 100.0, 0.5);
    EXPECT_FLOAT_EQ (makeSallenKey (1, 1000, 0.707f, 0.0f, 0.0f).saturationGain, 1.0f);
}

TEST (SallenKeyFilter, ModeElevenIsLowPassAndModeTableIsItsOwn)
{
    auto s = makeSallenKey (11, 1000, 0.707f);
    EXPECT_EQ (s.ownMode, 11);
    EXPECT_EQ (s.ownMix[FilterTopology::mixLow], 1.0);
    EXPECT_EQ (s.filterMode, 1);   // the base mode is left alone
}

TEST (SallenKeyFilter, RunawayStatesAreResetAndNonFiniteInputIsCleaned)
{
    auto s = makeSallenKey (1, 2000, 10.0f, 100.0f, 0.0f);
    for (int i = 0; i < 20000; ++i)
    {
        const float y = s.processSample (i % 40 < 20 ? 30.0f : -30.0f);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LE (std::abs (s.s1), 100.0);
        ASSERT_LE (std::abs (s.s2), 100.0);
    }

    // A NaN kept in s1 or s2 would spoil every later sample, so the states are checked as well as
    // the output.
    EXPECT_EQ (s.processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_TRUE (std::isfinite (s.s1) && std::isfinite (s.s2));
    EXPECT_TRUE (std::isfinite (s.processSample (0.1f)));
}

TEST (SallenKeyFilter, HighResonanceMakesTheIntegratorsLeak)
{
    auto s = makeSallenKey (1, 1000, 3.0f);
    s.s1 = 0.0;
    s.s2 = 1.0;
    s.processSample (0.0f);
    // With no input both states follow the linear update scaled by 0.99985.
    auto reference = makeSallenKey (1, 1000, 2.0f);
    // Giving both filters the same feedback and start state leaves the leak as their only
    // difference, so the ratio of s2 is the leak factor itself.
    reference.feedbackK = s.feedbackK;
    reference.s1 = 0.0;
    reference.s2 = 1.0;
    reference.processSample (0.0f);
    EXPECT_NEAR (s.s2 / reference.s2, 0.99985, 1.0e-9);
}
