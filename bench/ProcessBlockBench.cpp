#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include "core/InternalPlugin.h"
#include "core/ChannelStrip.h"
#include "core/SimpleLimiter.h"
#include "BenchSupport.h"

// The processor base against a plain JUCE processor doing the same work: each block is a fresh one
// from a bank made before timing starts (a processor that sees the same block again, or a signal
// that decays to silence, would measure something else), copied into the host buffer by both sides
// alike. Both flush denormals for the block, as a host-facing processor must.

namespace
{
constexpr int pbBankBlocks = 64;
constexpr double pbRate = 48000.0;

class PbBaseProduct : public InternalPlugin
{
public:
    PbBaseProduct() : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                        .withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    ~PbBaseProduct() override { stopBackgroundWork(); }
    void prepareExtras (double, int) override {}
    void processExtras (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (0.5f); }
    juce::Component* createProductPage() override { return nullptr; }
};

/** A plain JUCE processor: the same 2x polyphase IIR round trip around the same gain. */
class PbPlainOversampler : public vnbench::PlainProcessor
{
public:
    void prepareToPlay (double, int block) override
    {
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) block);
    }
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> block (b);
        auto up = oversampler->processSamplesUp (block);
        up.multiplyBy (0.5f);
        oversampler->processSamplesDown (block);
    }
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
};

/** Blocks of white noise at -20 dBFS (or silence), made once. */
juce::AudioBuffer<float> pbMakeBank (int blockSize, bool silent)
{
    juce::AudioBuffer<float> bank (2, blockSize * pbBankBlocks);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < bank.getNumSamples(); ++i)
            bank.setSample (ch, i, silent ? 0.0f : random.nextFloat() * 0.2f - 0.1f);
    return bank;
}

/** Copies the bank's next block into the buffer (both channels) and moves on to the one after. */
void pbLoadNextBlock (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bank, int& next)
{
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), bank.getReadPointer (ch, next * n), n);
    next = (next + 1) % pbBankBlocks;
}

template <typename Processor>
void pbRunBlocks (benchmark::State& state, Processor& p, int blockSize, bool silent)
{
    const auto bank = pbMakeBank (blockSize, silent);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    int next = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);

        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void pbBase (benchmark::State& state, bool silent)
{
    useTemporaryDataRoots();
    const int blockSize = (int) state.range (0);
    PbBaseProduct p;
    p.setPluginActive (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    p.presetLoadAttempted = true;
    p.prepareToPlay (pbRate, blockSize);

    // Past the start-up fade: the output gain is at rest before timing starts.
    {
        juce::AudioBuffer<float> b (2, blockSize);
        juce::MidiBuffer m;
        for (int i = 0; i < (int) (pbRate / blockSize); ++i)
        {
            b.clear();
            p.processBlock (b, m);
        }
    }
    pbRunBlocks (state, p, blockSize, silent);
}

void pbPlain (benchmark::State& state, bool silent)
{
    const int blockSize = (int) state.range (0);
    PbPlainOversampler p;
    p.prepareToPlay (pbRate, blockSize);
    pbRunBlocks (state, p, blockSize, silent);
}
} // namespace

static void ProcessBlock_Base_Noise_48k_Oversampled (benchmark::State& state)       { pbBase (state, false); }
static void ProcessBlock_PlainOversampler_Noise_48k (benchmark::State& state)       { pbPlain (state, false); }
static void ProcessBlock_Base_Silence_48k_Oversampled (benchmark::State& state)     { pbBase (state, true); }
static void ProcessBlock_PlainOversampler_Silence_48k (benchmark::State& state)     { pbPlain (state, true); }
BENCHMARK (ProcessBlock_Base_Noise_48k_Oversampled)->Arg (512)->Arg (64);
BENCHMARK (ProcessBlock_PlainOversampler_Noise_48k)->Arg (512)->Arg (64);
BENCHMARK (ProcessBlock_Base_Silence_48k_Oversampled)->Arg (512)->Arg (64);
BENCHMARK (ProcessBlock_PlainOversampler_Silence_48k)->Arg (512)->Arg (64);

//==============================================================================
// The output strip's share: volume, pan and two windowed meters on the oversampled block, against
// a plain JUCE block meter (the block's RMS and magnitude per channel) on the same block.
static void ProcessBlock_OutputStrip_Noise_1024 (benchmark::State& state)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (2 * pbRate, 1024);
    ChannelStrip strip ("out");
    const auto bank = pbMakeBank (1024, false);
    juce::AudioBuffer<float> buffer (2, 1024);
    int next = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);
        strip.process (buffer);
        benchmark::DoNotOptimize (strip.getRmsLevel (-1));
    }
    state.SetItemsProcessed (state.iterations() * 1024);
}
BENCHMARK (ProcessBlock_OutputStrip_Noise_1024);

static void ProcessBlock_PlainBlockMeter_Noise_1024 (benchmark::State& state)
{
    const auto bank = pbMakeBank (1024, false);
    juce::AudioBuffer<float> buffer (2, 1024);
    int next = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);
        float level = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            level += buffer.getRMSLevel (ch, 0, 1024) + buffer.getMagnitude (ch, 0, 1024);
        benchmark::DoNotOptimize (level);
    }
    state.SetItemsProcessed (state.iterations() * 1024);
}
BENCHMARK (ProcessBlock_PlainBlockMeter_Noise_1024);

//==============================================================================
// The limiter at rest (noise 20 dB below its threshold) on the oversampled block, against JUCE's
// limiter on the same block.
static void ProcessBlock_Limiter_AtRest_1024 (benchmark::State& state)
{
    SimpleLimiter limiter;
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);
    limiter.setThreshold (0.0f);
    const auto bank = pbMakeBank (1024, false);
    juce::AudioBuffer<float> buffer (2, 1024);
    int next = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);
        limiter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * 1024);
}
BENCHMARK (ProcessBlock_Limiter_AtRest_1024);

static void ProcessBlock_JuceLimiter_AtRest_1024 (benchmark::State& state)
{
    juce::dsp::Limiter<float> limiter;
    limiter.prepare ({ 2 * pbRate, 1024, 2 });
    limiter.setThreshold (0.0f);
    limiter.setRelease (100.0f);
    const auto bank = pbMakeBank (1024, false);
    juce::AudioBuffer<float> buffer (2, 1024);
    int next = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);
        juce::dsp::AudioBlock<float> block (buffer);
        limiter.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * 1024);
}
BENCHMARK (ProcessBlock_JuceLimiter_AtRest_1024);
