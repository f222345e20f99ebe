// Cost of every filter model per channel sample (48 kHz stereo, one model per channel), with a fixed cutoff
// and with the cutoff swept and re-sent every sample, beside JUCE's own filters in the same run; and of the
// engine running each type on noise and on the silence after an impulse.
// The "per_sample" counter is the time per channel sample.
#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <cmath>
#include <vector>

#include "filters/FilterTopology.h"
#include "filters/BiquadFilter.h"
#include "filters/Tamberlit.h"

namespace
{
constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;
constexpr int sweepLength = 9600;   // one 0.2 s sweep 100 Hz -> 10 kHz -> 100 Hz

struct Setup
{
    const char* name;
    float resonance, drive, order;
};

// Low-pass settings per type: one section (12 dB) for the cascades, four poles for the ladders.
const Setup setups[numFilterTypes] = {
    { "CleanSVF", 0.707f, 25.0f, 12.0f },
    { "SaturatedSVF", 0.707f, 25.0f, 12.0f },
    { "SaturatedStageSVF", 0.707f, 25.0f, 12.0f },
    { "UnifiedSVF", 0.707f, 0.25f, 1.0f },
    { "Oberheim", 0.707f, 10.0f, 12.0f },
    { "Korg35", 0.707f, 1.0f, 1.0f },
    { "Basic", 0.707f, 0.0f, 1.0f },
    { "SallenKey", 0.707f, 0.0f, 0.0f },
    { "MultiPeak", 0.707f, 1.0f, 5.0f },
    { "CombResonator", 0.707f, 1.0f, 5.0f },
    { "AdvancedComb", 66.0f, 1.0f, 5.0f },
    { "Ladder", 0.707f, 50.0f, 48.0f },
    { "BrokenLadder", 0.707f, 50.0f, 48.0f },
    { "LinearSVF", 0.707f, 25.0f, 12.0f },
    { "MetamorphFilter", 0.707f, 25.0f, 12.0f },
    { "FormantFilter", 5.0f, 0.5f, 1.0f },
    { "MirrorSVF", 0.707f, 25.0f, 12.0f },
    { "SkewedMirror", 0.707f, 25.0f, 12.0f },
    { "MorphFilter", 0.707f, 25.0f, 12.0f },
};

const std::vector<float>& sweepTable()
{
    static const std::vector<float> table = []
    {
        std::vector<float> t (sweepLength);
        for (int i = 0; i < sweepLength; ++i)
        {
            const double phase = 1.0 - std::abs (2.0 * i / sweepLength - 1.0);
            t[(size_t) i] = (float) (100.0 * std::pow (100.0, phase));
        }
        return t;
    }();
    return table;
}

/** Two channels of low-level noise. */
struct StereoInput
{
    StereoInput()
    {
        juce::Random r (1234);
        for (auto& ch : data)
            for (auto& v : ch)
                v = (r.nextFloat() * 2.0f - 1.0f) * 0.25f;
    }
    std::array<std::array<float, blockSize>, 2> data;
};

void setPerSampleCounter (benchmark::State& state)
{
    const double samples = (double) state.iterations() * blockSize * 2;
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void benchModel (benchmark::State& state, int type, bool sweep)
{
    const auto& s = setups[type];
    std::unique_ptr<FilterTopology> models[2] = { createTopology (type), createTopology (type) };
    models[1]->stereoPosition = 1.0f;
    // As in the engine: the right biquad copies the left one's design when their parameters match.
    if (auto* right = dynamic_cast<BiquadFilter*> (models[1].get()))
        right->followDesignOf (dynamic_cast<const BiquadFilter*> (models[0].get()));
    for (auto& m : models)
    {
        m->prepare ({ benchRate, (juce::uint32) blockSize, 2 });
        m->setFilterMode (1);
        m->setParameters (1000.0f, s.resonance, s.drive, s.order);
    }

    StereoInput in;
    std::array<std::array<float, blockSize>, 2> out {};
    const auto& sweepValues = sweepTable();
    size_t pos = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            if (sweep)
            {
                const float cutoff = sweepValues[pos];
                pos = pos + 1 == sweepValues.size() ? 0 : pos + 1;
                models[0]->setParameters (cutoff, s.resonance, s.drive, s.order);
                models[1]->setParameters (cutoff, s.resonance, s.drive, s.order);
            }
            out[0][(size_t) i] = models[0]->processSample (in.data[0][(size_t) i]);
            out[1][(size_t) i] = models[1]->processSample (in.data[1][(size_t) i]);
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    setPerSampleCounter (state);
}

//==============================================================================
// JUCE peers

/** Times a JUCE peer on the stereo noise block. With sweep, frame (cutoff, left, right) runs once per
    sample frame with the next cutoff of the sweep table and filters both samples in place; otherwise
    block (buffer) filters the whole block at once. */
template <typename Frame, typename Block>
void runPeer (benchmark::State& state, bool sweep, Frame&& frame, Block&& block)
{
    StereoInput in;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto& sweepValues = sweepTable();
    size_t pos = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data[(size_t) ch].data(), blockSize);

        if (sweep)
        {
            auto* l = buffer.getWritePointer (0);
            auto* r = buffer.getWritePointer (1);
            for (int i = 0; i < blockSize; ++i)
            {
                const float cutoff = sweepValues[pos];
                pos = pos + 1 == sweepValues.size() ? 0 : pos + 1;
                frame (cutoff, l[i], r[i]);
            }
        }
        else
        {
            block (buffer);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    setPerSampleCounter (state);
}

void benchJuceSvf (benchmark::State& state, bool sweep)
{
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.prepare ({ benchRate, (juce::uint32) blockSize, 2 });
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    filter.setCutoffFrequency (1000.0f);
    filter.setResonance (0.707f);

    runPeer (state, sweep,
             [&] (float cutoff, float& l, float& r)
             {
                 filter.setCutoffFrequency (cutoff);
                 l = filter.processSample (0, l);
                 r = filter.processSample (1, r);
             },
             [&] (juce::AudioBuffer<float>& buffer)
             {
                 juce::dsp::AudioBlock<float> block (buffer);
                 filter.process (juce::dsp::ProcessContextReplacing<float> (block));
             });
}

/** Exposes the per-sample steps of JUCE's ladder so its cutoff can be re-sent every sample. */
struct JuceLadder : public juce::dsp::LadderFilter<float>
{
    using juce::dsp::LadderFilter<float>::processSample;
    using juce::dsp::LadderFilter<float>::updateSmoothers;
};

void benchJuceLadder (benchmark::State& state, bool sweep)
{
    JuceLadder filter;
    filter.prepare ({ benchRate, (juce::uint32) blockSize, 2 });
    filter.setMode (juce::dsp::LadderFilterMode::LPF24);
    filter.setCutoffFrequencyHz (1000.0f);
    filter.setResonance (0.1f);
    filter.setDrive (1.5f);

    runPeer (state, sweep,
             [&] (float cutoff, float& l, float& r)
             {
                 filter.setCutoffFrequencyHz (cutoff);
                 filter.updateSmoothers();
                 l = filter.processSample (l, 0);
                 r = filter.processSample (r, 1);
             },
             [&] (juce::AudioBuffer<float>& buffer)
             {
                 juce::dsp::AudioBlock<float> block (buffer);
                 filter.process (juce::dsp::ProcessContextReplacing<float> (block));
             });
}

void benchJuceIir (benchmark::State& state, bool sweep)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    juce::dsp::IIR::Filter<float> filters[2];
    for (auto& f : filters)
    {
        f.coefficients = new Coefficients (Design::makeLowPass (benchRate, 1000.0f, 0.707f));
        f.prepare ({ benchRate, (juce::uint32) blockSize, 1 });
    }

    runPeer (state, sweep,
             [&] (float cutoff, float& l, float& r)
             {
                 // The same design for both channels, written into each filter's coefficients in place.
                 const auto c = Design::makeLowPass (benchRate, cutoff, 0.707f);
                 for (auto& f : filters)
                 {
                     auto* raw = f.coefficients->getRawCoefficients();
                     raw[0] = c[0] / c[3]; raw[1] = c[1] / c[3]; raw[2] = c[2] / c[3];
                     raw[3] = c[4] / c[3]; raw[4] = c[5] / c[3];
                 }
                 l = filters[0].processSample (l);
                 r = filters[1].processSample (r);
             },
             [&] (juce::AudioBuffer<float>& buffer)
             {
                 for (int ch = 0; ch < 2; ++ch)
                 {
                     auto block = juce::dsp::AudioBlock<float> (buffer).getSingleChannelBlock ((size_t) ch);
                     filters[ch].process (juce::dsp::ProcessContextReplacing<float> (block));
                 }
             });
}

//==============================================================================
/** The engine on low-level noise, or on the silence that follows an impulse once the tail has had 20 s to decay
    (where a filter without denormal protection computes with subnormal numbers). */
void benchEngine (benchmark::State& state, int type, bool tail)
{
    const auto& s = setups[type];
    Tamberlit engine;
    engine.prepare ({ benchRate, (juce::uint32) blockSize, 2 });
    engine.setType (type);
    engine.setFilterMode (1);
    engine.setCutoff (1000.0f);
    engine.setResonance (s.resonance);
    engine.setDrive (s.drive);
    engine.setOrder (s.order);

    StereoInput in;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto fill = [&] (bool silent)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (silent)
                buffer.clear (ch, 0, blockSize);
            else
                buffer.copyFrom (ch, 0, in.data[(size_t) ch].data(), blockSize);
    };
    const auto process = [&]
    {
        juce::dsp::AudioBlock<float> block (buffer);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    for (int i = 0; i < 16; ++i)   // the type change and the parameter ramps
    {
        fill (true);
        process();
    }
    if (tail)
    {
        fill (true);
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        process();
        for (int i = 0; i < (int) (20.0 * benchRate) / blockSize; ++i)
        {
            fill (true);
            process();
        }
    }

    for (auto _ : state)
    {
        fill (tail);
        process();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    setPerSampleCounter (state);
}

const bool registered = []
{
    for (bool sweep : { false, true })
    {
        const juce::String suffix = sweep ? "/sweep" : "/fixed";
        benchmark::RegisterBenchmark (("Peer/juce::StateVariableTPTFilter" + suffix).toRawUTF8(), benchJuceSvf, sweep);
        benchmark::RegisterBenchmark (("Peer/juce::LadderFilter" + suffix).toRawUTF8(), benchJuceLadder, sweep);
        benchmark::RegisterBenchmark (("Peer/juce::IIR::Filter" + suffix).toRawUTF8(), benchJuceIir, sweep);
        for (int type = 0; type < numFilterTypes; ++type)
            benchmark::RegisterBenchmark ((juce::String ("Model/") + juce::String (type) + "/" + setups[type].name + suffix).toRawUTF8(),
                                          benchModel, type, sweep);
    }
    for (int type = 0; type < numFilterTypes; ++type)
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark ((juce::String ("Engine/") + juce::String (type) + "/" + setups[type].name
                                           + (tail ? "/silent-tail" : "/noise")).toRawUTF8(),
                                          benchEngine, type, tail);
    return true;
}();
} // namespace
