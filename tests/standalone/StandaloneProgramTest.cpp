#include <gtest/gtest.h>
#include "TestSupport.h"
#include "TestXServer.h"
#include <set>
#include <csignal>

namespace
{
/** Starts the built program on a display, with its data roots in a folder of its own and its output in a file. */
struct RunningProgram
{
    RunningProgram (const juce::String& displayName, const juce::File& folder, const juce::String& argument = {},
                    const std::function<void()>& prepare = {})
        : root (folder)
    {
        root.deleteRecursively();
        root.createDirectory();
        if (prepare)
            prepare();
        output = root.getChildFile ("output.txt");
        pidFile = root.getChildFile ("pid");
        exitFile = root.getChildFile ("exit");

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

const juce::String windowTitle ("QM Vornelle");
} // namespace

TEST (StandaloneProgram, OpensItsWindowOnAMachineWithoutDevicesAndClosesCleanly)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning()) << "Xvfb is needed (tools/setup-deps.sh installs it)";

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-run");
    RunningProgram program (x.getDisplayName(), root);
    ASSERT_TRUE (program.started);

    unsigned long window = 0;
    for (int i = 0; i < 600 && window == 0 && program.isRunning(); ++i)
    {
        juce::Thread::sleep (50);
        window = x.findWindow (windowTitle);
    }
    ASSERT_NE (window, 0u) << program.getOutput();

    // Something was drawn: the title bar and the editor give many colours, not a blank window.
    // The program paints in its own time: look again until it has, or a generous deadline passes.
    auto countColours = [] (const juce::Image& image)
    {
        std::set<juce::uint32> colours;
        for (int y = 0; y < image.getHeight(); y += 3)
            for (int xx = 0; xx < image.getWidth(); xx += 3)
                colours.insert (image.getPixelAt (xx, y).getARGB());
        return colours.size();
    };
    juce::Image shot;
    vntest::waitUntil ([&] { shot = x.grab (window); return shot.isValid() && countColours (shot) > 20; });
    ASSERT_TRUE (shot.isValid());
    const auto bounds = x.getWindowBounds (window);
    EXPECT_GE (bounds.getWidth(), 500);
    EXPECT_GE (bounds.getHeight(), 200);

    auto dir = juce::File ("/tmp/vornelle-standalone");
    dir.createDirectory();
    {
        // Written through a temporary file: test runs in other checkouts write the same picture.
        juce::TemporaryFile temp (dir.getChildFile ("window.png"));
        {
            juce::FileOutputStream out (temp.getFile());
            juce::PNGImageFormat().writeImageToStream (shot, out);
        }
        temp.overwriteTargetFileWithTemporary();
    }

    EXPECT_GT (countColours (shot), 20u);

    // Closed as by the window's close button: the program quits on its own and writes its files.
    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();

    const auto log = program.getOutput();
    if (! juce::File ("/dev/snd").exists())
        EXPECT_TRUE (log.contains ("No audio device is open")) << log;

    const auto settings = root.getChildFile ("user").getChildFile ("Settings");
    EXPECT_TRUE (settings.getChildFile ("QM Vornelle.settings").existsAsFile());
    EXPECT_TRUE (settings.getChildFile ("user").existsAsFile());
}

TEST (StandaloneProgram, ScannerIdOpensNoWindowAndBuildsNoSharedData)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    // What the shared data would do at start and at exit: empty Updates, write the user file.
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-scan");
    const auto user = root.getChildFile ("user");
    const auto installer = user.getChildFile ("Updates").getChildFile ("installer.bin");
    RunningProgram program (x.getDisplayName(), root, "QmScanner", [&]
    {
        installer.getParentDirectory().createDirectory();
        installer.replaceWithText ("x");
    });
    ASSERT_TRUE (program.started);

    bool sawWindow = false;
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (program.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        sawWindow = sawWindow || x.findWindow (windowTitle) != 0;
        juce::Thread::sleep (20);
    }

    // A worker with no coordinator to serve ends at once instead of starting the program.
    ASSERT_TRUE (program.waitForExit (1000));
    EXPECT_FALSE (sawWindow);
    EXPECT_EQ (program.getExitCode(), 1);
    EXPECT_TRUE (program.getOutput().contains ("could not reach its coordinator")) << program.getOutput();
    EXPECT_TRUE (installer.existsAsFile());
    EXPECT_FALSE (user.getChildFile ("Settings").getChildFile ("user").exists());
}
