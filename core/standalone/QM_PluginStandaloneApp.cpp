#include "core/standalone/QM_PluginStandaloneApp.h"
#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/MidiPorts.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "editor/Windows.h"

#include <array>
#include <cstdlib>
#include <iostream>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
void logLine (const juce::String& text) { std::cerr << "Vornelle: " << text.replace ("\n", "; ") << std::endl; }
}

//==============================================================================
namespace
{
/** Set by the first signal to end the program: the start-up looks at it between its steps, before the
    message loop that reads the pipe below runs. */
std::atomic<bool> quitSignalArrived { false };
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

#if JUCE_LINUX || JUCE_BSD
std::atomic<int> quitSignalPipe { -1 };

/** Whether the program was started to ignore a signal, read as the process is loaded: JUCE's message
    manager puts a handler of its own on SIGINT before the program's start-up runs. */
bool ignoredFromTheStart (int sig)
{
    static const auto ignored = []
    {
        std::array<bool, 3> found {};
        const int quitSignals[] = { SIGTERM, SIGINT, SIGHUP };
        for (size_t i = 0; i < found.size(); ++i)
        {
            struct sigaction inherited {};
            found[i] = ::sigaction (quitSignals[i], nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
        }
        return found;
    }();
    return ignored[sig == SIGTERM ? 0 : (sig == SIGINT ? 1 : 2)];
}

[[maybe_unused]] const bool readIgnoredSignalsAtLoad = ignoredFromTheStart (SIGHUP);

void writeQuitSignal (int sig)
{
    // Only what is safe in a signal handler: a lock-free store and one write to the pipe.
    const auto savedErrno = errno;
    quitSignalArrived.store (true);
    if (const auto fd = quitSignalPipe.load(); fd >= 0)
    {
        const auto byte = (char) sig;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }
    errno = savedErrno;
}
#endif

/** Turns SIGTERM, SIGINT and SIGHUP (logout, shut-down, kill, Ctrl-C, a closed terminal) into a quit
    request on the message thread, so the program saves and ends as after its close button. The
    handler only writes to a pipe that the message loop watches. The handlers stay until the process
    ends, so another kind of signal that comes while the program saves on its way out changes
    nothing; a second signal of the same kind ends it at once, as without a handler. A signal the
    program was started to ignore is left ignored. */
void installQuitSignalHandlers()
{
   #if JUCE_LINUX || JUCE_BSD
    if (quitSignalPipe.load() >= 0)
        return;

    int fds[2] = { -1, -1 };
    if (::pipe (fds) != 0)
        return;

    for (auto fd : fds)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    }

    juce::LinuxEventLoop::registerFdCallback (fds[0], [] (int fd)
    {
        char drained[16];
        while (::read (fd, drained, sizeof (drained)) > 0)
        {}

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    quitSignalPipe.store (fds[1]);

    struct sigaction action {};
    action.sa_handler = writeQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;

    sigset_t quitSignals;
    sigemptyset (&quitSignals);

    for (auto sig : { SIGTERM, SIGINT, SIGHUP })
    {
        // One the program was started to ignore stays ignored: nohup's SIGHUP, the SIGINT of a
        // program a script started in the background. Its launcher asked for it to be left running.
        if (ignoredFromTheStart (sig))
        {
            ::signal (sig, SIG_IGN);
            continue;
        }

        ::sigaction (sig, &action, nullptr);
        sigaddset (&quitSignals, sig);
    }

    // A program started with these signals blocked (its launcher's mask is inherited) would never see
    // them: logging out would end it without a save. One that came while they were blocked is
    // handled here, at once.
    ::pthread_sigmask (SIG_UNBLOCK, &quitSignals, nullptr);
   #endif
}

/** Why no window can be shown (no X display to show it on), or empty. The program needs one: without
    it, JUCE would place the window on a screen that is not there. */
juce::String whyNoDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto needed = "; the program needs an X display to show its window";

    // Not JUCE's fallback (":0.0", which may be somebody else's display or none).
    if (name.isEmpty())
        return juce::String ("No display could be opened: DISPLAY is not set") + needed;

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "No display could be opened at DISPLAY=\"" + name + "\"" + needed;
   #endif
    return {};
}
/** While it exists, JUCE finds no system font folder to read when its font list is first made. */
struct ScopedFontScanSkip
{
    ScopedFontScanSkip()
    {
       #if JUCE_LINUX || JUCE_BSD
        // Only when the user has not chosen font folders; taken back at once so that no program
        // started from this one inherits it.
        if (std::getenv ("JUCE_FONT_PATH") == nullptr)
            setByUs = ::setenv ("JUCE_FONT_PATH", "/dev/null", 0) == 0;
       #endif
    }

    ~ScopedFontScanSkip()
    {
       #if JUCE_LINUX || JUCE_BSD
        if (setByUs)
            ::unsetenv ("JUCE_FONT_PATH");
       #endif
    }

    bool setByUs = false;
};
} // namespace

//==============================================================================
/** Finishes the start-up when the window has not painted by then. */
struct QM_PluginStandaloneApp::StartingTimer : public juce::Timer
{
    explicit StartingTimer (QM_PluginStandaloneApp& a) : app (a) {}
    void timerCallback() override
    {
        // The devices wait no longer; the notices wait on for the first frame while the window may draw one.
        app.finishStarting();
        if (app.releaseStartupNotices())
            stopTimer();
    }
    QM_PluginStandaloneApp& app;
};

QM_PluginStandaloneApp::QM_PluginStandaloneApp()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
}

