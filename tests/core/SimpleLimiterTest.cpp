/*
 * Checks the limiter's settings, its gain over time, that process does not allocate, and that its
 * output matches a plain per-sample model exactly. The sine and burst tests read the gain back as
 * output divided by a saved copy of the input, because process works in place. The last test runs
 * generated blocks through limiter and model side by side. Both carry state from block to block,
 * so settings go in before each block and the blocks must run in order.
 */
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
    // The hold is half the attack, cut to a whole number: 44.1 * 0.5 = 22.05 gives 22, as the
    // default 100 gives 50.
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
        // Dividing near a zero crossing would magnify rounding. The quiet tone peaks at 0.01, so
        // half of that is reached within about 17 samples.
        int j = i; // pick a sample near i that is not near a zero crossing
        while (std::abs (in.getSample (0, j)) < 0.005f) ++j;
        return b.getSample (0, j) / in.getSample (0, j);
    };
    EXPECT_LT (gainAt (loud + 1000), 0.8f);
    EXPECT_GT (gainAt (loud + 2500), gainAt (loud + 1000));
    // The held crest can outlast the tone by up to 22 samples and the release takes 4410, so 4500
    // samples is just past the end of the ramp.
    EXPECT_NEAR (gainAt (loud + 4500), 1.0f, 1.0e-3f);
}

TEST (SimpleLimiterTest, PhaseChangeRampsFromThePresentGain)
{
    SimpleLimiter l;
    // An attack of 1000 gives a hold of 500, so the burst's peak counts until sample 500. The gain
    // falls by 0.75 / 1000 a sample for 500 samples, to about 0.625, then climbs back to 1 in
    // another 1000, which explains the bounds below.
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

    juce::AudioBuffer<float> quiet (2, 512), silent (2, 512);
    for (int i = 0; i < 512; ++i)
        quiet.setSample (1, i, 0.01f * (float) (i % 5));
    silent.clear();

    vntest::AllocationCounter counter;
    for (int k = 0; k < 20; ++k)
    {
        l.process (b);
        l.process (quiet);
        l.process (silent, true);
    }
    EXPECT_EQ (counter.count(), 0u);
}

namespace
{
/** The limiter measured the straightforward way: every sample's level in decibels, every sample's
    wanted gain, every sample multiplied. The limiter must give exactly what this gives. */
struct DecibelLimiter
{
    float attack = 44.1f, release = 4410.0f, threshold = 0.0f;
    int hold = 22;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ramp;
    // heldPeak is in decibels, so its start of 0 acts like an earlier full-scale crest: with a
    // threshold below 0 the first samples are turned down until the hold runs out.
    float gain = 1.0f, heldPeak = 0.0f;
    bool attacking = true, primed = false;
    int counter = 0;

    // reset jumps the ramp to its old target, so the present gain has to be put back after it. In
    // the other order a phase change in mid-ramp would make the gain jump.
    void restart (float length)
    {
        ramp.reset (juce::jmax (0, (int) length));
        ramp.setCurrentAndTargetValue (gain);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        if (! primed) { primed = true; ramp.setCurrentAndTargetValue (0.0f); restart (attack); }
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            float peak = 0.0f;
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                peak = juce::jmax (peak, std::abs (b.getSample (ch, i)));
            // Silence counts as -100 dB, yet a peak just above the cut-off is taken as measured:
            // 5.0e-7 gives about -126 dB, lower than silence.
            const float level = (b.getNumChannels() == 0 || ! (peak > 1.0e-7f)) ? -100.0f : 20.0f * std::log10 (peak);
            // The count goes up on every sample because it is tested first. A louder level takes
            // over at once, a lower or equal one only when the count reaches hold, so with 22 a
            // crest at sample 0 rules samples 0 to 21.
            if (++counter >= hold || level > heldPeak) { heldPeak = level; counter = 0; }
            const float wanted = heldPeak > threshold ? std::pow (10.0f, (threshold - heldPeak) / 20.0f) : 1.0f;
            // The phase changes only when the direction turns, and starts from the gain reached so
            // far. Within a phase, setTargetValue begins a new full-length ramp if wanted has
            // changed and lets the running one go on if not.
            if (wanted < gain && ! attacking)      { attacking = true; restart (attack); }
            else if (wanted >= gain && attacking)  { attacking = false; restart (release); }
            ramp.setTargetValue (wanted);
            gain = ramp.getNextValue();
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                b.getWritePointer (ch)[i] *= gain;
        }
    }
};

bool sameSample (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); }

/** One block of a scenario: its samples, and what changes before it. */
struct LimiterBlock
{
    std::vector<float> left, right;
    float threshold = 0.0f;
    float attack = 44.1f;
    bool passAsSilent = false;     // zeros the limiter is told are silent
};

