// The models' block entry point against their per-sample one, and a sweep sent once per short block (ramped)
// against the same sweep sent every sample.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include "filters/Tamberlit.h"
#include "filters/SaturatedSVF.h"
#include "filters/OberheimFilter.h"
#include "filters/CombResonator.h"

namespace
{
constexpr double blockTestRate = 48000.0;

/** Two models of a type that process alike (the saturated cascade gets the same part tolerances on every run). */
std::array<std::unique_ptr<FilterTopology>, 2> blockTestTwins (int type)
{
    std::array<std::unique_ptr<FilterTopology>, 2> pair { createTopology (type), createTopology (type) };
    for (auto& m : pair)
        if (auto* saturated = dynamic_cast<SaturatedSVF*> (m.get()))
            for (int i = 0; i < 8; ++i)
                saturated->stageTolerance[i] = 1.0f + 0.012f * (float) std::sin (1.7 * i + 0.3);
    for (auto& m : pair)
        m->prepare ({ blockTestRate, 512, 1 });
    return pair;
}

/** Noise with a loud passage (where the saturating models leave their linear range) and a stretch of silence. */
std::vector<float> blockTestInput (int length)
{
    std::vector<float> x ((size_t) length);
    juce::Random r (77);
    for (int i = 0; i < length; ++i)
    {
        const float level = i < length / 3 ? 0.3f : i < length / 2 ? 4.0f : i < 3 * length / 4 ? 0.5f : 0.0f;
        x[(size_t) i] = level * (2.0f * r.nextFloat() - 1.0f);
    }
    return x;
}

/** Runs the input through the first model sample by sample and through the second in blocks of the given lengths,
    taken in turn; returns the index of the first sample where the two differ in any bit (the input's length if none). */
template <size_t numSizes>
size_t blockTestFirstDifference (std::array<std::unique_ptr<FilterTopology>, 2>& m, const std::vector<float>& input,
                                 const int (&blockSizes)[numSizes])
{
    std::vector<float> perSample (input), block (input);
    for (auto& v : perSample)
        v = m[0]->processSample (v);
    for (size_t done = 0, k = 0; done < block.size(); ++k)
    {
        const int length = std::min (blockSizes[k % numSizes], (int) (block.size() - done));
        m[1]->processBlock (block.data() + done, length);
        done += (size_t) length;
    }

    size_t first = 0;
    while (first < input.size() && std::memcmp (&perSample[first], &block[first], sizeof (float)) == 0)
        ++first;
    return first;
}

struct BlockSetting
{
    int mode;
    float cutoff, second, third, fourth;
};

// Modes, section counts and boost modes that take the models down their different paths.
const BlockSetting blockSettings[] = {
    { 1, 1000.0f, 0.707f, 25.0f, 12.0f },
    { 2, 3000.0f, 2.0f, 60.0f, 30.0f },
    { 3, 500.0f, 5.0f, 10.0f, 96.0f },
    { 4, 5000.0f, 0.3f, 0.0f, 40.0f },
    { 5, 800.0f, 6.0f, 40.0f, 24.0f },
    { 7, 2000.0f, -6.0f, 80.0f, 48.0f },
    { 9, 1500.0f, 1.2f, 30.0f, 18.0f },
    { 11, 700.0f, 9.0f, 100.0f, 60.0f },
};
} // namespace

TEST (FilterBlock, BlocksGiveExactlyTheSamplesOfProcessSample)
{
    auto input = blockTestInput (6000);
    input[4000] = std::numeric_limits<float>::quiet_NaN();   // one broken sample: both paths must recover alike
    const int blockSizes[] = { 1, 5, 16, 64, 200, 512 };

    for (int type = 0; type < numFilterTypes; ++type)
        for (const auto& s : blockSettings)
        {
            auto m = blockTestTwins (type);
            for (auto& model : m)
            {
                model->setFilterMode (s.mode);
                model->setParameters (s.cutoff, s.second, s.third, s.fourth);
            }

            const size_t first = blockTestFirstDifference (m, input, blockSizes);
            EXPECT_EQ (first, input.size()) << "type " << type << " mode " << s.mode << ": first difference at sample " << first;
        }
}

