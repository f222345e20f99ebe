#include <gtest/gtest.h>
#include "ScanTestSupport.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include <thread>
#include <vector>
#include <sched.h>
#include "TestPaths.h"

// Scans that run the built program as their worker process.

TEST (PluginScanWorker, OnlyTheFilesThatCrashHangOrQuitFailAndTheListIsKept)
{
    const auto listFile = userDataRoot.getChildFile ("plugins_nonNative.xml");
    listFile.deleteFile();

    {
        auto sd = getSharedData();
        ASSERT_NE (sd->pluginScanner, nullptr);
        sd->pluginScanner->setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
        auto* vst3 = sd->formatManager.getFormat (0);
        ASSERT_EQ (vst3->getName(), "VST3");

        // Scanned from the last: the three bad files go first, so the scan must go on past each of them.
        vntest::ScanRun run (sd->knownPlugins, *vst3,
                             { vntest::vornelleVst3(), vntest::tinyVst3 ("Pair"), vntest::tinyVst3 ("Crash"),
                               vntest::tinyVst3 ("Exit"), vntest::tinyVst3 ("Hang") });
        ASSERT_TRUE (run.finish());

        EXPECT_EQ (vntest::namesOf (sd->knownPlugins), juce::StringArray ({ "Tiny One", "Tiny Two", "Vornelle" }));

        const auto blacklisted = sd->knownPlugins.getBlacklistedFiles();
        EXPECT_EQ (blacklisted.size(), 3) << blacklisted.joinIntoString (", ");
        for (auto kind : { "Crash", "Exit", "Hang" })
            EXPECT_TRUE (blacklisted.contains (vntest::tinyVst3 (kind))) << kind;

        // One worker per failure, then one for the two good files; none is left once the run is over,
        // not even as a defunct entry in the process table (the crashed, the killed and the good one).
        EXPECT_EQ (sd->pluginScanner->getNumWorkerLaunches(), 4);
        EXPECT_FALSE (sd->pluginScanner->hasWorker());
        EXPECT_TRUE (vntest::childProcesses().isEmpty()) << vntest::childProcesses().joinIntoString (", ");

        for (const auto& d : sd->knownPlugins.getTypes())
            if (d.name == "Vornelle")
                EXPECT_EQ (d.pluginFormatName, "VST3");
    }

    // A new shared data reads the list back, black-list included (the last change may still have been
    // on its way to the file when the old one went).
    auto fresh = getSharedData();
    EXPECT_EQ (fresh->knownPlugins.getNumTypes(), 3);
    EXPECT_EQ (fresh->knownPlugins.getBlacklistedFiles().size(), 3);
    fresh->knownPlugins.clear();
    fresh->knownPlugins.clearBlacklistedFiles();
    vntest::pumpMessages (50);
    listFile.deleteFile();
}

namespace
{
/** One core kept busy by computing threads of this process, as a heavy load on it would: a process
    moved onto it gets a small share of it. */
struct LoadedCore
{
    explicit LoadedCore (int threads)
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);
        sched_getaffinity (0, sizeof (allowed), &allowed);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET (c, &allowed))
                cpu = c;

        for (int i = 0; i < threads; ++i)
            spinners.emplace_back ([this]
            {
                moveOntoCore (0);
                volatile unsigned sum = 0;
                while (! stop.load (std::memory_order_relaxed))
                    sum = sum + 1;
            });
    }

    ~LoadedCore()
    {
        stop = true;
        for (auto& t : spinners)
            t.join();
    }

    /** Puts a thread (0: the calling one) on the loaded core only. */
    void moveOntoCore (int tid) const
    {
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        sched_setaffinity (tid, sizeof (one), &one);
    }

    /** Moves every thread of a process onto the loaded core; the threads it makes later follow their maker. */
    void take (int pid) const
    {
        for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/task"), false, "*", juce::File::findDirectories))
            moveOntoCore (task.getFile().getFileName().getIntValue());
    }

    int cpu = 0;
    std::atomic<bool> stop { false };
    std::vector<std::thread> spinners;
};

/** A scan run of one file with a list, a scanner and a worker of its own. */
struct OneFileScan
{
    OneFileScan (const juce::String& kind, int silenceLimitMs) : file (vntest::tinyVst3 (kind))
    {
        auto owned = std::make_unique<CustomPluginScanner>();
        scanner = owned.get();
        scanner->setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
        scanner->setSilenceLimitMs (silenceLimitMs);
        list.setCustomScanner (std::move (owned));
        run = std::make_unique<vntest::ScanRun> (list, format, juce::StringArray { file });
    }

    juce::String file;
    juce::KnownPluginList list;
    juce::VST3PluginFormat format;
    CustomPluginScanner* scanner = nullptr;
    std::unique_ptr<vntest::ScanRun> run;
};
} // namespace

