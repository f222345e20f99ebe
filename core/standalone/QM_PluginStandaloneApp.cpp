#include "core/standalone/QM_PluginStandaloneApp.h"
#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/MidiPorts.h"
#include "core/DataFolders.h"
#include "core/Notice.h"

#include <iostream>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
void logLine (const juce::String& text) { std::cerr << "Vornelle: " << text.replace ("\n", "; ") << std::endl; }
}

QM_PluginStandaloneApp::QM_PluginStandaloneApp()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
}

QM_PluginStandaloneApp::~QM_PluginStandaloneApp()
{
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

    sharedData = getSharedData();

    juce::Desktop::getInstance().setOrientationsEnabled (juce::Desktop::allOrientations);

    sharedData->initAudioDevice (2, 2);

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
    connectMidiInputs();
    midiOutput = dm.getDefaultMidiOutput();
    player.setMidiOutput (midiOutput);

    dm.addAudioCallback (&player);
    audioCallbackAdded = true;

    // Without devices (a machine with no sound card) the program still runs and opens its window.
    const auto status = getAudioStatusText();
    if (status.isNotEmpty())
        logLine (status);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    mainWindow = std::make_unique<QM_Plugin_Standalone_Window> (processor->getName(), std::move (editor));

    const auto windowState = getApplicationSettings().getProperty (windowStateKey).toString();
    if (windowState.isNotEmpty())
        mainWindow->restoreWindowStateFromString (windowState);

    checkDataFolder();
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
        settings.setProperty (windowStateKey, mainWindow->getWindowStateAsString(), nullptr);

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
    if (mainWindow != nullptr)
        mainWindow->setVisible (false);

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
