#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include "params/MidiParam.h"
#include "online/API_Adaptor.h"
#include "core/MySharedData.h"
#include "core/ChannelStrip.h"
#include "core/HeldMidiStates.h"
#include "core/SimpleLimiter.h"
#include "params/AutoMod.h"
#include "params/MessageThreadWake.h"
#include "params/RealtimePublished.h"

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
                       public juce::AudioProcessorParameter::Listener
{
public:
    explicit InternalPlugin (const BusesProperties& buses);
    ~InternalPlugin() override;

    /** Stops the base's threads and timers that call the product's hooks (preset search, content
        rescans, loading and saving). A product calls it first thing in its destructor: once that has
        run they would reach a product that is no longer there. Safe to call more than once. */
    void stopBackgroundWork();

    /** Asks the preset search to stop (indexing, list rebuilds), without waiting: a program on its way
        out lets it wind down while it saves. stopBackgroundWork waits for it as before. */
    void askBackgroundWorkToStop();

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
    virtual bool isPresetOwned();
    virtual void setPresetOwned (bool owned);
    virtual bool refreshAssetOwnership();
    virtual void setAssetOwned (bool owned);
    virtual juce::String getPresetVersionText();
    virtual void reloadPreset();
    virtual void setAdminMode (bool)                              {}
    virtual juce::Component* createProductPage() = 0;
    virtual juce::Component* createExtraPage()                    { return nullptr; }
    virtual void loadSampleFile (const juce::String&)             {}
    virtual void onSettingsLoaded (juce::ValueTree)               {}
    virtual void handleOtherApiResult (ApiResult)                 {}
    virtual void handleOtherApiResult (ApiResult, bool)           {}
    virtual void loadSettings();
    /** Every parameter a computer key can be mapped to and play: the parameter list, then the
        product's own controls that are kept apart from it. Message thread. */
    virtual juce::Array<MidiParam*> getKeyMappableParams() const;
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

    /** Silent blocks skip the per-sample work of every stage that is at rest (on by default); off,
        every block takes the full path. Either way the output is the same. Call it while the
        audio thread does not run, e.g. before prepareToPlay. */
    void setSilenceShortcuts (bool enabled) noexcept              { silenceShortcuts = enabled; }
    /** True while the oversampler's filters are known to be empty in both directions. */
    bool isOversamplerResting() const noexcept                    { return upsamplerResting && downsamplerResting; }
    /** The samples of silence the input strip, the output strip and the limiter have been spared
        since they last ran, each resting in silence. */
    std::array<int, 3> getDeferredSilence() const noexcept        { return { inSilence.samples, outSilence.samples, limiterSilence.samples }; }

    //==============================================================================
    // Modulator lists
    /** Adds a modulator of a kind (1, 2, 3, 4, 6 or the empty 0); null for types it does not make. */
    AutoMod::Ptr addMod (int type);
    AutoMod::Ptr addMetaMod();
    /** Adds meta modulators until there are at least count of them. */
    void ensureMetaMods (int count);
    /** The settings node that keeps the keys and MIDI triggers of the meta knob at an index. */
    juce::ValueTree getMetaKnobSettings (int index);
    void removeMod (int index);
    /** Puts a new modulator of the type into a valid slot (an empty one for kinds without a class). */
    void createModOfType (int index, int type);
    void setNumMods (int n);
    /** A new modulator for a type code; with forAdd, null for the types addMod does not make. */
    static AutoMod::Ptr makeModOfType (int type, bool forAdd);

    void runMods (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi);
    void sumModulation (ModList& list);
    void applyPendingModulation();
    void applyDryWet (juce::AudioBuffer<float>& work);

    int getOversamplingFactor() const noexcept                    { return oversamplingFactor; }
    double getProcessingRate() const noexcept                     { return processingRate; }
    int getProcessingBlockSize() const noexcept                   { return processingBlockSize; }
    /** The share of its real time a recent block took to process. Each reading asks for the next
        block to be timed: blocks are timed only while something reads the load. */
    float getCpuLoad() const noexcept
    {
        cpuLoadAsked.store (true, std::memory_order_relaxed);
        return cpuLoad.load (std::memory_order_relaxed);
    }
    float getMidiInputLevel() const noexcept                      { return midiInputLevel.load (std::memory_order_relaxed); }
    float getMidiOutputLevel() const noexcept                     { return midiOutputLevel.load (std::memory_order_relaxed); }
    juce::MidiKeyboardState& getKeyboardState() noexcept          { return keyboardState; }

    /** Asks the audio path to fade the output to the dry signal; the block that gets there signals the
        session-apply broadcaster. */
    void requestFadeOut() noexcept                                { fadeOutRequested.store (true); }
    bool isFadeOutRequested() const noexcept                      { return fadeOutRequested.load(); }

    //==============================================================================
    // Presets: files, browsing list, favourites, records and the preset's asset (InternalPlugin_Presets.cpp)
    virtual bool loadPreset (const juce::String& name, bool force);
    virtual void loadNextPreset();
    virtual void loadPreviousPreset();
    juce::String getLoadedPresetName() const;

    juce::ValueTree readPresetFile (const juce::File& file);
    juce::File findPresetFile (const juce::String& productName, const juce::String& presetName) const;
    juce::File findUserPresetFile (const juce::String& presetName) const;
    juce::File getUserPresetFolder() const;
    void requestPresetDownload (const juce::String& name);
    /** Saves the loaded preset; false (with a notice) when nothing could be written. The file
        written is given back through written when that is not null. */
    bool savePresetFile (juce::File* written = nullptr);
    bool importPresetFile (const juce::File& file);
    void deleteLocalPreset (const juce::String& name);
    void loadPresetAt (int index);
    juce::StringArray getPresetList() const;
    /** Adds the names the browsing list does not have yet (ignoring case), sorts it in natural order
        when it grew and returns a copy of it. */
    juce::StringArray addToPresetList (const juce::StringArray& names);
    /** Rebuilds the browsing list from the preset folders (the preset searcher's thread). */
    bool rebuildPresetList (const std::function<bool()>& shouldExit);
    void setFavourite (int slot, const juce::String& name);
    juce::String getFavourite (int slot) const;
    juce::ValueTree getPacks();
    juce::StringArray getPackFolders() const;
    juce::StringArray getPresetFilesOfPack (const juce::String& pack) const;

    juce::ValueTree getPresetRecord (const juce::String& name);
    void updatePresetInfo (juce::ValueTree item, bool force);
    int tidyPresetRecords (const std::function<bool()>& shouldExit);
    int getAssetId();
    juce::String getAssetLink();
    void updateAssetInfo (juce::ValueTree item, bool force);

    //==============================================================================
    // Web requests and their replies (InternalPlugin_Web.cpp)
    /** Asks for the signed-in user's account data when the user data has no "userId" yet; with sync
        the reply is merged at once, otherwise when it arrives. Nothing when nobody is signed in. */
    void requestUserInfo (bool sync);
    /** Asks for the loaded preset's server record, by its "id" or else by its name. The preset is read
        under the state lock (only when it can be taken at once); the request runs after the lock is
        released, on the calling thread when sync. */
    void requestCurrentPresetInfo (bool sync);
    /** Asks for the loaded preset's sample record, by the asset id or else by its sample-bank name. The
        processor's trees are read and changed on the message thread; the request runs on the calling
        thread when sync. */
    void requestAssetInfo (bool sync);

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
    /** True while a restored host state waits to be applied. */
    bool hasPendingState() const;
    juce::CriticalSection& getStateLock() noexcept                { return stateLock; }

    //==============================================================================
    // Threads and references
    class PlugLoadSave;
    class PresetSearcher;
    class Preset_Scanner;

    /** Has the preset searcher rebuild the browsing list from the preset folders (while the processor is
        active). A request made while a rebuild runs is served once that one ends. */
    void rescanPresetFolders();
    /** Runs an administrator content command (0 to 4) on the content rescanner, stopping a running one. */
    void startContentRescan (int command);
    /** Brings the content rescan up to date after the presets changed (a local search, a saved preset):
        when an administrator has used the rescanner, it is idle and the processor is active, it runs
        again. Any thread; never waits for a command being started (it is then running anyway). */
    void restartContentRescan();
    PresetSearcher* getPresetSearcher() const noexcept            { return presetSearcher.get(); }
    Preset_Scanner* getContentRescanner() const noexcept          { return contentRescanner.get(); }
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
    /** The plug-in's unique id (the product's is 28); 33 and 34 get four meta knobs in the rack. */
    int pluginUniqueId = 28;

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
    /** An edited modulator list as the audio thread runs it: the modulators and their states, copied
        when an edit ends and never changed afterwards. */
    struct ModListSnapshot : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<ModListSnapshot>;
        ModList mods;
        ModStateList states;
        /** The knobs of the modulators (each may learn MIDI triggers), gathered with the copy: the
            audio thread matches a block's MIDI against them without building the list itself. */
        juce::Array<MidiParam*> knobs;
    };

    //==============================================================================
    // What every audio block reads and writes of the processor's own state comes first, in a few
    // cache lines: in a host, other plug-ins have usually pushed them out of the cache by the next
    // block, and each line is a wait.
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<SimpleLimiter> limiter;
    ModListSnapshot* audioMods = nullptr;
    ModListSnapshot* audioMetaMods = nullptr;
    ModListSnapshot* audioMidiMods = nullptr;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother, mixSmoother;
    std::atomic<float> midiInputLevel { 0.0f }, midiOutputLevel { 0.0f };
    std::atomic<float> cpuLoad { 0.0f };
    juce::uint32 keyboardPlaysSeen = 0;             // audio thread
    int oversamplingFactor = 1;
    mutable std::atomic<bool> cpuLoadAsked { true };
    std::atomic<bool> pluginActive { false };
    std::atomic<bool> fadeOutRequested { false };
    std::atomic<bool> presetLoadAttempted { false };
    bool firstPresetCheck = true;
    /** Counts the notes played into the keyboard state from outside the audio thread (a keyboard on
        screen): only in a block after one does the audio thread pass its MIDI through the keyboard
        state, whose lock it would otherwise wait on in every block. */
    struct KeyboardPlayWatch final : public juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override;
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override;
        std::atomic<juce::uint32> played { 0 };
    };
    KeyboardPlayWatch keyboardPlayWatch;

