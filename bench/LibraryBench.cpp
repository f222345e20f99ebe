#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "BenchSupport.h"
#include "library/LibraryManager.h"
#include <thread>

namespace
{
juce::File scanFolder() { return userDataRoot.getChildFile ("Samples/Downloads"); }

/** 1,000 short WAV files in the folder the library scans (made once per run). */
void makeThousandFiles()
{
    static const bool made = []
    {
        useTemporaryDataRoots();
        scanFolder().deleteRecursively();
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> block (1, 4410);
        block.clear();

        for (int i = 0; i < 1000; ++i)
        {
            const auto file = scanFolder().getChildFile ("Kit " + juce::String (i / 100)).getChildFile ("hit " + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            auto stream = file.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 44100.0, 1, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
        return true;
    }();
    juce::ignoreUnused (made);
}

/** A "Samples" tree of 10,000 records as the scanner makes them. */
juce::ValueTree tenThousandSamples()
{
    juce::ValueTree tree ("Samples");

    for (int i = 0; i < 10000; ++i)
    {
        const auto path = "/home/user/Music/Kit " + juce::String (i / 100) + "/hit " + juce::String (i) + ".wav";
        tree.appendChild (juce::ValueTree ("Sample", { { "path", path }, { "title", "hit " + juce::String (i) }, { "filename", "hit " + juce::String (i) },
                                                       { "source", path }, { "originalFile", path }, { "artist", "Kit " + juce::String (i / 100) },
                                                       { "name", "hit " + juce::String (i) }, { "length", 0.1 }, { "duration", 0.1 } }),
                          nullptr);
    }

    return tree;
}

juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** The 10,000-record "Samples" tree written as a file outside the library, for the peers. */
juce::File peerSamplesFile()
{
    useTemporaryDataRoots();
    const auto file = userDataRoot.getChildFile ("peer/Samples");
    file.getParentDirectory().createDirectory();
    const auto bytes = treeBytes (tenThousandSamples());
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** Ends one timed library run: counts the samples and destroys the library, both untimed; false, with
    the run marked failed, when the count is not the one expected. */
bool checkAndClose (benchmark::State& state, std::unique_ptr<LibraryManager>& lib, int expectedSamples, const char* failure)
{
    state.PauseTiming();
    const bool ok = lib->getCategory ("Samples").getNumChildren() == expectedSamples;
    lib.reset();
    state.ResumeTiming();

    if (! ok)
        state.SkipWithError (failure);

    return ok;
}

void waitFor (const std::function<bool()>& condition)
{
    while (! condition())
        juce::Thread::sleep (1);
}
} // namespace

// Scanning 1,000 audio files from the library's start (goal: the library lock is held per record, so
// a lookup meanwhile never waits long; "max_lookup_wait_ms" is the longest wait of a lookup made
// every millisecond during the scan, standing in for the message thread, goal under 50 ms).
static void BM_ScanThousandAudioFiles (benchmark::State& state)
{
    makeThousandFiles();
    double longestWait = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        libraryFolder.deleteRecursively();
        auto lib = std::make_unique<LibraryManager> (LibraryManager::Start::later);
        state.ResumeTiming();

        lib->start();

        while (! (lib->isLoaded() && ! lib->isScanning()))
        {
            const auto before = juce::Time::getMillisecondCounterHiRes();
            benchmark::DoNotOptimize (lib->getPresetTree ("Bench"));
            longestWait = juce::jmax (longestWait, juce::Time::getMillisecondCounterHiRes() - before);
            juce::Thread::sleep (1);
        }

        if (! checkAndClose (state, lib, 1000, "the scan did not record every file"))
            break;
    }

    state.counters["max_lookup_wait_ms"] = longestWait;
    state.SetItemsProcessed ((int64_t) state.iterations() * 1000);
}
BENCHMARK (BM_ScanThousandAudioFiles)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// Peer: JUCE's format manager opening the same files one after another, nothing recorded.
static void BM_ScanThousandAudioFiles_JucePeer (benchmark::State& state)
{
    makeThousandFiles();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        int opened = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (scanFolder(), true, "*.wav"))
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (entry.getFile()));
            opened += reader != nullptr ? 1 : 0;
        }

        benchmark::DoNotOptimize (opened);
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 1000);
}
BENCHMARK (BM_ScanThousandAudioFiles_JucePeer)->Unit (benchmark::kMillisecond)->UseRealTime();

