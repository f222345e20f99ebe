// Cost of every filter model per channel sample (48 kHz stereo, one model per channel, 512-sample blocks), beside
// JUCE's own filters doing the same job in the same run, and of the engine running each type.
//
// - Every block's input is fresh: the next block of a pre-made bank of noise, copied in before the block is
//   filtered (both sides pay the copy). Both sides run with denormals flushed to zero, as the engine does.
// - "fixed": the cutoff holds still. The models filter the two channels' blocks with one processStereoBlock call,
//   as the engine does; the JUCE filter with its own block process (which also runs both channels).
// - "sweep-every-16": the cutoff follows a 0.2 s sweep 100 Hz -> 10 kHz -> 100 Hz and each side is given a new
//   cutoff once per Tamberlit::rampLength (16) samples, the rate at which the engine sends a sweep. The model gets
//   it through setParametersRamped (the model moves its coefficients there over the stretch), then processStereoBlock
//   on that stretch; the JUCE filter through its cutoff setter, then its block process on the same stretch.
// - "sweep-every-sample": the same sweep, a new cutoff every sample on both sides: the model's per-sample interface
//   (setParameters and processSample), the JUCE filter's cutoff setter and processSample.
// Counters: "per_sample" is the time per channel sample, "per_pole" that time over the filter's poles (2 for the
// state-variable and biquad peers, 4 for JUCE's ladder; each model's count is in its setup below).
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
constexpr int bankBlocks = 32;
constexpr int sweepLength = 9600;   // one 0.2 s sweep 100 Hz -> 10 kHz -> 100 Hz

struct Setup
{
    const char* name;
    float resonance, drive, order;
    int poles;
};

// Low-pass settings per type: one section (12 dB) for the cascades, four poles for the ladders. The poles are
// those that shape the output at these settings (MultiPeak runs four two-pole sections side by side).
const Setup setups[numFilterTypes] = {
    { "CleanSVF", 0.707f, 25.0f, 12.0f, 2 },
    { "SaturatedSVF", 0.707f, 25.0f, 12.0f, 2 },
    { "SaturatedStageSVF", 0.707f, 25.0f, 12.0f, 2 },
    { "UnifiedSVF", 0.707f, 0.25f, 1.0f, 2 },
    { "Oberheim", 0.707f, 10.0f, 12.0f, 2 },
    { "Korg35", 0.707f, 1.0f, 1.0f, 2 },
    { "Basic", 0.707f, 0.0f, 1.0f, 2 },
    { "SallenKey", 0.707f, 0.0f, 0.0f, 2 },
    { "MultiPeak", 0.707f, 1.0f, 5.0f, 8 },
    { "CombResonator", 0.707f, 1.0f, 5.0f, 2 },
    { "AdvancedComb", 66.0f, 1.0f, 5.0f, 2 },
    { "Ladder", 0.707f, 50.0f, 48.0f, 4 },
    { "BrokenLadder", 0.707f, 50.0f, 48.0f, 4 },
    { "LinearSVF", 0.707f, 25.0f, 12.0f, 2 },
    { "MetamorphFilter", 0.707f, 25.0f, 12.0f, 2 },
    { "FormantFilter", 5.0f, 0.5f, 1.0f, 2 },
    { "MirrorSVF", 0.707f, 25.0f, 12.0f, 2 },
    { "SkewedMirror", 0.707f, 25.0f, 12.0f, 2 },
    { "MorphFilter", 0.707f, 25.0f, 12.0f, 2 },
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

/** The cutoff of the sweep at a running sample position. */
float sweepAt (size_t position)
{
    const auto& t = sweepTable();
    return t[position % t.size()];
}

/** Blocks of stereo noise at -12 dBFS; each iteration copies the next one into its working buffer. */
struct InputBank
{
    InputBank()
    {
        juce::Random r (1234);
        for (auto& block : data)
            for (auto& ch : block)
                for (auto& v : ch)
                    v = (r.nextFloat() * 2.0f - 1.0f) * 0.25f;
    }

    /** Copies the next block into l and r. */
    void next (float* l, float* r) noexcept
    {
        const auto& block = data[(size_t) position];
        std::copy (block[0].begin(), block[0].end(), l);
        std::copy (block[1].begin(), block[1].end(), r);
        position = position + 1 == bankBlocks ? 0 : position + 1;
    }

    std::array<std::array<std::array<float, blockSize>, 2>, bankBlocks> data;
    int position = 0;
};

void setCounters (benchmark::State& state, int poles)
{
    const double samples = (double) state.iterations() * blockSize * 2;
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_pole"] = benchmark::Counter (samples * poles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

enum class Drive { fixed, sweepEveryStretch, sweepEverySample };

juce::String driveName (Drive d)
{
    return d == Drive::fixed ? juce::String ("/fixed")
         : d == Drive::sweepEveryStretch ? "/sweep-every-" + juce::String (Tamberlit::rampLength)
                                         : juce::String ("/sweep-every-sample");
}

void benchModel (benchmark::State& state, int type, Drive drive)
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

    InputBank bank;
    std::array<std::array<float, blockSize>, 2> io {};
    auto* l = io[0].data();
    auto* r = io[1].data();
    size_t pos = 0;

    for (auto _ : state)
    {
        const juce::ScopedNoDenormals noDenormals;
        bank.next (l, r);
        switch (drive)
        {
            case Drive::fixed:
                models[0]->processStereoBlock (*models[1], l, r, blockSize);
                break;

            case Drive::sweepEveryStretch:
                for (int start = 0; start < blockSize; start += Tamberlit::rampLength)
                {
                    const int length = std::min (Tamberlit::rampLength, blockSize - start);
                    const float cutoff = sweepAt (pos + (size_t) (start + length - 1));
                    for (auto& m : models)
                        m->setParametersRamped (cutoff, s.resonance, s.drive, s.order);
                    models[0]->processStereoBlock (*models[1], l + start, r + start, length);
                }
                break;

            case Drive::sweepEverySample:
                for (int i = 0; i < blockSize; ++i)
                {
                    const float cutoff = sweepAt (pos + (size_t) i);
                    models[0]->setParameters (cutoff, s.resonance, s.drive, s.order);
                    models[1]->setParameters (cutoff, s.resonance, s.drive, s.order);
                    l[i] = models[0]->processSample (l[i]);
                    r[i] = models[1]->processSample (r[i]);
                }
                break;
        }
        pos += blockSize;
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
        benchmark::ClobberMemory();
    }
    setCounters (state, s.poles);
}

//==============================================================================
// JUCE peers

/** Times a JUCE peer on the same input. frame (cutoff, left, right) filters one sample frame in place with that
    frame's cutoff (sweep-every-sample); retune (cutoff) gives the filter a new cutoff and stretch (buffer, start,
    length) filters a stretch of both channels with its block process (fixed: the whole block, never retuned;
    sweep-every-16: retuned to the stretch's last cutoff before each stretch, as the models are). */
template <typename Frame, typename Retune, typename Stretch>
void runPeer (benchmark::State& state, Drive drive, int poles, Frame&& frame, Retune&& retune, Stretch&& stretch)
{
    InputBank bank;
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);
    size_t pos = 0;

    for (auto _ : state)
    {
        const juce::ScopedNoDenormals noDenormals;
        bank.next (l, r);
        switch (drive)
        {
            case Drive::fixed:
                stretch (buffer, 0, blockSize);
                break;

            case Drive::sweepEveryStretch:
                for (int start = 0; start < blockSize; start += Tamberlit::rampLength)
                {
                    const int length = std::min (Tamberlit::rampLength, blockSize - start);
                    retune (sweepAt (pos + (size_t) (start + length - 1)));
                    stretch (buffer, start, length);
                }
                break;

            case Drive::sweepEverySample:
                for (int i = 0; i < blockSize; ++i)
                    frame (sweepAt (pos + (size_t) i), l[i], r[i]);
                break;
        }
        pos += blockSize;
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
        benchmark::ClobberMemory();
    }
    setCounters (state, poles);
}

