#include <benchmark/benchmark.h>
#include "BrowserBenchSupport.h"
#include "library/PresetBrowserLayout.h"
#include "library/SearchLayout.h"
#include "library/SearchCols.h"

// The browser page in a real window with 10,000 presets: how long after the search text is committed
// the results are painted, and the longest time the message thread was kept from its queue meanwhile.

namespace browserlisting
{
/** Presets of the library that a search text lists (the local search's rule). */
int countMatches (LibraryManager& library, const juce::String& product, const juce::String& text)
{
    const juce::ScopedLock sl (library.getLock());
    int n = 0;

    for (const auto& p : library.getPresetTree (product))
    {
        bool match = text.isEmpty();

        for (auto* key : { "name", "pack", "title", "tags", "producer" })
            match = match || p.getProperty (key).toString().contains (text);

        n += match ? 1 : 0;
    }

    return n;
}

/** Measures the message thread's longest gap between two ticks of a 1 ms timer: any job that holds
    the thread (a callback, a paint, a batch of queued messages) delays the next tick by its length.
    The gap is also taken in the message thread's own CPU time: what the thread did in one piece,
    without the time it waited for a core on a busy machine. */
struct StallProbe final : private juce::Timer
{
    StallProbe() { startTimer (1); }
    ~StallProbe() override { stopTimer(); }

    void reset()
    {
        longest = longestCpu = 0.0;
        last = juce::Time::getMillisecondCounterHiRes();
        lastCpu = 1000.0 * vnbench::threadCpuSeconds();
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes(), cpu = 1000.0 * vnbench::threadCpuSeconds();
        longest = juce::jmax (longest, now - last);
        longestCpu = juce::jmax (longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    }

    double longest = 0.0, last = juce::Time::getMillisecondCounterHiRes();
    double longestCpu = 0.0, lastCpu = 1000.0 * vnbench::threadCpuSeconds();
};

struct Page
{
    Page()
    {
        processor = vnbench::makeBrowsingPlayer();
        processor->getSharedDataRef()->getLibraryManager().getApiAdaptor().searchParams.text = {};

        page = std::make_unique<PresetBrowserLayout> (processor.get());
        page->setBounds (40, 40, 550, 600);
        page->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        page->setVisible (true);
    }

    ~Page()
    {
        page.reset();
        processor.reset();
    }

    SearchLayout& layout() { return page->getSearchLayout(); }
    LibraryManager& library() { return processor->getSharedDataRef()->getLibraryManager(); }

    /** Whether the preset column lays out all n rows of the picked "All" pack. */
    bool shows (int n) { return layout().getColumns().getPresetColumn().getHeight() == 20 * n + 20; }

    /** Commits a text to the search box as the user's return key does. */
    void commit (const juce::String& text)
    {
        layout().getSearchBox().setText (text.isEmpty() ? juce::String ("search") : text, juce::sendNotificationSync);
    }

    /** Runs the message loop until the column shows n rows, then paints the window at once; the time
        from the commit in milliseconds (-1 after 20 s). */
    double untilPainted (double committedAt, int n)
    {
        while (juce::Time::getMillisecondCounterHiRes() - committedAt < 20000.0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            if (! layout().isSearching() && shows (n))
            {
                if (auto* peer = page->getPeer())
                    peer->performAnyPendingRepaintsNow();

                return juce::Time::getMillisecondCounterHiRes() - committedAt;
            }
        }

        return -1.0;
    }

    /** Lets everything that the last search set off finish (rows, tiles, artwork look-ups). */
    void settle()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }

    std::unique_ptr<Vornelle_AP> processor;
    std::unique_ptr<PresetBrowserLayout> page;
};

/** One measured search per iteration, alternating between the two texts so that each commit changes
    the results; reports the median and worst commit-to-painted times and the longest stall. */
void runSearches (benchmark::State& state, const juce::String& measured, const juce::String& other)
{
    Page page;
    page.settle();
    const int expected = countMatches (page.library(), page.processor->getName(), measured);
    const int otherCount = countMatches (page.library(), page.processor->getName(), other);
    StallProbe probe;
    std::vector<double> times;
    double worstStall = 0.0, worstStallCpu = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        page.commit (other);
        page.untilPainted (juce::Time::getMillisecondCounterHiRes(), otherCount);
        page.settle();
        probe.reset();
        state.ResumeTiming();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        page.commit (measured);
        const auto ms = page.untilPainted (start, expected);

        state.PauseTiming();
        page.settle();
        worstStall = juce::jmax (worstStall, probe.longest);
        worstStallCpu = juce::jmax (worstStallCpu, probe.longestCpu);
        times.push_back (ms);
        state.ResumeTiming();

        if (ms < 0.0)
        {
            state.SkipWithError ("the results never appeared");
            break;
        }
    }

    std::sort (times.begin(), times.end());

    if (! times.empty())
    {
        state.counters["rows"] = expected;
        state.counters["painted_ms_median"] = times[times.size() / 2];
        state.counters["painted_ms_worst"] = times.back();
        state.counters["longest_stall_ms"] = worstStall;
        state.counters["longest_stall_cpu_ms"] = worstStallCpu;
    }
}
} // namespace browserlisting

// Listing every preset (the search text emptied) after a narrow search: 10,000 rows in the "All" pack.
// Goals: painted under 200 ms after the commit, no stall of the message thread over 50 ms.
static void BM_BrowserListAllPainted (benchmark::State& state)
{
    browserlisting::runSearches (state, {}, "Preset 77");
}
BENCHMARK (BM_BrowserListAllPainted)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// A search that lists a tenth of them (1,111 rows) after listing all.
static void BM_BrowserSearchPainted (benchmark::State& state)
{
    browserlisting::runSearches (state, "Preset 1", {});
}
BENCHMARK (BM_BrowserSearchPainted)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);

// Peer: a JUCE ListBox of 10,000 rows in a window of the same size, its model swapped for a new one
// and painted (what listing the results costs when only the rows on screen are components).
static void BM_BrowserListAllPaintedPeer_ListBox (benchmark::State& state)
{
    struct Model final : juce::ListBoxModel
    {
        int getNumRows() override { return (int) names.size(); }
        void paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected) override
        {
            g.fillAll (selected ? juce::Colours::grey : juce::Colours::darkgrey);
            g.setColour (juce::Colours::white);
            g.drawText (names[(size_t) row], 4, 0, w - 8, h, juce::Justification::centredLeft, true);
        }
        std::vector<juce::String> names;
    } model;

    juce::ListBox list ("peer", &model);
    list.setRowHeight (20);
    list.setBounds (40, 40, 550, 600);
    list.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    list.setVisible (true);

    for (auto _ : state)
    {
        state.PauseTiming();
        model.names.clear();
        list.updateContent();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        state.ResumeTiming();

        for (int i = 0; i < vnbench::browserPresets; ++i)
            model.names.push_back ("Preset " + juce::String (i));

        list.updateContent();
        list.repaint();

        if (auto* peer = list.getPeer())
            peer->performAnyPendingRepaintsNow();

        benchmark::DoNotOptimize (list.getNumRowsOnScreen());
    }

    list.removeFromDesktop();
}
BENCHMARK (BM_BrowserListAllPaintedPeer_ListBox)->Unit (benchmark::kMillisecond)->UseRealTime();
