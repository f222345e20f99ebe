#include <gtest/gtest.h>
#include "TestSupport.h"
#include "TestXServer.h"
#include "ProgramRun.h"
#include "library/LibraryTestSupport.h"
#include "online/ApiStandIn.h"
#include "core/MySharedData.h"
#include "core/SessionTree.h"
#include "core/Vornelle_AP.h"
#include "editor/Windows.h"
#include "core/standalone/QM_Plugin_Standalone_Window.h"
#include <iostream>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{
using vntest::RunningProgram;
using vntest::windowTitle;
using vntest::stepDeadlineMs;
using vntest::countColours;
using vntest::saveShot;
using vntest::savedKeyAndScale;

/** Waits for the program's main window and for it to be drawn; 0 when it never appeared. */
unsigned long waitForDrawnWindow (const vntest::TestXServer& x, const RunningProgram& program, juce::Image* shot = nullptr)
{
    unsigned long window = 0;
    // Deadlines only a hang reaches: a program under a sanitizer on a loaded machine starts slowly.
    vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, stepDeadlineMs);
    if (window == 0)
    {
        ADD_FAILURE() << "no window named \"" << windowTitle << "\" on " << x.getDisplayName() << (program.isRunning() ? " (the program runs)" : " (the program ended)")
                      << "; the server's windows:\n" << x.describeWindows();
        return 0;
    }

    juce::Image image;
    vntest::waitUntil ([&] { image = x.grab (window); return image.isValid() && countColours (image) > 20; }, stepDeadlineMs);
    if (shot != nullptr)
        *shot = image;
    return window;
}

/** What read() gives once it has stayed the same (same) for quietMs of the work of the server, the
    window manager and the program, and done is true of it: any time they spend waiting for a core on a
    loaded machine lengthens the moment. */
template <typename Read, typename Same, typename Done>
auto whenQuiet (const vntest::TestXServer& x, double quietMs, Read read, Same same, Done done)
{
    vntest::CpuWaits waits (x.getProcesses());
    auto value = read();
    auto lastChange = juce::Time::getMillisecondCounterHiRes();
    auto waitedAtChange = waits.sampleMs();
    vntest::waitUntil ([&]
    {
        auto now = read();
        const auto waited = waits.sampleMs();
        if (! same (now, value))
        {
            value = std::move (now);
            lastChange = juce::Time::getMillisecondCounterHiRes();
            waitedAtChange = waited;
        }
        return done (value) && juce::Time::getMillisecondCounterHiRes() - lastChange > quietMs + (waited - waitedAtChange);
    }, stepDeadlineMs);
    return value;
}

/** The window's bounds once they have stayed put for a moment (the window manager and the program
    may each adjust them in turn), other than differentFrom when that is given; the last size's frame
    is drawn by then. The moment is quietMs of the work of the server, the window manager and the
    program (whenQuiet). Where a test knows the bounds to expect, it waits for those instead (boundsWhen). */
juce::Rectangle<int> settledBounds (const vntest::TestXServer& x, unsigned long window,
                                    juce::Rectangle<int> differentFrom = {}, double quietMs = 600)
{
    const auto bounds = whenQuiet (x, quietMs, [&] { return x.getWindowBounds (window); }, std::equal_to<>(),
                                   [&] (const juce::Rectangle<int>& b) { return b != differentFrom; });
    juce::Thread::sleep (200);
    return bounds;
}

/** The window's bounds once they are as expected, or what they are when that never comes (a hang's
    deadline): the caller's checks then say how they differ. */
juce::Rectangle<int> boundsWhen (const vntest::TestXServer& x, unsigned long window,
                                 const std::function<bool (juce::Rectangle<int>)>& expected)
{
    juce::Rectangle<int> bounds;
    vntest::waitUntil ([&] { bounds = x.getWindowBounds (window); return expected (bounds); }, stepDeadlineMs);
    return bounds;
}
} // namespace

TEST (StandaloneProgram, OpensItsWindowOnAMachineWithoutDevicesAndClosesCleanly)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning()) << "Xvfb is needed (tools/setup-deps.sh installs it)";

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-run");
    RunningProgram program (x.getDisplayName(), root);
    ASSERT_TRUE (program.started);

    unsigned long window = 0;
    vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, 120000);
    ASSERT_NE (window, 0u) << program.getOutput();

    // Something was drawn: the title bar and the editor give many colours, not a blank window.
    // The program paints in its own time: look again until it has, or a generous deadline passes.
    juce::Image shot;
    vntest::waitUntil ([&] { shot = x.grab (window); return shot.isValid() && countColours (shot) > 20; });
    ASSERT_TRUE (shot.isValid());
    const auto bounds = x.getWindowBounds (window);
    EXPECT_GE (bounds.getWidth(), 500);
    EXPECT_GE (bounds.getHeight(), 200);

    saveShot (shot, "window");
    EXPECT_GT (countColours (shot), 20);

    // Closed as by the window's close button: the program quits on its own and writes its files.
    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();

    const auto log = program.getOutput();
    if (! juce::File ("/dev/snd").exists())
        EXPECT_TRUE (log.contains ("No audio device is open")) << log;
   #if ! JUCE_DEBUG
    // Nothing per instance on standard output in a release build.
    EXPECT_FALSE (log.contains ("PALETTE BUILT")) << log;
    EXPECT_FALSE (log.contains ("StyleSheet()")) << log;
   #endif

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
    RunningProgram program (x.getDisplayName(), root, "QmScanner", true, [&]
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

TEST (StandaloneProgram, TalksToTheWebApiNamedInItsSetting)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning());

    // The program reads the address from its environment, which it inherits from this process.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("VORNELLE_API_URL", {});
    setenv ("VORNELLE_API_URL", server.baseUrl().toRawUTF8(), 1);
    RunningProgram program (x.getDisplayName(), vntest::TestDataRoots::base().getChildFile ("standalone-web"));
    setenv ("VORNELLE_API_URL", previous.toRawUTF8(), 1);
    ASSERT_TRUE (program.started);

    // The HTTP library and what it loads cost the start nothing: the libraries a program links are all
    // mapped before its code runs, and its first threads come from that code, while it builds its
    // window, well before any request. libcurl is not among them.
    const auto proc = juce::File ("/proc/" + juce::String (program.pid));
    ASSERT_TRUE (vntest::waitUntil ([&] { return proc.getChildFile ("task").getNumberOfChildFiles (juce::File::findDirectories) > 1
                                                 || ! program.isRunning(); }));
    const auto maps = [&] { return proc.getChildFile ("maps").loadFileAsString(); };
    const auto atStart = maps();
    ASSERT_TRUE (atStart.contains ("libasound")) << program.getOutput();
    EXPECT_FALSE (atStart.contains ("libcurl")) << atStart;

    // Opening its editor starts a usage session, which the program sends over HTTP once the window
    // has drawn, opening the library for it.
    const bool reported = vntest::waitUntil ([&] { return ! server.requestsTo ("usage/start_session/").isEmpty() || ! program.isRunning(); }, 60000);
    EXPECT_TRUE (reported && program.isRunning()) << program.getOutput();
    EXPECT_TRUE (maps().contains ("libcurl"));

    const auto sent = server.requestsTo ("usage/start_session/");
    ASSERT_EQ (sent.size(), 1) << program.getOutput();
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_EQ (sent[0].fieldNames, juce::StringArray ({ "user_email", "product_name", "version", "OS", "region" }));

    unsigned long window = 0;
    vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, 60000);
    ASSERT_NE (window, 0u) << program.getOutput();
    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
}

TEST (StandaloneProgram, FitsASmallScreenResizesWithinItAndMaximisesAndRestores)
{
    vntest::TestXServer x (1366, 768);
    ASSERT_TRUE (x.isRunning());
    if (! x.canUsePointer())
        GTEST_SKIP() << "libXtst is needed to drive the pointer (tools/setup-deps.sh installs it)";

    const juce::Rectangle<int> screen (0, 0, 1366, 768);
    RunningProgram program (x.getDisplayName(), vntest::TestDataRoots::base().getChildFile ("standalone-small"));
    ASSERT_TRUE (program.started);

    juce::Image shot;
    const auto window = waitForDrawnWindow (x, program, &shot);
    ASSERT_NE (window, 0u) << program.getOutput();
    saveShot (shot, "small-screen");

    // The whole window, so the whole page, is on the screen.
    const auto opened = x.getWindowBounds (window);
    EXPECT_TRUE (screen.contains (opened)) << opened.toString();
    const double aspect = (double) opened.getWidth() / opened.getHeight();

    // Its corner dragged to the screen's corner: still on the screen, still in proportion.
    x.drag (opened.getBottomRight() - juce::Point<int> (2, 2), { 1365, 767 });
    // The window manager's size comes first, then the program's own fit to its proportions: the
    // size that counts is the one that has stayed put for a moment.
    // A window that already fills the screen's height or width keeps its size: there is no change to wait for.
    const bool fillsTheScreen = opened.getHeight() >= screen.getHeight() || opened.getWidth() >= screen.getWidth();
    const auto resized = settledBounds (x, window, fillsTheScreen ? juce::Rectangle<int>() : opened, 1000);
    EXPECT_TRUE (screen.contains (resized)) << resized.toString();
    EXPECT_NEAR ((double) resized.getWidth() / resized.getHeight(), aspect, 0.03) << resized.toString();

    // A double click on the title bar maximises to the screen; a second one gives the size back.
    x.click ({ resized.getCentreX(), resized.getY() + 8 }, 2);
    EXPECT_TRUE (vntest::waitUntil ([&] { return x.getWindowBounds (window) == screen; }, 60000))
        << x.getWindowBounds (window).toString();
    juce::Thread::sleep (300);
    shot = x.grab (window);
    saveShot (shot, "small-screen-maximised");

    x.click ({ screen.getCentreX(), 8 }, 2);
    EXPECT_TRUE (vntest::waitUntil ([&] { return x.getWindowBounds (window) == resized; }, 60000))
        << x.getWindowBounds (window).toString() << " instead of " << resized.toString();

    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
    EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
}

TEST (StandaloneProgram, RemembersKeyAndScaleAcrossARestart)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-restart");
    const auto settingsFile = root.getChildFile ("user").getChildFile ("Settings").getChildFile ("Vornelle.settings");

    // First run: it starts with the default session and saves it when closed.
    {
        RunningProgram program (x.getDisplayName(), root);
        ASSERT_TRUE (program.started);
        const auto window = waitForDrawnWindow (x, program);
        ASSERT_NE (window, 0u) << program.getOutput();
        x.requestClose (window);
        ASSERT_TRUE (program.waitForExit (60000));
    }
    const auto first = savedKeyAndScale (settingsFile);
    ASSERT_GT (first.first, 0) << "no session saved";

    // The user had E, octave -1 and another scale: put that session where the last run left its own.
    {
        Vornelle_AP p;
        p.baseNote = 40;
        p.scaleMask = 1193;
        juce::MemoryBlock state;
        p.getStateInformation (state);
        bool corrupt = false;
        auto settings = MySharedData::readTreeFromFile (settingsFile, corrupt);
        settings.setProperty ("processorState", juce::var (std::move (state)), nullptr);
        ASSERT_TRUE (MySharedData::writeTreeToFile (settings, settingsFile));
    }

    // Second run: it comes back with that session (look at the screenshot) and keeps it when closed.
    RunningProgram program (x.getDisplayName(), root, {}, false);
    ASSERT_TRUE (program.started);
    juce::Image shot;
    const auto window = waitForDrawnWindow (x, program, &shot);
    ASSERT_NE (window, 0u) << program.getOutput();
    juce::Thread::sleep (1500);   // the restored session is applied after the output's fade
    saveShot (x.grab (window), "restarted");
    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (60000));
    EXPECT_EQ (program.getExitCode(), 0);

    const auto second = savedKeyAndScale (settingsFile);
    EXPECT_EQ (second.first, 40);
    EXPECT_EQ (second.second, "1193");
}