QM_PluginStandaloneApp::~QM_PluginStandaloneApp()
{
    startingTimer.reset();
    // Members go in reverse order: shared data, player, window (with the editor), then the processor.
}

const juce::String QM_PluginStandaloneApp::getApplicationVersion()
{
    float version = 0.0f;

    if (auto* ip = dynamic_cast<InternalPlugin*> (processor.get()))
        version = ip->getVersionNumber();
    else
        version = juce::String (JucePlugin_VersionString).getFloatValue();

    return juce::String::formatted ("%.2f", (double) version);
}

void QM_PluginStandaloneApp::initialise (const juce::String& commandLine)
{
    // A scan worker never builds the shared data (no packs unpacked, no user file written at exit).
    if (launchScannerWorker (commandLine))
        return;

    // From here on a signal to end the program is a quit request like the close button's. One that
    // comes while the program starts is acted on between the steps below: what is not started yet
    // (the files not read, the window not built, the devices not opened) is left undone, and what
    // was read is saved as at any quit. (Before this point the signal ends the program at once:
    // nothing has been read or written yet.)
    installQuitSignalHandlers();

    // Without a display the program says so and ends, before it reads or writes anything.
    if (const auto problem = whyNoDisplay(); problem.isNotEmpty())
    {
        logLine (problem);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    if (quitIfSignalled())
        return;

    // Notices raised before the window is on screen (an unreadable settings file) wait for it.
    Notices::hold();

    {
        // Every text is drawn in the style sheet's own typefaces: the system's fonts, which JUCE would
        // otherwise read one by one when the first typeface is made, are never used.
        const ScopedFontScanSkip skipFontScan;
        sharedData = getSharedData();
    }

    if (quitIfSignalled())
        return;

    juce::Desktop::getInstance().setOrientationsEnabled (juce::Desktop::allOrientations);

    auto& dm = sharedData->getDeviceManager();
    dm.addChangeListener (this);

    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor.reset (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    if (auto* ip = dynamic_cast<InternalPlugin*> (processor.get()))
        ip->setPluginActive (true);

    processor->setPlayHead (&sharedData->playHead);
    restoreSession();
    player.setProcessor (processor.get());

    // The session restored (it is saved as it came); the editor and the window are the long steps.
    if (quitIfSignalled())
        return;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    // The window opens as the user left it.
    const auto windowState = getApplicationSettings().getProperty (windowStateKey).toString();
    mainWindow = std::make_unique<QM_Plugin_Standalone_Window> (processor->getName(), std::move (editor), windowState);

    // The audio and MIDI devices (whose scans take long on some machines) and the checks that end
    // in notices wait until the window shows its first frame, or a moment at most when it does not
    // paint (started minimised).
    mainWindow->onFirstFrame = [this]
    {
        firstFrameShown = true;
        finishStarting();
        releaseStartupNotices();
    };
    startedAt = juce::Time::getMillisecondCounter();
    startingTimer = std::make_unique<StartingTimer> (*this);
    startingTimer->startTimer (finishStartingAfterMs);
}

bool QM_PluginStandaloneApp::quitIfSignalled()
{
    if (! quitSignalArrived.load())
        return false;

    systemRequestedQuit();
    return true;
}

void QM_PluginStandaloneApp::finishStarting()
{
    // No devices are opened for a program on its way out (the window's first frame may come after the
    // signal, before the message loop reads it).
    if (quitRequested || quitIfSignalled())
        return;

    if (std::exchange (started, true) || sharedData == nullptr || processor == nullptr)
        return;

    sharedData->initAudioDevice (2, 2);

    auto& dm = sharedData->getDeviceManager();
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    dm.getAudioDeviceSetup (setup);
    if (setup.sampleRate > 0 && setup.bufferSize > 0
        && (setup.sampleRate != processor->getSampleRate() || setup.bufferSize != processor->getBlockSize()))
        processor->prepareToPlay (setup.sampleRate, setup.bufferSize);

    connectMidiInputs();
    midiOutput = dm.getDefaultMidiOutput();
    player.setMidiOutput (midiOutput);

    dm.addAudioCallback (&player);
    audioCallbackAdded = true;

    // Without devices (a machine with no sound card) the program still runs and opens its window.
    const auto status = getAudioStatusText();
    if (status.isNotEmpty())
        logLine (status);

    checkDataFolder();
}

bool QM_PluginStandaloneApp::releaseStartupNotices()
{
    if (noticesReleased)
        return true;

    // Shown once the window is drawn; at once where it will not draw (started minimised or hidden).
    const bool cannotDraw = mainWindow == nullptr || ! mainWindow->isShowing() || mainWindow->isMinimised();
    if (! started || (! firstFrameShown && ! cannotDraw && juce::Time::getMillisecondCounter() - startedAt < (juce::uint32) noticesWaitAtMostMs))
        return false;

    noticesReleased = true;
    if (startingTimer != nullptr)
        startingTimer->stopTimer();
    heldNotices.release (DisplayWindow::fadeMilliseconds);
    return true;
}

juce::ValueTree QM_PluginStandaloneApp::getApplicationSettings()
{
    return sharedData->getSettings (getApplicationName());
}

void QM_PluginStandaloneApp::restoreSession()
{
    // The session of the last run (scale, key, octave, parameters), as a host would restore it.
    const auto saved = getApplicationSettings().getProperty (processorStateKey);
    if (auto* block = saved.getBinaryData(); block != nullptr && block->getSize() > 0)
        processor->setStateInformation (block->getData(), (int) block->getSize());
}

void QM_PluginStandaloneApp::saveSession()
{
    if (processor == nullptr)
        return;   // a scan worker has no session

    auto settings = getApplicationSettings();

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    if (state.getSize() > 0)
        settings.setProperty (processorStateKey, juce::var (std::move (state)), nullptr);

    if (mainWindow != nullptr)
        settings.setProperty (windowStateKey, mainWindow->getWindowStateToKeep(), nullptr);

    // The device choices (the MIDI output among them) are kept even when no audio device ever opened,
    // which is when device changes themselves store nothing.
    if (auto xml = sharedData->getDeviceManager().createStateXml())
        settings.setProperty ("audioDevice", xml->toString(), nullptr);

    // Through a temporary file: a failed write leaves the last good file as it was.
    if (! sharedData->saveSettingsTree (getApplicationName()))
        logLine ("The session could not be saved in " + MySharedData::getSettingsFile (getApplicationName()).getFullPathName());
}

void QM_PluginStandaloneApp::checkDataFolder()
{
    // Probed with a real write: permissions alone do not tell (an administrator may write anywhere).
    bool writable = settingsFolder.createDirectory().wasOk();
    if (writable)
    {
        juce::TemporaryFile probe (settingsFolder.getChildFile ("write-test"));
        writable = probe.getFile().replaceWithText ("ok") && probe.getFile().existsAsFile();
    }

    if (writable)
    {
        dataFolderProblem.clear();
        return;
    }

    dataFolderProblem = "Settings cannot be saved: " + settingsFolder.getFullPathName() + " is not writable";
    logLine (dataFolderProblem);
    showNotice (dataFolderProblem);
}

void QM_PluginStandaloneApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto& dm = sharedData->getDeviceManager();

    if (source != &dm)
        return;

    // The shared data keeps its own copy of the setup (message thread only); audio code reads the
    // rate and block size the processor publishes when it is prepared, which happens under its
    // callback lock.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    dm.getAudioDeviceSetup (setup);

    if (processor != nullptr && setup.sampleRate > 0 && setup.bufferSize > 0)
        processor->prepareToPlay (setup.sampleRate, setup.bufferSize);

    // The notes follow the MIDI output chosen on the "Audio & Midi" page; the device manager keeps the
    // choice in its state, which is saved with the device.
    midiOutput = dm.getDefaultMidiOutput();
    player.setMidiOutput (midiOutput);

    connectMidiInputs();
}

void QM_PluginStandaloneApp::connectMidiInputs()
{
    auto& dm = sharedData->getDeviceManager();

    for (int i = 0;; ++i)
    {
        const auto inputs = MidiPorts::get().getAvailableInputs();   // read again at each step
        if (i >= inputs.size())
            break;

        const auto id = inputs[i].identifier;
        // The device manager keeps every registration it is given; a second one would deliver each message twice.
        dm.removeMidiInputDeviceCallback (id, &player);
        dm.addMidiInputDeviceCallback (id, &player);
        connectedMidiInputs.addIfNotAlreadyThere (id);
    }
}

void QM_PluginStandaloneApp::disconnectMidiInputs()
{
    auto& dm = sharedData->getDeviceManager();

    for (auto& id : connectedMidiInputs)
        dm.removeMidiInputDeviceCallback (id, &player);

    connectedMidiInputs.clear();
}

juce::String QM_PluginStandaloneApp::getAudioStatusText() const
{
    return sharedData->getAudioDeviceStatus();
}

void QM_PluginStandaloneApp::systemRequestedQuit()
{
    if (std::exchange (quitRequested, true))
        return;   // already on its way out

    if (mainWindow != nullptr)
        mainWindow->setVisible (false);

    // The work beside the program (start-up packs, the library, the preset index) winds down from now,
    // while the program saves, rather than after: what it would still read or unpack is lost anyway,
    // and it is redone at the next start.
    if (sharedData != nullptr)
        sharedData->askBackgroundWorkToStop();
    if (auto* ip = dynamic_cast<InternalPlugin*> (processor.get()))
        ip->askBackgroundWorkToStop();

    quit();
}

void QM_PluginStandaloneApp::shutdown()
{

    if (sharedData == nullptr)
        return;

    auto& dm = sharedData->getDeviceManager();
    dm.removeChangeListener (this);

    if (auto* p = player.getCurrentProcessor())
        p->suspendProcessing (true);

    player.setMidiOutput (nullptr);
    midiOutput = nullptr;

    // The device manager outlives the player: it must not call into it once the player is gone.
    if (audioCallbackAdded)
        dm.removeAudioCallback (&player);
    audioCallbackAdded = false;
    disconnectMidiInputs();

    dm.closeAudioDevice();

    saveSession();
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QM_PluginStandaloneApp(); }