// Writing a library of 10,000 records: every file through a temporary file (goal: under 200 ms).
static void BM_WriteLibrary10k (benchmark::State& state)
{
    useTemporaryDataRoots();
    libraryFolder.deleteRecursively();
    scanFolder().deleteRecursively();
    LibraryManager lib (LibraryManager::Start::later);
    lib.start();
    waitFor ([&] { return lib.isLoaded() && ! lib.isScanning(); });
    {
        const juce::ScopedLock sl (lib.getLock());
        lib.getCategory ("Samples").copyPropertiesAndChildrenFrom (tenThousandSamples(), nullptr);
    }

    for (auto _ : state)
        if (! lib.saveFiles())
            state.SkipWithError ("the files could not be written");

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_WriteLibrary10k)->Unit (benchmark::kMillisecond)->UseRealTime();

// Peer: JUCE writing the same tree straight into its file.
static void BM_WriteLibrary10k_JucePeer (benchmark::State& state)
{
    useTemporaryDataRoots();
    const auto tree = tenThousandSamples();
    const auto file = userDataRoot.getChildFile ("peer/Samples");
    file.getParentDirectory().createDirectory();

    for (auto _ : state)
    {
        file.deleteFile();
        juce::FileOutputStream out (file, 16384);
        tree.writeToStream (out);
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_WriteLibrary10k_JucePeer)->Unit (benchmark::kMillisecond)->UseRealTime();

// Reading a library of 10,000 records: from the reader's start until the library is loaded
// (goal: under 200 ms).
static void BM_ReadLibrary10k (benchmark::State& state)
{
    useTemporaryDataRoots();
    scanFolder().deleteRecursively();
    libraryFolder.createDirectory();
    const auto samples = treeBytes (tenThousandSamples());

    for (auto _ : state)
    {
        state.PauseTiming();
        libraryFolder.getChildFile ("Samples").replaceWithData (samples.getData(), samples.getSize());
        auto lib = std::make_unique<LibraryManager> (LibraryManager::Start::later);
        state.ResumeTiming();

        lib->start();
        waitFor ([&] { return lib->isLoaded(); });

        if (! checkAndClose (state, lib, 10000, "the records were not read"))
            break;
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_ReadLibrary10k)->Unit (benchmark::kMillisecond)->UseRealTime();

// Peer: JUCE reading the same file into memory and from there into a tree, unchecked.
static void BM_ReadLibrary10k_JucePeer (benchmark::State& state)
{
    const auto file = peerSamplesFile();

    for (auto _ : state)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (data.getData(), data.getSize()).getNumChildren());
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_ReadLibrary10k_JucePeer)->Unit (benchmark::kMillisecond)->UseRealTime();

// Peer: JUCE reading the tree straight from a file stream (unbuffered), unchecked.
static void BM_ReadLibrary10k_JuceStreamPeer (benchmark::State& state)
{
    const auto file = peerSamplesFile();

    for (auto _ : state)
    {
        juce::FileInputStream in (file);
        benchmark::DoNotOptimize (juce::ValueTree::readFromStream (in).getNumChildren());
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_ReadLibrary10k_JuceStreamPeer)->Unit (benchmark::kMillisecond)->UseRealTime();

// The checked parse of the same file on the calling thread, without the reader thread around it.
static void BM_LoadLibraryFile10k (benchmark::State& state)
{
    const auto file = peerSamplesFile();

    for (auto _ : state)
        benchmark::DoNotOptimize (LibraryFiles::load (file, "Samples").tree.getNumChildren());

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_LoadLibraryFile10k)->Unit (benchmark::kMillisecond)->UseRealTime();
// Peer: the same JUCE read on a thread started for it, as the library's reader is (a new thread's
// first allocations cost more than those of a thread that has run before).
static void BM_ReadLibrary10k_JuceThreadPeer (benchmark::State& state)
{
    const auto file = peerSamplesFile();

    for (auto _ : state)
    {
        std::thread reader ([&]
        {
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            benchmark::DoNotOptimize (juce::ValueTree::readFromData (data.getData(), data.getSize()).getNumChildren());
        });
        reader.join();
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
BENCHMARK (BM_ReadLibrary10k_JuceThreadPeer)->Unit (benchmark::kMillisecond)->UseRealTime();