TEST (StandaloneProgram, AnUnwritableSettingsFolderIsReportedAndLeftUnchanged)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-readonly");
    root.deleteRecursively();
    const auto settings = root.getChildFile ("user").getChildFile ("Settings");
    ASSERT_TRUE (settings.createDirectory());
    const auto file = settings.getChildFile ("QM Vornelle.settings");
    juce::ValueTree before ("QM Vornelle");
    before.setProperty ("pluginName", "QM Vornelle", nullptr);
    before.setProperty ("width", 700, nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (before, file));
    juce::MemoryBlock bytesBefore;
    ASSERT_TRUE (file.loadFileAsData (bytesBefore));

    // Unwritable even for an administrator where the file system allows it, by permissions otherwise.
    const auto path = settings.getFullPathName();
    auto run = [&path] (const char* tool, const char* argument)
    {
        juce::ChildProcess p;
        return p.start (juce::StringArray { tool, argument, path }) && p.waitForProcessToFinish (10000) && p.getExitCode() == 0;
    };
    if (! run ("chattr", "+i"))
        run ("chmod", "555");
    struct Restore { std::function<void()> f; ~Restore() { f(); } } restore { [&] { run ("chattr", "-i"); run ("chmod", "755"); } };

    if (juce::TemporaryFile (settings.getChildFile ("probe")).getFile().replaceWithText ("x"))
        GTEST_SKIP() << "this machine cannot make a folder unwritable";

    {
        RunningProgram program (x.getDisplayName(), root, {}, false);
        ASSERT_TRUE (program.started);
        const auto window = waitForDrawnWindow (x, program);
        ASSERT_NE (window, 0u) << program.getOutput();
        x.requestClose (window);
        ASSERT_TRUE (program.waitForExit (60000));
        EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
        EXPECT_TRUE (program.getOutput().contains ("Settings cannot be saved")) << program.getOutput();
    }

    juce::MemoryBlock bytesAfter;
    ASSERT_TRUE (file.loadFileAsData (bytesAfter));
    EXPECT_TRUE (bytesAfter == bytesBefore);
    restore.f();
    root.deleteRecursively();
}


TEST (StandaloneProgram, ASignalToEndItSavesAndEndsAsTheCloseButtonDoes)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    // Logout and shut-down (SIGTERM), Ctrl-C (SIGINT) and a closed terminal (SIGHUP).
    for (const auto sig : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (sig);
        const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-signal-" + juce::String (sig));
        RunningProgram program (x.getDisplayName(), root);
        ASSERT_TRUE (program.started);
        ASSERT_NE (waitForDrawnWindow (x, program), 0u) << program.getOutput();

        ASSERT_EQ (::kill (program.pid, sig), 0);
        ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
        EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();

        // What a close writes: the session, the processor's settings, the account file and the library.
        const auto user = root.getChildFile ("user");
        const auto settings = user.getChildFile ("Settings");
        EXPECT_GT (savedKeyAndScale (settings.getChildFile ("Vornelle.settings")).first, 0) << "no session saved";
        EXPECT_TRUE (settings.getChildFile ("QM Vornelle.settings").existsAsFile());
        EXPECT_TRUE (settings.getChildFile ("user").existsAsFile());
        for (auto name : { "Samples", "Tracks", "Presets", "Packs", "AudioPacks", "Settings" })
            EXPECT_TRUE (user.getChildFile ("Library").getChildFile (name).existsAsFile()) << name;
    }
}

TEST (StandaloneProgram, ANoticeRaisedBeforeTheWindowShowsOverTheDrawnWindow)
{
    vntest::TestXServer x (1280, 1024, true);
    ASSERT_TRUE (x.isRunning());

    // A settings file that cannot be read is kept aside at start, before any window exists.
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-notice");
    const auto settingsFile = root.getChildFile ("user").getChildFile ("Settings").getChildFile ("Vornelle.settings");
    // Before the window is drawn: first the moment the program starts, then the start of each look
    // that finds the window not yet drawn.
    double notDrawnAt = 0.0;
    RunningProgram program (x.getDisplayName(), root, {}, true, [&]
    {
        notDrawnAt = juce::Time::getMillisecondCounterHiRes();
        settingsFile.getParentDirectory().createDirectory();
        settingsFile.replaceWithText ("not a settings file at all");
    });
    ASSERT_TRUE (program.started);

    const juce::String notice ("The settings of Vornelle could not be read; the defaults are used.");
    unsigned long window = 0, noticeWindow = 0;
    bool windowDrawnFirst = false, drawn = false;

    // Each look checks the program's window (a quick look at the pads) before the notice: the notice
    // may only come once the window is on the screen and drawn (with a window manager, which maps
    // the window in its own time).
    vntest::waitUntil ([&]
    {
        const auto lookedAt = juce::Time::getMillisecondCounterHiRes();
        if (window == 0)
            window = x.findWindow (windowTitle);
        drawn = drawn || (window != 0 && countColours (x.grab (window, { 60, 80, 240, 240 })) > 10);
        if (! drawn)
            notDrawnAt = lookedAt;
        noticeWindow = x.findWindow (notice);
        if (noticeWindow != 0)
            windowDrawnFirst = drawn;
        return noticeWindow != 0 || ! program.isRunning();
    }, stepDeadlineMs);

    ASSERT_NE (noticeWindow, 0u) << program.getOutput();
    EXPECT_TRUE (windowDrawnFirst);
    EXPECT_TRUE (x.isAbove (noticeWindow, window));

    // It comes at its full size, not part way through its fade, which shrinks it: narrowed to fit
    // within the program's window (this text is wider than the window), centred over it.
    const auto firstSeen = x.getWindowBounds (noticeWindow);
    const auto windowBounds = x.getWindowBounds (window);
    const auto fullSize = DisplayWindow::boundsOver (notice, windowBounds);
    EXPECT_LT (fullSize.getWidth(), DisplayWindow::sizeForText (notice).getWidth());
    EXPECT_GE (firstSeen.getWidth(), fullSize.getWidth() * 9 / 10) << firstSeen.toString();
    EXPECT_TRUE (windowBounds.contains (firstSeen)) << firstSeen.toString() << " over " << windowBounds.toString();
    EXPECT_NEAR (firstSeen.getCentreX(), windowBounds.getCentreX(), 2) << firstSeen.toString() << " over " << windowBounds.toString();

    // What the screen shows there is the notice: its text on its panel, over the page.
    const auto area = firstSeen.getIntersection ({ 0, 0, 1280, 1024 });
    const auto shown = x.grabScreen (area);
    saveShot (x.grabScreen ({ 0, 0, 1280, 1024 }), "notice-at-start");
    ASSERT_TRUE (shown.isValid());
    EXPECT_GT (countColours (shown), 3);
    EXPECT_TRUE (settingsFile.getSiblingFile ("Vornelle.settings.unreadable").existsAsFile());

    // And it stays for most of its time once the window is drawn: from a moment the window was surely
    // not drawn yet to one the notice was surely gone, which a slow machine only lengthens.
    ASSERT_TRUE (vntest::waitUntil ([&] { return x.findWindow (notice) == 0; }, stepDeadlineMs));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - notDrawnAt, DisplayWindow::fadeMilliseconds * 0.6);

    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
}

namespace
{
/** A list of preset records as large a reply as the program reads (8 MiB). */
juce::String recordsAtTheCap()
{
    const auto cap = (size_t) 8 * 1024 * 1024;
    juce::MemoryOutputStream out (cap + 64);
    out << "{\"records\":[";
    for (int i = 0;; ++i)
    {
        const auto next = juce::String (i > 0 ? "," : "") + "{\"id\":" + juce::String (i) + ",\"name\":\"Preset " + juce::String (i)
                        + "\",\"tags\":[\"pad\",\"warm\"],\"pack\":{\"id\":7}}";
        if (out.getDataSize() + (size_t) next.getNumBytesAsUTF8() + 8 > cap)
            break;
        out << next;
    }
    out << "]}";
    return out.toUTF8();
}
} // namespace

TEST (StandaloneProgram, EndsWithoutWaitingForAWebReplyStillOnItsWay)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning());

    // The usage session's reply, which the program reads as it starts, is as large as the program
    // reads and comes down a slow line that never stalls: 32 KiB a second, over four minutes for the
    // whole. Once it has begun, the program is told to quit (a signal or the close button): it ends
    // and hangs up while the server still sends. A program that waited for the reply would not end
    // before all of it had come.
    struct Case { const char* name; bool closeButton; };
    for (const auto& c : { Case { "signal", false }, Case { "close button", true } })
    {
        SCOPED_TRACE (c.name);
        server.reset();
        auto reply = vntest::ApiStandIn::Reply::withBody (recordsAtTheCap());
        reply.trickleBytes = 32 * 1024;
        reply.trickleMs = 1000;
        server.setReply ("usage/start_session/", reply);

        const auto previous = juce::SystemStats::getEnvironmentVariable ("VORNELLE_API_URL", {});
        setenv ("VORNELLE_API_URL", server.baseUrl().toRawUTF8(), 1);
        RunningProgram program (x.getDisplayName(), vntest::TestDataRoots::base().getChildFile ("standalone-reply-on-its-way"));
        setenv ("VORNELLE_API_URL", previous.toRawUTF8(), 1);
        ASSERT_TRUE (program.started);

        unsigned long window = 0;
        vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, stepDeadlineMs);
        ASSERT_NE (window, 0u) << program.getOutput();

        // The reply has begun (its status is out) and is still on its way.
        const auto session = [&]
        {
            const auto sent = server.requestsTo ("usage/start_session/");
            return sent.isEmpty() ? vntest::ApiStandIn::Request() : sent[0];
        };
        ASSERT_TRUE (vntest::waitUntil ([&] { return session().status != 0 || ! program.isRunning(); }, stepDeadlineMs)
                     && program.isRunning()) << program.getOutput();
        ASSERT_EQ (session().outcome, "pending");

        if (c.closeButton)
            x.requestClose (window);
        else
            ASSERT_EQ (::kill (program.pid, SIGTERM), 0);

        ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << "still running; the reply: " << session().outcome;
        EXPECT_EQ (program.getExitCode(), 0) << program.getOutput();
        // The server finds the line gone at its next piece.
        EXPECT_TRUE (vntest::waitUntil ([&] { return session().outcome != "pending"; }, stepDeadlineMs));
        EXPECT_EQ (session().outcome, "client closed");
    }
}

