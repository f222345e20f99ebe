#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include "BenchSupport.h"
#include "core/Vornelle_AP.h"
#include "core/PresetSearcher.h"
#include "core/PresetRecords.h"
#include "editor/ComboBoxes.h"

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

// The top bar's preset menu over 5,000 presets in one pack, rebuilt on the message thread (as the editor is
// built and at every change of the processor): list the pack's files in both roots, join them to the
// browsing list, and give each menu item its place in that list. Its peer is the walk below.
static void BM_PresetMenuRebuild5000InOnePack (benchmark::State& state)
{
    vnbench::ScratchRoots roots;
    vnbench::writePresetFiles (userPresetsFolder.getChildFile ("QM Vornelle"), 5000, 1);

    {
        Vornelle_AP p;   // never activated
        PresetsComboBox box (&p);

        for (auto _ : state)
            box.rebuildMenu();

        if (box.getPresetForResult (5000).isEmpty() || box.getPresetForResult (5001).isNotEmpty())
            state.SkipWithError ("the menu missed presets");
    }
}
BENCHMARK (BM_PresetMenuRebuild5000InOnePack)->Unit (benchmark::kMillisecond);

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

namespace
{
/** 10,000 served records in 100 packs, every tenth one a second copy of its neighbour. */
juce::ValueTree makeRecords()
{
    juce::ValueTree presets ("Presets");
    for (int i = 0; i < numPresets; ++i)
    {
        const int n = i % 10 == 9 ? i - 1 : i;
        presets.appendChild (juce::ValueTree ("Preset", { { "name", "Preset " + juce::String (n) },
                                                          { "id", 1000 + n },
                                                          { "pack", "Pack " + juce::String (n % numPacks) },
                                                          { "state", "00ff" } }), nullptr);
    }
    return presets;
}
}

// The tidy at the end of indexing, which runs under the library's lock: 10,000 records, each
// checked against the ones kept so far. Each round tidies a fresh copy.
static void BM_PresetRecordsTidy10000 (benchmark::State& state)
{
    const auto source = makeRecords();
    const juce::File nowhere;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto presets = source.createCopy();
        state.ResumeTiming();

        benchmark::DoNotOptimize (PresetRecords::tidy (presets, "QM Vornelle", { nowhere }, {}));
    }
}
BENCHMARK (BM_PresetRecordsTidy10000)->Unit (benchmark::kMillisecond);

// Peer: a plain walk of the same copy reading each record's name and pack and dropping its state.
static void BM_BareRecordsWalk10000 (benchmark::State& state)
{
    const auto source = makeRecords();

    for (auto _ : state)
    {
        state.PauseTiming();
        auto presets = source.createCopy();
        state.ResumeTiming();

        int length = 0;
        for (auto rec : presets)
        {
            rec.removeProperty ("state", nullptr);
            length += (rec.getProperty ("name").toString() + "\n" + rec.getProperty ("pack").toString()).length();
        }
        benchmark::DoNotOptimize (length);
    }
}
BENCHMARK (BM_BareRecordsWalk10000)->Unit (benchmark::kMillisecond);
