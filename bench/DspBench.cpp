/*
 * Times one block of modulation, channel strip, limiter or curve work per iteration, and
 * separately the rendering of a whole wavetable. Setup such as tables, noise and curve points is
 * done ahead of each timed loop, so only the work inside the loop is measured. The strip and
 * limiter benchmarks draw their input from the same kind of pre-made noise bank. The block-based
 * ones finish by turning the iteration count into a time per sample.
 */
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>
#include "params/WaveGenMod.h"
#include "params/WavetableManager.h"
#include "core/ChannelStrip.h"
#include "core/SimpleLimiter.h"
#include "core/MySharedData.h"
#include "params/Curve.h"

namespace
{
constexpr int blockSize = 512;

void perSample (benchmark::State& st, int samplesPerIteration)
{
    // Must run after the timed loop, when the iteration count is final. The inverted rate is
    // elapsed time over total samples: 1000 iterations of 512 samples in 5.12 ms give 10 ns.
    st.counters["ns_per_sample"] = benchmark::Counter ((double) st.iterations() * samplesPerIteration,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Requests the table once, then polls every 5 ms and returns only when the manager hands back a
// non-null table.
void waitForTable (int type)
{
    auto mgr = WavetableManager::getInstance();
    mgr->requestTable (type);
    while (mgr->getTableIfReady (type) == nullptr)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}
} // namespace

static void BM_ModLFO (benchmark::State& st)
{
    waitForTable (0);
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, 512);

    AutoMod::Ptr mod (new WaveGenMod());
    auto state = mod->getCurrentState();
    state->numSamples = blockSize;

    for (auto _ : st)
    {
        mod->process (state);
        benchmark::DoNotOptimize (state->output.data());
    }
    perSample (st, blockSize);
}
BENCHMARK (BM_ModLFO);

static void BM_WavetableRender (benchmark::State& st)
{
    auto mgr = WavetableManager::getInstance();
    for (auto _ : st)
    {
        auto grid = mgr->renderTable (4);
        benchmark::DoNotOptimize (grid.get());
    }
}
BENCHMARK (BM_WavetableRender)->Unit (benchmark::kMillisecond);

namespace
{
constexpr int dspBankBlocks = 32;

/** Blocks of input made before timing starts: stereo noise at about -12 dBFS with a louder burst
    every fourth block (so the limiter and the meters see rises and falls). */
juce::AudioBuffer<float> dspNoiseBank()
{
    juce::AudioBuffer<float> bank (2, blockSize * dspBankBlocks);
    // The fixed seed gives the same noise on every run, so results can be compared.
    juce::Random random (11);
    // Integer division finds the block: sample 2048 is in block 4, so it is scaled by 1.5, while
    // sample 2047 in block 3 gets 0.25.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < bank.getNumSamples(); ++i)
            bank.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * ((i / blockSize) % 4 == 0 ? 1.5f : 0.25f));
    return bank;
}

// Expects b from 0 to dspBankBlocks - 1 and a buffer of at most two channels with at least
// blockSize samples.
void dspLoadBlock (const juce::AudioBuffer<float>& bank, int b, juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), bank.getReadPointer (ch, b * blockSize), blockSize);
}
} // namespace

// The strip and the limiter run as the processor runs them: denormals off, fresh input every block.
static void BM_ChannelStrip (benchmark::State& st)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, blockSize);

    const juce::ScopedNoDenormals noDenormals;
    ChannelStrip strip ("out");
    const auto bank = dspNoiseBank();
    juce::AudioBuffer<float> buffer (2, blockSize);
    int b = 0;

    for (auto _ : st)
    {
        // Processing overwrites the buffer, so without this copy each pass would filter its own
        // earlier output. The copy is part of the measured time.
        dspLoadBlock (bank, b, buffer);
        strip.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        // The bank holds 32 blocks, a multiple of four, so the burst pattern continues unbroken
        // when b wraps from 31 to 0.
        b = (b + 1) % dspBankBlocks;
    }
    perSample (st, blockSize);
}
BENCHMARK (BM_ChannelStrip);

static void BM_Limiter (benchmark::State& st)
{
    const juce::ScopedNoDenormals noDenormals;
    SimpleLimiter limiter;
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);
    limiter.setThreshold (0.0f);
    const auto bank = dspNoiseBank();
    juce::AudioBuffer<float> buffer (2, blockSize);
    int b = 0;

    for (auto _ : st)
    {
        dspLoadBlock (bank, b, buffer);
        limiter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        b = (b + 1) % dspBankBlocks;
    }
    perSample (st, blockSize);
}
BENCHMARK (BM_Limiter);

static void BM_CurvePlay (benchmark::State& st)
{
    Curve curve;
    // Fourteen points at x = 1/16 to 14/16, with y cycling through 0.5, 1 and 0.
    for (int i = 1; i < 15; ++i)
    {
        auto* p = new CurvePoint();
        p->x = (float) i / 16.0f;
        p->y = (float) (i % 3) / 2.0f;
        curve.addPoint (p);
    }
    curve.sortPoints();

    // Carries on across iterations: a pass from 0 to 1 takes about 48000 lookups, or 94 blocks, so
    // the timing covers every segment and not just the first.
    float x = 0.0f;
    for (auto _ : st)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            benchmark::DoNotOptimize (curve.getValue (x, true));
            x += 1.0f / 48000.0f;
            if (x > 1.0f) x = 0.0f;
        }
    }
    perSample (st, blockSize);
}
BENCHMARK (BM_CurvePlay);