// The window's title bar shows the processor's name, which is also the name the window manager has.
TEST (StandaloneProgram, TheTitleBarShowsTheProcessorsName)
{
    vntest::TestXServer x (1280, 1024, true);
    ASSERT_TRUE (x.isRunning());

    RunningProgram program (x.getDisplayName(), vntest::TestDataRoots::base().getChildFile ("standalone-title"));
    ASSERT_TRUE (program.started);
    const auto window = waitForDrawnWindow (x, program);
    ASSERT_NE (window, 0u) << program.getOutput();
    EXPECT_EQ (x.getTitle (window), windowTitle);

    // The bar is the top of the window: its text is the only thing there besides the buttons on the
    // right, so the columns where it differs from the bar's colour are the title's.
    const auto bounds = x.getWindowBounds (window);
    const auto bar = x.grab (window, { 0, 0, bounds.getWidth(), 4 + QM_Plugin_Standalone_Window::titleBarHeight });
    saveShot (bar, "title-bar");
    ASSERT_TRUE (bar.isValid());

    const auto background = bar.getPixelAt (bar.getWidth() / 8, bar.getHeight() / 2);
    const int buttonsStart = bar.getWidth() - 5 * QM_Plugin_Standalone_Window::titleBarHeight;
    int inkColumns = 0, firstInk = -1, lastInk = -1;
    for (int col = 0; col < buttonsStart; ++col)
    {
        bool ink = false;
        for (int row = 0; row < bar.getHeight() && ! ink; ++row)
        {
            const auto c = bar.getPixelAt (col, row);
            ink = std::abs (c.getPerceivedBrightness() - background.getPerceivedBrightness()) > 0.25f;
        }
        if (ink)
        {
            ++inkColumns;
            lastInk = col;
            if (firstInk < 0)
                firstInk = col;
        }
    }

    // A line of text a few dozen pixels wide, near the middle, not a line across the whole bar.
    EXPECT_GE (inkColumns, 30);
    EXPECT_LT (lastInk - firstInk, bar.getWidth() / 2);
    EXPECT_NEAR ((firstInk + lastInk) / 2, bar.getWidth() / 2, bar.getWidth() / 6);

    // The title is dimmed while another program's window has the focus, and bright again once the
    // program's window has it back: the brightest pixel of the text says which.
    auto titlePeak = [&]
    {
        const auto now = x.grab (window, { 0, 0, bounds.getWidth(), 4 + QM_Plugin_Standalone_Window::titleBarHeight });
        float peak = 0.0f;
        for (int row = 0; row < now.getHeight(); ++row)
            for (int col = firstInk; col <= lastInk; ++col)
                peak = juce::jmax (peak, now.getPixelAt (col, row).getPerceivedBrightness());
        return peak;
    };
    x.focus (window);
    float active = 0.0f;
    vntest::waitUntil ([&] { active = titlePeak(); juce::Thread::sleep (200); return std::abs (titlePeak() - active) < 0.01f; }, stepDeadlineMs);
    x.openOtherWindow ({ 0, 1024 - 40, 120, 40 });
    float inactive = active;
    EXPECT_TRUE (vntest::waitUntil ([&] { inactive = titlePeak(); return inactive < active - 0.15f; }, stepDeadlineMs))
        << "the title stays at " << inactive << " without the focus, " << active << " with it";
    saveShot (x.grab (window, { 0, 0, bounds.getWidth(), 4 + QM_Plugin_Standalone_Window::titleBarHeight }), "title-bar-inactive");
    x.focus (window);
    EXPECT_TRUE (vntest::waitUntil ([&] { return titlePeak() > active - 0.02f; }, stepDeadlineMs)) << titlePeak() << " after " << active;

    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
}

TEST (StandaloneProgram, AStartUpPackHoldingALinkIsRefusedWithANoticeAndWritesNothing)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    // A link entry to a file outside the data root, then a file of the link's name.
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-startup-pack");
    const auto outside = root.getChildFile ("outside").getChildFile ("pack-helper.desktop");
    const auto archive = root.getChildFile ("user").getChildFile ("pack-helper.zip");
    RunningProgram program (x.getDisplayName(), root, {}, true, [&]
    {
        auto zip = vntest::makeZip ({ { "Presets/x/readme.fx", vntest::bytesOfText (outside.getFullPathName()) },
                                      { "Presets/x/readme.fx", vntest::bytesOfText ("[Desktop Entry]\nExec=true\n") } }, 0);
        vntest::markAsLink (zip, 0);
        outside.getParentDirectory().createDirectory();
        archive.getParentDirectory().createDirectory();
        archive.replaceWithData (zip.getData(), zip.getSize());
    });
    ASSERT_TRUE (program.started);

    const juce::String notice ("Install Failed: pack-helper.zip: it holds a link or a special file: Presets/x/readme.fx");
    unsigned long noticeWindow = 0;
    vntest::waitUntil ([&] { noticeWindow = x.findWindow (notice); return noticeWindow != 0 || ! program.isRunning(); }, 30000);

    EXPECT_NE (noticeWindow, 0u) << program.getOutput();
    if (noticeWindow != 0)
    {
        // What the screen shows there once it is drawn: the notice's text on its panel.
        const auto area = x.getWindowBounds (noticeWindow).getIntersection ({ 0, 0, 1280, 1024 });
        EXPECT_TRUE (vntest::waitUntil ([&] { return countColours (x.grabScreen (area)) > 3; }));
        saveShot (x.grabScreen ({ 0, 0, 1280, 1024 }), "startup-pack-refused");
    }
    EXPECT_TRUE (program.getOutput().contains ("Pack pack-helper.zip not installed at start: it holds a link")) << program.getOutput();
    EXPECT_FALSE (outside.exists());
    EXPECT_FALSE (root.getChildFile ("user/Presets/x/readme.fx").exists());
    EXPECT_TRUE (archive.existsAsFile());

    x.requestClose (x.findWindow (windowTitle));
    ASSERT_TRUE (program.waitForExit (60000)) << program.getOutput();
}

TEST (StandaloneProgram, AFifoAmongTheStartUpPacksHoldsNeitherTheWindowNorTheQuit)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    // A FIFO named like an archive, which nobody writes to, and a good pack after it.
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-startup-fifo");
    const auto preset = root.getChildFile ("user/Presets/Vornelle/Pads/Good.fx");
    RunningProgram program (x.getDisplayName(), root, {}, true, [&]
    {
        const auto user = root.getChildFile ("user");
        user.createDirectory();
        EXPECT_EQ (::mkfifo (user.getChildFile ("x.zip").getFullPathName().toRawUTF8(), 0600), 0);
        const auto zip = vntest::makeZip ({ { "Presets/Vornelle/Pads/Good.fx", vntest::bytesOfText (vntest::presetText ("Good", "Pads")) } });
        user.getChildFile ("y-good.zip").replaceWithData (zip.getData(), zip.getSize());
    });
    ASSERT_TRUE (program.started);

    unsigned long window = 0;
    vntest::waitUntil ([&] { window = x.findWindow (windowTitle); return window != 0 || ! program.isRunning(); }, 60000);
    ASSERT_NE (window, 0u) << program.getOutput();

    const juce::String notice ("Install Failed: x.zip: the archive is a FIFO");
    EXPECT_TRUE (vntest::waitUntil ([&] { return x.findWindow (notice) != 0 || ! program.isRunning(); }, 30000)
                 && x.findWindow (notice) != 0) << program.getOutput();
    EXPECT_TRUE (vntest::waitUntil ([&] { return preset.existsAsFile() || ! program.isRunning(); }, 30000)
                 && preset.existsAsFile()) << program.getOutput();

    ::kill (program.pid, SIGTERM);
    EXPECT_TRUE (program.waitForExit (60000)) << program.getOutput();
}

namespace
{
/** Share of the pixels of two pictures of one size that differ visibly. */
double differingShare (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getWidth() == 0)
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int xx = 0; xx < a.getWidth(); ++xx)
        {
            const auto p = a.getPixelAt (xx, y), q = b.getPixelAt (xx, y);
            if (std::abs ((int) p.getRed() - q.getRed()) + std::abs ((int) p.getGreen() - q.getGreen())
                  + std::abs ((int) p.getBlue() - q.getBlue()) > 24)
                ++differing;
        }
    return (double) differing / (a.getWidth() * a.getHeight());
}

/** Where the program's page is on the screen: the editor's natural layout (the Launchpad page of
    750 x 770 under the 25 px top bar, 758 x 797 in all, and 154 px more with the modulation rack),
    shown as large as the window's content allows and centred in it. */
struct ShownLayout
{
    static constexpr int naturalWidth = 758, naturalHeight = 797, rackHeight = 154;

    ShownLayout (juce::Rectangle<int> window, bool withRack, bool maximised)
        : height (naturalHeight + (withRack ? rackHeight : 0))
    {
        // The window's own frame: a 20 px title bar and a border, 4 px wide (1 px when maximised).
        const int border = maximised ? 1 : 4;
        const auto content = window.withTrimmedLeft (border).withTrimmedRight (border).withTrimmedTop (20 + border).withTrimmedBottom (border);
        scale = juce::jmin ((double) content.getWidth() / naturalWidth, (double) content.getHeight() / height);
        area = juce::Rectangle<double> (naturalWidth * scale, height * scale)
                   .withCentre (content.toDouble().getCentre()).withY (content.getY());
    }

    /** A point of the layout at its natural size, on the screen. */
    juce::Point<int> at (double lx, double ly) const { return { juce::roundToInt (area.getX() + lx * scale), juce::roundToInt (area.getY() + ly * scale) }; }
    juce::Rectangle<int> rect (double lx, double ly, double w, double h) const
    {
        return { at (lx, ly), at (lx + w, ly + h) };
    }

    juce::Point<int> rackButton() const { return at (72.5, 12.5); }
    juce::Point<int> menuButton() const { return at (naturalWidth - 14.5, 12.5); }
    /** The rack's strip, inside its edges. */
    juce::Rectangle<int> rack() const { return rect (10, height - 146, naturalWidth - 20, 138); }

    int height;
    double scale = 1.0;
    juce::Rectangle<double> area;
};

/** Share of a picture's pixels whose colour matches. */
template <typename Predicate>
double shareOfPixels (const juce::Image& image, Predicate&& matches)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int xx = 0; xx < image.getWidth(); ++xx)
            if (matches (image.getPixelAt (xx, y)))
                ++count;
    return image.getWidth() > 0 ? (double) count / (image.getWidth() * image.getHeight()) : 0.0;
}

/** Share of a picture's pixels in the indigo of the rack's modulator type tiles (the page's pads are
    cyan, green and violet, never this). */
