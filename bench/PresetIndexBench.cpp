#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include "BenchSupport.h"
#include "core/Vornelle_AP.h"
#include "core/PresetSearcher.h"

namespace
{
constexpr int numPresets = 10000, numPacks = 100;
}

// The preset index of 10,000 presets in 100 packs, rebuilt on the searcher's own thread: walk both
// preset folders, check every file name's display form, fill and sort the browsing list.
static void BM_PresetIndexRebuild10000 (benchmark::State& state)
{
    vnbench::ScratchRoots roots;
    vnbench::writePresetFiles (userPresetsFolder.getChildFile ("QM Vornelle"), numPresets, numPacks);

    {
        Vornelle_AP p;   // never activated: nothing but the requested rebuilds runs
        auto* searcher = p.getPresetSearcher();

        for (auto _ : state)
        {
            state.PauseTiming();
            p.browsingList.clear();
            state.ResumeTiming();

            searcher->requestRebuild();
            while (searcher->isBusy())
                std::this_thread::yield();
        }

        if (p.getPresetList().size() != numPresets)
            state.SkipWithError ("the index missed presets");
    }
}
BENCHMARK (BM_PresetIndexRebuild10000)->Unit (benchmark::kMillisecond);

// Peer: a bare JUCE walk of the same folder collecting and sorting the names, nothing checked.
static void BM_BareFolderWalk10000 (benchmark::State& state)
{
    vnbench::ScratchRoots roots;
    const auto folder = userPresetsFolder.getChildFile ("QM Vornelle");
    vnbench::writePresetFiles (folder, numPresets, numPacks);

    for (auto _ : state)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
            names.add (entry.getFile().getFileNameWithoutExtension());
        names.sort (true);
        benchmark::DoNotOptimize (names.size());
    }
}
BENCHMARK (BM_BareFolderWalk10000)->Unit (benchmark::kMillisecond);
