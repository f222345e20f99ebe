#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include "core/PresetFiles.h"
#include "BenchSupport.h"

namespace
{
    /** A product preset folder with 2,000 presets in 20 packs, in a temporary folder of its own. */
    struct PresetFolderFixture
    {
        PresetFolderFixture()
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vornelle-bench-" + juce::Uuid().toString()).getChildFile ("QM Vornelle");
            vnbench::writePresetFiles (folder, 2000, 20);
        }

        ~PresetFolderFixture() { folder.getParentDirectory().deleteRecursively(); }

        juce::File folder;
    };
}

// Rebuilding the browsing list: walk the product's folders, check every name's display form, fill and sort.
static void BM_RebuildBrowsingList2000 (benchmark::State& state)
{
    PresetFolderFixture fixture;
    juce::CriticalSection lock;

    for (auto _ : state)
    {
        juce::StringArray list;
        PresetFiles::collectPresetNames (fixture.folder, list, lock, [] { return false; });
        list.sort (true);
        benchmark::DoNotOptimize (list.size());
    }
}
BENCHMARK (BM_RebuildBrowsingList2000)->Unit (benchmark::kMillisecond);

#include "core/Vornelle_AP.h"
#include "core/DataFolders.h"

// The host's save: a fresh session with 8 modulators (each with two links) written and serialised.
static void BM_GetStateInformation8Mods (benchmark::State& state)
{
    // Keep the benchmark away from the real data folders.
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-bench-" + juce::Uuid().toString());
    setenv ("VORNELLE_USER_ROOT", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    setenv ("VORNELLE_COMMON_ROOT", root.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
    DataFolders::refreshFromEnvironment();

    {
        Vornelle_AP p;
        const int kinds[] = { AutoMod::typeLFO, AutoMod::typeADSR, AutoMod::typeStepSeq, AutoMod::typeEnvFollower,
                              AutoMod::typeCurve, AutoMod::typeLFO, AutoMod::typeADSR, AutoMod::typeStepSeq };
        p.setNumMods (8);

        for (int i = 0; i < 8; ++i)
        {
            p.createModOfType (i, kinds[i]);
            auto mod = p.mods[i];
            mod->addLink (p.getOrCreateParam (2 * i), 0.5f);
            mod->addLink (p.getOrCreateParam (2 * i + 1), -0.25f);
        }

        juce::MemoryBlock block;

        for (auto _ : state)
        {
            p.getStateInformation (block);
            benchmark::DoNotOptimize (block.getSize());
        }

        state.counters["bytes"] = (double) block.getSize();
    }

    root.deleteRecursively();
}
BENCHMARK (BM_GetStateInformation8Mods)->Unit (benchmark::kMicrosecond);
