#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include "TestSupport.h"
#include "ProgramRun.h"
#include "core/PluginScanner.h"
#include <unistd.h>
#include <limits>
#include "TestPaths.h"

namespace vntest
{
/** The built plug-in and the test-only VST3 bundles (Crash, Hang, Exit, Pair, Slow). */
inline juce::String vornelleVst3()                      { return VORNELLE_VST3_PATH; }
inline juce::String tinyVst3 (const juce::String& kind) { return juce::File (VORNELLE_TEST_PLUGINS_DIR).getChildFile ("Tiny" + kind + ".vst3").getFullPathName(); }

/** Scans files as JUCE's plug-in list component does: on a thread-pool job (so a cancel reaches the
    scanner), while this thread runs the message loop. Files are scanned from the last to the first. */
struct ScanRun
{
    ScanRun (juce::KnownPluginList& list, juce::AudioPluginFormat& format, const juce::StringArray& files)
        : scanner (std::make_unique<juce::PluginDirectoryScanner> (list, format, juce::FileSearchPath(), false,
                                                                   juce::File(), true)),
          longestScanMs ((int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(),
                                           (juce::int64) files.size() * (10 * CustomPluginScanner::defaultSilenceLimitMs + 2 * stepDeadlineMs)))
    {
        scanner->setFilesOrIdentifiersToScan (files);
        pool.addJob ([this]
        {
            juce::String name;
            while (scanner->scanNextFile (true, name) && ! cancelled)
            {}
            done = true;
        });
    }

    // A scan asked to stop ends at its next step: it is waited for, never killed.
    ~ScanRun() { pool.removeAllJobs (true, -1); }

    /** Waits for the scan, then ends the scan run (a scan still going is cancelled, as the list
        component's cancel does, and waited for). timeoutMs 0 waits as long as the scanner's own limit
        lets the files take on a loaded machine: each file's worker may run up to the silence limit,
        which a worker given a tenth of a core reaches in ten times that, and starting a worker and
        ending one are steps only a hang outlasts. Only a scan that hangs reaches that; a slow machine
        merely takes longer. */
    bool finish (int timeoutMs = 0)
    {
        const bool ok = pumpUntil ([this] { return done.load(); }, timeoutMs > 0 ? timeoutMs : longestScanMs);
        if (! ok)
        {
            cancelled = true;
            pool.removeAllJobs (true, -1);
        }
        scanner.reset();   // the scan run ends: the list tells its scanner
        return ok;
    }

    std::unique_ptr<juce::PluginDirectoryScanner> scanner;
    const int longestScanMs;
    juce::ThreadPool pool { 1 };
    std::atomic<bool> done { false }, cancelled { false };
};

/** The child processes of this process that run the program called name: "pid state" for each (state
    R, S, D, or Z for a defunct one). Other children (JUCE asks the desktop's settings through a
    short-lived tool of its own) are left out. */
inline juce::StringArray childProcesses (const juce::String& name = juce::File (VORNELLE_STANDALONE_PATH).getFileName())
{
    juce::StringArray children;
    const auto self = juce::String ((int) getpid());

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() > 1 && fields[1] == self && comm == name.substring (0, 15))
            children.add (entry.getFile().getFileName() + " " + fields[0]);
    }
    return children;
}

/** The names in the list, sorted. */
inline juce::StringArray namesOf (const juce::KnownPluginList& list)
{
    juce::StringArray names;
    for (const auto& d : list.getTypes())
        names.add (d.name);
    names.sort (false);
    return names;
}
} // namespace vntest
