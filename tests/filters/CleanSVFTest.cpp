/*
 * Drives the state-variable models with sines, noise and constants and compares what comes out
 * with Butterworth theory, with the models' own predicted magnitudes, or with exact values in
 * their fields. Most tests build a model through makeModel, which fixes the order prepare, mode,
 * parameters, and then read a linear gain through gainOf, which clears the filter memory first.
 * The four knobs are cutoff, resonance (boost in dB for boost modes), stereo spread in percent,
 * and slope in dB per octave, where 12 dB is one second-order section. LinearSVF is run through
 * the same checks where both share a rule, and apart where they differ, as in when a mode change
 * takes effect.
 */
#include <gtest/gtest.h>
#include <random>

#include "filters/CleanSVF.h"
#include "FilterMeasure.h"

using namespace filtertest;

namespace
{
// The mode is set before the parameters because CleanSVF picks up a new mode only when its layout
// is refreshed; with the two calls swapped, the model could still run its former mode. The stereo
// position is in place before either call, so the spread is worked out for the right channel.
template <typename Model>
Model makeModel (double sampleRate, int mode, float cutoff, float resonance, float drive, float order, float stereo = 0.0f)
{
    Model m;
    m.stereoPosition = stereo;
    m.prepare ({ sampleRate, 512, 1 });
    m.setFilterMode (mode);
    m.setParameters (cutoff, resonance, drive, order);
    return m;
}

// Resetting first keeps the ringing of an earlier measurement out of this one, so one model can be
// measured at several frequencies in any order. The result is a linear ratio; callers wanting
// decibels wrap it in toDb.
template <typename Model>
double gainOf (Model& m, double frequency, double sampleRate)
{
    m.reset();
    return measureGain ([&m] (float x) { return m.processSample (x); }, frequency, sampleRate);
}
} // namespace

TEST (CleanSVF, LowPassSlopesMeasureAsBilinearButterworth)
{
    const double sr = 48000.0, fc = 1000.0;
    // The order is the slope divided by 6, since each pole adds 6 dB per octave: 96 dB gives order
    // 16, which is eight sections.
    struct Case { float slopeDb; int order; };
    for (const Case c : { Case { 12, 2 }, Case { 24, 4 }, Case { 48, 8 }, Case { 96, 16 } })
    {
        // Resonance at the bottom of its knob: the sections keep their Butterworth Qs.
        auto model = makeModel<CleanSVF> (sr, 1, (float) fc, 0.01f, 0.0f, c.slopeDb);

        EXPECT_NEAR (toDb (gainOf (model, fc, sr)), -3.01, 0.1) << c.slopeDb << " dB/oct at the cutoff";
        EXPECT_NEAR (toDb (gainOf (model, 2.0 * fc, sr)), toDb (bilinearButterworthGain (c.order, 2.0 * fc, fc, sr)), 0.1)
            << c.slopeDb << " dB/oct one octave up";
        EXPECT_NEAR (toDb (gainOf (model, 0.25 * fc, sr)), 0.0, 0.05) << c.slopeDb << " dB/oct in the pass band";
    }
}

TEST (CleanSVF, OneOctaveAboveTheCutoffFallsByTheTextbookAmount)
{
    // Roughly 12, 24 and 48 dB down (bilinear: a little more), so the slope knob means what it says.
    const double sr = 48000.0;
    // These are the analog values 10 * log10 (1 + 4^n) for orders n = 2, 4 and 8. The bilinear
    // transform stretches the octave to a ratio of about 2.009 here, which makes the steepest case
    // about 48.5 dB; the 0.3 dB tolerance has to cover that.
    const double expectedDb[] = { -12.3, -24.1, -48.2 };
    const float slopes[] = { 12, 24, 48 };
    for (int i = 0; i < 3; ++i)
    {
        auto model = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.01f, 0.0f, slopes[i]);
        EXPECT_NEAR (toDb (gainOf (model, 2000.0, sr)), expectedDb[i], 0.3) << slopes[i];
    }
}

TEST (CleanSVF, PredictedMagnitudeMatchesMeasuredResponseInEveryMode)
{
    const double sr = 44100.0;
    for (int type = 0; type < 2; ++type)
        for (int mode = 1; mode <= 11; ++mode)
            for (float order : { 1.0f, 12.0f, 30.0f, 48.0f })
            {
                const float second = FilterTopology::isBoostMode (mode) ? 9.0f : 2.0f;   // boost dB or resonance
                // Taking the base class lets one body check both models, and each combination gets
                // a fresh object, so no state carries over from another mode or order.
                auto check = [&] (FilterTopology& m)
                {
                    m.prepare ({ sr, 512, 1 });
                    m.setFilterMode (mode);
                    m.setParameters (1200.0f, second, 0.0f, order);
                    for (double f : { 150.0, 900.0, 1200.0, 1700.0, 6000.0 })
                    {
                        m.reset();
                        const double measured = measureGain ([&m] (float x) { return m.processSample (x); }, f, sr);
                        const double predicted = m.getMagnitudeForFrequency ((float) f, (float) sr);
                        // The tolerance is 1 % of the prediction but does not shrink below 0.0005
                        // (0.01 * 0.05). Without that floor, deep stop bands and notches would
                        // demand a relative accuracy that a measured sine cannot give.
                        EXPECT_NEAR (measured, predicted, 0.01 * std::max (predicted, 0.05))
                            << (type == 0 ? "CleanSVF" : "LinearSVF") << " mode " << mode << " order " << order << " f " << f;
                    }
                };
                if (type == 0) { CleanSVF m; check (m); }
                else           { LinearSVF m; check (m); }
            }
}

