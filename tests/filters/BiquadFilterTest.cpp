/*
 * Checks BiquadFilter against an independent double-precision calculation of the same filter
 * designs. cookbookGain supplies the expected gain at one frequency, and makeBiquad builds a
 * prepared filter from a mode and four parameters. The filter's response is read in two ways:
 * computed by getMagnitudeForFrequency, and measured by running samples through processSample.
 * Further tests cover the limits on section count, make-up gain, frequency and Q, recovery from
 * non-finite input, and the knob descriptors. The last one runs a leader, a follower and an
 * unlinked reference side by side to show that sharing a design leaves the output unchanged.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <limits>

#include "filters/FilterMeasure.h"
#include "filters/BiquadFilter.h"

namespace
{
constexpr double rate = 44100.0;

/** The textbook cookbook biquad (Bristow-Johnson), written out independently of the model. */
double cookbookGain (int mode, double f0, double q, double dbGain, double f)
{
    // The calculation uses the file's rate, so results only compare with filters prepared at that
    // rate. q must not be 0, because alpha divides by it.
    const double w0 = filtertest::twoPi * f0 / rate;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    // Dividing by 40 makes A the square root of the linear gain: 12 dB gives A of about 2, and a
    // shelf or bell reaches A * A, about 4, at full effect.
    const double A = std::pow (10.0, dbGain / 40.0), sa = 2.0 * std::sqrt (A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    // Modes 2 to 7 are high-pass, band-pass with 0 dB peak, notch, low shelf, high shelf and bell;
    // any other value gives low-pass, which is how mode 1 is handled.
    switch (mode)
    {
        case 2: b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = b0; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 3: b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 4: b0 = 1; b1 = -2 * cw; b2 = 1; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 5:
            b0 = A * ((A + 1) - (A - 1) * cw + sa); b1 = 2 * A * ((A - 1) - (A + 1) * cw); b2 = A * ((A + 1) - (A - 1) * cw - sa);
            a0 = (A + 1) + (A - 1) * cw + sa; a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - sa;
            break;
        case 6:
            b0 = A * ((A + 1) + (A - 1) * cw + sa); b1 = -2 * A * ((A - 1) + (A + 1) * cw); b2 = A * ((A + 1) + (A - 1) * cw - sa);
            a0 = (A + 1) - (A - 1) * cw + sa; a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - sa;
            break;
        case 7: b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A; break;
        default: b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = b0; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
    }
    // Evaluates the transfer function on the unit circle at f. The a coefficients aren't
    // normalised by a0, which doesn't matter because only the ratio is used.
    const std::complex<double> z1 = std::polar (1.0, -filtertest::twoPi * f / rate), z2 = z1 * z1;
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Prepares the filter before setting mode and parameters, as the tests rely on a ready filter.
// gain is the 0..1 amount, not decibels, and sections is the cascade length.
BiquadFilter makeBiquad (int mode, float f0, float q, float gain, float sections)
{
    BiquadFilter b;
    b.prepare ({ rate, 512, 2 });
    b.setFilterMode (mode);
    b.setParameters (f0, q, gain, sections);
    return b;
}
} // namespace

TEST (BiquadFilter, EqualsTheCookbookResponse)
{
    // gain amount 0.75 is +12 dB in the shelf and bell modes; the pass modes get no make-up gain at 0.
    struct Case { int mode; float f0, q, gain; double dbGain; };
    // The dB column follows from the gain amount in the last three modes: 0.5 is 0 dB and each
    // 0.25 is 12 dB, so 0.25 means -12 dB.
    const Case cases[] = {
        { 1, 1000, 0.707f, 0, 0 }, { 1, 300, 4.0f, 0, 0 }, { 2, 2000, 0.5f, 0, 0 }, { 3, 1000, 2.0f, 0, 0 },
        { 4, 1500, 1.0f, 0, 0 }, { 5, 400, 0.707f, 0.75f, 12 }, { 6, 4000, 0.9f, 0.25f, -12 }, { 7, 1000, 3.0f, 0.75f, 12 },
    };
    // None of these equals the 1500 Hz notch frequency, where the expected gain would be 0 and
    // have no finite dB value.
    const double freqs[] = { 50, 200, 700, 1000, 1600, 5000, 15000 };

    for (const auto& c : cases)
        for (double f : freqs)
        {
            // A new filter for each frequency keeps the ringing of the previous tone out of the
            // measurement.
            auto b = makeBiquad (c.mode, c.f0, c.q, c.gain, 1.0f);
            const double expected = cookbookGain (c.mode, c.f0, c.q, c.dbGain, f);
            const double measured = filtertest::measureGain ([&] (float x) { return b.processSample (x); }, f, rate, 0.1);
            EXPECT_NEAR (filtertest::toDb (measured), filtertest::toDb (expected), 0.02) << "mode " << c.mode << " at " << f;
            // The tolerance has a fixed part for gains near 0 and a relative part for boosts: at a
            // gain of 4 it is 0.0005.
            EXPECT_NEAR (b.getMagnitudeForFrequency ((float) f, (float) rate), expected, 1.0e-4 + 1.0e-4 * expected)
                << "mode " << c.mode << " at " << f;
        }
}

TEST (BiquadFilter, WholeSectionsMultiplyAndFractionalCountsBlendTheNextSection)
{
    const double f = 1500;
    // 1500 Hz lies above the cutoff, where one section passes about 0.4. Each added section
    // therefore changes the product clearly, which a frequency in the passband would not show.
    const double one = cookbookGain (1, 1000, 0.707, 0, f);

    auto three = makeBiquad (1, 1000, 0.707f, 0, 3.0f);
    EXPECT_NEAR (three.getMagnitudeForFrequency ((float) f, (float) rate), one * one * one, 1.0e-5);
    EXPECT_NEAR (filtertest::measureGain ([&] (float x) { return three.processSample (x); }, f, rate), one * one * one, 1.0e-3);

    // Below one section still runs one; the count is capped at eight.
    EXPECT_NEAR (makeBiquad (1, 1000, 0.707f, 0, 0.3f).getMagnitudeForFrequency ((float) f, (float) rate), one, 1.0e-5);
    EXPECT_NEAR (makeBiquad (1, 1000, 0.707f, 0, 30.0f).getMagnitudeForFrequency ((float) f, (float) rate), std::pow (one, 8), 1.0e-5);
}

TEST (BiquadFilter, MakeUpGainIsSpreadOverSectionsAndCappedWithTheResonancePeak)
{
    // Gain amount 0.5 in low-pass: 12 dB make-up across the cascade, whatever the section count.
    for (float sections : { 1.0f, 2.0f, 4.0f })
        EXPECT_NEAR (filtertest::toDb (makeBiquad (1, 1000, 0.707f, 0.5f, sections).getMagnitudeForFrequency (20, (float) rate)), 12.0, 0.01);

    // Q 4 over two sections peaks at about 24 dB already, so the make-up is lowered to keep the sum at 24 dB.
    const double peakDb = 2 * 20 * std::log10 (4.0);
    // At 20 Hz the low-pass itself is practically 0 dB, so the reading is the make-up alone.
    // peakDb is about 24.08, leaving about -0.08 dB.
    EXPECT_NEAR (filtertest::toDb (makeBiquad (1, 1000, 4.0f, 1.0f, 2.0f).getMagnitudeForFrequency (20, (float) rate)), 24.0 - peakDb, 0.01);

    // In bell mode the same amount is the bell's gain (0.5 is 0 dB): flat.
    EXPECT_NEAR (makeBiquad (7, 1000, 1.0f, 0.5f, 1.0f).getMagnitudeForFrequency (1000, (float) rate), 1.0, 1.0e-5);

    // Mode 0, 8 and 11 are low-pass without make-up.
    for (int mode : { 0, 8, 11 })
        EXPECT_NEAR (makeBiquad (mode, 1000, 0.707f, 1.0f, 1.0f).getMagnitudeForFrequency (1000, (float) rate),
                     cookbookGain (1, 1000, 0.707, 0, 1000), 1.0e-5) << mode;
}

TEST (BiquadFilter, FrequencyIsLimitedToTheUsableRange)
{
    // 30000 Hz is above half the sample rate; the design is expected to use 0.48 * 44100 = 21168
    // Hz instead.
    auto high = makeBiquad (1, 30000, 0.707f, 0, 1);
    EXPECT_NEAR (high.getMagnitudeForFrequency (10000, (float) rate), cookbookGain (1, 0.48 * rate, 0.707, 0, 10000), 1.0e-4);
    // At the other end, 5 Hz is raised to 20 Hz. A high-pass read at 100 Hz is close enough to the
    // cutoff to show the difference.
    auto low = makeBiquad (2, 5, 0.707f, 0, 1);
    EXPECT_NEAR (low.getMagnitudeForFrequency (100, (float) rate), cookbookGain (2, 20, 0.707, 0, 100), 1.0e-4);
}

TEST (BiquadFilter, NonPositiveQIsClampedAndNonFiniteValuesNeverStick)
{
    for (float q : { 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        auto b = makeBiquad (2, 1000, q, 0, 2);
        EXPECT_TRUE (std::isfinite (b.getMagnitudeForFrequency (1000, (float) rate))) << q;
        // Feeds a single impulse and then silence, so an unstable design would have 256 samples in
        // which to grow.
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (b.processSample (i == 0 ? 1.0f : 0.0f))) << q;
    }

    auto b = makeBiquad (1, 1000, 0.707f, 0, 2);
    EXPECT_EQ (b.processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (b.processSample (std::numeric_limits<float>::infinity()), 0.0f);
    // The state was cleaned: ordinary input gives ordinary output straight away.
    const float next = b.processSample (0.5f);
    EXPECT_TRUE (std::isfinite (next));
    // From a cleared state the first low-pass output is the input times positive leading
    // coefficients, so it must be above 0.
    EXPECT_GT (next, 0.0f);
}

TEST (BiquadFilter, KnobDescriptorsDescribeTheArgumentsItReads)
{
    BiquadFilter b;
    for (const auto* set : { b.knobsA, b.knobsB })
    {
        EXPECT_STREQ (set[0].name, "Freq");
        EXPECT_STREQ (set[1].name, "Q");
        EXPECT_FLOAT_EQ (set[2].minimum, 0.0f);   // the third argument is read as 0..1
        EXPECT_FLOAT_EQ (set[2].maximum, 1.0f);
        EXPECT_FLOAT_EQ (set[3].minimum, 1.0f);   // the fourth is a section count 1..8
        EXPECT_FLOAT_EQ (set[3].maximum, 8.0f);
    }
    EXPECT_STREQ (b.knobsB[2].name, "Boost");
}

TEST (BiquadFilter, AFollowerCopiesTheLeadersDesignOnlyWhileTheirParametersMatch)
{
    auto leader = makeBiquad (1, 1000, 2.0f, 0.3f, 2.0f);
    auto follower = makeBiquad (1, 1000, 2.0f, 0.3f, 2.0f);
    follower.followDesignOf (&leader);
    auto reference = makeBiquad (1, 1000, 2.0f, 0.3f, 2.0f);

    // Gives all three filters their settings, then compares follower and reference sample by
    // sample. The leader comes first in both loops, so its design is current when the follower may
    // copy it. Equality is exact, since a copied design must give the same bits as one computed
    // locally.
    const auto step = [&] (float cutoffLeader, float cutoffOthers, int mode)
    {
        for (auto* b : { &leader, &follower, &reference })
        {
            b->setFilterMode (mode);
            b->setParameters (b == &leader ? cutoffLeader : cutoffOthers, 2.0f, 0.3f, 2.0f);
        }
        for (int i = 0; i < 64; ++i)
        {
            const float x = (float) std::sin (0.3 * i);
            leader.processSample (x);
            ASSERT_EQ (follower.processSample (x), reference.processSample (x)) << cutoffLeader << " " << cutoffOthers;
        }
    };
    step (1000, 1000, 1);   // same parameters: copied
    step (1000, 3000, 1);   // the leader differs: designed
    step (3000, 3000, 2);   // the mode changed on both: copied again
    step (3000, 3000, 3);

    // followDesignOf isn't called again, and the leader is not reset: it keeps its 3000 Hz, mode 3
    // settings while the other two start over.
    follower.restoreInitialState();   // the link survives a reset to the initial state
    reference.restoreInitialState();
    for (auto* b : { &follower, &reference })
        b->prepare ({ rate, 512, 2 });
    step (3000, 3000, 3);
}