double indigoShare (const juce::Image& image)
{
    return shareOfPixels (image, [] (juce::Colour c)
    {
        const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
        return b >= 100 && b > 2 * g + 20 && r > g && r * 2 < b;
    });
}

/** Share of a picture's pixels that are pure white: what the server shows where a window has not
    painted yet (the program's own colours are dark, its white text thin). An empty picture counts
    as unpainted. */
double whiteShare (const juce::Image& image)
{
    if (image.getWidth() == 0)
        return 1.0;
    return shareOfPixels (image, [] (juce::Colour c) { return c.getRed() == 255 && c.getGreen() == 255 && c.getBlue() == 255; });
}

/** Shows the modulation rack with the top bar's button, checks on the screen that the whole page and
    the rack are in the window and that the main menu opens where its button is drawn, then hides the
    rack again and checks that the page is what it was before. */
void checkRackShownAndHidden (const vntest::TestXServer& x, unsigned long window, juce::Rectangle<int> screen, bool maximised,
                              const juce::String& name)
{
    SCOPED_TRACE (name);
    const auto neutral = [&x, window] { const auto b = x.getWindowBounds (window); return juce::Point<int> (b.getCentreX(), b.getY() + 10); };

    x.movePointer (neutral());
    const auto before = settledBounds (x, window);

    // The page as drawn for the window's size: a slow program (under the thread sanitizer, say) may
    // not have painted the area a maximise has just uncovered, which the server shows white.
    juce::Image shotBefore;
    vntest::waitUntil ([&]
    {
        const auto first = x.grab (window);
        juce::Thread::sleep (300);
        shotBefore = x.grab (window);
        return whiteShare (shotBefore) < 0.05 && differingShare (first, shotBefore) < 0.001;
    }, stepDeadlineMs);
    saveShot (shotBefore, "rack-" + name + "-before");

    // Shown: the rack is drawn at the bottom of the page, within the window, and the window stays on
    // the screen. The program may take its time on a busy machine: each look waits for it.
    x.click (ShownLayout (before, false, maximised).rackButton());
    auto withRack = before;
    juce::Image rackShot;
    const bool rackDrawn = vntest::waitUntil ([&]
    {
        withRack = x.getWindowBounds (window);
        rackShot = x.grabScreen (ShownLayout (withRack, true, maximised).rack());
        return indigoShare (rackShot) > 0.02;
    }, stepDeadlineMs);
    withRack = settledBounds (x, window);
    const ShownLayout shown (withRack, true, maximised);
    saveShot (x.grab (window), "rack-" + name + "-shown");
    saveShot (rackShot, "rack-" + name + "-rack");
    EXPECT_TRUE (rackDrawn) << "no rack where it should be drawn: " << shown.rack().toString() << " in " << withRack.toString();
    EXPECT_TRUE (screen.contains (withRack)) << withRack.toString();

    // The main menu opens where its button is drawn, at the page's top right corner.
    const auto menuAt = shown.menuButton();
    const auto around = juce::Rectangle<int> (menuAt.x - 120, menuAt.y - 20, 240, 140).getIntersection (screen);
    const auto screenBefore = x.grabScreen (around);
    x.click (menuAt);
    juce::Image screenWithMenu;
    const bool menuShown = vntest::waitUntil ([&] { screenWithMenu = x.grabScreen (around); return differingShare (screenBefore, screenWithMenu) > 0.05; }, stepDeadlineMs);
    saveShot (screenWithMenu, "rack-" + name + "-menu");
    EXPECT_TRUE (menuShown) << "no menu from " << menuAt.toString() << " in " << withRack.toString();
    x.click (neutral());   // closes the menu
    vntest::waitUntil ([&] { return differingShare (screenBefore, x.grabScreen (around)) < 0.01; }, stepDeadlineMs);

    // Hidden again: the window and the page are as they were.
    x.click (shown.rackButton());
    x.movePointer (neutral());
    juce::Image shotAfter;
    vntest::waitUntil ([&] { shotAfter = x.grab (window); return differingShare (shotBefore, shotAfter) < 0.01; }, stepDeadlineMs);
    const auto after = boundsWhen (x, window, [&] (juce::Rectangle<int> b) { return b.getWidth() == before.getWidth() && b.getHeight() == before.getHeight(); });
    shotAfter = x.grab (window);
    saveShot (shotAfter, "rack-" + name + "-after");
    EXPECT_EQ (after.getWidth(), before.getWidth());
    EXPECT_EQ (after.getHeight(), before.getHeight());
    EXPECT_LT (differingShare (shotBefore, shotAfter), 0.01);
}
} // namespace

namespace
{
/** The rack shown and hidden at one screen size, in a window at the program's own size and then
    maximised (one test per size, each well within a test's time under the sanitizers). */
void checkRackAtScreenSize (int width, int height)
{
    const juce::String name = juce::String (width) + "x" + juce::String (height);
    vntest::TestXServer x (width, height);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";

    RunningProgram program (x.getDisplayName(), vntest::TestDataRoots::base().getChildFile ("standalone-rack-" + name));
    ASSERT_TRUE (program.started);
    const auto window = waitForDrawnWindow (x, program);
    ASSERT_NE (window, 0u) << program.getOutput();

    const juce::Rectangle<int> screen (0, 0, width, height);
    checkRackShownAndHidden (x, window, screen, false, name);

    // Maximised by a double click on the title bar: the same, in the whole screen.
    const auto bounds = x.getWindowBounds (window);
    x.click ({ bounds.getCentreX(), bounds.getY() + 10 }, 2);
    EXPECT_TRUE (vntest::waitUntil ([&] { return x.getWindowBounds (window) == screen; }, stepDeadlineMs));
    checkRackShownAndHidden (x, window, screen, true, name + "-maximised");

    x.requestClose (window);
    EXPECT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
}
} // namespace

TEST (StandaloneProgram, ShowingAndHidingTheModulationRackKeepsThePageWholeAt1280x720)  { checkRackAtScreenSize (1280, 720); }
TEST (StandaloneProgram, ShowingAndHidingTheModulationRackKeepsThePageWholeAt1366x768)  { checkRackAtScreenSize (1366, 768); }
TEST (StandaloneProgram, ShowingAndHidingTheModulationRackKeepsThePageWholeAt1600x1000) { checkRackAtScreenSize (1600, 1000); }
TEST (StandaloneProgram, ShowingAndHidingTheModulationRackKeepsThePageWholeAt1920x1080) { checkRackAtScreenSize (1920, 1080); }

namespace
{
/** The window's bounds once they have changed from before (however long a slow program takes to
    answer) and then stayed put for a moment. */
juce::Rectangle<int> changedBounds (const vntest::TestXServer& x, unsigned long window, juce::Rectangle<int> before)
{
    vntest::waitUntil ([&] { return x.getWindowBounds (window) != before; }, stepDeadlineMs);
    return settledBounds (x, window, before, 1000);
}
} // namespace

// The window comes back as the user left it: at the program's next start, at the size it had without
// the rack even when it was closed with the rack shown; and at a size the user gave it by dragging a
// border, once the rack has been shown and hidden.
TEST (StandaloneProgram, TheWindowKeepsTheSizeTheUserGaveItWithoutTheRack)
{
    vntest::TestXServer x (1366, 768);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-rack-size");

    // First start: the rack shown (the page is narrower then, to fit the screen's height), and the
    // program closed by its window as it is.
    juce::Rectangle<int> opened;
    {
        RunningProgram program (x.getDisplayName(), root);
        ASSERT_TRUE (program.started);
        const auto window = waitForDrawnWindow (x, program);
        ASSERT_NE (window, 0u) << program.getOutput();
        opened = settledBounds (x, window);

        x.click (ShownLayout (opened, false, false).rackButton());
        const auto withRack = changedBounds (x, window, opened);
        saveShot (x.grab (window), "rack-size-closed-with-rack");
        ASSERT_NE (withRack.getWidth(), opened.getWidth()) << withRack.toString();

        x.requestClose (window);
        ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
    }

    // Next start: the rack hidden, the window as it was before the rack was shown.
    RunningProgram program (x.getDisplayName(), root, {}, false);
    ASSERT_TRUE (program.started);
    const auto window = waitForDrawnWindow (x, program);
    ASSERT_NE (window, 0u) << program.getOutput();
    // The size the program restores comes once its window is up, a moment after its first frame.
    const auto reopened = boundsWhen (x, window, [&] (juce::Rectangle<int> b) { return b.getWidth() == opened.getWidth() && b.getHeight() == opened.getHeight(); });
    saveShot (x.grab (window), "rack-size-reopened");
    EXPECT_EQ (reopened.getWidth(), opened.getWidth()) << reopened.toString() << " after " << opened.toString();
    EXPECT_EQ (reopened.getHeight(), opened.getHeight()) << reopened.toString() << " after " << opened.toString();

    // A size of the user's own, by the window's corner; then the rack shown and hidden again.
    x.drag (reopened.getBottomRight() - juce::Point<int> (2, 2), reopened.getBottomRight() - juce::Point<int> (150, 160));
    const auto dragged = changedBounds (x, window, reopened);
    saveShot (x.grab (window), "rack-size-dragged");

    x.click (ShownLayout (dragged, false, false).rackButton());
    const auto shown = changedBounds (x, window, dragged);
    x.click (ShownLayout (shown, true, false).rackButton());
    const auto hidden = boundsWhen (x, window, [&] (juce::Rectangle<int> b) { return b.getWidth() == dragged.getWidth() && b.getHeight() == dragged.getHeight(); });
    saveShot (x.grab (window), "rack-size-dragged-after-rack");
    EXPECT_EQ (hidden.getWidth(), dragged.getWidth()) << hidden.toString() << " after " << dragged.toString();
    EXPECT_EQ (hidden.getHeight(), dragged.getHeight()) << hidden.toString() << " after " << dragged.toString();

    x.requestClose (window);
    EXPECT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
}

namespace
{
/** One start of the program on a test's display: its window found, drawn, and at the bounds it keeps
    once it has stayed put for a good while (a restored size or a maximise comes once the window is up). */
struct StartedProgram
{
    StartedProgram (const vntest::TestXServer& x, const juce::File& root, bool fresh)
        : program (x.getDisplayName(), root, {}, fresh)
    {
        if (program.started)
            window = waitForDrawnWindow (x, program);
        if (window != 0)
            opened = settledBounds (x, window, {}, 3000);
    }

    RunningProgram program;
    unsigned long window = 0;
    juce::Rectangle<int> opened;
};

bool sameSize (juce::Rectangle<int> a, juce::Rectangle<int> b) { return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight(); }

/** What a user does to the window on a test's display with a window manager, each step ending once the
    window's bounds have changed and settled. */
struct WindowSteps
{
    const vntest::TestXServer& x;
    juce::Rectangle<int> screen;

    /** The rack's button clicked where the page shows it. */
    juce::Rectangle<int> toggleRack (unsigned long window, juce::Rectangle<int> now, bool rackShown) const
    {
        x.movePointer ({ now.getCentreX(), now.getY() + 10 });
        x.click (ShownLayout (now, rackShown, false).rackButton());
        return changedBounds (x, window, now);
    }

