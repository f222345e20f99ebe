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
