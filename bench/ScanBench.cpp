#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "core/PluginScanner.h"
#include "BenchSupport.h"
#include "TestPaths.h"

namespace
{
/** The built program and plug-in are not a dependency of the benchmarks: a scan benchmark whose
    artefact is missing skips with a message. */
bool scanArtefactsPresent (benchmark::State& state, bool needWorker)
{
    const juce::File plugin (VORNELLE_VST3_PATH), worker (VORNELLE_STANDALONE_PATH);
    const auto missing = ! plugin.exists() ? plugin : (needWorker && ! worker.existsAsFile() ? worker : juce::File());

    if (missing == juce::File())
        return true;

    state.SkipWithError (("not built: " + missing.getFullPathName()
                          + " (build the Vornelle_VST3 and Vornelle_Standalone targets first)").toRawUTF8());
    return false;
}
} // namespace

// One out-of-process scan of the product's VST3: start the worker program, scan, end the worker.
static void BM_ScanVornelleVst3OutOfProcess (benchmark::State& state)
{
    if (! scanArtefactsPresent (state, true))
        return;

    vnbench::ScratchRoots roots;
    juce::VST3PluginFormat format;
    CustomPluginScanner scanner;
    scanner.setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));

    for (auto _ : state)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        scanner.findPluginTypesFor (format, found, VORNELLE_VST3_PATH);
        scanner.scanFinished();

        if (found.size() != 1)
            state.SkipWithError ("the worker found nothing");
    }
}
BENCHMARK (BM_ScanVornelleVst3OutOfProcess)->Unit (benchmark::kMillisecond)->Iterations (5);

// Peer: JUCE's own scan of the same file in this process (its module stays loaded after the first run).
static void BM_ScanVornelleVst3InProcessJuce (benchmark::State& state)
{
    if (! scanArtefactsPresent (state, false))
        return;

    vnbench::ScratchRoots roots;
    juce::VST3PluginFormat format;

    for (auto _ : state)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, VORNELLE_VST3_PATH);
        benchmark::DoNotOptimize (found.size());
    }
}
BENCHMARK (BM_ScanVornelleVst3InProcessJuce)->Unit (benchmark::kMillisecond)->Iterations (5);

// Time from a scan request to the verdict on each test plug-in, in a fresh worker each time: the good
// ones (a pair, one that works 5 s), the ones that end the worker (a crash, an exit) and the ones that
// never return (asleep, polling, spinning, asleep after working), which fail at the silence limit of the
// worker's runnable time (30 s). Wall time is what is measured here: run it alone and beside a load
// (tools/busy-ctest.sh's load, say) to see a hang's verdict keep its time and a slow plug-in pass.
static void BM_ScanTimeToVerdict (benchmark::State& state)
{
    static const char* const kinds[] = { "Pair", "Slow", "Crash", "Exit", "Hang", "Poll", "Spin", "Stall" };
    const auto kind = kinds[state.range (0)];
    state.SetLabel (kind);

    if (! scanArtefactsPresent (state, true))
        return;

    vnbench::ScratchRoots roots;
    juce::VST3PluginFormat format;
    CustomPluginScanner scanner;
    scanner.setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
    const auto file = juce::File (VORNELLE_TEST_PLUGINS_DIR).getChildFile (juce::String ("Tiny") + kind + ".vst3").getFullPathName();

    for (auto _ : state)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const bool passed = scanner.findPluginTypesFor (format, found, file);
        scanner.scanFinished();
        state.counters["passed"] = passed ? 1 : 0;
        state.counters["found"] = found.size();
    }
}
BENCHMARK (BM_ScanTimeToVerdict)->DenseRange (0, 7)->Iterations (1)->UseRealTime()->Unit (benchmark::kSecond);