    /** Maximised by a double click on the title bar. */
    juce::Rectangle<int> maximise (unsigned long window, juce::Rectangle<int> now) const
    {
        x.click ({ now.getCentreX(), now.getY() + 10 }, 2);
        EXPECT_TRUE (vntest::waitUntil ([&] { return x.getWindowBounds (window) == screen; }, stepDeadlineMs))
            << x.getWindowBounds (window).toString();
        return settledBounds (x, window);
    }

    /** A maximised window restored by a double click on its title bar. */
    juce::Rectangle<int> restore (unsigned long window) const
    {
        x.click ({ screen.getCentreX(), 10 }, 2);
        return changedBounds (x, window, screen);
    }

    void close (StartedProgram& run) const
    {
        x.requestClose (run.window);
        ASSERT_TRUE (run.program.waitForExit (stepDeadlineMs)) << run.program.getOutput();
        EXPECT_EQ (run.program.getExitCode(), 0) << run.program.getOutput();
    }
};

/** The window's size as the user leaves it, through three restarts at one screen size: at the size it
    opens with, then at a size dragged by its corner; with the rack shown and hidden, maximised and
    restored, and closed with the rack shown and closed maximised. Every size is checked exactly. */
void checkTheUsersSizeAcrossRestarts (int width, int height)
{
    const juce::String name = juce::String (width) + "x" + juce::String (height);
    SCOPED_TRACE (name);
    vntest::TestXServer x (width, height);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const juce::Rectangle<int> screen (0, 0, width, height);
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-users-size-" + name);

    auto report = [&name] (const char* step, juce::Rectangle<int> b)
    {
        std::cout << "[window " << name << "] " << step << ": " << b.getWidth() << "x" << b.getHeight() << std::endl;
    };
    const WindowSteps steps { x, screen };
    auto toggleRack = [&steps] (unsigned long window, juce::Rectangle<int> now, bool rackShown) { return steps.toggleRack (window, now, rackShown); };
    // Showing the rack makes the page taller at the user's width, narrower only where the screen is
    // too low for that; all of it on the screen.
    auto checkRackShown = [&] (juce::Rectangle<int> users, juce::Rectangle<int> withRack)
    {
        EXPECT_TRUE (screen.contains (withRack)) << withRack.toString();
        EXPECT_TRUE (withRack.getHeight() > users.getHeight() || withRack.getHeight() == height) << withRack.toString() << " from " << users.toString();
        if (withRack.getHeight() < height)
            EXPECT_EQ (withRack.getWidth(), users.getWidth()) << withRack.toString() << " from " << users.toString();
        else
            EXPECT_LE (withRack.getWidth(), users.getWidth()) << withRack.toString() << " from " << users.toString();
    };
    auto maximise = [&steps] (unsigned long window, juce::Rectangle<int> now) { return steps.maximise (window, now); };
    auto close = [&steps] (StartedProgram& run) { steps.close (run); };

    // First start: the size it opens with; the rack shown and hidden gives it back.
    juce::Rectangle<int> opened;
    {
        StartedProgram run (x, root, true);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        opened = run.opened;
        report ("opened", opened);
        EXPECT_TRUE (screen.contains (opened)) << opened.toString();

        const auto withRack = toggleRack (run.window, opened, false);
        report ("opened, rack shown", withRack);
        checkRackShown (opened, withRack);
        const auto hidden = toggleRack (run.window, withRack, true);
        report ("opened, rack hidden", hidden);
        EXPECT_TRUE (sameSize (hidden, opened)) << hidden.toString() << " after " << opened.toString();
        close (run);
    }

    // Second start: that size again; then a size of the user's own by the window's corner, the rack
    // shown and hidden, shown again, and the program closed with it shown.
    juce::Rectangle<int> users, usersWithRack;
    {
        StartedProgram run (x, root, false);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        report ("restart 1", run.opened);
        EXPECT_TRUE (sameSize (run.opened, opened)) << run.opened.toString() << " after " << opened.toString();

        x.drag (run.opened.getBottomRight() - juce::Point<int> (2, 2), run.opened.getBottomRight() - juce::Point<int> (150, 160));
        users = changedBounds (x, run.window, run.opened);
        report ("dragged", users);
        saveShot (x.grab (run.window), "users-size-" + name + "-dragged");

        usersWithRack = toggleRack (run.window, users, false);
        report ("dragged, rack shown", usersWithRack);
        checkRackShown (users, usersWithRack);
        const auto hidden = toggleRack (run.window, usersWithRack, true);
        report ("dragged, rack hidden", hidden);
        EXPECT_TRUE (sameSize (hidden, users)) << hidden.toString() << " after " << users.toString();

        const auto shownAgain = toggleRack (run.window, hidden, false);
        report ("rack shown, closed", shownAgain);
        EXPECT_TRUE (sameSize (shownAgain, usersWithRack)) << shownAgain.toString() << " after " << usersWithRack.toString();
        saveShot (x.grab (run.window), "users-size-" + name + "-closed-with-rack");
        close (run);
    }

    // Third start: the user's size (the rack starts hidden); maximised and restored; closed maximised.
    {
        StartedProgram run (x, root, false);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        report ("restart 2", run.opened);
        EXPECT_TRUE (sameSize (run.opened, users)) << run.opened.toString() << " after " << users.toString();

        maximise (run.window, run.opened);
        const auto restored = steps.restore (run.window);
        report ("maximised and restored", restored);
        EXPECT_TRUE (sameSize (restored, users)) << restored.toString() << " after " << users.toString();

        maximise (run.window, restored);
        close (run);
    }

    // Fourth start: maximised, as it was closed; restored, the user's size; the rack as before.
    {
        StartedProgram run (x, root, false);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        report ("restart 3", run.opened);
        saveShot (x.grab (run.window), "users-size-" + name + "-reopened-maximised");
        EXPECT_EQ (run.opened, screen);

        const auto restored = steps.restore (run.window);
        report ("restart 3, restored", restored);
        EXPECT_TRUE (sameSize (restored, users)) << restored.toString() << " after " << users.toString();

        const auto withRack = toggleRack (run.window, restored, false);
        report ("restart 3, rack shown", withRack);
        EXPECT_TRUE (sameSize (withRack, usersWithRack)) << withRack.toString() << " after " << usersWithRack.toString();
        const auto hidden = toggleRack (run.window, withRack, true);
        report ("restart 3, rack hidden", hidden);
        EXPECT_TRUE (sameSize (hidden, users)) << hidden.toString() << " after " << users.toString();
        saveShot (x.grab (run.window), "users-size-" + name + "-after-three-restarts");
        close (run);
    }
}
} // namespace

TEST (StandaloneProgram, TheWindowKeepsTheUsersSizeAcrossRestartsAt1366x768) { checkTheUsersSizeAcrossRestarts (1366, 768); }
TEST (StandaloneProgram, TheWindowKeepsTheUsersSizeAcrossRestartsAt1280x720) { checkTheUsersSizeAcrossRestarts (1280, 720); }

namespace
{
/** The meta knobs' values ("Meta", in %) in the session the program saved in its settings, in knob
    order; a knob saved without its value reads as NaN. */
std::vector<double> savedMetaKnobs (const juce::File& settingsFile)
{
    bool corrupt = false;
    const auto settings = MySharedData::readTreeFromFile (settingsFile, corrupt);
    std::vector<double> values;
    const auto* block = settings.getProperty ("processorState").getBinaryData();
    if (block == nullptr)
        return values;

    const auto session = SessionTree::readBinary (block->getData(), block->getSize())
                             .getChildWithName (SessionTree::makeSessionKey ("QM Vornelle"));
    for (int i = 0; i < (int) session.getProperty ("numOfMetaMods", 0); ++i)
    {
        const auto knob = session.getChildWithName ("metaMod" + juce::String (i)).getChildWithName ("Meta");
        values.push_back (knob.hasProperty ("value") ? (double) knob["value"] : std::nan (""));
    }
    return values;
}
} // namespace

// The meta knobs come back as the user left them (Meta 1 turned to its bottom, Meta 2 a little up): in
// the next start, which never shows the rack, and in the one after, on the screen.
TEST (StandaloneProgram, TheMetaKnobsKeepTheirValuesAcrossRestarts)
{
    vntest::TestXServer x (1366, 768);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-meta-knobs");
    const auto settingsFile = root.getChildFile ("user").getChildFile ("Settings").getChildFile ("Vornelle.settings");

    // The rack shown by its button; the page's layout once the rack is drawn, the pointer away from it.
    auto showRack = [&] (const StartedProgram& run)
    {
        x.click (ShownLayout (run.opened, false, false).rackButton());
        const auto withRack = changedBounds (x, run.window, run.opened);
        vntest::waitUntil ([&] { return indigoShare (x.grabScreen (ShownLayout (withRack, true, false).rack())) > 0.02; }, stepDeadlineMs);
        x.movePointer ({ withRack.getCentreX(), withRack.getY() + 10 });
        return ShownLayout (withRack, true, false);
    };
    auto knobCentre = [] (const ShownLayout& layout, int i) { return layout.at (32 + 56 * i, 878); };
    auto knobArea = [] (const ShownLayout& layout, int i) { return layout.rect (12 + 56 * i, 858, 40, 40); };
    // Meta knob i's body (its caption left out) once it has stayed the same for 1.5 s of the work of the
    // server, the window manager and the program (a hover look fading, a press being handled): any time
    // they wait for a core on a loaded machine lengthens it.
    auto steadyKnob = [&] (const ShownLayout& layout, int i)
    {
        return whenQuiet (x, 1500.0, [&] { return x.grabScreen (knobArea (layout, i)); },
                          [] (const juce::Image& now, const juce::Image& shown) { return differingShare (now, shown) < 0.01; },
                          [] (const juce::Image&) { return true; });
    };
    auto close = [&] (StartedProgram& run)
    {
        x.requestClose (run.window);
        ASSERT_TRUE (run.program.waitForExit (stepDeadlineMs)) << run.program.getOutput();
        EXPECT_EQ (run.program.getExitCode(), 0) << run.program.getOutput();
    };

    // First start: Meta 1 dragged far left and down, Meta 2 a little up (and so the one last pressed).
    juce::Rectangle<int> rackBounds;
    juce::Image turned[2];
    {
        StartedProgram run (x, root, true);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        const auto layout = showRack (run);
        rackBounds = x.getWindowBounds (run.window);
        const auto atFirst = steadyKnob (layout, 0);

        x.drag (knobCentre (layout, 0), knobCentre (layout, 0) + juce::Point<int> (-200, 60));
        x.drag (knobCentre (layout, 1), knobCentre (layout, 1) + juce::Point<int> (0, -25));
        x.movePointer ({ rackBounds.getCentreX(), rackBounds.getY() + 10 });
        turned[0] = steadyKnob (layout, 0);
        turned[1] = steadyKnob (layout, 1);
        saveShot (x.grab (run.window), "meta-knobs-turned");
        EXPECT_GT (differingShare (atFirst, turned[0]), 0.1) << "the knob's picture does not show its value";
        close (run);
    }
    const auto left = savedMetaKnobs (settingsFile);
    ASSERT_EQ (left.size(), 2u);
    EXPECT_EQ (left[0], -100.0);
    EXPECT_GT (left[1], 5.0);
    EXPECT_LT (left[1], 60.0);

    // Second start, the rack never shown: the knobs are kept all the same.
    {
        StartedProgram run (x, root, false);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        close (run);
    }
    EXPECT_EQ (savedMetaKnobs (settingsFile), left);

    // Third start: the rack shows them as they were left (Meta 2 pressed again, as it was last).
    {
        StartedProgram run (x, root, false);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        const auto layout = showRack (run);
        const auto bounds = x.getWindowBounds (run.window);
        ASSERT_EQ (bounds.getWidth(), rackBounds.getWidth()) << "the window has another size: the knobs cannot be compared";
        ASSERT_EQ (bounds.getHeight(), rackBounds.getHeight()) << "the window has another size: the knobs cannot be compared";
        x.click (knobCentre (layout, 1));
        x.movePointer ({ bounds.getCentreX(), bounds.getY() + 10 });
        for (int i = 0; i < 2; ++i)
        {
            double differing = 1.0;
            vntest::waitUntil ([&] { differing = differingShare (x.grabScreen (knobArea (layout, i)), turned[i]); return differing < 0.03; }, stepDeadlineMs);
            EXPECT_LT (differing, 0.03) << "Meta " << i + 1;
        }
        saveShot (x.grab (run.window), "meta-knobs-after-restarts");
        close (run);
    }
    EXPECT_EQ (savedMetaKnobs (settingsFile), left);
}

