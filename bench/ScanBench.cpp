#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "core/PluginScanner.h"
#include "BenchSupport.h"


// One out-of-process scan of the product's VST3: start the worker program, scan, end the worker.
static void BM_ScanVornelleVst3OutOfProcess (benchmark::State& state)
{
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