/** Both channels' samples start .. start + length of the buffer, for a JUCE processor's block process. */
juce::dsp::AudioBlock<float> peerStretch (juce::AudioBuffer<float>& buffer, int start, int length)
{
    return juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) start, (size_t) length);
}

void benchJuceSvf (benchmark::State& state, Drive drive)
{
    juce::dsp::StateVariableTPTFilter<float> filter;
    filter.prepare ({ benchRate, (juce::uint32) blockSize, 2 });
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    filter.setCutoffFrequency (1000.0f);
    filter.setResonance (0.707f);

    runPeer (state, drive, 2,
             [&] (float cutoff, float& l, float& r)
             {
                 filter.setCutoffFrequency (cutoff);
                 l = filter.processSample (0, l);
                 r = filter.processSample (1, r);
             },
             [&] (float cutoff) { filter.setCutoffFrequency (cutoff); },
             [&] (juce::AudioBuffer<float>& buffer, int start, int length)
             {
                 auto block = peerStretch (buffer, start, length);
                 filter.process (juce::dsp::ProcessContextReplacing<float> (block));
             });
}

/** Exposes the per-sample steps of JUCE's ladder so its cutoff can be given every sample. */
struct JuceLadder : public juce::dsp::LadderFilter<float>
{
    using juce::dsp::LadderFilter<float>::processSample;
    using juce::dsp::LadderFilter<float>::updateSmoothers;
};

