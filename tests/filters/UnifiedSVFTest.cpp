#include <gtest/gtest.h>

#include "filters/UnifiedSVF.h"
#include "FilterMeasure.h"

using namespace filtertest;

TEST (UnifiedSVF, SingleSectionIsMinusThreeDbAtTheCutoff)
{
    const double sr = 48000.0;
    UnifiedSVF m;
    setUp (m, sr, 1, 1000.0f, 0.707f, 0.0f, 1.0f);
    EXPECT_NEAR (toDb (modelGain (m, 1000.0, sr)), -3.01, 0.05);
    EXPECT_NEAR (toDb (m.getMagnitudeForFrequency (1000.0f, (float) sr)), -3.01, 0.05);
    EXPECT_NEAR (toDb (modelGain (m, 2000.0, sr)), toDb (bilinearButterworthGain (2, 2000.0, 1000.0, sr)), 0.05);
}

TEST (UnifiedSVF, ResponseWithGlobalFeedbackMatchesItsMagnitude)
{
    const double sr = 44100.0;
    for (int mode = 1; mode <= 7; ++mode)
        for (float order : { 1.0f, 2.0f, 2.5f, 4.0f })
            for (float drive : { 0.0f, 1.0f })
            {
                UnifiedSVF m;
                // Boost modes read the resonance knob as the boost (here +4.8 dB worth of shape gain).
                const float second = FilterTopology::isBoostMode (mode) ? 5.2f : 0.9f;
                const float third = FilterTopology::isBoostMode (mode) ? 0.9f : drive;
                setUp (m, sr, mode, 1000.0f, second, third, order);
                for (double f : { 100.0, 600.0, 1000.0, 1500.0, 6000.0 })
                {
                    const double measured = modelGain (m, f, sr);
                    const double predicted = m.getMagnitudeForFrequency ((float) f, (float) sr);
                    EXPECT_NEAR (measured, predicted, 0.01 * std::max (predicted, 0.05))
                        << "mode " << mode << " order " << order << " drive " << drive << " f " << f;
                }
            }
}

TEST (UnifiedSVF, FeedbackFollowsTheDrive)
{
    struct Case { float drive; float shape; float feedback; };
    for (auto c : { Case { 0.0f, 0.5f, 0.2f }, Case { 1.0f, 4.0f, 1.0f - 1.0f / 17.0f }, Case { 100.0f, 20.0f, 0.995f } })
    {
        UnifiedSVF m;
        setUp (m, 44100.0, 1, 1000.0f, 0.707f, c.drive, 1.0f);
        EXPECT_FLOAT_EQ (m.shapeGain, c.shape) << c.drive;
        EXPECT_FLOAT_EQ (m.feedback, c.feedback) << c.drive;
    }
}

TEST (UnifiedSVF, FractionalOrderBlendsTheOutputsOfNeighbouringSectionCounts)
{
    const double sr = 44100.0;
    UnifiedSVF m2, m25, m3;
    setUp (m2, sr, 1, 1000.0f, 0.707f, 0.0f, 2.0f);
    setUp (m25, sr, 1, 1000.0f, 0.707f, 0.0f, 2.5f);
    setUp (m3, sr, 1, 1000.0f, 0.707f, 0.0f, 3.0f);
    EXPECT_EQ (m25.activeSections(), 3);
    const double g2 = modelGain (m2, 3000.0, sr), g25 = modelGain (m25, 3000.0, sr), g3 = modelGain (m3, 3000.0, sr);
    EXPECT_LT (g25, g2);
    EXPECT_GT (g25, g3);
}

TEST (UnifiedSVF, UnitShelfGainPassesTheInput)
{
    UnifiedSVF m;
    // Boost-mode resonance knob giving a shape gain of exactly 1.
    setUp (m, 44100.0, 5, 1000.0f, (0.5f / 3.5f + 24.0f) / 4.8f, 0.707f, 1.0f);
    ASSERT_NEAR (m.shapeGain, 1.0f, 1.0e-5f);
    for (int i = 0; i < 500; ++i)
    {
        const float x = 0.3f * (float) std::sin (i * 0.2);
        ASSERT_NEAR (m.processSample (x), x, 1.0e-5f);
    }
}

TEST (UnifiedSVF, RecoversAfterABlowUp)
{
    UnifiedSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 10.0f, 100.0f, 4.0f);
    m.s1[0] = 1.0e12;
    m.s2[1] = std::numeric_limits<double>::quiet_NaN();
    m.processSample (0.0f);
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_TRUE (std::isfinite (m.s1[j]));
        EXPECT_LE (std::abs (m.s1[j]), 1.0e8);
        EXPECT_LE (std::abs (m.s2[j]), 1.0e8);
    }
    EXPECT_EQ (m.processSample (std::numeric_limits<float>::infinity()), 0.0f);
    m.setParameters (1000.0f, 0.707f, 0.0f, 2.0f);
    m.reset();
    float last = 0.0f;
    for (int i = 0; i < 5000; ++i)
        last = m.processSample (0.5f);
    EXPECT_NEAR (last, 0.5f / 1.2f, 0.01f);   // DC through the loop: 1 / (1 + feedback)
}

TEST (UnifiedSVF, BaseStageAndPitchHooksChangeNothing)
{
    UnifiedSVF m;
    setUp (m, 44100.0, 2, 1500.0f, 2.0f, 0.5f, 3.0f);
    const UnifiedSVF before = m;
    m.updateStages();
    m.setTargetPitch (440.0f);
    EXPECT_EQ (std::memcmp (&before.s1, &m.s1, sizeof (m.s1)), 0);
    EXPECT_EQ (before.coefG, m.coefG);
    EXPECT_EQ (before.coefR, m.coefR);
    EXPECT_EQ (before.feedback, m.feedback);
    EXPECT_EQ (before.filterMode, m.filterMode);
    EXPECT_EQ (before.getMagnitudeForFrequency (900.0f, 44100.0f), m.getMagnitudeForFrequency (900.0f, 44100.0f));
}

TEST (UnifiedSVF, GlobalLoopStaysStableAtHighResonance)
{
    // With narrow sections the fed-back low-pass peaks far above one; the loop is held below unity gain so
    // the filter rings at its predicted level instead of running away to the state limit (the sine's onset
    // overshoots the steady level, hence the margin of two).
    const double sr = 48000.0;
    for (float order : { 2.0f, 3.0f, 4.0f })
        for (float drive : { 0.0f, 100.0f })
        {
            UnifiedSVF m;
            setUp (m, sr, 1, 500.0f, 6.0f, drive, order);
            EXPECT_LT (m.feedback, 0.2f);
            float peak = 0.0f;
            for (int i = 0; i < 96000; ++i)
                peak = std::max (peak, std::abs (m.processSample (0.1f * (float) std::sin (filtertest::twoPi * 480.0 * i / sr))));
            EXPECT_LT (peak, 0.1f * m.getMagnitudeForFrequency (480.0f, (float) sr) * 2.0f) << "order " << order << " drive " << drive;
            EXPECT_NEAR (modelGain (m, 480.0, sr), m.getMagnitudeForFrequency (480.0f, (float) sr),
                         0.01 * m.getMagnitudeForFrequency (480.0f, (float) sr)) << "order " << order << " drive " << drive;
        }
}
