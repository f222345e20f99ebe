#pragma once
#include "TestSupport.h"
#include <juce_graphics/juce_graphics.h>
#include <csignal>
#include <ctime>
#include <functional>
#include <set>
#include "TestPaths.h"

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

        auto q = [] (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; };
        const auto command = "env DISPLAY=" + q (displayName)
                           + " VORNELLE_USER_ROOT=" + q (root.getChildFile ("user").getFullPathName())
                           + " VORNELLE_COMMON_ROOT=" + q (root.getChildFile ("common").getFullPathName())
                           + " " + q (VORNELLE_STANDALONE_PATH) + (argument.isNotEmpty() ? " " + q (argument) : juce::String())
                           + " > " + q (output.getFullPathName()) + " 2>&1 & echo $! > " + q (pidFile.getFullPathName())
                           + "; wait $!; echo $? > " + q (exitFile.getFullPathName() + ".tmp")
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

/** How many times longer than its CPU time a thread's work takes on the machine as loaded as it is now
    (1 on a machine with a core to spare): a short busy loop's wall time over its own CPU time. */
inline double machineStretchNow()
{
    const auto threadCpuNs = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
    };
    const double cpuStart = threadCpuNs();
    const double wallStart = juce::Time::getMillisecondCounterHiRes();
    volatile double sink = 0.0;
    while (threadCpuNs() - cpuStart < 50.0e6)
        for (int i = 0; i < 1000; ++i)
            sink = sink + (double) i;
    const double cpuMs = (threadCpuNs() - cpuStart) / 1.0e6;
    return juce::jmax (1.0, (juce::Time::getMillisecondCounterHiRes() - wallStart) / cpuMs);
}
} // namespace vntest
