#include <gtest/gtest.h>
#include "TestSupport.h"
#include "TestXServer.h"
#include "ProgramRun.h"
#include "library/LibraryTestSupport.h"
#include "core/MySharedData.h"
#include "core/RegularFiles.h"
#include "core/Vornelle_AP.h"
#include <csignal>
#include <cstddef>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/*  The real program where it starts and ends outside its window's own events: without a display to
    show it on, told to end (a signal) before it can act on anything or in the middle of its longest
    start-up step, and with folders standing where its account and settings files belong. */

namespace
{
using vntest::RunningProgram;
using vntest::stepDeadlineMs;
using vntest::windowTitle;

/** The built program started straight from this process (fork and exec), in this process's environment
    changed by environment ("NAME=value" sets a variable, "NAME" alone leaves it out), its output in a
    file. With pendingSignal, the signal is sent to it before it runs and stays blocked (a mask it
    inherits): the program meets it the moment it unblocks it, as a signal that came before it could
    act on anything, however fast or slow the machine. With pendingIgnored, it is started to ignore that
    signal as well (as nohup starts a program with SIGHUP). */
class DirectRun
{
public:
    DirectRun (const juce::StringArray& environment, const juce::File& outputFile, int pendingSignal = 0, bool pendingIgnored = false)
        : output (outputFile)
    {
        std::set<std::string> changed;
        for (const auto& e : environment)
            changed.insert (e.upToFirstOccurrenceOf ("=", false, false).toStdString());

        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (const std::string entry (*e); changed.count (entry.substr (0, entry.find ('='))) == 0)
                environmentStrings.push_back (entry);

        for (const auto& e : environment)
            if (e.containsChar ('='))
                environmentStrings.push_back (e.toStdString());

        std::vector<char*> envp;
        for (auto& e : environmentStrings)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        std::string path (VORNELLE_STANDALONE_PATH), out (output.getFullPathName().toStdString());
        char* argv[] = { path.data(), nullptr };

        pid = ::fork();
        if (pid == 0)
        {
            // Only calls that are safe in the child of a process with threads, up to the exec.
            if (pendingSignal != 0)
            {
                if (pendingIgnored)
                    ::signal (pendingSignal, SIG_IGN);
                sigset_t blocked;
                sigemptyset (&blocked);
                sigaddset (&blocked, pendingSignal);
                ::sigprocmask (SIG_BLOCK, &blocked, nullptr);
                ::kill (::getpid(), pendingSignal);
            }
            if (const int fd = ::open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); fd >= 0)
            {
                ::dup2 (fd, 1);
                ::dup2 (fd, 2);
                ::close (fd);
            }
            ::execve (path.c_str(), argv, envp.data());
            ::_exit (127);
        }
    }

    ~DirectRun()
    {
        if (pid > 0 && ! ended)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }

    bool waitForExit (int timeoutMs)
    {
        return pid > 0 && vntest::waitUntil ([this] { return ended || (ended = ::waitpid (pid, &status, WNOHANG) == pid); }, timeoutMs);
    }

    bool exitedWith (int code) const  { return ended && WIFEXITED (status) && WEXITSTATUS (status) == code; }

    juce::String describeEnd() const
    {
        if (! ended)
            return "still running";
        return WIFEXITED (status) ? "exit code " + juce::String (WEXITSTATUS (status))
                                  : "ended by signal " + juce::String (WTERMSIG (status));
    }

    juce::String getOutput() const    { return output.loadFileAsString(); }