namespace
{
/** The box around the text in a picture of a chooser's text area: the pixels at least halfway from
    its darkest to its brightest (the page's light text on its dark wells); none when nothing stands out. */
juce::Rectangle<int> chooserTextInk (const juce::Image& image)
{
    float darkest = 1.0f, brightest = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int xx = 0; xx < image.getWidth(); ++xx)
        {
            const float b = image.getPixelAt (xx, y).getBrightness();
            darkest = juce::jmin (darkest, b);
            brightest = juce::jmax (brightest, b);
        }

    juce::Rectangle<int> ink;
    if (brightest - darkest < 0.15f)
        return ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int xx = 0; xx < image.getWidth(); ++xx)
            if (image.getPixelAt (xx, y).getBrightness() >= (darkest + brightest) / 2.0f)
                ink = ink.isEmpty() ? juce::Rectangle<int> (xx, y, 1, 1) : ink.getUnion ({ xx, y, 1, 1 });
    return ink;
}

/** A session kept with the key C# and the scale with the longest name shows both whole in the page's
    choosers, in the window the program opens at on a screen of this size (C# was drawn as "..."). */
void checkChoosersShowTheirNamesWhole (int width, int height)
{
    const juce::String name = juce::String (width) + "x" + juce::String (height);
    vntest::TestXServer x (width, height);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-choosers-" + name);
    const auto settingsFile = root.getChildFile ("user").getChildFile ("Settings").getChildFile ("Vornelle.settings");

    {
        StartedProgram run (x, root, true);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        x.requestClose (run.window);
        ASSERT_TRUE (run.program.waitForExit (stepDeadlineMs)) << run.program.getOutput();
    }
    {
        Vornelle_AP p;
        p.baseNote = 49;        // C#, octave 0
        p.scaleMask = 2733;     // "Mel Minor Asc"
        juce::MemoryBlock state;
        p.getStateInformation (state);
        bool corrupt = false;
        auto settings = MySharedData::readTreeFromFile (settingsFile, corrupt);
        settings.setProperty ("processorState", juce::var (std::move (state)), nullptr);
        ASSERT_TRUE (MySharedData::writeTreeToFile (settings, settingsFile));
    }

    StartedProgram run (x, root, false);
    ASSERT_NE (run.window, 0u) << run.program.getOutput();
    const ShownLayout shown (run.opened, false, false);
    // The page lies at (4, 25) in the layout; its key chooser at (4, 4), 50 x 20, the scale chooser at
    // (104, 4), 100 x 20; each box's text is left of the square its arrow is drawn in.
    struct Box { const char* what; juce::Rectangle<int> text; };
    const Box boxes[] = { { "key C#", shown.rect (8, 29, 30, 20) }, { "scale Mel Minor Asc", shown.rect (108, 29, 80, 20) } };

    // The session is applied a moment after the window shows: each box's text is as tall as a
    // capital (an ellipsis is a row of dots) and wider than a single letter.
    for (const auto& box : boxes)
    {
        SCOPED_TRACE (box.what);
        juce::Rectangle<int> ink;
        vntest::waitUntil ([&]
        {
            ink = chooserTextInk (x.grabScreen (box.text));
            return ink.getHeight() >= box.text.getHeight() * 4 / 10 && ink.getWidth() >= box.text.getHeight() * 8 / 10;
        }, stepDeadlineMs);
        EXPECT_GE (ink.getHeight(), box.text.getHeight() * 4 / 10) << ink.toString() << " in " << box.text.toString();
        EXPECT_GE (ink.getWidth(), box.text.getHeight() * 8 / 10) << ink.toString() << " in " << box.text.toString();
    }
    saveShot (x.grabScreen (shown.rect (0, 0, 260, 50)), "choosers-" + name);
    saveShot (x.grab (run.window), "choosers-" + name + "-window");

    x.requestClose (run.window);
    EXPECT_TRUE (run.program.waitForExit (stepDeadlineMs)) << run.program.getOutput();
}
} // namespace

TEST (StandaloneProgram, TheChoosersShowTheirNamesWholeAt1366x768) { checkChoosersShowTheirNamesWhole (1366, 768); }
TEST (StandaloneProgram, TheChoosersShowTheirNamesWholeAt1280x720) { checkChoosersShowTheirNamesWhole (1280, 720); }

// At 1280 x 720 a window dragged as small as it goes has the least width, 500 px, and its size stays
// exactly what it was through rack toggles, restarts and a maximise (it was 499 px wide, and its
// height grew a pixel at each step).
TEST (StandaloneProgram, TheNarrowestWindowHasTheLeastWidthAndKeepsItsSizeAt1280x720)
{
    vntest::TestXServer x (1280, 720);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const juce::Rectangle<int> screen (0, 0, 1280, 720);
    const WindowSteps steps { x, screen };
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-least-size");

    juce::Rectangle<int> least, leastWithRack;
    for (int start = 0; start < 3; ++start)
    {
        SCOPED_TRACE ("start " + juce::String (start + 1));
        StartedProgram run (x, root, start == 0);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();

        if (start == 0)
        {
            // Its right border dragged left, far past the least size (to a width of 23 px asked for,
            // at which the least size was made 499 px wide).
            const juce::Point<int> border (run.opened.getRight() - 2, run.opened.getCentreY());
            x.drag (border, border - juce::Point<int> (run.opened.getWidth() - 23, 0));
            least = changedBounds (x, run.window, run.opened);
            saveShot (x.grab (run.window), "least-size-1280x720");
            EXPECT_EQ (least.getWidth(), QM_Plugin_Standalone_Window::minimumWidth) << least.toString();
        }
        else
        {
            EXPECT_TRUE (sameSize (run.opened, least)) << run.opened.toString() << " after " << least.toString();
        }

        auto now = run.opened.getWidth() == least.getWidth() ? x.getWindowBounds (run.window) : least;
        for (int toggle = 0; toggle < 2; ++toggle)
        {
            const auto withRack = steps.toggleRack (run.window, now, false);
            if (leastWithRack.isEmpty())
                leastWithRack = withRack;
            EXPECT_TRUE (sameSize (withRack, leastWithRack)) << withRack.toString() << " after " << leastWithRack.toString();
            EXPECT_GE (withRack.getWidth(), QM_Plugin_Standalone_Window::minimumWidth) << withRack.toString();
            now = steps.toggleRack (run.window, withRack, true);
            EXPECT_TRUE (sameSize (now, least)) << now.toString() << " after " << least.toString();
        }

        steps.maximise (run.window, now);
        const auto restored = steps.restore (run.window);
        EXPECT_TRUE (sameSize (restored, least)) << restored.toString() << " after " << least.toString();
        steps.close (run);
    }
}

// A window maximised by the window manager (its own maximise, as a pager asks for it) comes back
// maximised at the next start (it came back at the user's size in the screen's corner), and restored
// by its title bar it has the user's size at the user's place; the title bar also ends the window
// manager's maximise.
TEST (StandaloneProgram, AWindowTheWindowManagerMaximisedComesBackMaximisedAndRestoresToTheUsersSizeAndPlace)
{
    vntest::TestXServer x (1366, 768);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const juce::Rectangle<int> screen (0, 0, 1366, 768);
    const WindowSteps steps { x, screen };
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-wm-maximised");

    auto maximiseByWindowManager = [&] (unsigned long window)
    {
        x.maximiseByWindowManager (window, true);
        EXPECT_TRUE (vntest::waitUntil ([&] { return x.isMaximisedByWindowManager (window) && x.getWindowBounds (window) == screen; }, stepDeadlineMs))
            << x.getWindowBounds (window).toString();
        return settledBounds (x, window);
    };

    // The user's size by the window's corner, the user's place by its title bar; then maximised by
    // the window manager, and closed so.
    juce::Rectangle<int> users;
    {
        StartedProgram run (x, root, true);
        ASSERT_NE (run.window, 0u) << run.program.getOutput();
        x.drag (run.opened.getBottomRight() - juce::Point<int> (2, 2), run.opened.getBottomRight() - juce::Point<int> (150, 160));
        const auto dragged = changedBounds (x, run.window, run.opened);
        const juce::Point<int> title (dragged.getCentreX(), dragged.getY() + 10);
        x.drag (title, title + juce::Point<int> (-180, 50));
        users = changedBounds (x, run.window, dragged);
        ASSERT_TRUE (sameSize (users, dragged)) << users.toString() << " after " << dragged.toString();
        ASSERT_NE (users.getPosition(), dragged.getPosition());

        maximiseByWindowManager (run.window);
        saveShot (x.grab (run.window), "wm-maximised");
        steps.close (run);
    }

    // Next start: maximised; restored, the user's size at the user's place. Maximised by the window
    // manager again, the title bar restores it just the same.
    StartedProgram run (x, root, false);
    ASSERT_NE (run.window, 0u) << run.program.getOutput();
    saveShot (x.grab (run.window), "wm-maximised-reopened");
    EXPECT_EQ (run.opened, screen) << run.opened.toString();
    const auto restored = steps.restore (run.window);
    EXPECT_EQ (restored, users) << restored.toString() << " for " << users.toString();

    maximiseByWindowManager (run.window);
    const auto restoredAgain = steps.restore (run.window);
    EXPECT_EQ (restoredAgain, users) << restoredAgain.toString() << " for " << users.toString();
    EXPECT_FALSE (x.isMaximisedByWindowManager (run.window));
    steps.close (run);
}

