// Values a host or a modulation source may hand the filter: NaN, infinities and absurdly large numbers.
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "filters/Tamberlit.h"
#include "filters/SaturatedSVF.h"
#include "FilterMeasure.h"

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Knobs
{
    float v[4];
};

// Feeds a 0.3 sine with an extra 0.5 on the first sample, so each run starts with a jump as well
// as a steady tone. The model is not reset here: a second call carries on from the state the first
// one left, which the knob test relies on.
std::vector<float> safetyOutput (FilterTopology& m, int length = 2048)
{
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = m.processSample (0.3f * (float) std::sin (0.031 * i) + (i == 0 ? 0.5f : 0.0f));
    return out;
}

/** Two models of a type that process alike (the saturated cascade's random part tolerances are copied over). */
std::array<std::unique_ptr<FilterTopology>, 2> twinPair (int type)
{
    std::array<std::unique_ptr<FilterTopology>, 2> pair { createTopology (type), createTopology (type) };
    // For other types the pointer cast gives null and the pair is returned as made. The copy has
    // to happen before the caller sets parameters, so that whatever is derived from the tolerances
    // comes out equal in both models.
    if (auto* a = dynamic_cast<SaturatedSVF*> (pair[0].get()))
        std::copy (std::begin (a->stageTolerance), std::end (a->stageTolerance), dynamic_cast<SaturatedSVF&> (*pair[1]).stageTolerance);
    return pair;
}
} // namespace

TEST (FilterInputSafety, EveryModelIgnoresNonFiniteKnobValues)
{
    // The two sets differ in all four knobs, so a model that kept its old value can be told from
    // one that took a new one.
    const Knobs first { { 2500.0f, 1.7f, 40.0f, 30.0f } };
    const Knobs second { { 1200.0f, 0.9f, 20.0f, 18.0f } };

    for (int type = 0; type < numFilterTypes; ++type)
        for (int mode : { 1, 7 })
            for (int knob = 0; knob < 4; ++knob)
                for (float bad : { notANumber, inf, -inf })
                {
                    // Two identical models: one is given the bad value, the other the value that knob already had.
                    Knobs withBad = second, withKept = second;
                    withBad.v[knob] = bad;
                    // For knob 0 the models receive { bad, 0.9, 20, 18 } and { 2500, 0.9, 20, 18
                    // }. They match only if the bad cutoff leaves 2500 in force while the three
                    // good values of the same call are still applied.
                    withKept.v[knob] = first.v[knob];

                    auto m = twinPair (type);
                    for (int k = 0; k < 2; ++k)
                    {
                        m[k]->prepare ({ 44100.0, 512, 2 });
                        m[k]->setFilterMode (mode);
                        m[k]->setParameters (first.v[0], first.v[1], first.v[2], first.v[3]);
                        // Running some audio between the two parameter calls gives the filters a
                        // non-zero state, so the bad value arrives in the middle of a signal and
                        // not at a cleared model.
                        safetyOutput (*m[k], 256);
                        const auto& v = k == 0 ? withBad : withKept;
                        m[k]->setParameters (v.v[0], v.v[1], v.v[2], v.v[3]);
                    }

                    const auto where = ::testing::Message() << "type " << type << " mode " << mode << " knob " << knob << " value " << bad;
                    // Finiteness is asserted apart from the equality below, because two infinite
                    // magnitudes would compare as equal.
                    ASSERT_TRUE (std::isfinite (m[0]->getMagnitudeForFrequency (1000.0f, 44100.0f))) << where;
                    EXPECT_EQ (m[0]->getMagnitudeForFrequency (1000.0f, 44100.0f), m[1]->getMagnitudeForFrequency (1000.0f, 44100.0f)) << where;
                    const auto got = safetyOutput (*m[0]), expected = safetyOutput (*m[1]);
                    for (size_t i = 0; i < got.size(); ++i)
                    {
                        ASSERT_TRUE (std::isfinite (got[i])) << where << " sample " << i;
                        // Equality is exact, without a tolerance: both models should go through
                        // the same arithmetic from the same state, so even a tiny difference means
                        // the bad value had an effect.
                        ASSERT_EQ (got[i], expected[i]) << where << " sample " << i;
                    }
                }
}