    /** The signals the program catches and those it ignores, as the kernel has them ("SigCgt" and
        "SigIgn" of its status), while it runs. */
    std::pair<juce::uint64, juce::uint64> caughtAndIgnoredSignals() const
    {
        juce::uint64 caught = 0, ignored = 0;
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        {
            if (line.startsWith ("SigCgt:"))
                caught = (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();
            else if (line.startsWith ("SigIgn:"))
                ignored = (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();
        }
        return { caught, ignored };
    }

    bool signal (int sig) const   { return pid > 0 && ! ended && ::kill (pid, sig) == 0; }

private:
    juce::File output;
    std::vector<std::string> environmentStrings;
    pid_t pid = -1;
    bool ended = false;
    int status = 0;
};

juce::StringArray programDataRoots (const juce::File& root)
{
    return { "VORNELLE_USER_ROOT=" + root.getChildFile ("user").getFullPathName(),
             "VORNELLE_COMMON_ROOT=" + root.getChildFile ("common").getFullPathName() };
}

/** A display no X server answers at: no socket of its number in either namespace, and a number too
    high for a TCP port (6000 + number), so nothing else on the machine can answer either. */
juce::String displayWithoutAServer()
{
    for (int n = 60000; n < 60100; ++n)
    {
        const auto path = "/tmp/.X11-unix/X" + std::to_string (n);
        if (juce::File (path).exists())
            continue;

        // Xvfb on Linux listens on an abstract socket of the same name too.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy (address.sun_path + 1, path.size());
        const bool answered = fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address),
                                                    (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size())) == 0;
        if (fd >= 0)
            ::close (fd);

        if (! answered)
            return ":" + juce::String (n);
    }
    return {};
}

/** What a user has from earlier runs: a session of their own (E, another scale) in Vornelle.settings,
    a favourite in the processor's settings, an account. */
void writeWhatTheUserHas (const juce::File& user)
{
    const auto settings = user.getChildFile ("Settings");
    Vornelle_AP p;
    p.baseNote = 40;
    p.scaleMask = 1193;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    ASSERT_TRUE (MySharedData::writeTreeToFile (juce::ValueTree ("Vornelle", { { "processorState", juce::var (std::move (state)) } }),
                                                settings.getChildFile ("Vornelle.settings")));
    ASSERT_TRUE (MySharedData::writeTreeToFile (juce::ValueTree ("QM Vornelle", { { "pluginName", "QM Vornelle" }, { "favorite3", "Lead" } }),
                                                settings.getChildFile ("QM Vornelle.settings")));
    ASSERT_TRUE (MySharedData::writeTreeToFile (juce::ValueTree ("userData", { { "name", "Ada" } }), settings.getChildFile ("user")));
}

void expectWhatTheUserHas (const juce::File& user)
{
    const auto settings = user.getChildFile ("Settings");
    const auto session = vntest::savedKeyAndScale (settings.getChildFile ("Vornelle.settings"));
    EXPECT_EQ (session.first, 40);
    EXPECT_EQ (session.second, "1193");
    bool corrupt = false;
    EXPECT_EQ (MySharedData::readTreeFromFile (settings.getChildFile ("QM Vornelle.settings"), corrupt)["favorite3"].toString(), "Lead");
    EXPECT_EQ (MySharedData::readTreeFromFile (settings.getChildFile ("user"), corrupt)["name"].toString(), "Ada");
}

/** Every file and folder below a folder, with its size and the time it was last written. */
juce::StringArray filesWithTimesBelow (const juce::File& folder)
{
    juce::StringArray entries;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        entries.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String (entry.getFileSize()) + " "
                     + juce::String (entry.getModificationTime().toMilliseconds()));
    entries.sort (false);
    return entries;
}

/** The files of a pack: presets, and samples of a megabyte each, so that its install (every file
    written and flushed to the disk in turn) is still in its first files when a test sees it begin. */
juce::MemoryBlock bigStartupPack (int numPresets, int numSamples)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
    for (int i = 0; i < numPresets; ++i)
        entries.push_back ({ "Presets/QM Vornelle/Packed/Q" + juce::String (i) + ".fx",
                             vntest::bytesOfText (vntest::presetText ("Q" + juce::String (i), "Packed")) });

    juce::Random random (7);
    for (int i = 0; i < numSamples; ++i)
    {
        juce::MemoryBlock noise (1 << 20);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        entries.push_back ({ "Samples/s" + juce::String (i) + ".wav", std::move (noise) });
    }
    return vntest::makeZip (entries, 0);
}
} // namespace

