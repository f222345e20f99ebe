#include <benchmark/benchmark.h>
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/EnvFollMod.h"
#include "params/CurveMod.h"
#include "params/ParameterValueObject.h"
#include "core/MySharedData.h"

namespace
{
constexpr int blockSize = 512;

template <typename ModType>
void runKind (benchmark::State& st, float input)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, 512);

    AutoMod::Ptr mod (new ModType());
    AutoMod::ModStatePtr state (new AutoMod::ModState());
    mod->addModState (state);
    state->numSamples = blockSize;
    state->inputLevel = input;

    for (auto _ : st)
    {
        mod->process (state);
        benchmark::DoNotOptimize (state->output.data());
    }

    st.counters["ns_per_sample"] = benchmark::Counter ((double) st.iterations() * blockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_ModADSR (benchmark::State& st)      { runKind<ADSRMod> (st, 0.9f); }
static void BM_ModStepSeq (benchmark::State& st)   { runKind<SeqMod> (st, 0.0f); }
static void BM_ModEnvFollow (benchmark::State& st) { runKind<EnvFollMod> (st, 0.3f); }
static void BM_ModCurve (benchmark::State& st)     { runKind<CurveMod> (st, 0.9f); }
static void BM_ModMeta (benchmark::State& st)      { runKind<MetaMod> (st, 0.0f); }
BENCHMARK (BM_ModADSR);
BENCHMARK (BM_ModStepSeq);
BENCHMARK (BM_ModEnvFollow);
BENCHMARK (BM_ModCurve);
BENCHMARK (BM_ModMeta);

// One block of 16 modulators with 8 links each: every modulator runs, then the links are applied.
static void BM_Mod16x8LinksBlock (benchmark::State& st)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, 512);

    ModList mods;
    ModStateList states, fallback;
    for (int i = 0; i < 16; ++i)
    {
        switch (i % 4)
        {
            case 0:  mods.add (AutoMod::Ptr (new ADSRMod())); break;
            case 1:  mods.add (AutoMod::Ptr (new SeqMod())); break;
            case 2:  mods.add (AutoMod::Ptr (new EnvFollMod())); break;
            default: mods.add (AutoMod::Ptr (new MetaMod())); break;
        }
    }
    syncModStates (states, mods);

    std::vector<std::unique_ptr<MidiParam>> targets;
    for (int i = 0; i < 32; ++i)
        targets.push_back (std::make_unique<MidiParam> ("T" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

    for (int m = 0; m < 16; ++m)
        for (int l = 0; l < 8; ++l)
            mods[m]->addLink (targets[(size_t) ((m + l * 3) % 32)].get(), 0.1f);

    for (auto _ : st)
    {
        for (int i = 0; i < mods.size(); ++i)
        {
            auto s = states[i];
            s->numSamples = blockSize;
            s->inputLevel = 0.7f;
            mods[i]->process (s);
        }
        applyModLinks (mods, states, fallback, blockSize, true, nullptr);
        for (auto& t : targets)
            t->getValueObject()->takePendingModulation();
    }
}
BENCHMARK (BM_Mod16x8LinksBlock)->Unit (benchmark::kMicrosecond);