TEST (FilterBlock, BlocksOfOddLengthsAtFractionalOrdersGiveTheSamplesOfProcessSample)
{
    // A fractional order blends the output of one more section in: its memory must go from block to block as the
    // whole sections' does. The fourth knob of every model at points of its range that give 1.5 to 7.5 sections
    // where it counts sections (2.5 sections: 30 dB on a 12 to 96 dB slope knob), in a pass mode and a boost mode.
    const auto input = blockTestInput (3000);
    const int blockSizes[] = { 7, 33, 1, 63, 65, 127, 3 };
    const float sections[] = { 1.5f, 2.5f, 3.3f, 4.5f, 5.7f, 6.5f, 7.5f };

    for (int type = 0; type < numFilterTypes; ++type)
        for (const int mode : { 1, 7 })
            for (const float count : sections)
            {
                auto m = blockTestTwins (type);
                const auto& knob = FilterTopology::isBoostMode (mode) ? m[0]->knobsB[3] : m[0]->knobsA[3];
                const float order = knob.minimum + (knob.maximum - knob.minimum) * (count - 1.0f) / 7.0f;
                for (auto& model : m)
                {
                    model->setFilterMode (mode);
                    model->setParameters (1200.0f, FilterTopology::isBoostMode (mode) ? 9.0f : 2.0f, 30.0f, order);
                }

                const size_t first = blockTestFirstDifference (m, input, blockSizes);
                EXPECT_EQ (first, input.size()) << "type " << type << " mode " << mode << " fourth knob " << order
                                                << ": first difference at sample " << first;
            }
}

TEST (FilterBlock, StereoBlocksGiveEachChannelWhatItsOwnBlockGives)
{
    // Left and right get different noise and, in the ramped stretches, the same sweep; the right channel breaks
    // once (a NaN) and must recover alone.
    auto left = blockTestInput (4000), right = blockTestInput (4001);
    right.erase (right.begin());
    std::reverse (right.begin(), right.end());
    right[1500] = std::numeric_limits<float>::quiet_NaN();

    for (int type = 0; type < numFilterTypes; ++type)
    {
        // Both pairs alike: the same tolerances, and the right models at the right channel's position.
        auto a = blockTestTwins (type), b = blockTestTwins (type);
        for (auto* m : { a[1].get(), b[1].get() })
        {
            m->stereoPosition = 1.0f;
            m->prepare ({ blockTestRate, 512, 1 });
        }
        for (auto* m : { a[0].get(), a[1].get(), b[0].get(), b[1].get() })
        {
            m->setFilterMode (2);
            m->setParameters (900.0f, 2.0f, 40.0f, 24.0f);
        }

        std::vector<float> separate[2] { left, right }, paired[2] { left, right };
        for (int done = 0, k = 0; done < (int) left.size(); ++k)
        {
            const int length = std::min (k % 3 == 0 ? 200 : Tamberlit::rampLength, (int) left.size() - done);
            if (k % 3 != 0)
            {
                const float cutoff = 300.0f + 20.0f * (float) (k % 100), resonance = 0.5f + 0.05f * (float) (k % 40);
                for (auto* m : { a[0].get(), a[1].get(), b[0].get(), b[1].get() })
                    m->setParametersRamped (cutoff, resonance, 40.0f, 24.0f);
            }
            a[0]->processBlock (separate[0].data() + done, length);
            a[1]->processBlock (separate[1].data() + done, length);
            b[0]->processStereoBlock (*b[1], paired[0].data() + done, paired[1].data() + done, length);
            done += length;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            size_t first = 0;
            while (first < left.size() && std::memcmp (&separate[ch][first], &paired[ch][first], sizeof (float)) == 0)
                ++first;
            EXPECT_EQ (first, left.size()) << "type " << type << " channel " << ch << ": first difference at sample " << first;
        }
    }
}

TEST (FilterBlock, StereoTwinsOfDifferentOrdersGiveWhatTheirOwnBlocksGive)
{
    // Left and right differ in order (models that loop over a fixed number of sections then run one after the
    // other); ramped and unramped stretches alternate.
    const auto input = blockTestInput (3000);

    for (int type = 0; type < numFilterTypes; ++type)
    {
        auto a = blockTestTwins (type), b = blockTestTwins (type);
        const float orders[2] = { 24.0f, 60.0f };
        for (int ch = 0; ch < 2; ++ch)
            for (auto* m : { a[(size_t) ch].get(), b[(size_t) ch].get() })
            {
                m->setFilterMode (1);
                m->setParameters (900.0f, 2.0f, 40.0f, orders[ch]);
            }

        std::vector<float> separate[2] { input, input }, paired[2] { input, input };
        for (int done = 0, k = 0; done < (int) input.size(); ++k)
        {
            const int length = std::min (Tamberlit::rampLength, (int) input.size() - done);
            if (k % 2 == 1)
                for (int ch = 0; ch < 2; ++ch)
                    for (auto* m : { a[(size_t) ch].get(), b[(size_t) ch].get() })
                        m->setParametersRamped (600.0f + 40.0f * (float) (k % 50), 2.0f, 40.0f, orders[ch]);
            a[0]->processBlock (separate[0].data() + done, length);
            a[1]->processBlock (separate[1].data() + done, length);
            b[0]->processStereoBlock (*b[1], paired[0].data() + done, paired[1].data() + done, length);
            done += length;
        }

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (separate[ch].data(), paired[ch].data(), input.size() * sizeof (float)), 0)
                << "type " << type << " channel " << ch;
    }
}

