/*
 * Holds two saturating state-variable filters against their own predicted magnitude and checks how
 * they behave with loud, constant, silent and non-finite input. The shared template builds a fresh
 * model for each mode, slope and drive and compares its measured small-signal gain with
 * getMagnitudeForFrequency. The other tests configure a model through setUp, then feed samples or
 * read public fields such as driveGain, stageTolerance and dcState.
 */
#include <gtest/gtest.h>

#include "filters/SaturatedSVF.h"
#include "filters/SaturatedStageSVF.h"
#include "FilterMeasure.h"

using namespace filtertest;

namespace
{
/** Small-signal prediction against measurement over modes, slopes and drives. */
template <typename Model>
void expectSaturatedResponseMatchesMeasurement (std::initializer_list<int> modes, std::initializer_list<float> drives, double amplitude = 0.001)
{
    const double sr = 44100.0;
    for (int mode : modes)
        for (float order : { 12.0f, 30.0f })
            for (float drive : drives)
            {
                Model m;
                // This knob is a boost in the boost modes and a resonance in the others, so each
                // kind gets a value that shapes its response clearly.
                const float second = FilterTopology::isBoostMode (mode) ? 9.0f : 2.0f;
                setUp (m, sr, mode, 1200.0f, second, drive, order);
                for (double f : { 100.0, 800.0, 1200.0, 1800.0, 7000.0 })
                {
                    // The prediction is linear, so it holds only while the amplitude is small
                    // enough for the saturator to act as a plain gain.
                    const double measured = modelGain (m, f, sr, amplitude);
                    const double predicted = m.getMagnitudeForFrequency ((float) f, (float) sr);
                    // The tolerance is 1 % of the prediction, with a floor for deep attenuation: a
                    // predicted gain of 0.001 is still allowed 0.01 * 0.05 = 0.0005.
                    EXPECT_NEAR (measured, predicted, 0.01 * std::max (predicted, 0.05))
                        << "mode " << mode << " order " << order << " drive " << drive << " f " << f;
                }
            }
}
} // namespace

TEST (SaturatedSVF, SmallSignalResponseMatchesItsMagnitude)
{
    expectSaturatedResponseMatchesMeasurement<SaturatedSVF> ({ 1, 2, 3, 4, 5, 6, 7 }, { 0.0f, 100.0f });
}

TEST (SaturatedSVF, DriveSetsTheSaturatorGain)
{
    struct Case { float drive; double gain; };
    // The cases fit drive / 10 held between 1 and 20: 50 gives 5, 0 is raised to 1, and 500 would
    // give 50 but stops at 20.
    for (auto c : { Case { 0, 1 }, Case { 10, 1 }, Case { 50, 5 }, Case { 100, 10 }, Case { 200, 20 }, Case { 500, 20 } })
    {
        SaturatedSVF m;
        setUp (m, 44100.0, 1, 1000.0f, 0.707f, c.drive, 12.0f);
        EXPECT_DOUBLE_EQ (m.driveGain, c.gain) << c.drive;
        EXPECT_DOUBLE_EQ (m.inverseDrive, 1.0 / c.gain) << c.drive;
    }
}

TEST (SaturatedSVF, FullySaturatedNodeMovesTheBandPassByGOverDrive)
{
    SaturatedSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 0.707f, 50.0f, 12.0f);
    // The coefficient is read back from the model because component tolerance shifts it from the
    // nominal value. Drive 50 makes D equal 5, and a saturated node gives the same step however
    // large the input is.
    const double g = m.stageCoefficient[0];
    // From rest, a large step: bp = g / D, lp = g * bp.
    EXPECT_NEAR (m.processSample (100.0f), (float) (g * g / 5.0), 1.0e-7f);
}

TEST (SaturatedSVF, LoudInputStaysBounded)
{
    SaturatedSVF m;
    setUp (m, 44100.0, 1, 2000.0f, 10.0f, 100.0f, 48.0f);
    float peak = 0.0f;
    for (int i = 0; i < 20000; ++i)
        peak = std::max (peak, std::abs (m.processSample (20.0f * (float) std::sin (i * 0.05))));
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_LT (peak, 30.0f);
}