private:
    // Silence: the oversampler's filters are known to be empty while these are set (a block of
    // zeros went through and came out as zeros).
    bool silenceShortcuts = true;
    bool upsamplerResting = false, downsamplerResting = false;
    // The strips and the limiter, where silence changes nothing they show: while the blocks stay
    // silent and nothing the stage reads moves, a block is only counted here (the stage's code and
    // state stay out of the caches), and the count goes to the stage before it next runs.
    struct DeferredSilence
    {
        int samples = 0, channels = 0;
        bool resting = false;
        juce::uint32 changes = 0;   // the followed change count, the soloed strips and the shared
        int soloed = 0;             // format the rest was seen at
        juce::uint64 format = 0;
    };
    DeferredSilence inSilence, outSilence, limiterSilence;
    template <typename Stage>
    void runStage (Stage& stage, DeferredSilence& deferred, juce::AudioBuffer<float>& audio, bool silent) noexcept;
    void passDeferredSilence() noexcept;
    // Audio thread: whether sumModulation set a sum since the last publication, and the samples since.
    bool modulationSumsMoved = true;
    int samplesSinceModulationPublished = 0;
    std::atomic<float> outputGainDb { -100.0f };
    // What the audio thread asks of the message thread, handed over by flags and one wake.
    std::atomic<bool> defaultPresetPosted { false };
    std::atomic<bool> fadeOutEnded { false }, audioRequestsStopped { false };
    std::atomic<bool> hasLoadedPreset { false };
    std::atomic<int> pendingPresetSteps { 0 };
    // Audio thread: the published modulator lists' count and the kinds' change count its lists were
    // taken at, whether they were the newest then, and whether every modulator in them is an empty slot.
    std::atomic<juce::uint32> modListsPublished { 0 };
    juce::uint32 modListsSeen = 0, modKindsSeen = 0;
    bool modListsNewest = false, modsIdle = false;
    ParameterValueObject::FollowedChanges dryWetValues;   // audio thread: the count dryWetFollowed was read at
    float dryWetFollowed = 0.0f;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int oversamplerChannels = 0, oversamplerBlockSize = 0;
    // The up-sampled buffer's channels, remembered so a skipped up-sampling still hands the product
    // the oversampler's own buffer.
    static constexpr int maxUpsampledChannels = 32;
    int numUpsampledChannels = 0;
    float* upsampledChannels[maxUpsampledChannels] = {};   // last: a block reads only its first few