TEST (FilterBlock, ARampedSetThatChangesTheSectionCountTakesTheNewValuesAtOnce)
{
    // The section-specialised models keep a ramp only for the sections it began with: a set that changes
    // their number gives, from the next block, what an unramped set gives.
    const auto input = blockTestInput (1500);
    int checked = 0;

    for (int type = 0; type < numFilterTypes; ++type)
    {
        auto m = blockTestTwins (type);
        if (dynamic_cast<OberheimFilter*> (m[0].get()) == nullptr && dynamic_cast<SaturatedSVF*> (m[0].get()) == nullptr)
            continue;

        std::vector<float> ramped (input), direct (input);
        for (auto& model : m)
        {
            model->setFilterMode (1);
            model->setParameters (900.0f, 2.0f, 40.0f, 24.0f);
        }
        m[0]->processBlock (ramped.data(), 1000);
        m[1]->processBlock (direct.data(), 1000);

        m[0]->setParametersRamped (2500.0f, 2.0f, 40.0f, 60.0f);
        m[1]->setParameters (2500.0f, 2.0f, 40.0f, 60.0f);
        m[0]->processBlock (ramped.data() + 1000, 500);
        m[1]->processBlock (direct.data() + 1000, 500);

        EXPECT_EQ (std::memcmp (ramped.data(), direct.data(), input.size() * sizeof (float)), 0) << "type " << type;
        ++checked;
    }
    EXPECT_EQ (checked, 2);
}

TEST (FilterBlock, AnEmptyBlockAfterARampedPitchJumpClearsTheResonatorsMemory)
{
    // A host may send a block of no samples: the pitch jump the ramp carried (the resonator's cutoff is its pitch)
    // still clears the delay line, so silence that follows stays silent instead of ringing at the old pitch.
    int checked = 0;

    for (int type = 0; type < numFilterTypes; ++type)
    {
        auto m = blockTestTwins (type);
        if (dynamic_cast<CombResonator*> (m[0].get()) == nullptr)
            continue;

        auto noise = blockTestInput (2000);
        m[0]->setFilterMode (1);
        m[0]->setParameters (220.0f, 5.0f, 1.0f, 5.0f);
        m[0]->processBlock (noise.data(), 1000);

        m[0]->setParametersRamped (880.0f, 5.0f, 1.0f, 5.0f);
        m[0]->processBlock (noise.data(), 0);

        std::vector<float> silence (200, 0.0f);
        m[0]->processBlock (silence.data(), (int) silence.size());
        EXPECT_EQ (*std::max_element (silence.begin(), silence.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }), 0.0f)
            << "type " << type;
        ++checked;
    }
    EXPECT_EQ (checked, 1);
}

namespace
{
/** Noise at one steady level: the ramped error is measured against the level the sweep runs at, never against
    a louder passage elsewhere in the run. */
std::vector<float> rampTestInput (int length, float level)
{
    std::vector<float> x ((size_t) length);
    juce::Random r (91);
    for (auto& v : x)
        v = level * (2.0f * r.nextFloat() - 1.0f);
    return x;
}

/** The largest difference, as a share of the output's peak, between a model given the knobs of every sample and its
    twin given them once per Tamberlit::rampLength samples, ramped, as the engine sends them, on noise of a steady
    level. The engine's smoothers move cutoff and resonance linearly over 5 ms (240 samples here): the run ramps
    between the listed values and then holds the last ones. */
double rampedSweepError (int type, int mode, float level, float third, float fourth,
                         const std::vector<float>& cutoffs, const std::vector<float>& resonances)
{
    constexpr int segment = 240;
    const int length = segment * (int) (cutoffs.size() - 1) + 500;
    const auto input = rampTestInput (length, level);
    const auto knobsAt = [&] (int n)
    {
        const int k = std::min (n / segment, (int) cutoffs.size() - 2);
        const float t = std::min ((float) (n - k * segment + 1) / (float) segment, 1.0f);
        return std::array<float, 2> { cutoffs[(size_t) k] + (cutoffs[(size_t) k + 1] - cutoffs[(size_t) k]) * t,
                                      resonances[(size_t) k] + (resonances[(size_t) k + 1] - resonances[(size_t) k]) * t };
    };

    auto m = blockTestTwins (type);
    for (auto& model : m)
    {
        model->setFilterMode (mode);
        model->setParameters (cutoffs[0], resonances[0], third, fourth);
    }

    std::vector<float> exact (input), ramped (input);
    for (int n = 0; n < length; ++n)
    {
        const auto k = knobsAt (n);
        m[0]->setParameters (k[0], k[1], third, fourth);
        exact[(size_t) n] = m[0]->processSample (exact[(size_t) n]);
    }
    for (int done = 0; done < length; done += Tamberlit::rampLength)
    {
        const int stretch = std::min (Tamberlit::rampLength, length - done);
        const auto k = knobsAt (done + stretch - 1);
        m[1]->setParametersRamped (k[0], k[1], third, fourth);
        m[1]->processBlock (ramped.data() + done, stretch);
    }

    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < exact.size(); ++i)
    {
        peak = std::max (peak, (double) std::abs (exact[i]));
        worst = std::max (worst, (double) std::abs (exact[i] - ramped[i]));
    }
    return worst / peak;
}

