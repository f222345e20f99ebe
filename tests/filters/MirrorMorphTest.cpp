/*
 * Compares the mirrored and morphing models with their own magnitude formulas and with the shapes
 * their modes should have. setUp configures a model, modelGain clears it and measures a small
 * sine, and the result is held against getMagnitudeForFrequency or a fixed level. Other tests read
 * coefficients, weights and mix gains directly, to check the mel-scale reflection and the morph
 * position without going through audio.
 */
#include <gtest/gtest.h>

#include "filters/MirrorSVF.h"
#include "filters/MorphFilter.h"
#include "core/DataFolders.h"
#include "FilterMeasure.h"

using namespace filtertest;

namespace
{
// Works for any model with the four-knob interface. The third knob is passed in by the caller
// because its meaning differs from model to model.
template <typename Model>
void expectPredictionMatchesMeasurement (double sr, float cutoff, std::initializer_list<int> modes,
                                         std::initializer_list<float> orders, float third)
{
    for (int mode : modes)
        for (float order : orders)
        {
            Model m;
            // The second knob is a boost in decibels in the boost modes and a resonance in the
            // others, so one number would not suit both.
            const float second = FilterTopology::isBoostMode (mode) ? 9.0f : 2.0f;
            setUp (m, sr, mode, cutoff, second, third, order);
            for (double f : { 90.0, 500.0, (double) cutoff, 2500.0, 9000.0 })
            {
                // modelGain resets the model first, so one frequency leaves nothing behind for the
                // next, and its small amplitude keeps nonlinear stages close to linear, as the
                // magnitude formula assumes.
                const double measured = modelGain (m, f, sr);
                const double predicted = m.getMagnitudeForFrequency ((float) f, (float) sr);
                // The margin is 1 % of the prediction but never less than 0.0005, so deep
                // stop-band values are not judged on tiny absolute differences.
                EXPECT_NEAR (measured, predicted, 0.01 * std::max (predicted, 0.05))
                    << typeid (Model).name() << " mode " << mode << " order " << order << " f " << f;
            }
        }
}
} // namespace

TEST (MirrorSVF, MirroredFrequencyReflectsTheMelPosition)
{
    const double sr = 32000.0;   // 0.49 x rate lies inside the mel range
    EXPECT_NEAR (MirrorSvfBase::mirroredFrequency (20.0f, sr), 0.49f * 32000.0f, 1.0f);
    EXPECT_NEAR (MirrorSvfBase::mirroredFrequency (0.49f * 32000.0f, sr), 20.0f, 0.1f);
    for (float f : { 100.0f, 800.0f, 3000.0f })
    {
        const float there = MirrorSvfBase::mirroredFrequency (f, sr);
        EXPECT_NEAR (MirrorSvfBase::mirroredFrequency (there, sr), f, f * 0.001f);
        // Reflection means that the distance from the lower end to the mirrored frequency equals
        // the distance from the original to the upper end, both as mel positions. The ends are 20
        // Hz and 0.49 times the rate, here 15680 Hz.
        const float lo = melFrequencyRange.convertTo0to1 (20.0f), hi = melFrequencyRange.convertTo0to1 (0.49f * 32000.0f);
        EXPECT_NEAR (melFrequencyRange.convertTo0to1 (there) - lo, hi - melFrequencyRange.convertTo0to1 (f), 1.0e-4f);
    }
}

TEST (MirrorSVF, LowPassModeAddsAHighPassAtTheMirroredFrequency)
{
    const double sr = 44100.0;
    MirrorSVF m;
    setUp (m, sr, 1, 150.0f, 0.0f, 0.0f, 24.0f);
    EXPECT_NEAR (modelGain (m, 30.0, sr), 1.0, 0.05);                // below the cutoff: the low-pass
    EXPECT_NEAR (modelGain (m, 19000.0, sr), 1.0, 0.1);              // far up: the mirrored high-pass
    EXPECT_LT (modelGain (m, 1500.0, sr), 0.2);                      // between the two
}

TEST (MirrorSVF, ResponsesMatchTheirMagnitudes)
{
    expectPredictionMatchesMeasurement<MirrorSVF> (44100.0, 900.0f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, { 12.0f, 30.0f }, 40.0f);
    expectPredictionMatchesMeasurement<SkewedMirror> (44100.0, 900.0f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, { 12.0f, 30.0f }, 40.0f);
}

