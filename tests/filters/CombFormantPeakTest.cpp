/*
 * Checks how the comb, multi-peak and formant models turn their four knobs into coefficients, and
 * whether the sound that results agrees. Each test sets a model up through prepared, reads its
 * public fields against hand-worked numbers, and where memory matters feeds a short burst and then
 * silence. The energy helper measures what still rings; it moves the model on as it does so, so
 * the order of its calls is part of each check.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "filters/FilterMeasure.h"
#include "filters/CombResonator.h"
#include "filters/FormantFilter.h"
#include "filters/MultiPeakFilter.h"

namespace
{
constexpr double rate = 44100.0;

// The meaning of the four values depends on the model and sometimes on the mode: the first is a
// pitch for the combs and a cutoff or formant scale elsewhere. The mode goes in before the values,
// so they are read for that mode.
template <typename Model>
Model* prepared (Model& m, int mode, float a, float b, float c, float d)
{
    m.prepare ({ rate, 512, 2 });
    m.setFilterMode (mode);
    m.setParameters (a, b, c, d);
    return &m;
}

// The input is silence, so all that is summed comes from the model's own memory. Each call
// advances the state by the given number of samples, and a second call therefore measures a later
// stretch.
double energy (FilterTopology& m, int samples)
{
    double e = 0;
    for (int i = 0; i < samples; ++i)
    {
        const float y = m.processSample (0.0f);
        e += (double) y * y;
    }
    return e;
}
} // namespace

TEST (CombResonator, ResonatesAtThePitchAndMapsItsKnobs)
{
    CombResonator comb;
    prepared (comb, 1, 441, 20, 1, 10);
    // A second knob of 20 gives a loop gain just below one, so the ringing is long but still dies
    // away. The period is 44100 / 441 = 100 samples.
    EXPECT_NEAR (comb.feedback, 0.999f, 1.0e-6);
    EXPECT_NEAR (comb.periodSamples, 100.0f, 1.0e-3);
    // Brightness 10 damps at min (20 kHz, 0.45 * rate); brightness 0 at 20 Hz.
    const double wBright = filtertest::twoPi * 19845.0 / rate;
    // With w = 2 * pi * 0.45, about 2.83, the coefficient w / (w + 1) is about 0.74; at 20 Hz it
    // falls to about 0.0028, which damps the loop far more.
    EXPECT_NEAR (comb.dampCoefficient, wBright / (wBright + 1), 1.0e-5);
    prepared (comb, 1, 441, 20, 1, 0);
    const double wDark = filtertest::twoPi * 20.0 / rate;
    EXPECT_NEAR (comb.dampCoefficient, wDark / (wDark + 1), 1.0e-6);

    prepared (comb, 1, 10, 1, 1, 5);
    EXPECT_FLOAT_EQ (comb.pitchHz, 20.0f);
    prepared (comb, 1, 30000, 1, 1, 5);
    EXPECT_FLOAT_EQ (comb.pitchHz, (float) (0.45 * rate));
}

TEST (CombResonator, SmallRetuningKeepsTheRingingAndAJumpClearsIt)
{
    // From 440 Hz, 460 is a step of about 4.5 % and 480 one of about 9 %, so the border between
    // keeping and clearing the delay memory lies somewhere between them.
    for (const auto& step : { std::pair<float, bool> { 460.0f, true }, { 480.0f, false } })
    {
        CombResonator comb;
        prepared (comb, 1, 440, 18, 1, 10);
        for (int i = 0; i < 2000; ++i)
            comb.processSample (i < 100 ? 0.5f : 0.0f);
        comb.setTargetPitch (step.first);
        const double e = energy (comb, 2000);
        if (step.second)
            EXPECT_GT (e, 1.0e-3) << step.first;
        else
            EXPECT_LT (e, 1.0e-9) << step.first;
    }
}

TEST (AdvancedComb, ToneZeroPassesOnlyTheOnceDelayedFilteredInput)
{
    AdvancedComb comb;
    prepared (comb, 1, 2000, 0, 1, 5);
    EXPECT_EQ (comb.effectiveFeedback, 0.0f);

    int firstNonZero = -1;
    // The processSample call stands first in the condition so that it runs for every sample, even
    // once the first output has been found. The energy measured afterwards thus starts 4000
    // samples after the impulse.
    for (int i = 0; i < 4000; ++i)
        if (comb.processSample (i == 0 ? 1.0f : 0.0f) != 0.0f && firstNonZero < 0)
            firstNonZero = i;
    // The delay line is shorter than the 22.05-sample period by the compensation, and with no
    // feedback only that single pass is heard.
    const float expectedDelay = comb.periodSamples - comb.delayCompensation;
    EXPECT_NEAR (firstNonZero, expectedDelay, 3.0);
    // Without feedback the impulse does not come round again a period later.
    EXPECT_LT (energy (comb, 4000), 1.0e-8);
}

TEST (AdvancedComb, FeedbackIsLimitedByThePeakEstimate)
{
    AdvancedComb comb;
    prepared (comb, 1, 1000, 100, 2, 1);
    // 0.495 is 0.99 / 2, where 2 is the third knob: a higher resonance peak leaves less room for
    // feedback before the loop gain reaches one.
    EXPECT_NEAR (comb.effectiveFeedback, 0.495f, 1.0e-6);
}

TEST (AdvancedComb, BoostModesKeepAStableSectionForAnyBoost)
{
    // The boost in dB used to become the section's damping: 0 dB or a cut made it undamped or unstable.
    for (float boostDb : { -24.0f, -6.0f, 0.0f, 12.0f })
    {
        AdvancedComb comb;
        prepared (comb, 7, 1000, 80, boostDb, 3);
        EXPECT_GT (comb.dampingR, 0.0f);
        EXPECT_GT (comb.effectiveFeedback, 0.0f) << boostDb;
        double peak = 0;
        for (int i = 0; i < 44100; ++i)
            peak = std::max (peak, (double) std::abs (comb.processSample (i < 64 ? 0.3f : 0.0f)));
        EXPECT_LT (peak, 2.0) << boostDb;
        EXPECT_LT (std::abs (comb.s1), 10.0);
        // The first call covers the second after the burst run, the next one is discarded, and the
        // last covers the third. A loop that sustained itself would show equal or growing energy.
        const double early = energy (comb, 44100);
        energy (comb, 44100);
        EXPECT_LT (energy (comb, 44100), 0.5 * early) << boostDb;   // rings down instead of running away
    }
}

TEST (MultiPeakFilter, PeaksFollowTheCutoffAndAreLimited)
{
    MultiPeakFilter m;
    prepared (m, 1, 10000, 1, 1, 5);
    // The peaks sit at 1, 1.25, 1.5 and 2 times the cutoff. The highest, 20 kHz, is still below
    // the limit of 0.48 * 44100 = 21168 Hz.
    const float expected[] = { 10000, 12500, 15000, 20000 };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (m.peakG[i], tanApprox (expected[i] / (float) rate), 1.0e-5) << i;
    prepared (m, 1, 12000, 1, 1, 5);
    EXPECT_NEAR (m.peakG[3], tanApprox (0.48f), 1.0e-5);   // 24 kHz is limited to 0.48 of the rate

    // Boost argument 5 is 0 dB: mode 7 outputs the dry input times the drive gain.
    prepared (m, 7, 1000, 1, 2, 5);
    EXPECT_NEAR (m.processSample (0.01f), 0.02f, 1.0e-6);
}

TEST (MultiPeakFilter, NotchModeProcessesTheNotchItReports)
{
    MultiPeakFilter m;
    prepared (m, 4, 1000, 4, 1, 5);
    // 1250 Hz is the second peak, 1.25 * 1000. Agreement alone could hide both sides using the
    // wrong response, so the prediction must also show a real dip.
    const double predicted = m.getMagnitudeForFrequency (1250, (float) rate);
    const double measured = filtertest::measureGain ([&] (float x) { return m.processSample (x); }, 1250, rate, 0.001);
    EXPECT_NEAR (measured, predicted, 0.01);
    EXPECT_LT (predicted, 0.9);   // a dip, not the low-pass passband
}

TEST (FormantFilter, PositionAndCutoffPlaceTheFormants)
{
    FormantFilter f;
    prepared (f, 1, 1000, 5, 1, 0.5f);
    const float halfway[] = { 485, 1750, 2800, 3800 };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (f.formantHz[i], halfway[i], 0.01f);

    // Positions beyond either end are held at the end: 7 gives the last vowel's 300 Hz, and -2 the
    // first one's 700 Hz.
    prepared (f, 1, 1000, 5, 1, 7);
    EXPECT_FLOAT_EQ (f.formantHz[0], 300);
    prepared (f, 1, 1000, 5, 1, -2);
    EXPECT_FLOAT_EQ (f.formantHz[0], 700);
    // The cutoff scales the formants relative to 1000 Hz: 250 gives 700 * 0.25 = 175. A cutoff of
    // 50 would give 35, but the scale stops at 0.1, hence 70.
    prepared (f, 1, 250, 5, 1, 0);
    EXPECT_FLOAT_EQ (f.formantHz[0], 175);
    prepared (f, 1, 50, 5, 1, 0);
    EXPECT_FLOAT_EQ (f.formantHz[0], 70);

    // The damping is 1 / (2 * 0.005) = 100, so a tiny resonance gives a large but finite value.
    prepared (f, 1, 1000, 0.005f, 1, 0);
    EXPECT_FLOAT_EQ (f.formantR[0], 100);
    prepared (f, 1, 1000, 5, 0, 0);
    EXPECT_EQ (f.processSample (1.0f), 0.0f);
    prepared (f, 1, 1000, 5, 3, 0);
    EXPECT_FLOAT_EQ (f.outputGain, 10);
}