/** The largest ramped error over the conditions the sweep tests run: low-pass and band-pass, each on quiet noise
    (0.3) and on loud noise (4.0, where the saturating models leave their linear range). */
double worstRampedSweepError (int type, float third, float fourth, const std::vector<float>& cutoffs,
                              const std::vector<float>& resonances, const char* what)
{
    double worst = 0.0;
    for (int mode : { 1, 3 })
        for (float level : { 0.3f, 4.0f })
        {
            const double error = rampedSweepError (type, mode, level, third, fourth, cutoffs, resonances);
            std::cout << "type " << type << " mode " << mode << " level " << level << ": ramped " << what
                      << " off by " << error << " of the peak\n";
            worst = std::max (worst, error);
        }
    return worst;
}

struct RampCase
{
    int type;
    double sweepBound, rampBound;   // cutoff sweep alone; cutoff and resonance ramping together
    float third, fourth;
};

// The saturated cascade and the Sallen-Key model run without drive here: with it they oscillate at the highest
// resonance, where two runs part ways from any difference in rounding. Where the resonance ramps too: the saturated cascade's
// section Qs follow the resonance in steps (a 256-entry table), which the ramped twin moves through linearly; the
// unified filter's loop, held at 90 % of its stability limit, magnifies the difference between its feedback moved
// linearly and worked out again every sample. The bounds are about twice the largest error measured over both modes
// and levels.
const RampCase rampCases[] = {
    { 0, 1.5e-3, 1.5e-3, 25, 24 }, { 1, 1.0e-4, 5.0e-2, 0, 24 }, { 2, 1.0e-4, 1.5e-3, 25, 24 }, { 3, 1.0e-4, 3.0e-2, 25, 24 },
    { 4, 1.0e-4, 6.0e-2, 25, 24 }, { 5, 1.0e-5, 1.0e-5, 25, 24 }, { 6, 1.0e-5, 1.0e-5, 25, 24 }, { 7, 1.0e-5, 1.0e-4, 0, 24 },
    { 8, 1.0e-5, 1.0e-5, 25, 24 }, { 9, 5.0e-4, 1.5e-3, 25, 24 }, { 10, 2.0e-3, 1.0e-3, 25, 24 }, { 11, 1.0e-4, 3.0e-4, 25, 24 },
    { 12, 1.0e-4, 3.0e-4, 25, 24 }, { 13, 1.5e-3, 1.5e-3, 25, 24 }, { 14, 1.0e-4, 5.0e-4, 25, 24 }, { 15, 1.0e-5, 1.0e-5, 25, 24 },
    { 16, 1.0e-5, 3.0e-4, 25, 24 }, { 17, 1.0e-5, 3.0e-4, 25, 24 }, { 18, 1.0e-4, 5.0e-4, 25, 24 },
};
} // namespace

TEST (FilterBlock, RampedCutoffSweepStaysCloseToExactCoefficientsEverySample)
{
    // Three decades up and down in 5 ms each, and an octave and a half.
    const std::vector<float> cutoffs { 200.0f, 12000.0f, 300.0f, 8000.0f, 20.0f, 19000.0f, 1000.0f, 3000.0f };
    const std::vector<float> resonances (cutoffs.size(), 0.7f);
    for (const auto& c : rampCases)
    {
        const double error = worstRampedSweepError (c.type, c.third, c.fourth, cutoffs, resonances, "cutoff sweep");
        EXPECT_LT (error, c.sweepBound) << "type " << c.type;
    }
}

TEST (FilterBlock, RampedCutoffAndResonanceStayCloseToExactCoefficientsEverySample)
{
    const std::vector<float> cutoffs { 200.0f, 12000.0f, 300.0f, 8000.0f, 20.0f, 19000.0f, 1000.0f };
    const std::vector<float> resonances { 0.7f, 3.0f, 0.7f, 2.0f, 0.5f, 4.0f, 0.7f };
    for (const auto& c : rampCases)
    {
        const double error = worstRampedSweepError (c.type, c.third, c.fourth, cutoffs, resonances, "cutoff and resonance");
        EXPECT_LT (error, c.rampBound) << "type " << c.type;
    }
}
