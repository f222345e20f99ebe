/*
 * Checks a filter built from cascaded sections inside a global feedback loop, largely by comparing
 * the gain that modelGain measures with the filter's own getMagnitudeForFrequency. setUp fixes
 * sample rate, mode, cutoff, two knobs and order before a filter is used; outside the boost modes
 * the knobs are resonance and drive. Some tests read or overwrite public fields such as shapeGain,
 * feedback and the states s1 and s2. The later tests deal with the loop: the feedback that drive
 * asks for is used where it is stable and cut back where the loop would oscillate.
 */
#include <gtest/gtest.h>
#include <complex>

#include "filters/UnifiedSVF.h"
#include "FilterMeasure.h"

using namespace filtertest;

// Drive 0 still sets a feedback of 0.2, but the levels expected here are those of a bare section,
// so the loop must not count at order 1. Closed around this section it would give about -3.10 dB
// at the cutoff, outside the tolerance.
TEST (UnifiedSVF, SingleSectionIsMinusThreeDbAtTheCutoff)
{
    const double sr = 48000.0;
    UnifiedSVF m;
    setUp (m, sr, 1, 1000.0f, 0.707f, 0.0f, 1.0f);
    EXPECT_NEAR (toDb (modelGain (m, 1000.0, sr)), -3.01, 0.05);
    EXPECT_NEAR (toDb (m.getMagnitudeForFrequency (1000.0f, (float) sr)), -3.01, 0.05);
    // Bilinear warping puts 2000 Hz at 2.009 times the cutoff, about -12.37 dB. The analogue
    // two-pole value of -12.30 dB would miss by more than the 0.05 dB allowed.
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
                    // One percent of the prediction, but never tighter than 0.0005, so deep
                    // attenuation is not held to a vanishing tolerance.
                    EXPECT_NEAR (measured, predicted, 0.01 * std::max (predicted, 0.05))
                        << "mode " << mode << " order " << order << " drive " << drive << " f " << f;
                }
            }
}

TEST (UnifiedSVF, FeedbackFollowsTheDrive)
{
    struct Case { float drive; float shape; float feedback; };
    // The expected values fit shape = 0.5 + 3.5 * drive, capped at 20, and feedback = 1 - 1 / (1 +
    // shape^2). Shape 0.5 gives 1 - 1/1.25 = 0.2 and shape 4 gives 1 - 1/17; shape 20 would give
    // 0.9975 and is capped at 0.995.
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
    // A fractional order runs the next whole number of sections, since the blend needs the outputs
    // after both two and three.
    EXPECT_EQ (m25.activeSections(), 3);
    // At three times the cutoff each further low-pass section attenuates more, so the blend has to
    // fall strictly between its neighbours.
    const double g2 = modelGain (m2, 3000.0, sr), g25 = modelGain (m25, 3000.0, sr), g3 = modelGain (m3, 3000.0, sr);
    EXPECT_LT (g25, g2);
    EXPECT_GT (g25, g3);
}

TEST (UnifiedSVF, UnitShelfGainPassesTheInput)
{
    UnifiedSVF m;
    // Boost-mode resonance knob giving a shape gain of exactly 1.
    setUp (m, 44100.0, 5, 1000.0f, (0.5f / 3.5f + 24.0f) / 4.8f, 0.707f, 1.0f);
    // The knob is about 5.03: times 4.8 less 24 leaves 0.143, and 0.5 + 3.5 * 0.143 = 1. The
    // pass-through below depends on this gain, so the test stops here if it is off.
    ASSERT_NEAR (m.shapeGain, 1.0f, 1.0e-5f);
    for (int i = 0; i < 500; ++i)
    {
        // Comparing sample by sample from the first one also rules out delay, phase shift and a
        // starting transient, which a gain measurement would not show.
        const float x = 0.3f * (float) std::sin (i * 0.2);
        ASSERT_NEAR (m.processSample (x), x, 1.0e-5f);
    }
}

