#include <benchmark/benchmark.h>
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/EnvFollMod.h"
#include "params/CurveMod.h"
#include "params/ParameterValueObject.h"
#include "core/MySharedData.h"

/*  One block of each modulator kind at 48 kHz, 512 samples, reported per sample ("ns_per_sample").
    Each block takes its input (the level the processor hands the modulators, or the knob of the meta
    modulator) from a bank made before timing starts, so every stage a kind has is visited: the ADSR's
    gate opens and closes, the follower rises, holds and falls, the curve restarts and plays its
    segments instead of holding its end. */

namespace
{
constexpr int modBlockSize = 512;
constexpr int modBankBlocks = 96;

enum class ModInput { gate, level, none };

/** Per-block inputs: a gate that is on for 12 blocks and off for 12, or random levels 0..1. */
std::vector<float> modInputBank (ModInput kind)
{
    std::vector<float> bank ((size_t) modBankBlocks, 0.0f);
    juce::Random random (7);
    for (int b = 0; b < modBankBlocks; ++b)
        bank[(size_t) b] = kind == ModInput::gate ? ((b / 12) % 2 == 0 ? 1.0f : 0.0f)
                         : kind == ModInput::level ? random.nextFloat() : 0.0f;
    return bank;
}

void modPerSample (benchmark::State& st)
{
    st.counters["ns_per_sample"] = benchmark::Counter ((double) st.iterations() * modBlockSize,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename ModType, typename Setup>
void modRunKind (benchmark::State& st, ModInput input, Setup&& setUp)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, modBlockSize);

    juce::ReferenceCountedObjectPtr<ModType> mod (new ModType());
    AutoMod::ModStatePtr state (new AutoMod::ModState());
    mod->addModState (state);
    state->numSamples = modBlockSize;
    setUp (*mod);

    const auto bank = modInputBank (input);
    int b = 0;

    for (auto _ : st)
    {
        state->inputLevel = bank[(size_t) b];
        mod->process (state);
        benchmark::DoNotOptimize (state->output.data());
        benchmark::ClobberMemory();
        b = (b + 1) % modBankBlocks;
    }

    modPerSample (st);
}

/** A 16-point curve with straight and bent segments, played in a loop of 200 ms (about 19 blocks). */
void modSetUpCurve (CurveMod& m)
{
    {
        const juce::ScopedLock sl (m.curve.getLock());
        while (m.curve.getNumPoints() > 1)
            m.curve.removePoint (m.curve.getNumPoints() - 1);
        m.curve.getPoint (0)->x = 0.0f;
        m.curve.getPoint (0)->y = 0.2f;

        for (int i = 1; i < 16; ++i)
        {
            auto* p = new CurvePoint();
            p->x = (float) i / 15.0f;
            p->y = (float) ((i * 7) % 11) / 10.0f;
            p->curveType = i % 3 == 0 ? 0 : 1;
            p->curve_y = 0.2f + 0.04f * (float) i;
            m.curve.addPoint (p);
        }
    }
    m.curve.rebuildPath (0.0f, 1.0f);
    m.rateParam.setValueInUnits (200.0f);
    m.loopModeParam.setValue (1.0f);
}
} // namespace

static void BM_ModADSR (benchmark::State& st)      { modRunKind<ADSRMod> (st, ModInput::gate, [] (ADSRMod&) {}); }
static void BM_ModStepSeq (benchmark::State& st)   { modRunKind<SeqMod> (st, ModInput::none, [] (SeqMod&) {}); }
static void BM_ModEnvFollow (benchmark::State& st) { modRunKind<EnvFollMod> (st, ModInput::level, [] (EnvFollMod&) {}); }
static void BM_ModCurve (benchmark::State& st)     { modRunKind<CurveMod> (st, ModInput::gate, modSetUpCurve); }
BENCHMARK (BM_ModADSR);
BENCHMARK (BM_ModStepSeq);
BENCHMARK (BM_ModEnvFollow);
BENCHMARK (BM_ModCurve);

// The meta modulator with its knob moved every block (automation or a MIDI controller), as the
// processor runs it: the knob's value follows, the output is filled and the history written.
static void BM_ModMeta (benchmark::State& st)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, modBlockSize);

    juce::ReferenceCountedObjectPtr<MetaMod> mod (new MetaMod());
    AutoMod::ModStatePtr state (new AutoMod::ModState());
    mod->addModState (state);
    state->numSamples = modBlockSize;

    const auto bank = modInputBank (ModInput::level);
    int b = 0;

    for (auto _ : st)
    {
        mod->metaParam.setValue (bank[(size_t) b]); // as host automation sets it
        mod->process (state);
        benchmark::DoNotOptimize (state->output.data());
        benchmark::ClobberMemory();
        b = (b + 1) % modBankBlocks;
    }

    modPerSample (st);
}
BENCHMARK (BM_ModMeta);

// One block of 16 modulators with 8 links each: every modulator runs, then the links are applied and
// every target's summed modulation is taken, as the processor does.
static void BM_Mod16x8LinksBlock (benchmark::State& st)
{
    auto shared = getSharedData();
    shared->setCurrentFormat (48000.0, modBlockSize);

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

    const auto levels = modInputBank (ModInput::level);
    int b = 0;

    for (auto _ : st)
    {
        for (int i = 0; i < mods.size(); ++i)
        {
            auto s = states[i];
            s->numSamples = modBlockSize;
            s->inputLevel = levels[(size_t) ((b + i) % modBankBlocks)];
            mods[i]->process (s);
        }
        applyModLinks (mods, states, fallback, modBlockSize, true, nullptr);
        for (auto& t : targets)
            benchmark::DoNotOptimize (t->getValueObject()->takePendingModulation());
        b = (b + 1) % modBankBlocks;
    }
}
BENCHMARK (BM_Mod16x8LinksBlock)->Unit (benchmark::kMicrosecond);