TEST (CleanSVF, OrderOneBlendsAFractionOfOneSectionIntoTheDryPath)
{
    // Slope 1 dB gives a twelfth of a section: far above the cutoff 91.7 % of the input remains.
    auto model = makeModel<CleanSVF> (48000.0, 1, 500.0f, 0.707f, 0.0f, 1.0f);
    EXPECT_EQ (model.numStages, 1);
    // The weight is 1 / 12 = 0.083, so 1 - 0.083 = 0.917 of the dry signal stays. At 15 kHz the
    // 500 Hz low-pass itself adds next to nothing.
    EXPECT_NEAR (gainOf (model, 15000.0, 48000.0), 0.917, 0.005);
}

TEST (CleanSVF, FractionalSlopeAddsAPartialSection)
{
    // Slope 30 dB: two and a half sections; the partial third section sits between 24 and 36 dB/octave.
    const double sr = 48000.0;
    auto m24 = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.01f, 0.0f, 24.0f);
    auto m30 = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.01f, 0.0f, 30.0f);
    auto m36 = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.01f, 0.0f, 36.0f);
    EXPECT_EQ (m30.numStages, 3);
    // 30 / 12 = 2.5, so the count rounds up to three and the last section gets the remaining 0.5
    // as its weight. Far above the cutoff that half-dry blend costs only about 6 dB, while a full
    // section would cost about 24 dB at 4 kHz.
    EXPECT_NEAR (m30.stageWeight[2], 0.5f, 1.0e-5f);
    const double g24 = toDb (gainOf (m24, 4000.0, sr)), g30 = toDb (gainOf (m30, 4000.0, sr)), g36 = toDb (gainOf (m36, 4000.0, sr));
    EXPECT_LT (g30, g24 - 3.0);
    EXPECT_GT (g30, g36 + 3.0);
}

TEST (CleanSVF, BellWithNoBoostPassesTheInputUnchanged)
{
    // In mode 7 the second knob is the boost in dB, so 0.0 asks for a flat bell. The fixed seed
    // keeps the noise repeatable, and the assertion stops at the first sample that differs.
    auto model = makeModel<CleanSVF> (44100.0, 7, 1000.0f, 0.0f, 0.0f, 12.0f);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = dist (rng);
        ASSERT_FLOAT_EQ (model.processSample (x), x) << i;
    }
}

TEST (CleanSVF, SpreadMovesTheLeftCutoffDownAndTheRightUpByHalfAnOctave)
{
    const double sr = 48000.0;
    // A third knob of 100 is full spread. Position 0 moves the cutoff to 1000 / sqrt (2), about
    // 707 Hz, and position 1 to about 1414 Hz; finding the -3 dB point there proves the shift.
    auto left = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.01f, 100.0f, 12.0f, 0.0f);
    auto right = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.01f, 100.0f, 12.0f, 1.0f);
    EXPECT_NEAR (toDb (gainOf (left, 1000.0 / std::sqrt (2.0), sr)), -3.01, 0.1);
    EXPECT_NEAR (toDb (gainOf (right, 1000.0 * std::sqrt (2.0), sr)), -3.01, 0.1);
}

TEST (CleanSVF, CutoffIsLimitedToTwentyHertzAndJustBelowNyquist)
{
    auto model = makeModel<CleanSVF> (44100.0, 1, 30000.0f, 0.707f, 0.0f, 12.0f);
    // The limit is 0.49 of the rate, 21609 Hz here. The tangent is very steep that close to
    // Nyquist, so the ratio is compared instead of the difference.
    EXPECT_NEAR (model.stageG[0] / tanApprox (0.49f), 1.0f, 1.0e-4f);
    model.setParameters (5.0f, 0.707f, 0.0f, 12.0f);
    EXPECT_FLOAT_EQ (model.stageG[0], tanApprox (20.0f / 44100.0f));
}

TEST (CleanSVF, LayoutKnobsActOnTheCallThatChangesThem)
{
    auto model = makeModel<CleanSVF> (44100.0, 1, 1000.0f, 0.707f, 0.0f, 12.0f);
    // Each call changes a single knob, so a change of slope or of spread alone must be noticed at
    // once. The counts follow the slope: 96 / 12 = 8, and 30 / 12 = 2.5 rounds up to 3.
    model.setParameters (1000.0f, 0.707f, 0.0f, 96.0f);
    EXPECT_EQ (model.numStages, 8);
    model.setParameters (1000.0f, 0.707f, 100.0f, 96.0f);
    EXPECT_FLOAT_EQ (model.spread, 1.0f);
    model.setParameters (1000.0f, 0.707f, 100.0f, 30.0f);
    EXPECT_EQ (model.numStages, 3);
}