TEST (MirrorSVF, SkewedMirrorWeightsTheHalvesByCutoffPosition)
{
    const double sr = 32000.0;
    SkewedMirror low, high;
    // The two cutoffs are the ends of the reflected range, so each model should be left with one
    // half only.
    setUp (low, sr, 1, 20.0f, 0.707f, 0.0f, 12.0f);
    setUp (high, sr, 1, 0.49f * 32000.0f, 0.707f, 0.0f, 12.0f);
    EXPECT_NEAR (low.mainWeight, 1.0f, 1.0e-5f);
    EXPECT_NEAR (low.mirrorWeight, 0.0f, 1.0e-5f);
    EXPECT_NEAR (high.mainWeight, 0.0f, 1.0e-5f);
    EXPECT_NEAR (high.mirrorWeight, 1.0f, 1.0e-5f);
}

TEST (MirrorSVF, PartialSectionGrowsLinearlyInDecibels)
{
    MirrorSVF m;
    setUp (m, 44100.0, 5, 1000.0f, 12.0f, 0.0f, 30.0f);
    // Order 30 is 2.5 sections of 12, so each full section carries 12 / 2.5 = 4.8 dB, a gain of
    // 10^(4.8 / 20) = 10^(12 / 50), about 1.738.
    const float G = std::pow (10.0f, 12.0f / 50.0f);
    // The half section must add 2.4 dB, a gain of sqrt (G) = 1.318. As the section's gain is 1 +
    // (G - 1) * weight, the weight is 0.318 / 0.738, about 0.431; a plain weight of 0.5 would give
    // too much. Two full sections and this one add up to 4.8 + 4.8 + 2.4 = 12 dB.
    EXPECT_NEAR (m.stageWeight[2], (std::sqrt (G) - 1.0f) / (G - 1.0f), 1.0e-5f);
    EXPECT_NEAR (1.0f + (G - 1.0f) * m.stageWeight[2], std::sqrt (G), 1.0e-5f);
    EXPECT_EQ (m.stageWeight[3], 0.0f);
}