TEST (UnifiedSVF, RecoversAfterABlowUp)
{
    UnifiedSVF m;
    setUp (m, 44100.0, 1, 1000.0f, 10.0f, 100.0f, 4.0f);
    // One state far above the 1e8 limit and one NaN in another section; a single processSample
    // call has to bring both back into range.
    m.s1[0] = 1.0e12;
    m.s2[1] = std::numeric_limits<double>::quiet_NaN();
    m.processSample (0.0f);
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_TRUE (std::isfinite (m.s1[j]));
        EXPECT_LE (std::abs (m.s1[j]), 1.0e8);
        // NaN fails every ordered comparison, so this bound rejects it as well.
        EXPECT_LE (std::abs (m.s2[j]), 1.0e8);
    }
    EXPECT_EQ (m.processSample (std::numeric_limits<float>::infinity()), 0.0f);
    // Drive 0 brings the feedback back to 0.2, which is where the 1.2 in the settled level comes
    // from; reset drops whatever state the bad input left.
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
    // Compares the states bit for bit, so even a change too small to hear would show.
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
            // Drive 0 alone asks for exactly 0.2, so the strict bound shows that the stability
            // limit acts at both drive settings.
            EXPECT_LT (m.feedback, 0.2f);
            float peak = 0.0f;
            for (int i = 0; i < 96000; ++i)
                peak = std::max (peak, std::abs (m.processSample (0.1f * (float) std::sin (filtertest::twoPi * 480.0 * i / sr))));
            EXPECT_LT (peak, 0.1f * m.getMagnitudeForFrequency (480.0f, (float) sr) * 2.0f) << "order " << order << " drive " << drive;
            EXPECT_NEAR (modelGain (m, 480.0, sr), m.getMagnitudeForFrequency (480.0f, (float) sr),
                         0.01 * m.getMagnitudeForFrequency (480.0f, (float) sr)) << "order " << order << " drive " << drive;
        }
}

TEST (UnifiedSVF, DriveChangesTheResponseWhereTheLoopStaysStable)
{
    // At resonance 0.707 the sections' combined low-pass never reaches -1 with enough gain to oscillate, so
    // every feedback the Drive knob asks for (0.2 .. 0.995) is stable and must be used.
    const double sr = 48000.0;
    for (float order : { 2.0f, 4.0f })
    {
        UnifiedSVF soft, hard;
        setUp (soft, sr, 1, 1000.0f, 0.707f, 1.0f, order);
        setUp (hard, sr, 1, 1000.0f, 0.707f, 100.0f, order);
        EXPECT_NEAR (soft.feedback, 1.0f - 1.0f / 17.0f, 1.0e-6f) << order;
        EXPECT_NEAR (hard.feedback, 0.995f, 1.0e-6f) << order;
        for (double f : { 100.0, 300.0 })
        {
            const double a = modelGain (soft, f, sr), b = modelGain (hard, f, sr);
            // Well below the cutoff the gain nears 1 / (1 + feedback): 1/1.941 against 1/1.995 is
            // only about 0.24 dB, hence the small threshold.
            EXPECT_GT (std::abs (toDb (a) - toDb (b)), 0.1) << "order " << order << " f " << f;
            EXPECT_NEAR (b, hard.getMagnitudeForFrequency ((float) f, (float) sr), 0.01 * b) << "order " << order << " f " << f;
        }
    }
}