public:
    std::unique_ptr<Preset_Scanner> contentRescanner;
    juce::CriticalSection contentRescanLock;   // guards creating, starting and stopping the rescanner
    bool contentRescanStopped = false;         // set at shut-down: nothing restarts it then
    bool usageSessionReported = false;
    ChannelStrip stripIn { "in" }, stripOut { "out" };
    float sampleRateCopy = 44100.0f;

    // Editable modulator lists (message thread, under their locks), the snapshots every edit publishes,
    // and the snapshots the audio thread runs (null before its first block; it adopts the newest one
    // at the start of a block without waiting, and the release pools free the old ones here).
    ModList mods, metaMods, midiMods;
    ModStateList modStates, metaModStates, midiModStates;
    RealtimePublished<ModListSnapshot> publishedMods, publishedMetaMods, publishedMidiMods;

    MidiParam recordLength { "none", { 0.0f, 1.0f } };
    MidiParam recordSync { "none", { 0.0f, 1.0f } };

    juce::MidiKeyboardState keyboardState;

    /** Audio thread: the channels (bit 0 = channel 1) that hold each note, from every block's MIDI. */
    std::array<juce::uint16, 128> heldNoteChannels {};
    void followHeldNote (const juce::uint8* data, int numBytes) noexcept;
    void passThroughKeyboardState (juce::MidiBuffer& midi, int numSamples);

    juce::String downloadingPresetName;
    juce::ChangeBroadcaster sessionApplyBroadcaster, presetSaveBroadcaster;
    juce::WeakReference<InternalPlugin> parentProcessor;
    juce::Array<int> touchedParams;
    bool armToRec = false;
    bool liveModeOn = false;   // message thread: live mode as setLiveMode last set it
    bool recordArmed = false;
    int lastProgram = -1;

    int oversamplingThreshold = 96000;
    juce::AudioBuffer<float> workBuffer, upsampledView;
    juce::dsp::AudioBlock<float> upsampledBlock;

    std::unique_ptr<PresetSearcher> presetSearcher;
    std::unique_ptr<PlugLoadSave> loadSave;
    juce::CriticalSection stateLock;
    juce::ValueTree packsTree { "packs" }, presetsTree { "presets" }, metaTree { "meta" },
                    sessionTree { "state" }, settingsTree { "settings" }, loadedSessionTree { "state" };
    juce::StringArray packFiles, browsingList, favourites;
    std::atomic<bool> settingsLoadPending { false };   // a settings load was asked for and has not run yet
    std::atomic<bool> settingsLoadStarted { false };   // the first activation (or session) asked for the settings
    juce::String defaultPresetName = "Default";
    int pluginId = -1;
    API_Adaptor api;
    juce::ChangeBroadcaster modListBroadcaster;
    bool browserFlag = false;

    MidiParam intPlugEnabled { "intPlugEnabled", { 0.0f, 1.0f } };
    MidiParam gain { "Gain", { 0.0f, 1.0f } };
    MidiParam mix { "Mix", { 0.0f, 1.0f } };
    juce::AudioBuffer<float> dryBuffer;
    MidiParam live { "Live", { 0.0f, 1.0f } };
    juce::String statusText;
    std::atomic<float> progress { 0.0f };

