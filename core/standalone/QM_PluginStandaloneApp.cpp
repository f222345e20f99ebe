#include "core/standalone/QM_PluginStandaloneApp.h"
#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/MidiPorts.h"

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

    sharedData->deviceSetup.sampleRate = 44100.0;
    sharedData->deviceSetup.bufferSize = 512;
    sharedData->initAudioDevice (2, 2);

    auto& dm = sharedData->getDeviceManager();
    dm.addChangeListener (this);

    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor.reset (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    dm.getAudioDeviceSetup (sharedData->deviceSetup);

    if (auto* ip = dynamic_cast<InternalPlugin*> (processor.get()))
        ip->setPluginActive (true);

    processor->setPlayHead (&sharedData->playHead);
    player.setProcessor (processor.get());
    connectMidiInputs();

    dm.addAudioCallback (&player);
    audioCallbackAdded = true;

    // Without devices (a machine with no sound card) the program still runs and opens its window.
    const auto status = getAudioStatusText();
    if (status.isNotEmpty())
        logLine (status);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    mainWindow = std::make_unique<QM_Plugin_Standalone_Window> (processor->getName(), std::move (editor));
}

void QM_PluginStandaloneApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto& dm = sharedData->getDeviceManager();

    if (source != &dm)
        return;

    dm.getAudioDeviceSetup (sharedData->deviceSetup);
    const auto rate = sharedData->deviceSetup.sampleRate;
    const int block = sharedData->deviceSetup.bufferSize;

    if (processor != nullptr && rate > 0 && block > 0)
    {
        // The audio thread may be inside processBlock: prepare only while it is kept out.
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->prepareToPlay (rate, block);
    }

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

    // The device manager outlives the player: it must not call into it once the player is gone.
    if (audioCallbackAdded)
        dm.removeAudioCallback (&player);
    audioCallbackAdded = false;
    disconnectMidiInputs();

    dm.closeAudioDevice();
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QM_PluginStandaloneApp(); }