namespace
{
/** How many rows of an area differ visibly between two pictures of it: the height of what was
    drawn over the area (a menu). */
int differingRows (const juce::Image& a, const juce::Image& b)
{
    int rows = 0;
    for (int y = 0; y < juce::jmin (a.getHeight(), b.getHeight()); ++y)
        if (differingShare (a.getClippedImage ({ 0, y, a.getWidth(), 1 }), b.getClippedImage ({ 0, y, b.getWidth(), 1 })) > 0.05)
            ++rows;
    return rows;
}
} // namespace

// "Add Keyboard Trigger" in a pad's learn menu waits for a key: the key pressed then is mapped to the
// pad (the menu shows it), and pressing and letting go of it plays the pad as a click does, in this
// run and after a restart of the program (the key read back from the settings).
TEST (StandaloneProgram, AKeyLearntThroughAPadsMenuPlaysThePadAlsoAfterARestart)
{
    vntest::TestXServer x (1280, 1024, true);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);
    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-key");

    int menuRows = 0;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run == 0 ? "first run" : "after a restart");
        RunningProgram program (x.getDisplayName(), root, {}, run == 0);
        ASSERT_TRUE (program.started);
        const auto window = waitForDrawnWindow (x, program);
        ASSERT_NE (window, 0u) << program.getOutput();
        const ShownLayout layout (settledBounds (x, window), false, false);

        // The pad in the second column of the top row, and where its menu opens (below and right of it).
        const auto pad = layout.at (150, 125);
        const auto padArea = juce::Rectangle<int> (pad.x - 12, pad.y - 12, 24, 24);
        const auto menuArea = juce::Rectangle<int> (pad.x, pad.y, 320, 260).getIntersection (screen);
        const auto away = layout.at (40, 780);
        // What an area shows once it has stopped changing (a hover look fading, a notice going).
        auto steady = [&] (juce::Rectangle<int> area)
        {
            juce::Image now;
            vntest::waitUntil ([&] { const auto first = x.grabScreen (area); juce::Thread::sleep (300); now = x.grabScreen (area); return differingShare (first, now) < 0.01; }, stepDeadlineMs);
            return now;
        };
        auto openMenu = [&]
        {
            x.movePointer (away);
            const auto without = steady (menuArea);
            x.click (pad, 1, 3);
            juce::Image with;
            const bool shown = vntest::waitUntil ([&] { with = x.grabScreen (menuArea); return differingRows (without, with) > 30; }, stepDeadlineMs);
            with = steady (menuArea);   // drawn in full
            return shown ? differingRows (without, with) : 0;
        };

        if (run == 0)
        {
            menuRows = openMenu();
            ASSERT_GT (menuRows, 0) << "no learn menu";
            x.tap ("Down");
            x.tap ("Down");
            x.tap ("Return");   // "Add Keyboard Trigger"
            ASSERT_TRUE (vntest::waitUntil ([&] { return x.findWindow ("Press any key to map it to this parameter") != 0; }, stepDeadlineMs));

            x.tap ("g");
            EXPECT_TRUE (vntest::waitUntil ([&] { return x.findWindow ("Mapped Key: G") != 0; }, stepDeadlineMs)) << "the key was not mapped";
        }

        // Held, the pad plays; let go, it stops.
        x.movePointer (away);
        const auto idle = steady (padArea);
        x.key ("g", true);
        juce::Image held;
        const bool played = vntest::waitUntil ([&] { held = x.grabScreen (padArea); return differingShare (idle, held) > 0.3; }, stepDeadlineMs);
        saveShot (x.grab (window), run == 0 ? "key-held" : "key-held-after-restart");
        x.key ("g", false);
        EXPECT_TRUE (played) << "the pad did not play while its key was held";
        EXPECT_TRUE (vntest::waitUntil ([&] { return differingShare (idle, x.grabScreen (padArea)) < 0.05; }, stepDeadlineMs))
            << "the pad went on playing once its key was let go";

        // The learn menu now has its "Keyboard Shortcut:" section: two rows more.
        const int rowsWithKey = openMenu();
        saveShot (x.grabScreen (menuArea), run == 0 ? "key-learn-menu" : "key-learn-menu-after-restart");
        x.tap ("Escape");
        EXPECT_GT (rowsWithKey, menuRows + 20) << rowsWithKey << " rows, " << menuRows << " without a key";

        x.requestClose (window);
        EXPECT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
    }
}

namespace
{
/** The program started with the key G mapped to the pad in the second column of the top row, as an
    earlier run left it in the settings (the first pad, right of the left buttons), on a display with a
    window manager; and the pad's look. */
struct ProgramWithAKeyedPad
{
    /** secondPadKey: a key (its description) mapped to the pad right of the first as well, when given. */
    explicit ProgramWithAKeyedPad (const juce::String& folderName, const juce::String& secondPadKey = {})
        : root (vntest::TestDataRoots::base().getChildFile (folderName)),
          program (x.getDisplayName(), root, {}, true, [this, secondPadKey]
          {
              juce::ValueTree settings ("settings");
              settings.setProperty ("pluginName", "QM Vornelle", nullptr);
              settings.getOrCreateChildWithName ("P0", nullptr).getOrCreateChildWithName ("P0", nullptr)
                      .setProperty ("mappedKey", "G", nullptr);
              if (secondPadKey.isNotEmpty())
                  settings.getOrCreateChildWithName ("P1", nullptr).getOrCreateChildWithName ("P1", nullptr)
                          .setProperty ("mappedKey", secondPadKey, nullptr);
              const auto file = root.getChildFile ("user").getChildFile ("Settings").getChildFile ("QM Vornelle.settings");
              file.getParentDirectory().createDirectory();
              MySharedData::writeTreeToFile (settings, file);
          })
    {
        if (! x.isRunning() || ! x.canUsePointer() || ! program.started)
            return;
        window = waitForDrawnWindow (x, program);
        if (window == 0)
            return;
        bounds = settledBounds (x, window);
        const ShownLayout layout (bounds, false, false);
        const auto pad = layout.at (150, 125);
        padArea = { pad.x - 12, pad.y - 12, 24, 24 };
        away = layout.at (40, 780);
        x.movePointer (away);
        idle = steadyPad();
    }

    ~ProgramWithAKeyedPad()
    {
        if (window != 0)
        {
            x.requestClose (window);
            EXPECT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
        }
    }

    bool ready() const { return window != 0 && idle.isValid(); }

    /** The pad once it has stopped changing (a hover look fading). */
    juce::Image steadyPad() const
    {
        juce::Image now;
        vntest::waitUntil ([&] { const auto first = x.grabScreen (padArea); juce::Thread::sleep (300); now = x.grabScreen (padArea); return differingShare (first, now) < 0.01; }, stepDeadlineMs);
        return now;
    }

    bool isPlaying() const { return differingShare (idle, x.grabScreen (padArea)) > 0.3; }
    bool isIdle() const    { return differingShare (idle, x.grabScreen (padArea)) < 0.05; }
    bool waitPlaying() const { return vntest::waitUntil ([&] { return isPlaying(); }, stepDeadlineMs); }
    bool waitIdle() const    { return vntest::waitUntil ([&] { return isIdle(); }, stepDeadlineMs); }

    /** A key (G unless named) pressed, held until the pad plays, and let go until it stops: true when it
        did both. */
    bool keyPlaysThePad (const juce::String& when, const char* keyName = "g") const
    {
        x.key (keyName, true);
        const bool played = waitPlaying();
        if (! played)
            saveShot (x.grab (window), "key-not-playing-" + when);
        x.key (keyName, false);
        const bool stopped = waitIdle();
        EXPECT_TRUE (played) << "the key did not play its pad " << when;
        EXPECT_TRUE (stopped) << "the pad went on playing once its key was let go " << when;
        return played && stopped;
    }

    vntest::TestXServer x { 1280, 1024, true };
    juce::File root;
    RunningProgram program;
    unsigned long window = 0;
    juce::Rectangle<int> bounds, padArea;
    juce::Point<int> away;
    juce::Image idle;
};
} // namespace

// Keys that reach the window itself, with no part of the page holding the focus, play their pads: right
// after the window opens, after a click on its title bar and after a menu has closed.
TEST (StandaloneProgram, KeysThatReachTheWindowItselfPlayTheirPads)
{
    ProgramWithAKeyedPad p ("standalone-window-keys");
    ASSERT_TRUE (p.ready()) << p.program.getOutput();

    p.keyPlaysThePad ("right after the window opened");

    p.x.click ({ p.bounds.getCentreX(), p.bounds.getY() + 10 });
    p.x.movePointer (p.away);
    p.keyPlaysThePad ("after a click on the title bar");

    // The main menu, opened by its button and closed by Escape.
    p.x.click (ShownLayout (p.bounds, false, false).menuButton());
    juce::Thread::sleep (500);
    p.x.tap ("Escape");
    p.x.movePointer (p.away);
    p.keyPlaysThePad ("after a menu closed");
}

// A key held while another window takes the keyboard lets its pad go: its release goes to that
// window. While the program keeps the keyboard, the pad plays on through the top bar's polls.
TEST (StandaloneProgram, AKeyHeldWhileAnotherWindowTakesTheKeyboardLetsItsPadGo)
{
    ProgramWithAKeyedPad p ("standalone-focus-keys");
    ASSERT_TRUE (p.ready()) << p.program.getOutput();

    p.x.key ("g", true);
    ASSERT_TRUE (p.waitPlaying()) << "the key did not play its pad";
    // Several polls of the top bar (fast and idle) go by: the pad plays on.
    juce::Thread::sleep (2000);
    EXPECT_TRUE (p.isPlaying()) << "the pad stopped while its key was held in the program";

    // Another program's window comes up and takes the keyboard while G is still down.
    const auto screen = juce::Rectangle<int> (0, 0, 1280, 1024);
    // Over the program's bottom right corner, far from the pad.
    const auto other = p.x.openOtherWindow ({ p.bounds.getRight() - 200, p.bounds.getBottom() - 150, 190, 140 });
    EXPECT_NE (other, 0u);
    const bool letGo = p.waitIdle();
    saveShot (p.x.grabScreen (screen), "key-held-focus-lost");
    p.x.key ("g", false);
    EXPECT_TRUE (letGo) << "the pad went on playing once another window took the keyboard";

    // Back in the program, its key plays it again.
    p.x.focus (p.window);
    p.keyPlaysThePad ("once the window has the keyboard again");
}

