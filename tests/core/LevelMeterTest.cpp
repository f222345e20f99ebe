/*
 * Holds LevelMeter to its sliding-window RMS, mean and peak, first with hand-worked numbers and
 * then against a slow reference that keeps the full history. The table test feeds both from one
 * signal generator and compares them after each block, so errors carried from block to block show
 * up. A further test runs two meters side by side, one given zeros and the other only told how
 * many there were. Allocation counters start after the meters are built, which leaves construction
 * out of the count.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "AllocationCounter.h"
#include "core/LevelMeter.h"

TEST (LevelMeterTest, RmsMeanAndPeakOverTheWindow)
{
    LevelMeter m (100);
    std::vector<float> block (250, 0.5f);
    m.process (block.data(), (int) block.size());
    EXPECT_NEAR (m.getRms(), 0.5f, 1e-5f);
    EXPECT_NEAR (m.getMean(), 0.5f, 1e-5f);
    EXPECT_NEAR (m.getPeak(), 0.5f, 1e-6f);

    // A spike stays the peak for exactly one window.
    float spike = -0.9f;
    m.process (&spike, 1);
    EXPECT_NEAR (m.getPeak(), 0.9f, 1e-6f);
    // The spike plus 99 quiet samples fill the window of 100 with the spike as its oldest entry.
    // One more sample pushes it out, and the peak must then fall to 0.1. The peak is a magnitude,
    // so -0.9 reads as 0.9.
    std::vector<float> quiet (99, 0.1f);
    m.process (quiet.data(), 99);
    EXPECT_NEAR (m.getPeak(), 0.9f, 1e-6f);
    m.process (quiet.data(), 1);
    EXPECT_NEAR (m.getPeak(), 0.1f, 1e-6f);
    EXPECT_NEAR (m.getRms(), 0.1f, 1e-5f);

    // With a period of 50 samples the window of 100 holds two whole cycles, so the mean is 0 and
    // the RMS is the square root of 0.5 wherever the window starts.
    std::vector<float> sine (1000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (juce::MathConstants<float>::twoPi * (float) i / 50.0f);
    m.process (sine.data(), (int) sine.size());
    EXPECT_NEAR (m.getRms(), std::sqrt (0.5f), 1e-3f);
    EXPECT_NEAR (m.getMean(), 0.0f, 1e-3f);
}

TEST (LevelMeterTest, WindowChangesRestartAndNeverAllocate)
{
    LevelMeter m (1024, 4800);
    std::vector<float> block (512, 1.0f);
    m.process (block.data(), 512);
    EXPECT_GT (m.getRms(), 0.0f);

    vntest::AllocationCounter counter;
    m.setWindow (4410);
    EXPECT_EQ (m.getWindow(), 4410);
    // The 512 ones processed before the change must no longer count.
    EXPECT_EQ (m.getRms(), 0.0f);
    // A window of 0 is ignored and the earlier length stays.
    m.setWindow (0);
    EXPECT_EQ (m.getWindow(), 4410);
    m.setWindow (100000); // more than reserved: shortened to fit
    EXPECT_EQ (m.getWindow(), 4800);
    // 20 blocks of 512 make 10240 samples, more than twice the window of 4800, so the RMS has
    // settled at 1.
    for (int k = 0; k < 20; ++k)
        m.process (block.data(), 512);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_NEAR (m.getRms(), 1.0f, 1e-4f);

    counter.reset();
    // A NaN added to a running sum would stay there even after its sample left the window, so one
    // sample is enough to test this.
    float nan = std::nanf ("");
    m.process (&nan, 1);
    EXPECT_TRUE (std::isfinite (m.getRms()));
}

namespace
{
/** The meter's readings worked out the plain way: every sample kept, the window summed afresh in
    double at each reading (non-finite samples as 0, magnitudes limited as the meter limits them). */
struct PlainWindow
{
    std::vector<float> history;