TEST (UnifiedSVF, ImpulseResponseDiesAwayAtEverySetting)
{
    // Near the stability limit a narrow cascade rings for a while; what matters is that it keeps decaying.
    const double sr = 48000.0;
    for (int mode : { 1, 2, 3, 4, 9 })
        for (float resonance : { 0.707f, 2.0f, 10.0f })
            for (float order : { 2.0f, 4.5f, 8.0f })
                for (float drive : { 0.0f, 100.0f })
                {
                    UnifiedSVF m;
                    setUp (m, sr, mode, 700.0f, resonance, drive, order);
                    // A small impulse: eight narrow sections gain up to 160 dB, and the state limit must not act.
                    float second = 0.0f, third = 0.0f;
                    // Runs 1.5 s and compares the peaks of its last two half seconds; the first
                    // half second is not judged.
                    for (int i = 0; i < 72000; ++i)
                    {
                        const float y = std::abs (m.processSample (i == 0 ? 1.0e-6f : 0.0f));
                        if (i >= 48000)
                            third = std::max (third, y);
                        else if (i >= 24000)
                            second = std::max (second, y);
                    }
                    // Equality is allowed because a response that has died out completely leaves
                    // zero in both windows.
                    EXPECT_LE (third, 0.5f * second) << "mode " << mode << " resonance " << resonance << " order " << order
                                                      << " drive " << drive << " feedback " << m.feedback;
                }
}

TEST (UnifiedSVF, FeedbackIsHeldJustShortOfTheStabilityLimit)
{
    // The limit found independently: scan the loop response H = lp S^(n-1) for its negative real crossings.
    const auto limitByScan = [] (int mode, int n, double k)
    {
        using C = std::complex<double>;
        // w is frequency over cutoff on the analogue axis. The bilinear transform only relabels
        // that axis, so the loop gain at a crossing does not depend on the sample rate.
        const auto H = [&] (double w)
        {
            const C den (1.0 - w * w, k * w), low = 1.0 / den;
            // The loop always starts with a low-pass; only the n - 1 sections after it follow the
            // mode.
            C section = low;
            if (mode == 2) section = -w * w / den;
            if (mode == 3) section = C (0.0, w) / den;
            if (mode == 4) section = (1.0 - w * w) / den;
            C h = low;
            for (int j = 1; j < n; ++j)
                h *= section;
            return h;
        };
        double peak = 0.0;
        double w0 = 1.0e-4;
        for (int i = 1; i <= 40000; ++i)
        {
            // Logarithmic steps from 1e-4 to 1e4, 5000 to a decade, so narrow resonances are not
            // stepped over.
            const double w1 = 1.0e-4 * std::pow (10.0, 8.0 * i / 40000.0);
            // A sign change of the imaginary part means H crossed the real axis between the two
            // points; bisection then closes in on the crossing.
            if ((H (w0).imag() > 0.0) != (H (w1).imag() > 0.0))
            {
                double a = w0, b = w1;
                for (int j = 0; j < 60; ++j)
                {
                    const double mid = 0.5 * (a + b);
                    ((H (a).imag() > 0.0) != (H (mid).imag() > 0.0) ? b : a) = mid;
                }
                const C h = H (0.5 * (a + b));
                // The loop oscillates where 1 + feedback * H = 0, so crossings on the positive
                // side set no limit.
                if (h.real() < 0.0)
                    peak = std::max (peak, std::abs (h));
            }
            w0 = w1;
        }
        // The largest crossing sets the limit. In mode 1 with n = 2 and k = 0.5, H at w = 1 is -4,
        // giving 0.25. Without a crossing the huge value lets the 0.995 cap decide.
        return peak > 0.0 ? 1.0 / peak : 1.0e9;
    };

    for (int mode : { 1, 2, 3, 4 })
        for (float resonance : { 1.0f, 2.0f, 5.0f })
            for (float order : { 2.0f, 3.0f, 4.0f, 8.0f })
            {
                UnifiedSVF m;
                setUp (m, 44100.0, mode, 1000.0f, resonance, 100.0f, order);
                // Drive 100 asks for the cap, so any lower value comes from the limit with its 10
                // percent margin: a limit of 0.25 gives 0.225. Damping is read from the filter, so
                // its resonance mapping is not tested here.
                const double expected = std::min (0.995, 0.9 * limitByScan (mode, (int) order, 2.0 * m.coefR));
                EXPECT_NEAR (m.feedback, expected, 1.0e-4 * expected) << "mode " << mode << " resonance " << resonance << " order " << order;
            }
}