void benchJuceLadder (benchmark::State& state, Drive drive)
{
    JuceLadder filter;
    filter.prepare ({ benchRate, (juce::uint32) blockSize, 2 });
    filter.setMode (juce::dsp::LadderFilterMode::LPF24);
    filter.setCutoffFrequencyHz (1000.0f);
    filter.setResonance (0.1f);
    filter.setDrive (1.5f);

    runPeer (state, drive, 4,
             [&] (float cutoff, float& l, float& r)
             {
                 filter.setCutoffFrequencyHz (cutoff);
                 filter.updateSmoothers();
                 l = filter.processSample (l, 0);
                 r = filter.processSample (r, 1);
             },
             [&] (float cutoff) { filter.setCutoffFrequencyHz (cutoff); },
             [&] (juce::AudioBuffer<float>& buffer, int start, int length)
             {
                 auto block = peerStretch (buffer, start, length);
                 filter.process (juce::dsp::ProcessContextReplacing<float> (block));
             });
}

void benchJuceIir (benchmark::State& state, Drive drive)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    juce::dsp::IIR::Filter<float> filters[2];
    for (auto& f : filters)
    {
        f.coefficients = new Coefficients (Design::makeLowPass (benchRate, 1000.0f, 0.707f));
        f.prepare ({ benchRate, (juce::uint32) blockSize, 1 });
    }

    // The same design for both channels, written into each filter's coefficients in place.
    const auto retune = [&] (float cutoff)
    {
        const auto c = Design::makeLowPass (benchRate, cutoff, 0.707f);
        for (auto& f : filters)
        {
            auto* raw = f.coefficients->getRawCoefficients();
            raw[0] = c[0] / c[3]; raw[1] = c[1] / c[3]; raw[2] = c[2] / c[3];
            raw[3] = c[4] / c[3]; raw[4] = c[5] / c[3];
        }
    };

    runPeer (state, drive, 2,
             [&] (float cutoff, float& l, float& r)
             {
                 retune (cutoff);
                 l = filters[0].processSample (l);
                 r = filters[1].processSample (r);
             },
             retune,
             [&] (juce::AudioBuffer<float>& buffer, int start, int length)
             {
                 auto block = peerStretch (buffer, start, length);
                 for (size_t ch = 0; ch < 2; ++ch)
                 {
                     auto channel = block.getSingleChannelBlock (ch);
                     filters[ch].process (juce::dsp::ProcessContextReplacing<float> (channel));
                 }
             });
}

//==============================================================================
enum class EngineInput { noise, sweep, silentTail };

/** The engine on noise at a fixed cutoff; on noise with a cutoff target that moves every block (so that its
    smoothers always ramp and it sends the models a new cutoff every Tamberlit::rampLength samples, ramped); or on the silence that follows an impulse once the tail
    has had 20 s to decay (where a filter without denormal protection computes with subnormal numbers). */
void benchEngine (benchmark::State& state, int type, EngineInput input)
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

    InputBank bank;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto process = [&]
    {
        juce::dsp::AudioBlock<float> block (buffer);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    for (int i = 0; i < 16; ++i)   // the type change and the parameter ramps
    {
        buffer.clear();
        process();
    }
    if (input == EngineInput::silentTail)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        process();
        for (int i = 0; i < (int) (20.0 * benchRate) / blockSize; ++i)
        {
            buffer.clear();
            process();
        }
    }

    size_t pos = 0;
    for (auto _ : state)
    {
        if (input == EngineInput::silentTail)
            buffer.clear();
        else
            bank.next (buffer.getWritePointer (0), buffer.getWritePointer (1));
        if (input == EngineInput::sweep)
        {
            engine.setCutoff (sweepAt (pos));
            pos += blockSize;
        }
        process();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    setCounters (state, s.poles);
}

const bool registered = []
{
    for (auto drive : { Drive::fixed, Drive::sweepEveryStretch, Drive::sweepEverySample })
    {
        const auto suffix = driveName (drive);
        benchmark::RegisterBenchmark (("Peer/juce::StateVariableTPTFilter" + suffix).toRawUTF8(), benchJuceSvf, drive);
        benchmark::RegisterBenchmark (("Peer/juce::LadderFilter" + suffix).toRawUTF8(), benchJuceLadder, drive);
        benchmark::RegisterBenchmark (("Peer/juce::IIR::Filter" + suffix).toRawUTF8(), benchJuceIir, drive);
    }
    for (auto drive : { Drive::fixed, Drive::sweepEveryStretch, Drive::sweepEverySample })
        for (int type = 0; type < numFilterTypes; ++type)
            benchmark::RegisterBenchmark ((juce::String ("Model/") + juce::String (type) + "/" + setups[type].name
                                           + driveName (drive)).toRawUTF8(),
                                          benchModel, type, drive);
    for (int type = 0; type < numFilterTypes; ++type)
        for (auto input : { EngineInput::noise, EngineInput::sweep, EngineInput::silentTail })
            benchmark::RegisterBenchmark ((juce::String ("Engine/") + juce::String (type) + "/" + setups[type].name
                                           + (input == EngineInput::noise ? "/noise"
                                              : input == EngineInput::sweep ? driveName (Drive::sweepEveryStretch)
                                                                            : juce::String ("/silent-tail"))).toRawUTF8(),
                                          benchEngine, type, input);
    return true;
}();
} // namespace