TEST (CleanSVF, ModeChangeReachesCleanAtTheNextLayoutRefreshAndLinearAtOnce)
{
    const double sr = 44100.0;
    auto clean = makeModel<CleanSVF> (sr, 1, 1000.0f, 0.707f, 0.0f, 12.0f);
    auto linear = makeModel<LinearSVF> (sr, 1, 1000.0f, 0.707f, 0.0f, 12.0f);
    clean.setFilterMode (2);
    linear.setFilterMode (2);

    // No setParameters call follows the mode change, and the reset inside gainOf does not bring
    // the new mode in either. At a tenth of the cutoff a second-order high-pass passes about 0.1
    // squared, 0.01, which tells the two modes clearly apart.
    EXPECT_NEAR (gainOf (clean, 100.0, sr), 1.0, 0.02);    // still low-pass
    EXPECT_LT (gainOf (linear, 100.0, sr), 0.02);          // already high-pass
}

TEST (CleanSVF, NonFiniteInputDoesNotLeaveTheFilterStuck)
{
    for (int type = 0; type < 2; ++type)
    {
        std::unique_ptr<CleanSVF> m (type == 0 ? new CleanSVF() : new LinearSVF());
        m->prepare ({ 44100.0, 512, 1 });
        m->setParameters (1000.0f, 0.707f, 0.0f, 24.0f);
        // A broken sample must come out as exactly zero and must not stay in the feedback state,
        // where a NaN would spoil every later output.
        EXPECT_EQ (m->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
        EXPECT_EQ (m->processSample (std::numeric_limits<float>::infinity()), 0.0f);
        float last = 0.0f;
        for (int i = 0; i < 200; ++i)
            last = m->processSample (1.0f);
        // 200 samples are about 4.5 ms, several periods of the 1 kHz cutoff, so the low-pass has
        // settled on its DC gain of one. A NaN left in the state would fail this comparison too.
        EXPECT_NEAR (last, 1.0f, 0.05f);
    }
}

TEST (CleanSVF, MagnitudeIsOneWithoutASampleRate)
{
    auto model = makeModel<CleanSVF> (44100.0, 2, 1000.0f, 0.707f, 0.0f, 48.0f);
    // The cutoff cannot be expressed as a fraction of a zero rate, so the answer is a flat gain of
    // one, for a configured model as well as for one that was not prepared.
    EXPECT_EQ (model.getMagnitudeForFrequency (1000.0f, 0.0f), 1.0f);
    LinearSVF linear;
    EXPECT_EQ (linear.getMagnitudeForFrequency (1000.0f, 0.0f), 1.0f);
}

TEST (CleanSVF, UnsetModelPassesItsInputThrough)
{
    // Neither prepare nor setParameters is called, so a model used too early must act as a wire,
    // not mute or colour the signal.
    CleanSVF model;
    for (float x : { 0.3f, -0.9f, 0.0f, 0.5f })
        EXPECT_EQ (model.processSample (x), x);
}

TEST (CleanSVF, LinearModeChangeToBandPassTakesItsGainAtOnce)
{
    // The band-pass output is scaled by the section damping; switching mode must bring that scale along.
    const double sr = 44100.0;
    auto linear = makeModel<LinearSVF> (sr, 1, 1000.0f, 0.01f, 0.0f, 12.0f);
    linear.setFilterMode (3);
    // An unscaled band-pass peaks at its Q, about 0.71 for this Butterworth section, so a scale
    // left over from the low-pass would miss 1.0 by far.
    EXPECT_NEAR (gainOf (linear, 1000.0, sr), 1.0, 0.01);
}

TEST (CleanSVF, LinearPredictionFollowsTheSpreadAndTheCutoffLimit)
{
    const double sr = 44100.0;
    struct Case { float cutoff; float stereo; };
    // The last case moves 18 kHz up half an octave to about 25.5 kHz, beyond the 22.05 kHz Nyquist
    // frequency, so the prediction must apply the same cutoff limit as the processing.
    for (const Case c : { Case { 1000.0f, 0.0f }, Case { 1000.0f, 1.0f }, Case { 18000.0f, 1.0f } })
    {
        auto m = makeModel<LinearSVF> (sr, 1, c.cutoff, 0.707f, 100.0f, 24.0f, c.stereo);
        for (double f : { 300.0, 700.0, 1000.0, 1400.0, 3000.0, 19000.0 })
        {
            const double predicted = m.getMagnitudeForFrequency ((float) f, (float) sr);
            EXPECT_NEAR (gainOf (m, f, sr), predicted, 0.01 * std::max (predicted, 0.05))
                << "cutoff " << c.cutoff << " channel " << c.stereo << " f " << f;
        }
    }
}
