#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include "core/PresetFiles.h"

namespace
{
    /** A product preset folder with 2,000 presets in 20 packs, in a temporary folder of its own. */
    struct PresetFolderFixture
    {
        PresetFolderFixture()
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vornelle-bench-" + juce::Uuid().toString()).getChildFile ("QM Vornelle");

            for (int i = 0; i < 2000; ++i)
            {
                auto f = folder.getChildFile ("Pack " + juce::String (i % 20)).getChildFile ("Preset " + juce::String (i) + ".fx");
                f.getParentDirectory().createDirectory();
                f.replaceWithText ("<Preset name=\"Preset " + juce::String (i) + "\"><asset/></Preset>");
            }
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