// A stale forwarded display, or none at all: the program says it has no display to show its window
// on and ends with an error, having read and written nothing (JUCE's own fallback, ":0.0", may be
// somebody else's display).
TEST (StandaloneProgram, WithoutADisplayItSaysSoAndEndsWithAnErrorHavingWrittenNothing)
{
    const auto noServer = displayWithoutAServer();
    ASSERT_TRUE (noServer.isNotEmpty());

    struct Case { const char* name; juce::String display, told; };
    const Case cases[] = {
        { "no DISPLAY", "DISPLAY", "Vornelle: No display could be opened: DISPLAY is not set" },
        { "a DISPLAY no server answers at", "DISPLAY=" + noServer, "Vornelle: No display could be opened at DISPLAY=\"" + noServer + "\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-no-display");
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory());

        auto environment = programDataRoots (root);
        environment.add (c.display);
        DirectRun run (environment, root.getChildFile ("output.txt"));
        ASSERT_TRUE (run.waitForExit (stepDeadlineMs)) << "still running\n" << run.getOutput();
        EXPECT_TRUE (run.exitedWith (1)) << run.describeEnd() << "\n" << run.getOutput();
        EXPECT_TRUE (run.getOutput().contains (c.told)) << run.getOutput();
        EXPECT_FALSE (root.getChildFile ("user").exists());
    }
}

// A signal to end the program (logout, Ctrl-C, a closed terminal) that came before the program could act
// on anything: it ends at once, having read and written nothing, whatever start-up work was waiting
// (a start-up pack, presets to index).
TEST (StandaloneProgram, ASignalThatComesAsItStartsEndsItBeforeItReadsOrWritesAnything)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    const auto pack = vntest::makeZip ({ { "Presets/QM Vornelle/Packed/Q.fx", vntest::bytesOfText (vntest::presetText ("Q", "Packed")) } });

    for (const auto sig : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (sig);
        const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-signal-at-start");
        root.deleteRecursively();
        const auto user = root.getChildFile ("user");
        writeWhatTheUserHas (user);
        ASSERT_TRUE (user.getChildFile ("pack.zip").replaceWithData (pack.getData(), pack.getSize()));
        const auto mine = user.getChildFile ("Presets/QM Vornelle/Mine");
        ASSERT_TRUE (mine.createDirectory());
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE (mine.getChildFile ("P" + juce::String (i) + ".fx").replaceWithText (vntest::presetText ("P" + juce::String (i), "Mine")));
        const auto before = filesWithTimesBelow (user);

        auto environment = programDataRoots (root);
        environment.add ("DISPLAY=" + x.getDisplayName());
        DirectRun run (environment, root.getChildFile ("output.txt"), sig);
        ASSERT_TRUE (run.waitForExit (stepDeadlineMs)) << "the signal was never acted on\n" << run.getOutput();
        EXPECT_TRUE (run.exitedWith (0)) << run.describeEnd() << "\n" << run.getOutput();

        // Every file as it was, to the moment it was last written: nothing unpacked, indexed or saved.
        EXPECT_EQ (filesWithTimesBelow (user), before) << run.getOutput();
    }
}

