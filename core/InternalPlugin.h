#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <memory>
#include "params/MidiParam.h"
#include "online/API_Adaptor.h"
#include "core/MySharedData.h"

/** The processor base of every product: audio path, channel strips, limiter, modulator lists, its own
    parameters, state trees, load/save thread and web API client. It holds the module's shared data for
    its whole life. A product derives from it and fills in the hooks (prepareExtras, processExtras,
    createProductPage, loadPlayerState, savePlayerState, ...). */
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener,
                       private juce::AsyncUpdater
{
public:
    explicit InternalPlugin (const BusesProperties& buses);
    ~InternalPlugin() override;

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override                   { return "Plugin"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override                              {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlockBypassed;
    double getTailLengthSeconds() const override                  { return 1.0; }
    bool acceptsMidi() const override                             { return true; }
    bool producesMidi() const override                            { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override                               { return true; }
    int getNumPrograms() override                                 { return 1; }
    int getCurrentProgram() override                              { return 1; }
    void setCurrentProgram (int) override                         {}
    const juce::String getProgramName (int) override              { return {}; }
    void changeProgramName (int, const juce::String&) override    {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    const juce::String getParameterName (int index) override;
    const juce::String getInputChannelName (int index) const override   { return juce::String (index + 1); }
    const juce::String getOutputChannelName (int index) const override  { return juce::String (index + 1); }
    bool isInputChannelStereoPair (int) const override            { return true; }
    bool isOutputChannelStereoPair (int) const override           { return true; }
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==============================================================================
    // Product hooks
    virtual bool isLoading() const;
    virtual bool isSaving() const;
    virtual void prepareExtras (double sampleRate, int blockSize) = 0;
    virtual void processExtras (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual bool isPresetOwned()                                   { return true; }
    virtual void setPresetOwned (bool)                            {}
    virtual void refreshAssetOwnership()                          {}
    virtual void setAssetOwned (bool)                             {}
    virtual juce::String getPresetVersionText()                   { return {}; }
    virtual void reloadPreset()                                   {}
    virtual void setAdminMode (bool)                              {}
    virtual juce::Component* createProductPage() = 0;
    virtual juce::Component* createExtraPage()                    { return nullptr; }
    virtual void loadSampleFile (const juce::String&)             {}
    virtual void onSettingsLoaded (juce::ValueTree)               {}
    virtual void handleOtherApiResult (ApiResult)                 {}
    virtual void handleOtherApiResult (ApiResult, bool)           {}
    virtual void loadSettings();
    virtual void saveSettings();
    virtual void loadPlayerState (juce::ValueTree)                {}
    virtual void savePlayerState (juce::ValueTree)                {}
    virtual void loadSessionExtras (juce::ValueTree)              {}
    virtual void saveSessionExtras (juce::ValueTree)              {}

    bool isBusy() const                                           { return isLoading() || isSaving(); }

    //==============================================================================
    // Creation and activation
    void setPluginActive (bool active);
    bool isPluginActive() const noexcept                          { return pluginActive.load(); }
    void finishCreation();
    float getVersionNumber() const;
    void reportSessionStart();
    void setLiveMode (bool on);

    //==============================================================================
    // Audio path
    void updateOversampling (int channels, int blockSize);
    void processMidiInput (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi);
    void processMidiOutput (juce::MidiBuffer& midi, const juce::MidiBuffer& productMidi, int numSamples);
    float getOutputGainDb() const noexcept                        { return outputGainDb.load (std::memory_order_relaxed); }

    //==============================================================================
    // Modulator lists
    void runMods (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi);
    void applyPendingModulation();
    void applyDryWet (juce::AudioBuffer<float>& work);

    int getOversamplingFactor() const noexcept                    { return oversamplingFactor; }
    double getProcessingRate() const noexcept                     { return processingRate; }
    int getProcessingBlockSize() const noexcept                   { return processingBlockSize; }
    float getCpuLoad() const noexcept                             { return cpuLoad.load (std::memory_order_relaxed); }
    float getMidiInputLevel() const noexcept                      { return midiInputLevel.load (std::memory_order_relaxed); }
    float getMidiOutputLevel() const noexcept                     { return midiOutputLevel.load (std::memory_order_relaxed); }
    juce::MidiKeyboardState& getKeyboardState() noexcept          { return keyboardState; }

    /** Asks the audio path to fade the output to the dry signal; the block that gets there signals the
        session-apply broadcaster. */
    void requestFadeOut() noexcept                                { fadeOutRequested.store (true); }
    bool isFadeOutRequested() const noexcept                      { return fadeOutRequested.load(); }

    //==============================================================================
    // Presets (the preset files and their navigation complete these)
    virtual bool loadPreset (const juce::String& name, bool force);
    virtual void loadNextPreset()                                 {}
    virtual void loadPreviousPreset()                             {}
    juce::String getLoadedPresetName() const;

    //==============================================================================
    // Session and saved state
    juce::Identifier getSessionKey() const;
    juce::ValueTree writeSession (bool withExtras);
    void buildStateTree (juce::ValueTree target);
    void restoreState (juce::ValueTree state, bool = false);
    void applyStateTree (juce::ValueTree state);
    /** Applies a session on the message thread; thread, when given, is asked whether to stop.
        Returns true when a settings load should follow. */
    bool applySession (juce::ValueTree job, juce::Thread* thread);
    juce::ValueTree getStateTree()                                { return metaTree; }
    juce::CriticalSection& getStateLock() noexcept                { return stateLock; }

    //==============================================================================
    // Threads and references
    class PlugLoadSave;
    static InternalPlugin* getCurrentProcessor();
    /** Makes the processor the calling thread's current one while it exists. */
    struct ScopedCurrentProcessor
    {
        explicit ScopedCurrentProcessor (InternalPlugin* p);
        ~ScopedCurrentProcessor();
        juce::WeakReference<InternalPlugin> previous;
    };
    InternalPlugin* getParentProcessor() const                    { return parentProcessor.get(); }

    std::shared_ptr<MySharedData> getSharedDataRef() const        { return sharedData; }
    API_Adaptor& getApiAdaptor() noexcept                         { return api; }
    juce::ChangeBroadcaster& getModListBroadcaster() noexcept     { return modListBroadcaster; }

    //==============================================================================
    // Listeners
    void valueChanged (juce::Value&) override                     {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override   { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override       { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override          { sendChangeMessage(); }
    void parameterValueChanged (int, float) override              {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    //==============================================================================
    // Members (public to the product and the editor, as the framework's classes are)
    bool usageSessionReported = false;
    // Channel strips "in" and "out" join here with the strip class.
    float sampleRateCopy = 44100.0f;

    std::atomic<int> modsDirtyMask { 7 };

    MidiParam recordLength { "none", { 0.0f, 1.0f } };
    MidiParam recordSync { "none", { 0.0f, 1.0f } };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother;
    std::atomic<float> midiInputLevel { 0.0f }, midiOutputLevel { 0.0f };
    juce::MidiKeyboardState keyboardState;
    juce::String downloadingPresetName;
    juce::ChangeBroadcaster sessionApplyBroadcaster, presetSaveBroadcaster;
    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<bool> pluginActive { false };
    juce::WeakReference<InternalPlugin> parentProcessor;
    juce::Array<int> touchedParams;
    bool armToRec = false;
    bool recordArmed = false;
    int lastProgram = -1;

    int oversamplingFactor = 1;
    int oversamplingThreshold = 96000;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int oversamplerChannels = 0;
    juce::AudioBuffer<float> workBuffer, upsampledView;
    juce::dsp::AudioBlock<float> upsampledBlock;

    std::unique_ptr<PlugLoadSave> loadSave;
    juce::CriticalSection stateLock;
    juce::ValueTree packsTree { "packs" }, presetsTree { "presets" }, metaTree { "meta" },
                    sessionTree { "state" }, settingsTree { "settings" }, loadedSessionTree { "state" };
    juce::StringArray packFiles, browsingList, favourites;
    std::atomic<bool> fadeOutRequested { false };
    bool firstPresetCheck = true;
    juce::String defaultPresetName = "Default";
    std::atomic<bool> presetLoadAttempted { false };
    int pluginId = -1;
    API_Adaptor api;
    std::shared_ptr<MySharedData> sharedData;
    juce::ChangeBroadcaster modListBroadcaster;
    bool browserFlag = false;

    MidiParam intPlugEnabled { "intPlugEnabled", { 0.0f, 1.0f } };
    MidiParam gain { "Gain", { 0.0f, 1.0f } };
    MidiParam mix { "Mix", { 0.0f, 1.0f } };
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    MidiParam live { "Live", { 0.0f, 1.0f } };
    juce::String statusText;
    std::atomic<float> progress { 0.0f };

private:
    class HostParameter;
    void handleAsyncUpdate() override;
    void startLoadSave (int mode, int stopTimeoutMs);
    void requestUserInfo();
    void handleApiResponse (API_Adaptor& client);
    void publishModulationForDisplay();
    void setSessionTree (juce::ValueTree tree);
    void updateLoadedPresetFlag();
    void initialiseModLists();
    void releaseModLists();
    void writeModsToSession (juce::ValueTree session);
    bool applyModsFromSession (juce::ValueTree job, const std::function<bool()>& shouldExit);
    void applyLegacyModScalars (juce::ValueTree job);
    juce::AudioBuffer<float>& fillWorkBuffer (juce::AudioBuffer<float>& buffer, bool active);
    void writeBack (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& work, bool active);
    void applyOutputGain (juce::AudioBuffer<float>& work, int numSamples);
    static float decibelsToGainOrZero (float dB) noexcept;

    double processingRate = 44100.0;
    int processingBlockSize = 512;
    std::atomic<bool> defaultPresetPosted { false };
    std::atomic<int> pendingPresetSteps { 0 };
    std::atomic<bool> hasLoadedPreset { false };
    std::atomic<float> outputGainDb { -100.0f };
    juce::MidiBuffer productMidi;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
