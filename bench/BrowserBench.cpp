#include <benchmark/benchmark.h>
#include "BrowserBenchSupport.h"
#include "library/SearchLayout.h"
#include "library/SearchCols.h"

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

struct BrowserSetup
{
    BrowserSetup()
    {
        processor = vnbench::makeBrowsingPlayer();
        layout = std::make_unique<SearchLayout> (processor.get());
        settle();
    }

    ~BrowserSetup()
    {
        layout.reset();
        processor.reset();
    }

    /** Waits for the pass without running the message loop (the view catches up afterwards). */
    void waitForPass() const
    {
        while (layout->isSearching())
            juce::Thread::sleep (0);
    }

    void settle()
    {
        do
        {
            waitForPass();
            pump (20);
        } while (layout->isSearching());
    }

    std::unique_ptr<Vornelle_AP> processor;
    std::unique_ptr<SearchLayout> layout;
};
} // namespace

// A local search pass over 10,000 presets in 1,000 packs, every record matching (goal: under 200 ms).
// The time reported is the CPU time of the search thread, which does the work (the benchmark's own
// thread only waits for it); "pass_wall_ms" is the last pass's wall time on that thread.
// "passes_per_burst": local passes run for a burst of 50 library changes delivered one by one while
// passes run (goal: a few, not one per change).
static void BM_LocalSearchPass (benchmark::State& state)
{
    BrowserSetup setup;
    auto& params = setup.processor->getSharedDataRef()->getLibraryManager().getApiAdaptor().searchParams;

    for (auto _ : state)
    {
        params.text = {};
        setup.layout->runSearch (true);
        setup.waitForPass();
        state.SetIterationTime (setup.layout->getLastPassCpuMilliseconds() / 1000.0);
        setup.settle();
    }

    state.counters["pass_wall_ms"] = setup.layout->getLastPassMilliseconds();
    const int before = setup.layout->getNumPasses();
    auto& library = setup.processor->getSharedDataRef()->getLibraryManager();

    for (int i = 0; i < 50; ++i)
    {
        library.sendChangeMessage();
        pump (2);
    }

    setup.settle();
    state.counters["passes_per_burst"] = setup.layout->getNumPasses() - before;
}
BENCHMARK (BM_LocalSearchPass)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);

// Peer: a bare walk over a copy of the same 10,000 records, matching the same five fields and copying
// each match into one flat list (no packs, no look-ups); timed by the CPU time of the thread doing it.
static void BM_LocalSearchPassPeer_BareWalk (benchmark::State& state)
{
    useTemporaryDataRoots();
    LibraryManager library (LibraryManager::Start::later);
    vnbench::fillBrowserLibrary (library, "Peer");

    for (auto _ : state)
    {
        const auto start = vnbench::threadCpuSeconds();
        const auto copy = library.getPresetTree ("Peer").createCopy();
        juce::ValueTree found ("presets");
        const juce::String query;

        for (const auto& p : copy)
        {
            bool match = query.isEmpty();
            for (auto* key : { "name", "pack", "title", "tags", "producer" })
                match = match || p.getProperty (key).toString().contains (query);

            if (match)
                found.appendChild (p.createCopy(), nullptr);
        }

        benchmark::DoNotOptimize (found.getNumChildren());
        state.SetIterationTime (vnbench::threadCpuSeconds() - start);
    }
}
BENCHMARK (BM_LocalSearchPassPeer_BareWalk)->Unit (benchmark::kMillisecond)->UseManualTime();

// Filling the preset column with 300 results on the message thread (goal: under 100 ms).
static void BM_Fill300Results (benchmark::State& state)
{
    useTemporaryDataRoots();
    Vornelle_AP processor;
    juce::ValueTree results ("results");
    auto all = juce::ValueTree ("pack", { { "name", "All" }, { "id", -1 } });
    results.getOrCreateChildWithName ("packs", nullptr).appendChild (all, nullptr);
    auto list = all.getOrCreateChildWithName ("presets", nullptr);

    for (int i = 0; i < 300; ++i)
        list.appendChild (juce::ValueTree ("preset", { { "name", "Preset " + juce::String (i) }, { "tags", "warm,pad" } }), nullptr);

    SearchCols cols (&processor);
    cols.setBounds (0, 0, 530, 550);
    cols.setResults (results);

    for (auto _ : state)
    {
        cols.resetView();
        cols.rebuildColumns();
        benchmark::DoNotOptimize (cols.getPresetColumn().items.size());

        state.PauseTiming();
        pump (1);
        state.ResumeTiming();
    }

    cols.setResults ({});
}
BENCHMARK (BM_Fill300Results)->Unit (benchmark::kMillisecond);

// Peer: 300 JUCE labels made, named and laid out in a parent.
static void BM_Fill300ResultsPeer_Labels (benchmark::State& state)
{
    juce::Component parent;
    parent.setBounds (0, 0, 318, 6020);

    for (auto _ : state)
    {
        parent.deleteAllChildren();

        for (int i = 0; i < 300; ++i)
        {
            auto* label = new juce::Label ({}, "Preset " + juce::String (i));
            parent.addAndMakeVisible (label);
            label->setBounds (0, 20 * i, 318, 20);
        }
    }

    parent.deleteAllChildren();
}
BENCHMARK (BM_Fill300ResultsPeer_Labels)->Unit (benchmark::kMillisecond);