// A program started to ignore a signal (nohup and SIGHUP; SIGINT for one a script starts in the
// background) was asked to outlive what sends it: the program leaves it ignored, one already sent
// included, and still ends and saves at the others.
TEST (StandaloneProgram, ASignalItWasStartedToIgnoreStaysIgnored)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    const auto bit = [] (int sig) { return (juce::uint64) 1 << (sig - 1); };

    for (const auto sig : { SIGHUP, SIGINT })
    {
        SCOPED_TRACE (sig);
        const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-signal-ignored");
        root.deleteRecursively();
        const auto user = root.getChildFile ("user");
        writeWhatTheUserHas (user);

        auto environment = programDataRoots (root);
        environment.add ("DISPLAY=" + x.getDisplayName());
        DirectRun run (environment, root.getChildFile ("output.txt"), sig, true);

        // Once its window shows, its handlers are in place and the signals it waited with are let in.
        ASSERT_TRUE (vntest::waitUntil ([&] { return x.findWindow (windowTitle) != 0 || run.waitForExit (0); }, stepDeadlineMs)) << run.getOutput();
        EXPECT_NE (run.caughtAndIgnoredSignals().first & bit (SIGTERM), 0u);
        const auto [caught, ignored] = run.caughtAndIgnoredSignals();
        EXPECT_NE (ignored & bit (sig), 0u) << run.describeEnd() << "\n" << run.getOutput();
        EXPECT_EQ (caught & bit (sig), 0u);

        EXPECT_TRUE (run.signal (sig)) << run.describeEnd() << "\n" << run.getOutput();
        EXPECT_TRUE (run.signal (SIGTERM));
        ASSERT_TRUE (run.waitForExit (stepDeadlineMs)) << run.getOutput();
        EXPECT_TRUE (run.exitedWith (0)) << run.describeEnd() << "\n" << run.getOutput();
        expectWhatTheUserHas (user);
    }
}

// A signal while the start-up pack is being installed (beside the window) stops the install there:
// nothing of the pack is placed or left staged, the archive waits for the next start, and what the user
// had is saved as it was.
TEST (StandaloneProgram, ASignalDuringTheStartUpPackInstallStopsItAndKeepsWhatTheUserHas)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-signal-in-install");
    const auto user = root.getChildFile ("user");
    const auto archive = user.getChildFile ("big.zip");
    const auto staging = user.getChildFile ("Downloads").getChildFile (".install-staging");
    RunningProgram program (x.getDisplayName(), root, {}, true, [&]
    {
        writeWhatTheUserHas (user);
        const auto zip = bigStartupPack (300, 60);
        archive.replaceWithData (zip.getData(), zip.getSize());
    });
    ASSERT_TRUE (program.started);

    // Inside the install once its first files are staged; the program is held still while it is told
    // to end, so that the signal comes there however fast the machine.
    ASSERT_TRUE (vntest::waitUntil ([&] { return staging.findChildFiles (juce::File::findFiles, true).size() >= 2 || ! program.isRunning(); }, stepDeadlineMs)
                 && program.isRunning()) << program.getOutput();
    ASSERT_EQ (::kill (program.pid, SIGSTOP), 0);
    EXPECT_EQ (::kill (program.pid, SIGTERM), 0);
    EXPECT_EQ (::kill (program.pid, SIGCONT), 0);

    ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();

    // Stopped rather than finished.
    EXPECT_TRUE (program.getOutput().contains ("Pack big.zip not installed at start: stopped as the program ends")) << program.getOutput();
    juce::StringArray placed;
    for (const auto& f : user.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (f.hasFileExtension (".wav") || f.getParentDirectory().getFileName() == "Packed")
            placed.add (f.getRelativePathFrom (user));
    EXPECT_TRUE (placed.isEmpty()) << placed.joinIntoString (", ");
    EXPECT_FALSE (staging.exists());
    EXPECT_TRUE (archive.existsAsFile());

    expectWhatTheUserHas (user);
}

