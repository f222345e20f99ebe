#include <gtest/gtest.h>
#include "ScanTestSupport.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include <thread>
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

// A slow machine must not black-list a good plug-in: a worker that keeps working is waited for well
// past the silence limit (the plug-in here works for 15 s), and only a silent one fails: one silent
// from the start, and one that fell silent after working a while (failed after the silence, not
// after the limit on a scan's whole work, ten minutes).
TEST (PluginScanWorker, AScanThatWorksLongIsWaitedForAndOnlyASilentOneFails)
{
    juce::KnownPluginList list;
    juce::VST3PluginFormat format;
    auto scanner = std::make_unique<CustomPluginScanner>();
    auto* custom = scanner.get();
    custom->setWorkerExecutable (juce::File (VORNELLE_STANDALONE_PATH));
    custom->setSilenceLimitMs (5000);
    list.setCustomScanner (std::move (scanner));

    vntest::ScanRun run (list, format, { vntest::tinyVst3 ("Slow"), vntest::tinyVst3 ("Stall"), vntest::tinyVst3 ("Hang") });
    ASSERT_TRUE (run.finish());

    EXPECT_EQ (vntest::namesOf (list).joinIntoString (", "), "Tiny One, Tiny Two");
    auto blacklisted = list.getBlacklistedFiles();
    blacklisted.sort (false);
    EXPECT_EQ (blacklisted.joinIntoString (", "), vntest::tinyVst3 ("Hang") + ", " + vntest::tinyVst3 ("Stall"));
    EXPECT_EQ (custom->getNumWorkerLaunches(), 3);   // the hung one, the stalled one, then one for the slow file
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
    ASSERT_TRUE (vntest::pumpUntil ([&] { return custom->hasWorker(); }));
    vntest::pumpMessages (1000);   // the request is out and the worker is stuck in the plug-in
    ASSERT_FALSE (run.done.load());

    run.cancelled = true;
    run.pool.removeAllJobs (true, 60000);   // asks the job to stop, as the list component's cancel does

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