    void add (const float* x, int n)
    {
        for (int i = 0; i < n; ++i)
            history.push_back (std::isfinite (x[i]) ? juce::jlimit (-LevelMeter::largestMagnitude, LevelMeter::largestMagnitude, x[i]) : 0.0f);
    }

    struct Reading { double rms = 0, mean = 0, peak = 0, meanMagnitude = 0; };

    Reading read (int window) const
    {
        Reading r;
        double sum = 0, squares = 0, magnitudes = 0;
        // With less history than the window, reading starts at the first sample, yet the sums are
        // still divided by the full window: the missing samples count as zeros. After 512 samples
        // of 0.5 in a window of 4800 the mean is 256 / 4800, about 0.053.
        const size_t start = history.size() > (size_t) window ? history.size() - (size_t) window : 0;
        for (size_t i = start; i < history.size(); ++i)
        {
            const double x = history[i];
            sum += x;
            squares += x * x;
            magnitudes += std::abs (x);
            r.peak = std::max (r.peak, std::abs (x));
        }
        r.rms = std::sqrt (squares / window);
        r.mean = sum / window;
        r.meanMagnitude = magnitudes / window;
        return r;
    }
};

// The index i counts from the start of the signal, not of the block, so a signal runs on unbroken
// across blocks. Only the noise draws from random.
float meterSignal (int kind, juce::int64 i, juce::Random& random)
{
    const float t = (float) i;
    switch (kind)
    {
        case 0:  return 0.5f;                                                       // constant
        case 1:  return std::sin (juce::MathConstants<float>::twoPi * t / 50.0f);  // sine
        case 2:  return random.nextFloat() * 2.0f - 1.0f;                           // noise
        case 3:  return i == 777 ? -0.9f : 0.01f;                                   // one spike in quiet
        case 4:  return i < 3000 ? 0.3f * std::sin (t * 0.1f) : 0.0f;               // sound, then silence
        case 5:  return 0.25f + 0.001f * std::sin (t * 0.3f);                       // offset with a small wobble
        // Squares here are near 1e-40, below the smallest normal float.
        case 6:  return 1.0e-20f * std::sin (t * 0.05f);                            // very quiet
        case 7:  return 1.0e10f * std::sin (t * 0.05f);                             // very loud
        case 8:  return i % 97 == 5 ? std::nanf ("") : (i % 211 == 9 ? -std::numeric_limits<float>::infinity() : 0.2f);
        // Squared as a float, 3e20 would overflow to infinity. Once the limited value has left the
        // window the tolerance shrinks with the expected RMS, so a remainder left in the sums
        // would fail.
        case 9:  return i % 5000 == 17 ? 3.0e20f : 0.1f;                            // beyond the limited magnitude
        default: return 0.0f;
    }
}
} // namespace

