#pragma once
#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>
#include "core/standalone/QM_Plugin_Standalone_Window.h"
#include "core/Notice.h"

class MySharedData;

/** The standalone program: opens the audio device, creates the processor, feeds it through an
    AudioProcessorPlayer and shows its editor in the main window. Started with the scanner id it is a
    plug-in scan worker instead. */
class QM_PluginStandaloneApp : public juce::JUCEApplication,   // also the ApplicationCommandTarget
                               public juce::ChangeListener
{
public:
    QM_PluginStandaloneApp();
    ~QM_PluginStandaloneApp() override;

    const juce::String getApplicationName() override    { return "Vornelle"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override          { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Whether the start-up is complete: the part that waits for the window's first frame (devices,
        MIDI, checks and held notices) has run. */
    bool hasFinishedStarting() const noexcept                         { return started && noticesReleased; }

    /** The longest the devices wait for the window's first frame. */
    static constexpr int finishStartingAfterMs = 1500;
    /** The longest the start-up notices wait for it while the window is on the screen: they never show
        over an empty screen, however long a busy machine takes to draw the window. */
    static constexpr int noticesWaitAtMostMs = 60000;

    /** Registers the player for every MIDI input the device manager has enabled. */
    void connectMidiInputs();

    /** Text shown where the audio settings appear: why no audio device is open, or empty. */
    juce::String getAudioStatusText() const;

    /** The MIDI output the player sends the processor's notes to: the one chosen on the "Audio & Midi"
        page (the device manager's default MIDI output), or null. */
    juce::MidiOutput* getMidiOutput() const noexcept                  { return midiOutput; }

    /** Why settings cannot be kept (the data folder is not writable), or empty. */
    juce::String getDataFolderProblem() const                         { return dataFolderProblem; }

    /** Keys of the application's settings tree under which the session and the window are kept. */
    static constexpr const char* processorStateKey = "processorState";
    static constexpr const char* windowStateKey = "windowState";

    juce::AudioProcessor* getProcessor() const noexcept              { return processor.get(); }
    QM_Plugin_Standalone_Window* getMainWindow() const noexcept       { return mainWindow.get(); }
    juce::AudioProcessorPlayer& getPlayer() noexcept                  { return player; }

private:
    struct StartingTimer;

    /** When a signal to end the program has come, asks it to quit and returns true: the start-up
        goes no further. */
    bool quitIfSignalled();
    void finishStarting();
    bool releaseStartupNotices();
    void disconnectMidiInputs();
    void followDeviceManager();
    void restoreSession();
    void saveSession();
    void checkDataFolder();
    juce::ValueTree getApplicationSettings();

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<QM_Plugin_Standalone_Window> mainWindow;
    juce::AudioProcessorPlayer player { false };
    std::shared_ptr<MySharedData> sharedData;   // taken once the process is known not to be a scan worker

    juce::StringArray connectedMidiInputs;
    juce::MidiOutput* midiOutput = nullptr;
    juce::String dataFolderProblem;
    bool audioCallbackAdded = false;
    bool quitRequested = false;
    bool started = false;
    bool firstFrameShown = false, noticesReleased = false;
    juce::uint32 startedAt = 0;
    std::unique_ptr<StartingTimer> startingTimer;
    Notices::SpacedRelease heldNotices;   // the start-up notices still waiting for their turn

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_PluginStandaloneApp)
};
