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
// The output strip's share on the oversampled block (96 kHz, 1024 samples), against a plain JUCE strip doing the
// same work on the same block: per channel a linear gain ramp (100 ms, the strip's ramp time), a meter of RMS, mean
// and peak over the last 100 ms (9600 samples) published for the display after every block, and the block pushed
// to a display queue of 10000 values. Both sides' gain targets move between 1 and 0.5 every 16 blocks (so ramps
// and steady stretches alternate), and both queues are emptied after every block, as the display does, so the
// pushes are never dropped for want of room.
namespace
{
constexpr int stripBenchBlock = 1024;
constexpr double stripBenchRate = 2 * pbRate;
constexpr int stripBenchWindow = (int) stripBenchRate / 10;
constexpr int stripBenchQueue = 10000;

/** The gain target of block b: 1 and 0.5 by turns, 16 blocks each. */
float stripBenchGain (int b) { return (b / 16) % 2 == 0 ? 1.0f : 0.5f; }

/** A plain JUCE output strip: SmoothedValue gain ramps, a windowed meter kept with a ring of the window's samples
    (running sums for RMS and mean, the ring's magnitude for the peak), and an AbstractFifo per channel for the
    display. */
class PlainJuceStrip
{
public:
    PlainJuceStrip() : ring (2, stripBenchWindow)
    {
        ring.clear();
        for (auto& g : gains)
        {
            g.reset (stripBenchRate, 0.1);
            g.setCurrentAndTargetValue (1.0f);
        }
        for (auto& q : queueData)
            q.resize ((size_t) stripBenchQueue);
    }

    void setGain (float g) noexcept
    {
        for (auto& s : gains)
            s.setTargetValue (g);
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int n = buffer.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
        {
            const float start = gains[ch].getCurrentValue();
            buffer.applyGainRamp (ch, 0, n, start, gains[ch].skip (n));

            // The meter: each sample replaces the one that leaves the window.
            const float* x = buffer.getReadPointer (ch);
            float* r = ring.getWritePointer (ch);
            int pos = ringPos;
            double sum = sums[ch], squares = squareSums[ch];
            for (int i = 0; i < n; ++i)
            {
                const double in = x[i], out = r[pos];
                sum += in - out;
                squares += in * in - out * out;
                r[pos] = x[i];
                pos = pos + 1 == stripBenchWindow ? 0 : pos + 1;
            }
            sums[ch] = sum;
            squareSums[ch] = squares;
            rms[ch].store ((float) std::sqrt (juce::jmax (0.0, squares) / stripBenchWindow), std::memory_order_relaxed);
            mean[ch].store ((float) (sum / stripBenchWindow), std::memory_order_relaxed);
            peak[ch].store (ring.getMagnitude (ch, 0, stripBenchWindow), std::memory_order_relaxed);

            // The display queue takes the block's last samples it has room for.
            const int take = juce::jmin (n, fifos[ch].getFreeSpace());
            const auto scope = fifos[ch].write (take);
            const float* from = x + (n - take);
            std::copy (from, from + scope.blockSize1, queueData[ch].data() + scope.startIndex1);
            std::copy (from + scope.blockSize1, from + take, queueData[ch].data() + scope.startIndex2);
        }
        ringPos = (ringPos + n) % stripBenchWindow;
    }

    /** The display's side: takes everything waiting. */
    void drain() noexcept
    {
        for (auto& f : fifos)
            f.finishedRead (f.getNumReady());
    }

    float getRmsLevel() const noexcept { return 0.5f * (rms[0].load() + rms[1].load()); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gains[2];
    juce::AudioBuffer<float> ring;
    int ringPos = 0;
    double sums[2] {}, squareSums[2] {};
    std::atomic<float> rms[2] {}, mean[2] {}, peak[2] {};
    juce::AbstractFifo fifos[2] { juce::AbstractFifo (stripBenchQueue), juce::AbstractFifo (stripBenchQueue) };
    std::vector<float> queueData[2];
};
} // namespace

namespace
{
/** The product's output strip on blocks of noise; with movingGain its target moves as stripBenchGain says. */
void stripBenchRunProduct (benchmark::State& state, int block, bool movingGain)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (stripBenchRate, block);
    ChannelStrip strip ("out");
    strip.prepare (stripBenchRate);
    const auto bank = pbMakeBank (block, false);
    juce::AudioBuffer<float> buffer (2, block);
    int next = 0, b = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);
        if (movingGain)
            strip.setExtraGain (stripBenchGain (b++));
        strip.process (buffer);
        for (auto& q : strip.sampleQueues)
            q->discard (q->getNumReady());
        benchmark::DoNotOptimize (strip.getRmsLevel (-1));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}

/** The plain JUCE strip doing the same. */
void stripBenchRunPlain (benchmark::State& state, int block, bool movingGain)
{
    PlainJuceStrip strip;
    const auto bank = pbMakeBank (block, false);
    juce::AudioBuffer<float> buffer (2, block);
    int next = 0, b = 0;

    for (auto _ : state)
    {
        pbLoadNextBlock (buffer, bank, next);
        if (movingGain)
            strip.setGain (stripBenchGain (b++));
        strip.process (buffer);
        strip.drain();
        benchmark::DoNotOptimize (strip.getRmsLevel());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace

static void ProcessBlock_OutputStrip_Noise_1024 (benchmark::State& state)    { stripBenchRunProduct (state, stripBenchBlock, true); }
static void ProcessBlock_PlainJuceStrip_Noise_1024 (benchmark::State& state) { stripBenchRunPlain (state, stripBenchBlock, true); }
BENCHMARK (ProcessBlock_OutputStrip_Noise_1024);
BENCHMARK (ProcessBlock_PlainJuceStrip_Noise_1024);

// The same strips with their gains settled (no target moves), on the oversampled blocks of 64 and 512 host
// samples: the per-block share that does not depend on the samples (gain targets, meter publication) weighs most.
static void ProcessBlock_OutputStrip_SettledGain (benchmark::State& state)    { stripBenchRunProduct (state, (int) state.range (0), false); }
static void ProcessBlock_PlainJuceStrip_SettledGain (benchmark::State& state) { stripBenchRunPlain (state, (int) state.range (0), false); }
BENCHMARK (ProcessBlock_OutputStrip_SettledGain)->Arg (128)->Arg (1024);
BENCHMARK (ProcessBlock_PlainJuceStrip_SettledGain)->Arg (128)->Arg (1024);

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