TEST (SaturatedSVF, ModesNineAndElevenAreLowPassAndAZeroBoostShelfIsTransparent)
{
    const double sr = 44100.0;
    for (int mode : { 9, 11 })
    {
        SaturatedSVF m;
        setUp (m, sr, mode, 1000.0f, 0.707f, 0.0f, 12.0f);
        EXPECT_NEAR (modelGain (m, 100.0, sr), 1.0, 0.05) << mode;
        // 8000 Hz is three octaves above the cutoff, where a 12 dB per octave low-pass leaves
        // roughly 1/64, or 0.016.
        EXPECT_LT (modelGain (m, 8000.0, sr), 0.05) << mode;
    }

    SaturatedSVF shelf;
    // The second knob is the boost here and is zero, while drive 25 keeps the saturator gain above
    // 1, so the dry signal must come through untouched by the driven path.
    setUp (shelf, sr, 5, 1000.0f, 0.0f, 25.0f, 12.0f);
    for (int i = 0; i < 1000; ++i)
    {
        const float x = 0.5f * (float) std::sin (i * 0.1);
        ASSERT_FLOAT_EQ (shelf.processSample (x), x);
    }
}

TEST (SaturatedSVF, TwoModelsDifferByTheirComponentTolerance)
{
    SaturatedSVF a, b;
    setUp (a, 44100.0, 1, 1000.0f, 0.707f, 0.0f, 12.0f);
    setUp (b, 44100.0, 1, 1000.0f, 0.707f, 0.0f, 12.0f);
    EXPECT_NE (a.stageCoefficient[0], b.stageCoefficient[0]);
    for (auto* m : { &a, &b })
        for (float t : m->stageTolerance)
        {
            EXPECT_GE (t, 0.985f);
            EXPECT_LE (t, 1.015f);
        }
}

TEST (SaturatedSVF, NonFiniteInputGivesSilenceAndTheFilterRecovers)
{
    SaturatedSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 0.707f, 0.0f, 24.0f);
    EXPECT_EQ (m.processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    float last = 0.0f;
    for (int i = 0; i < 2000; ++i)
        last = m.processSample (0.05f);
    EXPECT_NEAR (last, 0.05f, 0.001f);
}

//==============================================================================
TEST (SaturatedStageSVF, SmallSignalResponseIncludingTheShaperMatchesItsMagnitude)
{
    // Each section gains the drive before its shaper, so the linear range shrinks with drive and slope.
    expectSaturatedResponseMatchesMeasurement<SaturatedStageSVF> ({ 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, { 0.0f });
    // With drive the shaper leaves its linear range sooner, so the amplitude is ten times below
    // the default and modes 5, 6, 7 and 11 are left out.
    expectSaturatedResponseMatchesMeasurement<SaturatedStageSVF> ({ 1, 2, 3, 4, 9, 10 }, { 60.0f }, 1.0e-4);
}

TEST (SaturatedStageSVF, SilenceStaysSilent)
{
    SaturatedStageSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 0.707f, 100.0f, 48.0f);
    // The comparison is exact, so neither the shaper nor the DC tracker may add an offset, even at
    // high drive and a steep slope.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (m.processSample (0.0f), 0.0f);
}

TEST (SaturatedStageSVF, DriveSetsShaperGainAndOutputScale)
{
    struct Case { float drive; double gain; };
    // The cases fit 1 + drive / 20 held between 1 and 5: 40 gives 3, 100 would give 6, and -50
    // would give -1.5.
    for (auto c : { Case { 0, 1 }, Case { 40, 3 }, Case { 100, 5 }, Case { -50, 1 } })
    {
        SaturatedStageSVF m;
        setUp (m, 44100.0, 1, 1000.0f, 0.707f, c.drive, 12.0f);
        EXPECT_DOUBLE_EQ (m.driveGain, c.gain) << c.drive;
        EXPECT_DOUBLE_EQ (m.inverseDrive, 1.0 / c.gain) << c.drive;
    }
}

TEST (SaturatedStageSVF, ConstantInputDecaysThroughTheDcTracker)
{
    SaturatedStageSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 0.707f, 0.0f, 12.0f);
    float early = 0.0f, late = 0.0f;
    for (int i = 0; i < 20000; ++i)
    {
        const float y = m.processSample (0.5f);
        // Sample 200, about 4.5 ms in, comes after the low-pass has risen but before the tracker
        // has removed the constant; by the end, about 0.45 s, it must be gone.
        if (i == 200) early = y;
        late = y;
    }
    EXPECT_GT (early, 0.3f);
    EXPECT_LT (std::abs (late), 0.001f);
}

TEST (SaturatedStageSVF, NonFiniteInputClearsEveryState)
{
    SaturatedStageSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 0.707f, 50.0f, 24.0f);
    // These samples fill the states with signal first, so the zeros found below come from the
    // clearing and not from a fresh model.
    for (int i = 0; i < 100; ++i)
        m.processSample (0.4f);
    EXPECT_EQ (m.processSample (std::numeric_limits<float>::infinity()), 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (m.s1[i], 0.0);
        EXPECT_EQ (m.s2[i], 0.0);
        EXPECT_EQ (m.dcState[i], 0.0);
    }
}