// The meter's readings against the plain windowed values, for a table of signals, windows and
// block lengths: the peak exactly, RMS and mean within float rounding of the window's sums
// (relative 2e-5 of the RMS; 2e-5 of the mean magnitude for the mean; 1e-18 absolute below that),
// and silence as exact zeros once the window holds nothing else.
TEST (LevelMeterTest, ReadingsAreTheWindowedValuesForATableOfSignals)
{
    // Indexed by kind, so the order must match the cases of meterSignal.
    const char* names[] = { "constant", "sine", "noise", "spike", "sound then silence", "offset",
                            "very quiet", "very loud", "NaN and infinity", "beyond the limit" };
    const int windows[] = { 4800, 4410, 100, 63, 64, 1 };
    // 6000 is longer than the largest window, so one block can replace its whole content. The 30
    // blocks add up to 28069 samples, enough for the sound that stops at 3000 to leave even the
    // window of 4800.
    const int blockLengths[] = { 512, 1, 7, 64, 100, 6000, 333 };

    for (int kind = 0; kind < 10; ++kind)
    {
        for (int window : windows)
        {
            LevelMeter meter (window, 9600);
            PlainWindow plain;
            // Seeded by kind, so each window length sees the same noise in each run.
            juce::Random random (kind);
            juce::int64 position = 0;
            double worstRms = 0, worstMean = 0;

            for (int b = 0; b < 30; ++b)
            {
                const int n = blockLengths[b % 7];
                std::vector<float> block ((size_t) n);
                for (auto& x : block)
                    x = meterSignal (kind, position++, random);

                meter.process (block.data(), n);
                plain.add (block.data(), n);
                const auto expected = plain.read (window);

                const auto where = [&] { return std::string (names[kind]) + ", window " + std::to_string (window) + ", block " + std::to_string (b); };
                // The reference peak is a float widened to double, so casting it back loses
                // nothing and equality can be demanded.
                ASSERT_EQ (meter.getPeak(), (float) expected.peak) << where();
                ASSERT_NEAR (meter.getRms(), expected.rms, 2e-5 * expected.rms + 1e-18) << where();
                ASSERT_NEAR (meter.getMean(), expected.mean, 2e-5 * expected.meanMagnitude + 1e-18) << where();
                if (expected.peak == 0.0)
                {
                    ASSERT_EQ (meter.getRms(), 0.0f) << where();
                    ASSERT_EQ (meter.getMean(), 0.0f) << where();
                }
                // The lower bound of 1e-30 keeps silence from dividing by zero.
                worstRms = std::max (worstRms, std::abs (meter.getRms() - expected.rms) / std::max (expected.rms, 1e-30));
                worstMean = std::max (worstMean, std::abs (meter.getMean() - expected.mean) / std::max (expected.meanMagnitude, 1e-30));
            }
            // The worst relative errors go into the test report as RMS / mean; the assertions
            // above decide the result.
            RecordProperty (std::string (names[kind]) + " " + std::to_string (window),
                            juce::String (worstRms, 9).toStdString() + " / " + juce::String (worstMean, 9).toStdString());
        }
    }
}

TEST (LevelMeterTest, SilenceUnseenReadsAsZerosSeen)
{
    LevelMeter seen (100, 4800), unseen (100, 4800);
    juce::Random random (3);
    const std::vector<float> zeros (3000, 0.0f);

    for (int b = 0; b < 2000; ++b)
    {
        // Lengths run from 1 to 150 at first, around the window of 100, then up to 2999, which
        // still fits the 3000 zeros.
        const int n = 1 + random.nextInt (b < 1000 ? 150 : 2999);
        if (random.nextInt (3) == 0)
        {
            std::vector<float> sound ((size_t) n);
            for (auto& x : sound)
                x = random.nextFloat() - 0.5f;
            seen.process (sound.data(), n);
            unseen.process (sound.data(), n);
        }
        else
        {
            seen.process (zeros.data(), n);
            unseen.processSilence (n);
        }

        // Exact equality, not a tolerance: skipping silence must leave the same readings, bit for
        // bit, as processing zeros.
        ASSERT_EQ (seen.getRms(), unseen.getRms()) << b;
        ASSERT_EQ (seen.getMean(), unseen.getMean()) << b;
        ASSERT_EQ (seen.getPeak(), unseen.getPeak()) << b;
    }

    // A whole ring of silence: the meter is at its floor and reads zeros.
    unseen.setWindow (4410);
    // 10000 samples exceed the 4800 reserved, so no earlier sound can remain.
    unseen.processSilence (10000);
    EXPECT_TRUE (unseen.isAtFloor());
    EXPECT_EQ (unseen.getRms(), 0.0f);
    EXPECT_EQ (unseen.getPeak(), 0.0f);

    vntest::AllocationCounter counter;
    unseen.processSilence (512);
    // A single sample must bring the meter off its floor and be the peak at once.
    float x = 0.5f;
    unseen.process (&x, 1);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_FALSE (unseen.isAtFloor());
    EXPECT_EQ (unseen.getPeak(), 0.5f);
}