// A folder where the account or the program's settings belong (made by hand, or by a tool gone wrong):
// the user is told at start, the folder is kept whole beside the file now written in its place, and what
// the user set in that run comes back at the next.
TEST (StandaloneProgram, FoldersWhereTheAccountAndSettingsBelongAreMovedAsideToldAndWhatTheUserSetIsKept)
{
    vntest::TestXServer x (1280, 1024);
    ASSERT_TRUE (x.isRunning());
    if (! x.canUsePointer())
        GTEST_SKIP() << "libXtst is needed to drive the pointer (tools/setup-deps.sh installs it)";
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-settings-folders");
    const auto settings = root.getChildFile ("user").getChildFile ("Settings");
    const auto account = settings.getChildFile ("user"), session = settings.getChildFile ("Vornelle.settings");
    const auto accountAside = settings.getChildFile ("user (moved aside)"), sessionAside = settings.getChildFile ("Vornelle.settings (moved aside)");
    const juce::StringArray notices {
        "Your account data could not be read (" + account.getFullPathName() + " is a folder); you may need to sign in again."
            " The folder is kept as " + accountAside.getFullPathName() + ".",
        "The settings of Vornelle could not be read (" + session.getFullPathName() + " is a folder); the defaults are used."
            " The folder is kept as " + sessionAside.getFullPathName() + "."
    };

    // First run: both told over the window; the user maximises the window (a double click on its title
    // bar), which the program keeps with the session, and closes it.
    {
        RunningProgram program (x.getDisplayName(), root, {}, true, [&]
        {
            for (const auto& folder : { account, session })
            {
                folder.getChildFile ("notes").createDirectory();
                folder.getChildFile ("notes").getChildFile ("mine.txt").replaceWithText ("kept in " + folder.getFileName());
            }
        });
        ASSERT_TRUE (program.started);

        for (const auto& notice : notices)
            EXPECT_TRUE (vntest::waitUntil ([&] { return x.findWindow (notice) != 0 || ! program.isRunning(); }, stepDeadlineMs)
                         && program.isRunning()) << "never shown: " << notice << "\n" << program.getOutput();

        unsigned long window = 0;
        ASSERT_TRUE (vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0; }, stepDeadlineMs));
        const auto opened = x.getWindowBounds (window);
        x.click ({ opened.getCentreX(), opened.getY() + 8 }, 2);
        EXPECT_TRUE (vntest::waitUntil ([&] { return x.getWindowBounds (window) == screen; }, stepDeadlineMs))
            << x.getWindowBounds (window).toString();

        x.requestClose (window);
        ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
        EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
    }

    // The folders whole beside the files now in their place.
    EXPECT_EQ (accountAside.getChildFile ("notes/mine.txt").loadFileAsString(), "kept in user");
    EXPECT_EQ (sessionAside.getChildFile ("notes/mine.txt").loadFileAsString(), "kept in Vornelle.settings");
    EXPECT_EQ (RegularFiles::whatIsAt (account), RegularFiles::Kind::regular);
    EXPECT_EQ (RegularFiles::whatIsAt (session), RegularFiles::Kind::regular);

    // Second run: the window as the user left it.
    {
        RunningProgram program (x.getDisplayName(), root, {}, false);
        ASSERT_TRUE (program.started);
        unsigned long window = 0;
        ASSERT_TRUE (vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, stepDeadlineMs)
                     && window != 0) << program.getOutput();
        EXPECT_TRUE (vntest::waitUntil ([&] { return x.getWindowBounds (window) == screen; }, stepDeadlineMs))
            << x.getWindowBounds (window).toString();

        x.requestClose (window);
        ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
        EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
    }
}

// What the user has (a session, a favourite among the quick-launch slots, an account) comes through a run
// in which the user changes nothing: the editor, built before the settings are read, shows them and
// writes none of its own back.
TEST (StandaloneProgram, WhatTheUserHasComesThroughARunThatChangesNothing)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-untouched");
    const auto user = root.getChildFile ("user");
    RunningProgram program (x.getDisplayName(), root, {}, true, [&] { writeWhatTheUserHas (user); });
    ASSERT_TRUE (program.started);

    unsigned long window = 0;
    ASSERT_TRUE (vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, stepDeadlineMs)
                 && window != 0) << program.getOutput();
    vntest::waitUntil ([&] { return vntest::countColours (x.grab (window)) > 20; }, stepDeadlineMs);
    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();

    expectWhatTheUserHas (user);
}