TEST (FilterInputSafety, ExtremeFiniteKnobValuesKeepEveryModelFinite)
{
    // These pass any finiteness check on the way in but overflow easily afterwards: 1.0e30 squared
    // is 1.0e60, far above the largest float of about 3.4e38. The negative ones also reach code
    // that expects positive values.
    const float extremes[] = { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1.0e30f, -1.0e30f };
    for (int type = 0; type < numFilterTypes; ++type)
        for (int mode : { 1, 5, 7, 9 })
            for (int knob = 0; knob < 4; ++knob)
                for (float value : extremes)
                {
                    auto m = createTopology (type);
                    m->prepare ({ 44100.0, 512, 2 });
                    m->setFilterMode (mode);
                    float k[4] = { 1000.0f, 0.707f, 10.0f, 24.0f };
                    // The other three knobs stay at moderate values, so a failure points to one
                    // knob. The extreme comes with the very first parameter call, so there is no
                    // earlier good setting to fall back on.
                    k[knob] = value;
                    m->setParameters (k[0], k[1], k[2], k[3]);
                    for (float y : safetyOutput (*m, 512))
                        ASSERT_TRUE (std::isfinite (y)) << "type " << type << " mode " << mode << " knob " << knob << " value " << value;
                }
}

TEST (FilterInputSafety, EngineSettersIgnoreNonFiniteValues)
{
    using Setter = void (*) (Tamberlit&, float);
    // The lambdas capture nothing and therefore convert to plain function pointers, which lets one
    // loop drive all the setters.
    const Setter setters[] = {
        [] (Tamberlit& e, float v) { e.setCutoff (v); },
        [] (Tamberlit& e, float v) { e.setResonance (v); },
        [] (Tamberlit& e, float v) { e.setDrive (v); },
        [] (Tamberlit& e, float v) { e.setOrder (v); },
        [] (Tamberlit& e, float v) { e.setTargetPitch (v); },
    };

    for (int s = 0; s < (int) std::size (setters); ++s)
        for (float bad : { notANumber, inf, -inf })
        {
            Tamberlit engines[2];
            juce::AudioBuffer<float> buffers[2] { { 2, 512 }, { 2, 512 } };
            for (auto& e : engines)
            {
                e.prepare ({ 44100.0, 512, 2 });
                e.setType (0);
                e.setCutoff (1500.0f);
                e.setOrder (24.0f);
            }
            // Only the first engine gets the bad value; the second is the reference and is not
            // called at all. Blocks 0 to 3 thus compare "ignored" with "never sent".
            setters[s] (engines[0], bad);

            for (int block = 0; block < 8; ++block)
            {
                if (block == 4)
                    for (auto& e : engines)
                        setters[s] (e, 700.0f);   // a later finite value still ramps in as usual
                for (int k = 0; k < 2; ++k)
                {
                    // The buffers are refilled for every block because processing overwrites them.
                    // The phase runs on across blocks, block 1 starting at sample 512, so the
                    // input has no jump at the block edges.
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 512; ++i)
                            buffers[k].setSample (ch, i, 0.4f * (float) std::sin (0.05 * (block * 512 + i)));
                    juce::dsp::AudioBlock<float> audio (buffers[k]);
                    engines[k].process (juce::dsp::ProcessContextReplacing<float> (audio));
                }
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_EQ (buffers[0].getSample (ch, i), buffers[1].getSample (ch, i))
                            << "setter " << s << " value " << bad << " block " << block << " sample " << i;
            }
        }
}

TEST (FilterInputSafety, EveryTypeInTheEngineSurvivesNonFiniteSettings)
{
    // One engine serves all types and is prepared once, so anything a bad value left behind under
    // one type would carry over into the next.
    Tamberlit engine;
    engine.prepare ({ 48000.0, 256, 2 });
    juce::AudioBuffer<float> buffer (2, 256);
    for (int type = 0; type < numFilterTypes; ++type)
    {
        engine.setType (type);
        for (float bad : { notANumber, inf, -inf })
        {
            engine.setCutoff (bad);
            engine.setResonance (bad);
            engine.setDrive (bad);
            engine.setOrder (bad);
            engine.setTargetPitch (bad);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (0.02 * i));
            juce::dsp::AudioBlock<float> audio (buffer);
            engine.process (juce::dsp::ProcessContextReplacing<float> (audio));
            // The left channel has already been through the stereo call, so it is filtered a
            // second time here. The check below thus covers both entry points with one buffer.
            engine.processMono (buffer.getWritePointer (0), 256);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "type " << type;
            EXPECT_TRUE (std::isfinite (engine.getMagnitudeForFrequency (1000.0f, 48000.0f))) << "type " << type;
        }
    }
}