namespace
{
/** The key-learn notices of a pad, learnt while the modulation rack shows (the window is narrowest
    then): each on the screen within the program's window, centred over it. */
void checkKeyLearnNoticesWithTheRackShown (int width, int height)
{
    const juce::String name = juce::String (width) + "x" + juce::String (height);
    SCOPED_TRACE (name);
    vntest::TestXServer x (width, height);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";
    const juce::Rectangle<int> screen (0, 0, width, height);

    RunningProgram program (x.getDisplayName(), vntest::TestDataRoots::base().getChildFile ("standalone-key-notice-" + name));
    ASSERT_TRUE (program.started);
    const auto window = waitForDrawnWindow (x, program);
    ASSERT_NE (window, 0u) << program.getOutput();
    const auto opened = settledBounds (x, window);
    x.click (ShownLayout (opened, false, false).rackButton());
    const auto bounds = changedBounds (x, window, opened);
    const ShownLayout layout (bounds, true, false);

    // The learn menu of the pad in the second column of the top row, "Add Keyboard Trigger" in it.
    const auto pad = layout.at (150, 125);
    const auto menuArea = juce::Rectangle<int> (pad.x, pad.y, 320, 260).getIntersection (screen);
    x.movePointer (layout.at (40, 780));
    const auto withoutMenu = x.grabScreen (menuArea);
    x.click (pad, 1, 3);
    ASSERT_TRUE (vntest::waitUntil ([&] { return differingRows (withoutMenu, x.grabScreen (menuArea)) > 30; }, stepDeadlineMs)) << "no learn menu";
    juce::Thread::sleep (300);   // drawn in full before the keys come
    x.tap ("Down");
    x.tap ("Down");
    x.tap ("Return");

    auto checkNotice = [&] (const juce::String& text, const juce::String& shot)
    {
        unsigned long notice = 0;
        ASSERT_TRUE (vntest::waitUntil ([&] { notice = x.findWindow (text); return notice != 0; }, stepDeadlineMs)) << "no notice \"" << text << "\"";
        const auto at = x.getWindowBounds (notice);
        saveShot (x.grabScreen (screen), shot);
        EXPECT_TRUE (bounds.contains (at)) << at.toString() << " over " << bounds.toString();
        EXPECT_NEAR (at.getCentreX(), bounds.getCentreX(), 2) << at.toString() << " over " << bounds.toString();
    };
    checkNotice ("Press any key to map it to this parameter", "key-notice-" + name + "-learning");
    x.tap ("g");
    checkNotice ("Mapped Key: G", "key-notice-" + name + "-mapped");

    x.requestClose (window);
    EXPECT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();
}
} // namespace

TEST (StandaloneProgram, KeyLearnNoticesShowWithinTheWindowWithTheRackShownAt1366x768) { checkKeyLearnNoticesWithTheRackShown (1366, 768); }
TEST (StandaloneProgram, KeyLearnNoticesShowWithinTheWindowWithTheRackShownAt1280x720) { checkKeyLearnNoticesWithTheRackShown (1280, 720); }

namespace
{
/** How often each thread of a process has gone to sleep and been woken so far (its voluntary
    context switches), by thread id, with the thread's name. */
std::map<int, std::pair<juce::String, juce::int64>> threadWakes (int pid)
{
    std::map<int, std::pair<juce::String, juce::int64>> wakes;
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        juce::StringArray lines;
        lines.addLines (task.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:"))
                wakes[task.getFileName().getIntValue()] = { task.getChildFile ("comm").loadFileAsString().trim(),
                                                           line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() };
    }
    return wakes;
}
} // namespace

// A plain JUCE 7 window on this display wakes its message thread about 100 times a second (JUCE's
// repaint timer at the display's refresh rate; Xvfb reports none, so 100 Hz) and JUCE's timer thread
// about 430 times. Whatever the program runs periodically while nothing happens adds to both.
TEST (StandaloneProgram, WhileIdleItsThreadsWakeLittleMoreThanAPlainJuceWindowsDo)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-idle-wakes");
    RunningProgram program (x.getDisplayName(), root);
    ASSERT_TRUE (program.started);
    ASSERT_NE (waitForDrawnWindow (x, program), 0u) << program.getOutput();
    // Past the start-up's deferred work and its notice, the top bar's first second, and the tooltip
    // window's life under a pointer resting over the window since it opened.
    juce::Thread::sleep (9000);

    const auto before = threadWakes (program.pid);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep (6000);
    const auto after = threadWakes (program.pid);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    double messageThread = 0.0, others = 0.0;
    juce::String listing;
    for (const auto& [tid, named] : after)
    {
        const auto it = before.find (tid);
        const auto perSecond = (double) (named.second - (it != before.end() ? it->second.second : 0)) / seconds;
        (tid == program.pid ? messageThread : others) += perSecond;
        listing << named.first << " " << juce::String (perSecond, 1) << "/s; ";
    }

    EXPECT_LT (messageThread, 125.0) << listing;
    EXPECT_LT (others, 520.0) << listing;

    x.requestClose (x.findWindow (windowTitle));
    EXPECT_TRUE (program.waitForExit (60000)) << program.getOutput();
    root.deleteRecursively();
}

// A key typed into a text field (a knob's value, opened by a double click) is the field's: its pad does
// not play, whether the field takes the key (a letter) or not (F2, which goes on to the window).
TEST (StandaloneProgram, AKeyTypedIntoATextFieldDoesNotPlayItsPad)
{
    ProgramWithAKeyedPad p ("standalone-field-keys", "F2");
    ASSERT_TRUE (p.ready()) << p.program.getOutput();

    // The rack shown, the pads found again in the window the rack has changed, and the first meta knob.
    p.x.click (ShownLayout (p.bounds, false, false).rackButton());
    vntest::waitUntil ([&] { return p.x.getWindowBounds (p.window) != p.bounds; }, stepDeadlineMs);
    const auto withRack = settledBounds (p.x, p.window, p.bounds, 1000);
    const ShownLayout layout (withRack, true, false);
    p.x.movePointer (p.away = layout.at (400, 20));
    const auto first = layout.at (150, 125), second = layout.at (224, 125);
    const juce::Rectangle<int> firstArea (first.x - 12, first.y - 12, 24, 24), secondArea (second.x - 12, second.y - 12, 24, 24);
    p.padArea = secondArea;
    const auto secondIdle = p.idle = p.steadyPad();
    p.padArea = firstArea;
    const auto firstIdle = p.idle = p.steadyPad();
    const auto knob = layout.at (36, 885);
    const auto knobArea = juce::Rectangle<int> (knob.x - 30, knob.y - 30, 60, 60);

    p.x.click (knob, 2);
    juce::Thread::sleep (500);
    const auto beforeTyping = p.x.grabScreen (knobArea);
    p.x.key ("g", true);
    const bool typed = vntest::waitUntil ([&] { return differingShare (beforeTyping, p.x.grabScreen (knobArea)) > 0.02; }, stepDeadlineMs);
    juce::Thread::sleep (500);
    saveShot (p.x.grab (p.window), "key-typed-in-field");
    const bool firstIdleThen = p.isIdle();
    p.x.key ("g", false);
    EXPECT_TRUE (typed) << "the field did not show the key typed";
    EXPECT_TRUE (firstIdleThen) << "a letter typed into a text field played its pad";

    p.padArea = secondArea;
    p.idle = secondIdle;
    p.x.key ("F2", true);
    juce::Thread::sleep (800);
    const bool secondIdleThen = p.isIdle();
    p.x.key ("F2", false);
    EXPECT_TRUE (secondIdleThen) << "a key the text field passes on played its pad";

    // Out of the field (Escape leaves it as it was), each key plays its pad again.
    p.x.tap ("Escape");
    p.x.movePointer (p.away);
    p.padArea = secondArea;
    p.idle = secondIdle;
    p.keyPlaysThePad ("once the field is closed", "F2");
    p.padArea = firstArea;
    p.idle = firstIdle;
    p.keyPlaysThePad ("once the field is closed");
}

// Ten clicks of the Launchpad page's "+1" whose press and release come together, as a touchpad's
// tap-to-click sends them, while the audio runs: the key moves ten steps, and the session saved at the
// end says so. The program's audio is ALSA's null device (its default through a configuration in the
// program's own home folder): a device thread that runs blocks back to back.
TEST (StandaloneProgram, TenTapClicksOfPlusOneMoveTheKeyTenStepsWhileAudioRuns)
{
    vntest::TestXServer x (1280, 1024, true);
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.canUsePointer()) << "libXtst is needed (tools/setup-deps.sh installs it)";

    const auto root = vntest::TestDataRoots::base().getChildFile ("standalone-quick-clicks");
    const auto home = root.getChildFile ("home");
    const bool hadHome = std::getenv ("HOME") != nullptr;
    const std::string keptHome = hadHome ? std::getenv ("HOME") : "";
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    RunningProgram program (x.getDisplayName(), root, {}, true, [&home]
    {
        home.createDirectory();
        home.getChildFile (".asoundrc").replaceWithText ("pcm.!default {\n    type plug\n    slave.pcm \"null\"\n}\n");
    });
    if (hadHome)
        setenv ("HOME", keptHome.c_str(), 1);
    else
        unsetenv ("HOME");
    ASSERT_TRUE (program.started);

    const auto window = waitForDrawnWindow (x, program);
    ASSERT_NE (window, 0u) << program.getOutput();
    const ShownLayout layout (settledBounds (x, window), false, false);

    // The audio device runs: its thread has taken processor time.
    const auto audioThreadRuns = [&program]
    {
        for (const auto& task : juce::File ("/proc/" + juce::String (program.pid) + "/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "JUCE ALSA")
            {
                const auto fields = juce::StringArray::fromTokens (task.getChildFile ("stat").loadFileAsString()
                                                                       .fromLastOccurrenceOf (")", false, false), true);
                return fields.size() > 12 && fields[11].getLargeIntValue() + fields[12].getLargeIntValue() > 0;
            }
        return false;
    };
    ASSERT_TRUE (vntest::waitUntil (audioThreadRuns, stepDeadlineMs)) << program.getOutput();

    // "+1" is the third of the grid's top buttons: the grid starts at (8, 51) in cells of 74.
    const auto plusOne = layout.at (8 + 3.5 * 74, 51 + 0.5 * 74);
    const auto keyArea = layout.rect (8, 29, 100, 20);
    const auto keyBefore = x.grabScreen (keyArea);
    for (int i = 0; i < 10; ++i)
        x.click (plusOne);

    // The key shown changes; once it has stayed put the program is closed and saves the session.
    EXPECT_TRUE (vntest::waitUntil ([&] { return differingShare (keyBefore, x.grabScreen (keyArea)) > 0.02; }, stepDeadlineMs));
    vntest::waitUntil ([&] { const auto first = x.grabScreen (keyArea); juce::Thread::sleep (500); return differingShare (first, x.grabScreen (keyArea)) < 0.01; }, stepDeadlineMs);
    saveShot (x.grab (window), "ten-quick-clicks-of-plus-one");
    x.requestClose (window);
    ASSERT_TRUE (program.waitForExit (stepDeadlineMs)) << program.getOutput();

    const auto saved = savedKeyAndScale (root.getChildFile ("user").getChildFile ("Settings").getChildFile ("Vornelle.settings"));
    EXPECT_EQ (saved.first, Vornelle_AP::defaultBaseNote + 10) << "ten clicks moved the key " << saved.first - Vornelle_AP::defaultBaseNote << " steps";
}