TEST (MirrorSVF, NonFiniteSampleResetsAndGivesSilence)
{
    for (int kind = 0; kind < 2; ++kind)
    {
        // The cast gives both branches of the conditional the same pointer type, which the
        // language requires for two unrelated derived classes.
        std::unique_ptr<MirrorSvfBase> m (kind == 0 ? (MirrorSvfBase*) new MirrorSVF() : new SkewedMirror());
        setUp (*m, 44100.0, 1, 1000.0f, 0.707f, 0.0f, 24.0f);
        // Gives the filter a non-zero state, so the zeros checked below show a real reset and not
        // a model that had never run.
        m->processSample (0.3f);
        EXPECT_EQ (m->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (m->mainS1[i], 0.0);
        EXPECT_TRUE (std::isfinite (m->processSample (0.3f)));
    }
}

//==============================================================================
TEST (MorphFilter, MorphKnobMovesModeNineFromLowThroughBandToHigh)
{
    const double sr = 44100.0;
    MorphFilter lowEnd, highEnd;
    setUp (lowEnd, sr, 9, 1000.0f, 0.0f, 0.0f, 24.0f);
    setUp (highEnd, sr, 9, 1000.0f, 0.0f, 100.0f, 24.0f);
    EXPECT_NEAR (modelGain (lowEnd, 60.0, sr), 1.0, 0.02);
    EXPECT_LT (modelGain (lowEnd, 12000.0, sr), 0.01);
    EXPECT_NEAR (modelGain (highEnd, 12000.0, sr), 1.0, 0.03);
    EXPECT_LT (modelGain (highEnd, 60.0, sr), 0.01);

    MorphFilter middle;
    setUp (middle, sr, 9, 1000.0f, 0.0f, 50.0f, 24.0f);
    // Half way, the mix must equal the fixed one the eleven-mode table gives for mode 9: half low,
    // full band, half high.
    EXPECT_NEAR (middle.modeMix[FilterTopology::mixLow], 0.5, 1.0e-3);
    EXPECT_NEAR (middle.modeMix[FilterTopology::mixBand], 1.0, 1.0e-3);
    EXPECT_NEAR (middle.modeMix[FilterTopology::mixHigh], 0.5, 1.0e-3);
}

TEST (MorphFilter, MorphKnobMovesModeElevenFromLowShelfThroughBellToHighShelf)
{
    const double sr = 44100.0;
    struct Case { float morph; double frequency; };
    // Each position is measured where its shape has its full boost: the low shelf far below the
    // cutoff, the bell at the cutoff and the high shelf far above it.
    for (auto c : { Case { 0.0f, 40.0 }, Case { 50.0f, 1000.0 }, Case { 100.0f, 18000.0 } })
    {
        MorphFilter m;
        setUp (m, sr, 11, 1000.0f, 12.0f, c.morph, 96.0f);
        EXPECT_NEAR (toDb (modelGain (m, c.frequency, sr)), 12.0, 1.5) << "morph " << c.morph;
    }
    // Without this check a flat gain of 12 dB would pass as a low shelf.
    MorphFilter lowShelf;
    setUp (lowShelf, sr, 11, 1000.0f, 12.0f, 0.0f, 96.0f);
    EXPECT_NEAR (toDb (modelGain (lowShelf, 18000.0, sr)), 0.0, 0.5);
}

TEST (MorphFilter, NewMorphPositionIsHeardWithoutWaitingForTheNextLayoutRefresh)
{
    const double sr = 44100.0;
    MorphFilter m;
    setUp (m, sr, 9, 1000.0f, 0.0f, 0.0f, 24.0f);
    // setUp made the first parameter call and this loop adds 63, so the call after it is the 65th,
    // the one on which the layout refresh falls due. The count has to follow the model's refresh
    // interval.
    for (int i = 1; i < 64; ++i)
        m.setParameters (1000.0f, 0.0f, 0.0f, 24.0f);
    m.setParameters (1000.0f, 0.0f, 100.0f, 24.0f);   // layout refresh with the morph at the far end
    EXPECT_LT (modelGain (m, 60.0, sr), 0.01);
    EXPECT_NEAR (modelGain (m, 12000.0, sr), 1.0, 0.03);
}

TEST (MorphFilter, ResponsesMatchTheirMagnitudes)
{
    expectPredictionMatchesMeasurement<MorphFilter> (44100.0, 1100.0f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, { 12.0f, 30.0f }, 35.0f);
    expectPredictionMatchesMeasurement<MetamorphFilter> (44100.0, 1100.0f, { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, { 12.0f, 30.0f }, 3.0f);
}

TEST (MetamorphFilter, MorphFollowsTheCutoffsMelPosition)
{
    // The model's third knob is left at 0, so the morph amount read back comes from the cutoff
    // alone.
    auto morphAt = [] (float cutoff)
    {
        MetamorphFilter m;
        setUp (m, 44100.0, 9, cutoff, 0.707f, 0.0f, 12.0f);
        return m.morphAmount;
    };
    EXPECT_EQ (morphAt (30.0f), 0.0f);
    // The morph runs between the mel positions 0.2 and 0.8 and is held at the ends, which is why
    // 30 Hz also gives exactly 0. About 800 Hz lies in the middle.
    EXPECT_EQ (morphAt (melFrequencyRange.convertFrom0to1 (0.2f)), 0.0f);
    EXPECT_EQ (morphAt (melFrequencyRange.convertFrom0to1 (0.8f)), 1.0f);
    EXPECT_NEAR (morphAt (800.0f), 0.5f, 0.01f);
}

TEST (MetamorphFilter, BothMorphingModelsSayTheyMorph)
{
    EXPECT_TRUE (MorphFilter().hasMorph());
    EXPECT_TRUE (MetamorphFilter().hasMorph());
    EXPECT_FALSE (CleanSVF().hasMorph());
}

TEST (MirrorSVF, ModelTunesItsMirroredHalfToTheMirroredFrequency)
{
    // At the lowest rate the reflected range ends at 15680 Hz, so the highest cutoff of 15000 is
    // still inside it at every rate.
    for (double sr : { 32000.0, 44100.0, 96000.0 })
        for (float cutoff : { 20.0f, 55.0f, 300.0f, 800.0f, 2500.0f, 9000.0f, 15000.0f })
        {
            MirrorSVF m;
            setUp (m, sr, 1, cutoff, 0.707f, 0.0f, 12.0f);
            const float expected = tanApprox (MirrorSvfBase::mirroredFrequency (cutoff, sr) / (float) sr);
            // Compared as a ratio, so the 0.2 % margin is relative and holds equally for the small
            // coefficients that high cutoffs produce and the large ones from low cutoffs.
            EXPECT_NEAR (m.mirrorG[0] / expected, 1.0f, 2.0e-3f) << "rate " << sr << " cutoff " << cutoff;
        }
}