std::vector<LimiterBlock> limiterScenario (int kind)
{
    juce::Random random (kind + 7);
    std::vector<LimiterBlock> blocks;
    const int sizes[] = { 512, 37, 1, 256, 1024, 5, 64 };
    for (int k = 0; k < 48; ++k)
    {
        LimiterBlock b;
        // Four silent blocks, then up to 24 of one sample each: more than the hold of 22, so the
        // held -100 dB must give way to about -126 dB within the first run.
        const bool tinyAfterSilence = kind == 7 && k % 28 >= 4;      // single samples below -100 dB
        const int n = kind == 7 ? (tinyAfterSilence ? 1 : sizes[k % 4]) : sizes[k % 7];
        b.left.resize ((size_t) n);
        b.right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const float noise = random.nextFloat() * 2.0f - 1.0f;
            float l = 0.1f * noise, r = -0.05f * noise;
            switch (kind)
            {
                case 1: l *= (k % 8 == 3) ? 40.0f : 1.0f; break;                                     // bursts over the threshold
                case 2: l = (i % 3 == 0 ? 1.0f : (i % 3 == 1 ? 1.00005f : 0.99995f)) * (k % 2 ? 1.0f : -1.0f); r = 0.0f; break; // crests at the threshold
                case 3: { const float v[] = { 0.0f, 1.0e-7f, 1.1e-7f, 9.9e-6f, 1.0e-5f, 1.00005e-5f, 2.0e-5f }; l = v[(i + k) % 7]; r = 0.0f; break; } // the -100 dB floor
                case 4: if (k % 3 != 2) l = r = 0.0f; else if (k % 6 == 5) { l = 5.0e-7f; r = 0.0f; } break; // silence told as such, then sound, or a level below -100 dB
                case 5: l = 0.5f; r = -0.5f; break;                                                  // a constant: every sample ties
                // Block 5 has 5 samples and block 20 has 64, so both indices are reached. In the
                // model jmax passes over the NaN, while infinity wants a gain of 0.
                case 6: if (i == 3 && k == 5) l = std::nanf (""); if (i == 7 && k == 20) l = std::numeric_limits<float>::infinity(); break;
                case 7: l = tinyAfterSilence ? 5.0e-7f : 0.0f; r = 0.0f; break;
                default: break;                                                                      // quiet noise
            }
            b.left[(size_t) i] = l;
            b.right[(size_t) i] = r;
        }
        b.passAsSilent = (kind == 4 && k % 3 != 2) || (kind == 7 && ! tinyAfterSilence);
        // At -120 dB even silence, counted as -100 dB, is over the threshold and wants a gain of
        // 0.1. In kind 0 the noise peaks near 0.1, or -20 dB, so only the -22 dB stretch can call
        // for less gain.
        b.threshold = kind == 3 ? (k < 24 ? -100.0f : -120.0f)
                    : kind == 0 ? (k < 20 ? 0.0f : (k < 30 ? -22.0f : -3.0f))      // changes while at rest
                    : 0.0f;
        b.attack = kind == 1 && k > 30 ? 9.0f : 44.1f;                               // a shorter hold
        blocks.push_back (std::move (b));
    }
    return blocks;
}
} // namespace

TEST (SimpleLimiterTest, GivesExactlyWhatPerSampleDecibelsGive)
{
    const char* names[] = { "quiet noise, threshold changes", "bursts", "crests at the threshold",
                            "around the -100 dB floor", "silence told as such", "constant", "NaN and infinity",
                            "the hold running out after silence" };

    for (int kind = 0; kind < 8; ++kind)
    {
        SimpleLimiter limiter;
        DecibelLimiter reference;
        int atRestBlocks = 0;

        for (auto& block : limiterScenario (kind))
        {
            limiter.setAttack (block.attack);
            limiter.setRelease (4410.0f);
            limiter.setThreshold (block.threshold);
            reference.attack = block.attack;
            reference.hold = (int) (block.attack * 0.5f);
            reference.threshold = block.threshold;

            const int n = (int) block.left.size();
            juce::AudioBuffer<float> ours (2, n), theirs (2, n);
            for (int i = 0; i < n; ++i)
            {
                ours.setSample (0, i, block.left[(size_t) i]);
                ours.setSample (1, i, block.right[(size_t) i]);
            }
            theirs.makeCopyOf (ours);

            atRestBlocks += limiter.isAtRest() ? 1 : 0;
            // Only the limiter is told that the block is silent; the model measures the zeros, so
            // the short way must end in the same state.
            limiter.process (ours, block.passAsSilent);
            reference.process (theirs);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (sameSample (ours.getSample (ch, i), theirs.getSample (ch, i)))
                        << names[kind] << ": channel " << ch << " sample " << i << " of a block of " << n << ": "
                        << ours.getSample (ch, i) << " instead of " << theirs.getSample (ch, i);
            // Zeros come out as zeros whatever the gain, so after a silent block only these two
            // checks can reveal a wrong state.
            ASSERT_EQ (limiter.getGain(), reference.gain) << names[kind];
            ASSERT_EQ (limiter.getHeldPeak(), reference.heldPeak) << names[kind];
        }

        if (kind == 0 || kind == 4)
            EXPECT_GT (atRestBlocks, 20) << names[kind];    // the shortcuts were taken
    }
}
