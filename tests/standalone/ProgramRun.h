#pragma once
#include "TestSupport.h"
#include <juce_graphics/juce_graphics.h>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include "TestPaths.h"
#include "core/MySharedData.h"
#include "core/RunnableTime.h"
#include "core/SessionTree.h"

/*  Running the built standalone program in tests: its launcher, its window's title, and the measures
    the tests that watch it on a display share. */
namespace vntest
{
/** Starts the built program on a display, with its data roots in a folder of its own and its output in a file. */
struct RunningProgram
{
    RunningProgram (const juce::String& displayName, const juce::File& folder, const juce::String& argument = {},
                    bool fresh = true, const std::function<void()>& prepare = {})
        : root (folder)
    {
        if (fresh)
            root.deleteRecursively();
        root.createDirectory();
        if (prepare)
            prepare();
        output = root.getChildFile ("output.txt");
        pidFile = root.getChildFile ("pid");
        exitFile = root.getChildFile ("exit");
        pidFile.deleteFile();   // a previous run in the same folder left its own
        exitFile.deleteFile();

        // The program runs in the foreground of a shell of its own, which notes its process id and becomes it:
        // started as from a terminal, with SIGINT at its default (a script's background job ignores it).
        auto q = [] (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; };
        const auto program = "echo $$ > " + q (pidFile.getFullPathName())
                           + "; exec env DISPLAY=" + q (displayName)
                           + " VORNELLE_USER_ROOT=" + q (root.getChildFile ("user").getFullPathName())
                           + " VORNELLE_COMMON_ROOT=" + q (root.getChildFile ("common").getFullPathName())
                           + " " + q (VORNELLE_STANDALONE_PATH) + (argument.isNotEmpty() ? " " + q (argument) : juce::String());
        const auto command = "/bin/sh -c " + q (program) + " > " + q (output.getFullPathName()) + " 2>&1"
                           + "; echo $? > " + q (exitFile.getFullPathName() + ".tmp")
                           + "; mv " + q (exitFile.getFullPathName() + ".tmp") + " " + q (exitFile.getFullPathName());
        started = shell.start (juce::StringArray { "/bin/sh", "-c", command }, 0);

        vntest::waitUntil ([this] { pid = pidFile.loadFileAsString().trim().getIntValue(); return pid > 0 || ! shell.isRunning(); });
        started = started && pid > 0;
    }

    ~RunningProgram()
    {
        if (isRunning() && pid > 0)
            ::kill (pid, SIGKILL);
        shell.waitForProcessToFinish (5000);
    }

    bool isRunning() const { return ! exitFile.existsAsFile(); }
    /** Whether the program's own process has ended (gone, or a zombie its shell has yet to collect):
        the moment it ends, before its shell writes the exit file. */
    bool hasEnded() const
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z');
    }
    int getExitCode() const { return exitFile.loadFileAsString().trim().getIntValue(); }
    juce::String getOutput() const { return output.loadFileAsString(); }

    bool waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (isRunning() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (50);
        return ! isRunning();   // the exit file appears complete: it is moved into place
    }

    juce::File root, output, pidFile, exitFile;
    juce::ChildProcess shell;
    int pid = 0;
    bool started = false;
};

inline const juce::String windowTitle ("QM Vornelle");

/** Reads the key and scale of the session that the program saved in its settings. */
inline std::pair<int, juce::String> savedKeyAndScale (const juce::File& settingsFile)
{
    bool corrupt = false;
    const auto settings = MySharedData::readTreeFromFile (settingsFile, corrupt);
    const auto* block = settings.getProperty ("processorState").getBinaryData();
    if (block == nullptr)
        return { -1, {} };

    const auto state = SessionTree::readBinary (block->getData(), block->getSize());
    const auto player = state.getChildWithName (SessionTree::makeSessionKey ("QM Vornelle")).getChildWithName ("LPPlayer");
    return { (int) player.getProperty ("baseNote", -1), player.getProperty ("scale").toString() };
}

/** How long one step of a test on the screen may take before it counts as never coming: a step
    ends as soon as what it waits for is on the screen, so only a hang reaches this, even under the
    sanitizers on a loaded machine. */
constexpr int stepDeadlineMs = 120000;

inline int countColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int xx = 0; xx < image.getWidth(); xx += 3)
            colours.insert (image.getPixelAt (xx, y).getARGB());
    return (int) colours.size();
}

/** Saves a screenshot where people can look at it: /tmp/vornelle-standalone/<name>.png */
inline void saveShot (const juce::Image& shot, const juce::String& name)
{
    auto dir = juce::File ("/tmp/vornelle-standalone");
    dir.createDirectory();
    // Written through a temporary file: test runs in other checkouts write the same picture.
    juce::TemporaryFile temp (dir.getChildFile (name + ".png"));
    {
        juce::FileOutputStream out (temp.getFile());
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }
    temp.overwriteTargetFileWithTemporary();
}

/** How long some processes' threads have waited for a core since it was made (each thread's run
    delay, as the kernel counts it): the time a loaded machine adds to what they do. A wait for the
    screen to settle, or a limit on how soon a program answers, counts that time as theirs to
    spend, however loaded the machine; on an idle machine it stays near 0. Threads that end keep
    what was last seen of them. */
class CpuWaits
{
public:
    explicit CpuWaits (std::vector<int> processIds) : pids (std::move (processIds)) { sampleMs(); }

    /** The time waited so far, in milliseconds (read again at most every 20 ms). */
    double sampleMs()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (sampled && now - lastRead < 20.0)
            return totalMs;

        for (const auto pid : pids)
            for (const auto& [tid, waitedNs] : RunnableTimeClock::readRunDelaysNs (pid))
            {
                const auto key = std::make_pair (pid, tid);
                // A thread first seen after the start began within the span: all its waiting counts.
                firstSeen.emplace (key, sampled ? 0 : waitedNs);
                lastSeen[key] = waitedNs;
            }

        juce::uint64 total = 0;
        for (const auto& [key, last] : lastSeen)
            total += last - juce::jmin (last, firstSeen[key]);

        totalMs = (double) total / 1.0e6;
        lastRead = now;
        sampled = true;
        return totalMs;
    }

private:
    std::vector<int> pids;
    std::map<std::pair<int, int>, juce::uint64> firstSeen, lastSeen;
    double totalMs = 0.0, lastRead = 0.0;
    bool sampled = false;
};
} // namespace vntest