// A plug-in that never returns fails once its worker could have run for the silence limit, whether it
// sleeps, polls, spins, or sleeps after working a while; a good one that needs a long while (5 s here,
// 1 s of it computing) is waited for although it shares its core with eight computing threads, which
// stretch its wall time far past the limit. Without a limit that tells a hang apart, a hang holds its
// scan until the deadline here, which only a hang reaches.
TEST (PluginScanWorker, AHangOfAnyKindFailsAtItsSilenceLimitAndASlowPluginOnALoadedCoreIsWaitedFor)
{
    constexpr int silenceLimitMs = 10000;

    std::vector<std::unique_ptr<OneFileScan>> hangs;
    std::unique_ptr<OneFileScan> slow;
    {
        LoadedCore core (8);
        slow = std::make_unique<OneFileScan> ("Slow", silenceLimitMs);
        juce::StringArray worker;
        ASSERT_TRUE (vntest::waitUntil ([&] { worker = vntest::childProcesses(); return ! worker.isEmpty(); }, 120000));
        core.take (worker[0].upToFirstOccurrenceOf (" ", false, false).getIntValue());

        for (auto kind : { "Hang", "Poll", "Spin", "Stall" })
            hangs.push_back (std::make_unique<OneFileScan> (kind, silenceLimitMs));

        ASSERT_TRUE (slow->run->finish());
    }

    EXPECT_EQ (vntest::namesOf (slow->list).joinIntoString (", "), "Tiny One, Tiny Two");
    EXPECT_TRUE (slow->list.getBlacklistedFiles().isEmpty());

    for (auto& hang : hangs)
    {
        SCOPED_TRACE (hang->file.toStdString());
        ASSERT_TRUE (hang->run->finish());
        EXPECT_EQ (hang->list.getNumTypes(), 0);
        EXPECT_EQ (hang->list.getBlacklistedFiles(), juce::StringArray (hang->file));
        EXPECT_EQ (hang->scanner->getNumWorkerLaunches(), 1);
    }

    EXPECT_TRUE (vntest::childProcesses().isEmpty()) << vntest::childProcesses().joinIntoString (", ");
}

TEST (PluginScanWorker, ACancelledScanStopsTheWorkerAndBlackListsNothing)
{
    juce::KnownPluginList list;
    juce::VST3PluginFormat format;
    auto scanner = std::make_unique<CustomPluginScanner>();
    auto* custom = scanner.get();
    custom->setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
    list.setCustomScanner (std::move (scanner));

    vntest::ScanRun run (list, format, { vntest::tinyVst3 ("Hang") });
    // The request is out and the worker is stuck in the plug-in once the worker has loaded its module.
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        const auto workers = vntest::childProcesses();
        return workers.size() == 1
            && juce::File ("/proc/" + workers[0].upToFirstOccurrenceOf (" ", false, false) + "/maps").loadFileAsString().contains ("TinyHang");
    }, vntest::stepDeadlineMs));
    ASSERT_FALSE (run.done.load());

    run.cancelled = true;
    run.pool.removeAllJobs (true, -1);   // asks the job to stop, as the list component's cancel does, and waits

    EXPECT_TRUE (run.done.load());
    EXPECT_FALSE (custom->hasWorker());
    // The worker stuck in the plug-in is ended and waited for.
    EXPECT_TRUE (vntest::childProcesses().isEmpty()) << vntest::childProcesses().joinIntoString (", ");
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ (list.getNumTypes(), 0);
}

TEST (PluginScanWorker, AFileWithTwoPluginsGivesBothInTheFactorysOrder)
{
    CustomPluginScanner scanner;
    scanner.setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<bool> done { false }, result { false };

    std::thread scan ([&] { result = scanner.findPluginTypesFor (format, found, vntest::tinyVst3 ("Pair")); done = true; });
    const bool finished = vntest::pumpUntil ([&] { return done.load(); }, 120000);
    scan.join();

    ASSERT_TRUE (finished);
    EXPECT_TRUE (result.load());
    ASSERT_EQ (found.size(), 2);
    EXPECT_EQ (found[0]->name, "Tiny One");
    EXPECT_EQ (found[1]->name, "Tiny Two");
    EXPECT_EQ (found[0]->manufacturerName, "Tiny Test Plugs");
    EXPECT_EQ (found[0]->numOutputChannels, 2);
    EXPECT_TRUE (scanner.hasWorker());   // kept for the next file until the scan run ends
    scanner.scanFinished();
    EXPECT_FALSE (scanner.hasWorker());
    EXPECT_TRUE (vntest::childProcesses().isEmpty()) << vntest::childProcesses().joinIntoString (", ");
}

// Scanners of several lists launch their workers at the same moment: each keeps, measures and ends
// only its own. One run ending takes down its own worker and nobody else's, so the others scan their
// next file with the worker they have.
TEST (PluginScanWorker, ScannersLaunchingAtOnceEachEndOnlyTheirOwnWorker)
{
    constexpr int numScanners = 4;
    juce::VST3PluginFormat format;
    std::vector<std::unique_ptr<CustomPluginScanner>> scanners;
    for (int i = 0; i < numScanners; ++i)
    {
        scanners.push_back (std::make_unique<CustomPluginScanner>());
        scanners.back()->setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
    }

    const auto scanAll = [&] (int from)
    {
        std::atomic<int> ready { 0 }, found { 0 }, finished { 0 };
        std::vector<std::thread> threads;
        for (int i = from; i < numScanners; ++i)
            threads.emplace_back ([&, i]
            {
                ++ready;
                while (ready.load() < numScanners - from)
                    std::this_thread::yield();
                juce::OwnedArray<juce::PluginDescription> result;
                if (scanners[(size_t) i]->findPluginTypesFor (format, result, vntest::tinyVst3 ("Pair")) && result.size() == 2)
                    ++found;
                ++finished;
            });
        const bool done = vntest::pumpUntil ([&] { return finished.load() == numScanners - from; }, vntest::stepDeadlineMs);
        for (auto& t : threads)
            t.join();
        EXPECT_TRUE (done);
        return found.load();
    };

    ASSERT_EQ (scanAll (0), numScanners);
    ASSERT_EQ (vntest::childProcesses().size(), numScanners);

    scanners[0]->scanFinished();
    EXPECT_EQ (scanAll (1), numScanners - 1);

    for (int i = 0; i < numScanners; ++i)
    {
        EXPECT_EQ (scanners[(size_t) i]->getNumWorkerLaunches(), 1) << i;
        scanners[(size_t) i]->scanFinished();
    }
    EXPECT_TRUE (vntest::childProcesses().isEmpty()) << vntest::childProcesses().joinIntoString (", ");
}
