#include <gtest/gtest.h>
#include <cmath>
#include "AllocationCounter.h"
#include "core/SimpleLimiter.h"

namespace
{
/** The processor's settings: 44.1 samples attack, 4410 release, 0 dB threshold. */
void configureLikeProcessor (SimpleLimiter& l)
{
    l.setAttack (44.1f);
    l.setRelease (4410.0f);
    l.setThreshold (0.0f);
}

float peakOf (const juce::AudioBuffer<float>& b, int start, int num)
{
    float p = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        p = juce::jmax (p, b.getMagnitude (ch, start, num));
    return p;
}
} // namespace

TEST (SimpleLimiterTest, SettingsAndDefaults)
{
    SimpleLimiter l;
    EXPECT_TRUE (l.isEnabled());
    EXPECT_EQ (l.getAttack(), 100.0f);
    EXPECT_EQ (l.getRelease(), 10000.0f);
    EXPECT_EQ (l.getThreshold(), -6.0f);
    EXPECT_EQ (l.getHoldLength(), 50);
    configureLikeProcessor (l);
    EXPECT_EQ (l.getHoldLength(), 22);

    // A quiet signal passes unchanged from the first sample.
    juce::AudioBuffer<float> b (2, 64);
    for (int i = 0; i < 64; ++i) { b.setSample (0, i, 0.5f); b.setSample (1, i, -0.25f); }
    l.process (b);
    EXPECT_EQ (b.getSample (0, 0), 0.5f);
    EXPECT_EQ (b.getSample (1, 63), -0.25f);

    l.setEnabled (false);
    b.setSample (0, 0, 8.0f);
    l.process (b);
    EXPECT_EQ (b.getSample (0, 0), 8.0f);
}

TEST (SimpleLimiterTest, SineAtPlusSixDecibelsSettlesAndRecovers)
{
    SimpleLimiter l;
    configureLikeProcessor (l);

    const int loud = 8820, quiet = 8820;
    juce::AudioBuffer<float> b (2, loud + quiet);
    for (int i = 0; i < loud + quiet; ++i)
    {
        const float amp = i < loud ? 2.0f : 0.01f; // +6 dBFS, then -40 dBFS
        const float s = amp * std::sin (2.0f * juce::MathConstants<float>::pi * 441.0f * (float) i / 44100.0f);
        b.setSample (0, i, s);
        b.setSample (1, i, s);
    }

    juce::AudioBuffer<float> in (b);
    l.process (b);

    // The attack ramp pulls the first peaks down; within a few cycles the tone sits at 0 dB.
    EXPECT_LT (peakOf (b, 100, 50), 1.2f);
    EXPECT_LE (peakOf (b, 400, loud - 400), 1.01f);
    EXPECT_GT (peakOf (b, loud - 200, 200), 0.97f);

    // After the tone stops the gain comes back over about the release length.
    const auto gainAt = [&] (int i) {
        int j = i; // pick a sample near i that is not near a zero crossing
        while (std::abs (in.getSample (0, j)) < 0.005f) ++j;
        return b.getSample (0, j) / in.getSample (0, j);
    };
    EXPECT_LT (gainAt (loud + 1000), 0.8f);
    EXPECT_GT (gainAt (loud + 2500), gainAt (loud + 1000));
    EXPECT_NEAR (gainAt (loud + 4500), 1.0f, 1.0e-3f);
}

TEST (SimpleLimiterTest, PhaseChangeRampsFromThePresentGain)
{
    SimpleLimiter l;
    l.setAttack (1000.0f);
    l.setRelease (1000.0f);
    l.setThreshold (0.0f);

    // A burst that wants gain 0.25 ends while the attack ramp is still on its way down.
    juce::AudioBuffer<float> b (1, 3000);
    for (int i = 0; i < 3000; ++i)
        b.setSample (0, i, i < 200 ? 4.0f : 0.01f);
    juce::AudioBuffer<float> in (b);
    l.process (b);

    float previous = 1.0f, largestStep = 0.0f, smallest = 1.0f;
    for (int i = 0; i < 3000; ++i)
    {
        const float g = b.getSample (0, i) / in.getSample (0, i);
        largestStep = juce::jmax (largestStep, std::abs (g - previous));
        smallest = juce::jmin (smallest, g);
        previous = g;
    }
    EXPECT_LT (largestStep, 0.001f);  // 0.75 over 1000 samples per step, no jump anywhere
    EXPECT_LT (smallest, 0.9f);
    EXPECT_GT (smallest, 0.6f);
    EXPECT_NEAR (previous, 1.0f, 1.0e-5f);
}

TEST (SimpleLimiterTest, ProcessDoesNotAllocate)
{
    SimpleLimiter l;
    configureLikeProcessor (l);
    juce::AudioBuffer<float> b (2, 512);
    for (int i = 0; i < 512; ++i)
        b.setSample (0, i, (float) (i % 7) - 3.0f);

    vntest::AllocationCounter counter;
    for (int k = 0; k < 20; ++k)
        l.process (b);
    EXPECT_EQ (counter.count(), 0u);
}