private:
    class HostParameter;
    void stepPreset (bool forward);
    juce::ValueTree presetRecords();
    juce::ValueTree getAssetTree();
    mutable juce::CriticalSection presetListLock;   // guards browsingList

    // Restored states on their way to the load/save thread (InternalPlugin_State.cpp)
    void keepPendingState (const void* data, size_t numBytes);
    void dropPendingState();
    bool getPendingState (juce::MemoryBlock& destData) const;
    void sessionApplied (int generation);
    void copyMetaFrom (const juce::ValueTree& state);
    void requestFadeFallback();
    /** Ends a fade that no audio block ends (no blocks run): owned, so that it never outlives the
        processor, nor leaves a pending timer behind when the program ends. */
    struct FadeFallback final : juce::Timer
    {
        explicit FadeFallback (InternalPlugin& p) : owner (p) {}
        void timerCallback() override;
        InternalPlugin& owner;
    };
    FadeFallback fadeFallback { *this };
    void restoreLoadedPresetDescription();
    mutable juce::CriticalSection pendingStateLock;
    juce::MemoryBlock pendingStateBlob;      // a host state not applied yet
    int pendingStateGeneration = 0;
    std::atomic<int> restoreGeneration { 0 };
    juce::ValueTree pendingMeta;             // a description that found the state lock taken
    bool restoringHostState = false;

    void handleAudioThreadRequests();
    void startLoadSave (int mode);
    void handleApiResponse (API_Adaptor& client);
    void handleApiResult (const ApiResult& result);
    void handleFinishedDownload (const ApiResult& result);
    /** Runs work on the message thread, waiting for it (directly when already there). */
    bool onMessageThread (const std::function<void()>& work);
    /** Audio thread: makes each parameter's displayed modulation its current sum. */
    void publishModulationForDisplay (int numSamples);
    void publishMetaModulation();
    void adoptPublishedMods() noexcept;
    void setSessionTree (juce::ValueTree tree);
    void updateLoadedPresetFlag();
    void initialiseModLists();
    void releaseModLists();
    void writeModsToSession (juce::ValueTree session);
    /** Gives the knobs of a modulator the keys and MIDI triggers kept in its session state. */
    void loadKnobMappings (AutoMod& mod, juce::ValueTree state);
    /** Gives the knobs of the meta modulator at an index the keys and triggers the settings keep. */
    void loadMetaKnobMappings (AutoMod& meta, int index);
    bool applyModsFromSession (juce::ValueTree job, const std::function<bool()>& shouldExit);
    /** The meta knobs' values and links of a session ("numOfMetaMods", "metaMod" children). */
    bool applyMetaModsFromSession (juce::ValueTree job, const std::function<bool()>& shouldExit);
    void applyLegacyModScalars (juce::ValueTree job);
    juce::AudioBuffer<float>& fillWorkBuffer (juce::AudioBuffer<float>& buffer, bool active, bool inputSilent);
    void writeBack (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& work, bool active,
                    bool inputSilent, bool workSilent);
    bool dryIsSilent() const noexcept                             { return silenceShortcuts && dryBuffer.hasBeenCleared(); }
    float dryWetTarget() const noexcept;
    /** dryWetTarget() for the audio thread: the enable and mix values are read again only after a
        change that blocks follow (see ParameterValueObject::getFollowedChangeCount). */
    float followedDryWetTarget() noexcept
    {
        if (dryWetValues.moved())
            dryWetFollowed = dryWetTarget();
        return dryWetFollowed;
    }
    void applyDryWet (juce::AudioBuffer<float>& work, float target);
    void applyOutputGain (juce::AudioBuffer<float>& work, int numSamples);
    static float decibelsToGainOrZero (float dB) noexcept;

    double processingRate = 44100.0;
    int processingBlockSize = 512;

    ModStateList emptyStates;
    DeferredReleasePool retiredMods;
    void markModsChanged (int bit);
    void publishModList (int bit);
    void retireStatesBeyond (ModStateList& states, int size);
    juce::MidiBuffer productMidi, stripMidiOut, keyboardEvents;

    /** The states notes and controllers were left in by blocks that found the parameter list held,
        for the next block that finds it free to match first (audio thread). */
    HeldMidiStates heldListStates;
    void matchLearnedParams (const juce::MidiBuffer& midi);
    /** Audio thread: the knobs of the rack's modulators and meta knobs match the block's MIDI. */
    void matchLearnedModKnobs (const juce::MidiBuffer& midi);
    void followKeyboardState (juce::MidiBuffer& midi, int numSamples);
    static constexpr int productMidiBytes = 4096;   // reserved for a block's MIDI on its way to the product
    static void copyEventsThatFit (const juce::MidiBuffer& source, juce::MidiBuffer& destination, int reservedBytes) noexcept;

    // Last: it goes first, before anything its callback reaches.
    MessageThreadWake audioRequestWake { [this] { handleAudioThreadRequests(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (InternalPlugin)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};
