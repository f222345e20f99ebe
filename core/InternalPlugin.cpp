#include "InternalPlugin.h"
#include "core/StopAndWait.h"
#include <cstring>
#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif
#include "editor/AP_Editor.h"
#include "editor/Windows.h"
#include "params/RealtimeContext.h"
#include "core/SessionTree.h"
#include "core/PlugLoadSave.h"
#include "core/PresetSearcher.h"
#include "core/ContentRescanner.h"
#include "core/Notice.h"
#include "library/LibraryManager.h"
#include "editor/StyleSheet.h"

namespace
{
thread_local juce::WeakReference<InternalPlugin> currentProcessor;
std::atomic<bool> userInfoRequested { false };

const juce::Colour goldColour { 0xffffd700 };

/** Gives a value object one style-sheet icon as icon and alternative icon, when the style sheet is in use. */
void setStyleIcon (ParameterValueObject* vo, int index)
{
    if (auto* style = StyleSheet::getDefault(); style != nullptr && vo != nullptr)
    {
        vo->setIconPath (style->getIconPath (index));
        vo->setAltIconPath (style->getIconPath (index));
    }
}
const juce::Colour lightBlueColour { 0xffadd8e6 };

/** True when every sample of the buffer is +0 or -0 (denormals are not silence: copies pass them
    on). Stops at the first stretch with sound, so a sounding block costs a few samples. */
bool audioPathIsSilent (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    constexpr int stretch = 64;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        int i = 0;
       #if JUCE_USE_SSE_INTRINSICS
        const __m128i magnitudeBits = _mm_set1_epi32 (0x7fffffff);
        for (; i + stretch <= numSamples; i += stretch)
        {
            __m128i bits = _mm_setzero_si128();
            for (int k = 0; k < stretch; k += 16)
                bits = _mm_or_si128 (bits, _mm_or_si128 (_mm_or_si128 (_mm_castps_si128 (_mm_loadu_ps (x + i + k)),
                                                                        _mm_castps_si128 (_mm_loadu_ps (x + i + k + 4))),
                                                          _mm_or_si128 (_mm_castps_si128 (_mm_loadu_ps (x + i + k + 8)),
                                                                        _mm_castps_si128 (_mm_loadu_ps (x + i + k + 12)))));
            bits = _mm_and_si128 (bits, magnitudeBits);
            if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (bits, _mm_setzero_si128())) != 0xffff)
                return false;
        }
       #endif
        juce::uint32 bits = 0;
        for (; i < numSamples; ++i)
        {
            juce::uint32 b;
            std::memcpy (&b, x + i, sizeof (b));
            bits |= b;
        }
        if ((bits & 0x7fffffffu) != 0)
            return false;
    }
    return true;
}

/** Activity level of one event, read from its raw bytes (no message object is built, so long
    SysEx events cost no allocation); other events keep the previous level. */
float levelOf (const juce::uint8* data, int numBytes, float previous)
{
    if (numBytes < 2)
        return previous;

    const int status = data[0] & 0xf0;
    const int d1 = data[1] & 0x7f;
    const int d2 = numBytes > 2 ? (data[2] & 0x7f) : 0;

    switch (status)
    {
        case 0x90: return d2 > 0 ? (float) d2 / 127.0f : previous;
        case 0xb0: return (float) d2 / 127.0f;
        case 0xe0: return (float) (d1 | (d2 << 7)) / 16129.0f;
        case 0xa0: return (float) d2 / 127.0f;
        default:   return previous;
    }
}

/** The activity-meter rule shared by MIDI input and output. */
float followLevel (float current, const juce::MidiBuffer& midi)
{
    if (midi.isEmpty())
    {
        const float decayed = current * 0.9f;
        return decayed < 0.1f ? 0.0f : decayed;
    }

    float level = 0.0f;
    for (const auto meta : midi)
        level = levelOf (meta.data, meta.numBytes, level);

    const float result = level > current ? level : current * 0.9f + level * 0.1f;
    return result < 0.05f ? 0.0f : result;
}

/** The bytes a MidiBuffer keeps for each event besides the message itself (its sample position and
    size): what a buffer whose room is reserved ahead needs to tell whether one more event fits. */
constexpr int midiEventHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
} // namespace

//==============================================================================
/** What the host sees of a parameter of the parameter list: the host owns this proxy, the processor
    keeps owning the parameter itself. */
class InternalPlugin::HostParameter : public juce::AudioProcessorParameter
{
public:
    explicit HostParameter (MidiParam& p) : target (&p) {}

    float getValue() const override                 { return target != nullptr ? target->getValue() : 0.0f; }
    void setValue (float v) override                { if (target != nullptr) target->setValue (v); }
    float getDefaultValue() const override          { return target != nullptr ? target->getDefaultValue() : 0.0f; }
    juce::String getName (int n) const override     { return target != nullptr ? target->getName (n) : juce::String(); }
    juce::String getLabel() const override          { return target != nullptr ? target->getLabel() : juce::String(); }
    int getNumSteps() const override                { return target != nullptr ? target->getNumSteps() : AudioProcessor::getDefaultNumParameterSteps(); }
    bool isDiscrete() const override                { return target != nullptr && target->isDiscrete(); }
    bool isBoolean() const override                 { return target != nullptr && target->isBoolean(); }
    juce::String getText (float v, int n) const override { return target != nullptr ? target->getText (v, n) : juce::String(); }
    float getValueForText (const juce::String& t) const override { return target != nullptr ? target->getValueForText (t) : 0.0f; }

private:
    juce::WeakReference<MidiParam> target;
};

//==============================================================================
InternalPlugin::InternalPlugin (const BusesProperties& buses)
    : juce::AudioPluginInstance (buses),
      sharedData (getSharedData())
{
    keyboardState.addListener (&keyboardPlayWatch);
    // Own parameters.
    recordLength.setUnits ("meas");
    recordLength.setRangeSet (1, juce::NormalisableRange<float> (0.25f, 4.0f, 0.0f,
                                                                 (float) (std::log (0.5) / std::log (1.0 / 15.0))));
    recordLength.setBeatQuantisation (3);
    recordLength.setValueInUnits (1.0f);
    recordLength.setSkewForCentre (1.0);
    recordLength.setValueLabels ({ "1/4", "1/2", "1", "2", "4" }, true);
    recordLength.displayFormat = "1/";
    recordLength.addChangeListener (this);

    recordSync.setRange (0.0f, 1.0f);
    recordSync.addChangeListener (this);
    if (auto* vo = recordSync.getValueObject())
    {
        vo->integerValues = true;
        vo->setColour (goldColour, true);
        setStyleIcon (vo, 66);
    }

    limiter = std::make_unique<SimpleLimiter>();
    limiter->setThreshold (0.0f);
    limiter->setAttack (44.1f);
    limiter->setRelease (4410.0f);

    if (auto* parent = currentProcessor.get())
        parentProcessor = parent;

    if (! MySharedData::isRunningInAuval())
        sharedData->prepareStyleSheet();

    stripIn.setName ("Plugin");
    stripOut.setName ("Plugin");

    intPlugEnabled.setLearnerId ("Enabled");
    intPlugEnabled.buttonMode = 1;
    intPlugEnabled.setRange (0.0f, 1.0f);
    intPlugEnabled.setDefaultValue (1.0f, true);
    intPlugEnabled.setNormalisedValue (1.0f, false);
    intPlugEnabled.saveMode = 1;
    if (auto* vo = intPlugEnabled.getValueObject())
    {
        vo->integerValues = true;
        vo->setColour (goldColour, true);
        setStyleIcon (vo, 0);
    }
    intPlugEnabled.addChangeListener (this);

    gain.setNormalisedValue (1.0f, false);
    gain.setFullRange (-20.0f, 20.0f);
    gain.setRange (-20.0f, 20.0f);
    gain.setUnits ("dB");

    mix.setFullRange (0.0f, 100.0f);
    mix.setRange (0.0f, 100.0f);
    mix.setValueInUnits (100.0f);
    mix.setDefaultValue (1.0f, true);
    mix.setUnits ("%");

    for (auto* p : { &intPlugEnabled, &mix })
        p->setFollowedByBlocks();   // each block reads them only after a counted change

    live.setNormalisedValue (0.0f, false);
    live.buttonMode = 1;
    live.setRange (0.0f, 1.0f);
    live.setDefaultValue (0.0f, true);
    if (auto* vo = live.getValueObject())
    {
        vo->integerValues = true;
        vo->setColour (lightBlueColour, true);
        setStyleIcon (vo, 2);
    }
    live.addChangeListener (this);

    mixSmoother.setCurrentAndTargetValue (1.0f);

    pluginId = -1;
    loadSave = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);
    firstPresetCheck = true;

    api.addChangeListener (this);
    sharedData->getLibraryManager().getApiAdaptor().addChangeListener (this);
    sessionApplyBroadcaster.addChangeListener (this);
    presetSaveBroadcaster.addChangeListener (this);

    metaTree.addListener (this);
    sessionTree.addListener (this);

    initialiseModLists();

    API_Adaptor::setUserData (sharedData->getUserData());
    sharedData->registerPluginInstance (this);
}

void InternalPlugin::askBackgroundWorkToStop()
{
    presetSearcher->stopTimer();
    presetSearcher->signalThreadShouldExit();
}

void InternalPlugin::stopBackgroundWork()
{
    presetSearcher->stopTimer();
    StopAndWait::thread (presetSearcher.get());
    {
        const juce::ScopedLock sl (contentRescanLock);
        contentRescanStopped = true;

        if (contentRescanner != nullptr)
            StopAndWait::thread (contentRescanner.get());
    }

    audioRequestsStopped.store (true);
    if (loadSave->isThreadRunning())
        StopAndWait::thread (loadSave.get());
}

InternalPlugin::~InternalPlugin()
{
    fadeFallback.stopTimer();
    keyboardState.removeListener (&keyboardPlayWatch);
    sharedData->deregisterPluginInstance (this);
    stopBackgroundWork();
    masterReference.clear();

    live.removeChangeListener (this);
    intPlugEnabled.removeChangeListener (this);
    recordLength.removeChangeListener (this);
    recordSync.removeChangeListener (this);
    metaTree.removeListener (this);
    sessionTree.removeListener (this);

    sharedData->getLibraryManager().getApiAdaptor().removeChangeListener (this);
    api.removeChangeListener (this);
    api.stopWorker();

    // Panels this processor's editor moved to the desktop go with it; other processors keep theirs.
    removeDesktopWindows (this);

    if (isPluginActive())
        saveSettings();

    releaseModLists();
}

//==============================================================================
InternalPlugin* InternalPlugin::getCurrentProcessor()    { return currentProcessor.get(); }

InternalPlugin::ScopedCurrentProcessor::ScopedCurrentProcessor (InternalPlugin* p) : previous (currentProcessor)
{
    currentProcessor = p;
}

InternalPlugin::ScopedCurrentProcessor::~ScopedCurrentProcessor()
{
    currentProcessor = previous.get();
}

//==============================================================================
void InternalPlugin::setPluginActive (bool active)
{
    pluginActive.store (active);

    if (active)
        sharedData->registerPluginInstance (this);

    for (auto* p : params)
        if (p != nullptr)
            p->audioRate = true;

    // The host may activate on its own thread: the settings tree belongs to the message thread.
    if (active && ! settingsLoadStarted.exchange (true))
    {
        settingsLoadPending = true;
        startLoadSave (0);
    }
}

void InternalPlugin::startLoadSave (int mode)
{
    if (loadSave->isThreadRunning())
        StopAndWait::thread (loadSave.get());

    loadSave->mode = mode;
    if (mode == 2)
    {
        loadSave->job = sessionTree;
        loadSave->generation = restoreGeneration.load();
    }
    loadSave->startThread();
}

void InternalPlugin::finishCreation()
{
    for (int i = getParameters().size(); i < getNumParams(); ++i)
    {
        if (auto* p = getParam (i))
        {
            auto* proxy = new HostParameter (*p);
            juce::AudioProcessor::addParameter (proxy);
            proxy->addListener (this);
        }
    }

    if (! userInfoRequested.exchange (true) && sharedData->getEmail() != MySharedData::noUserEmail)
        requestUserInfo (false);
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.descriptiveName = getName();
    d.fileOrIdentifier = getName();
    d.pluginFormatName = "custom";
    d.manufacturerName = "Quenmark Software";
    d.category = "Native";
    d.version = "9.33";
    d.uniqueId = pluginId;
    d.deprecatedUid = pluginId;
    d.lastFileModTime = juce::Time (0);
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
    d.isInstrument = getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;
}

float InternalPlugin::getVersionNumber() const
{
    juce::PluginDescription d;
    fillInPluginDescription (d);
    return d.version.getFloatValue();
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in.size() <= 2 && out.size() <= 2 && in == out && ! in.isDisabled();
}

const juce::String InternalPlugin::getParameterName (int index)
{
    auto* p = getParam (index);
    jassert (p != nullptr);
    return p != nullptr ? p->getName (10) : juce::String();
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    // A null play head never replaces a stored one.
    if (newPlayHead != nullptr && newPlayHead != getPlayHead())
        juce::AudioPluginInstance::setPlayHead (newPlayHead);
}

void InternalPlugin::reportSessionStart()
{
    if (isPluginActive() && ! usageSessionReported)
    {
        usageSessionReported = true;
        api.startSession (getName(), getVersionNumber());
    }
}

void InternalPlugin::setLiveMode (bool on)
{
    if (auto* vo = intPlugEnabled.getValueObject())
        vo->setColour (on ? lightBlueColour : goldColour, true);
    live.setNormalisedValue (on ? 1.0f : 0.0f, true);
    intPlugEnabled.buttonMode = on ? 2 : 1;
    intPlugEnabled.setRange (0.0f, 1.0f);

    // Live mode holds the processor off between presses; leaving it switches the processor back on
    // rather than leaving it off, dimmed, with nothing to press any more.
    if (! on && liveModeOn)
        intPlugEnabled.setNormalisedValue (1.0f, true);

    liveModeOn = on;
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    return new AP_Editor (createProductPage(), this);
}

bool InternalPlugin::isLoading() const
{
    const int m = loadSave->mode.load();
    return loadSave->isThreadRunning() && (m == 0 || m == 2);
}

bool InternalPlugin::isSaving() const
{
    const int m = loadSave->mode.load();
    return loadSave->isThreadRunning() && (m == 1 || m == 3);
}

//==============================================================================
void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        touchedParams.addIfNotAlreadyThere (parameterIndex);
    else
        touchedParams.removeAllInstancesOf (parameterIndex);

    if (live.getCurrentValue() == 1.0f)
    {
        const bool enabled = intPlugEnabled.getCurrentValue() != 0.0f;
        const bool touched = ! touchedParams.isEmpty();

        if (enabled != touched)
        {
            intPlugEnabled.beginGesture();
            intPlugEnabled.setValueInUnits (touched ? 1.0f : 0.0f);
            intPlugEnabled.endGesture();
        }
    }
}

void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    updateLoadedPresetFlag();

    if (isBusy() || ! sessionTree.isEquivalentTo (loadedSessionTree))
        return;

    for (auto* p : params)
    {
        if (p != nullptr && p->paramState == tree)
        {
            if (! p->isMetaParameter() && metaTree.isValid())
                sendChangeMessage();
            break;
        }
    }
}

void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &sessionApplyBroadcaster)
        startLoadSave (2);
    else if (source == &presetSaveBroadcaster)
        startLoadSave (3);
    else if (source == &api || source == &sharedData->getLibraryManager().getApiAdaptor())
        handleApiResponse (static_cast<API_Adaptor&> (*source));
    else if (source == &live)
        setLiveMode (live.getCurrentValue() != 0.0f);
}

//==============================================================================
juce::String InternalPlugin::getLoadedPresetName() const
{
    const auto name = metaTree.getProperty ("name").toString();
    return name.isNotEmpty() ? name : sessionTree.getProperty ("loaded_preset").toString();
}

void InternalPlugin::handleAudioThreadRequests()
{
    if (audioRequestsStopped.load())
        return;

    if (fadeOutEnded.exchange (false))
        sessionApplyBroadcaster.sendSynchronousChangeMessage();

    if (defaultPresetPosted.exchange (false) && ! presetLoadAttempted.load())
        loadPreset (defaultPresetName, false);

    for (int steps = pendingPresetSteps.exchange (0); steps != 0; steps += (steps > 0 ? -1 : 1))
    {
        if (steps > 0) loadNextPreset();
        else           loadPreviousPreset();
    }
}

//==============================================================================
float InternalPlugin::decibelsToGainOrZero (float dB) noexcept
{
    // 0 dB (the settled output gain) is exactly 1, as the power gives it, without working it out.
    if (dB == 0.0f)
        return 1.0f;
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

void InternalPlugin::prepareToPlay (double hostRate, int hostBlock)
{
    const juce::ScopedLock sl (getCallbackLock());
    const bool active = isPluginActive();

    if (active && hostRate < (double) oversamplingThreshold)
        oversamplingFactor = juce::jmax (oversamplingFactor, 2);

    const int factor = active ? oversamplingFactor : 1;
    processingRate = hostRate * factor;
    processingBlockSize = hostBlock * factor;

    sampleRateCopy = (float) hostRate;
    const int channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    workBuffer.setSize (channels, 4 * juce::jmax (1, hostBlock));
    upsampledView.setSize (0, 0);
    setRateAndBufferSizeDetails (hostRate, hostBlock);

    gainSmoother.reset ((int) std::floor (0.05 * processingRate));
    gainSmoother.setCurrentAndTargetValue (-100.0f);
    outputGainDb.store (-100.0f);

    dryBuffer.setSize (channels, 2 * juce::jmax (1, processingBlockSize));

    // The mix ramp advances by processing-rate samples, so its length is counted at that rate.
    mixSmoother.reset ((int) std::floor (0.005 * processingRate));
    mixSmoother.setCurrentAndTargetValue (mixSmoother.getTargetValue());

    if (active)
    {
        if (oversamplingFactor > 1)
            updateOversampling (getTotalNumInputChannels(), hostBlock);

        if (juce::PluginHostType().isBitwigStudio())
            directHostGestures.store (false);

        sharedData->setCurrentFormat (processingRate, processingBlockSize);
    }

    productMidi.ensureSize ((size_t) productMidiBytes);
    keyboardEvents.ensureSize (1024);
    stripMidiOut.ensureSize (1024);
    prepareExtras (processingRate, processingBlockSize);
    keyboardState.reset();
    heldNoteChannels.fill (0);

    // After the product has published the format, so that the strips' first block changes nothing.
    passDeferredSilence();
    stripIn.prepare (hostRate);
    stripOut.prepare (processingRate);
}

void InternalPlugin::updateOversampling (int channels, int blockSize)
{
    oversamplingFactor = juce::jmax (oversamplingFactor, 2);
    const auto stages = (size_t) std::round (std::log2 ((double) oversamplingFactor));

    auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) juce::jmax (1, channels), stages,
        juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    fresh->initProcessing ((size_t) juce::jmax (1, blockSize));

    oversamplerChannels = channels;
    oversamplerBlockSize = juce::jmax (1, blockSize);
    oversampler = std::move (fresh);
    upsamplerResting = downsamplerResting = false;
    numUpsampledChannels = 0;
}

juce::AudioBuffer<float>& InternalPlugin::fillWorkBuffer (juce::AudioBuffer<float>& buffer, bool active, bool inputSilent)
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    if (active && oversamplingFactor != 1 && channels > 0)
    {
        // A block longer than the oversampler was made for would overrun its buffers.
        if (oversampler == nullptr || channels != oversamplerChannels || n > oversamplerBlockSize)
            updateOversampling (channels, n);

        const int upsampledLength = n * oversamplingFactor;

        // Empty filters given zeros give zeros: the up-sampled block is only cleared. It stays the
        // oversampler's own buffer, which the down-sampling reads when the product writes into it.
        if (inputSilent && upsamplerResting && numUpsampledChannels > 0)
        {
            bool sameView = upsampledView.getNumChannels() == numUpsampledChannels
                            && upsampledView.getNumSamples() == upsampledLength;
            for (int ch = 0; sameView && ch < numUpsampledChannels; ++ch)
                sameView = upsampledView.getReadPointer (ch) == upsampledChannels[ch];

            if (! sameView)
                upsampledView.setDataToReferTo (upsampledChannels, numUpsampledChannels, upsampledLength);

            upsampledView.clear();    // nothing to do when the last block left it clear
            return upsampledView;
        }

        juce::dsp::AudioBlock<float> input (buffer);
        upsampledBlock = oversampler->processSamplesUp (input);

        numUpsampledChannels = juce::jmin ((int) upsampledBlock.getNumChannels(), maxUpsampledChannels);
        for (int ch = 0; ch < numUpsampledChannels; ++ch)
            upsampledChannels[ch] = upsampledBlock.getChannelPointer ((size_t) ch);

        upsampledView.setDataToReferTo (upsampledChannels, numUpsampledChannels, (int) upsampledBlock.getNumSamples());

        // Zeros in and zeros out over a whole block: the filters hold nothing any more.
        upsamplerResting = inputSilent && audioPathIsSilent (upsampledView, upsampledView.getNumSamples());
        return upsampledView;
    }

    workBuffer.setSize (channels, n, false, false, true);

    if (buffer.hasBeenCleared() || inputSilent)
        workBuffer.clear();
    else
        for (int ch = 0; ch < channels; ++ch)
            workBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    return workBuffer;
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (sharedData->noAudioProcessing.load (std::memory_order_relaxed)) [[unlikely]]
    {
        midi.clear();
        buffer.clear();
        return;
    }

    if (getSampleRate() <= 0.0) [[unlikely]]
        return;

    const ScopedRealtimeContext realtime;
    const juce::ScopedNoDenormals noDenormals;
    const bool active = isPluginActive();
    const int n = buffer.getNumSamples();

    followKeyboardState (midi, n);

    // Silence takes the shortcuts each stage has for it; they give what the full path would.
    const bool inputSilent = silenceShortcuts && (buffer.hasBeenCleared() || audioPathIsSilent (buffer, n));

    runStage (stripIn, inSilence, buffer, inputSilent);

    auto& work = fillWorkBuffer (buffer, active, inputSilent);
    const int g = work.getNumSamples();
    const bool timed = g > 64 && cpuLoadAsked.load (std::memory_order_relaxed);
    const auto startTicks = timed ? juce::Time::getHighResolutionTicks() : 0;
    bool workSilent = false;

    if (g > 0)
    {
        if (active)
        {
            if (firstPresetCheck && ! hasLoadedPreset.load() && ! isBusy() && ! presetLoadAttempted.load())
                if (! defaultPresetPosted.exchange (true)) [[unlikely]]
                    audioRequestWake.wake();

            // The standalone program always runs the internal clock; a plug-in follows its host.
            auto* host = getPlayHead();
            if (wrapperType == wrapperType_Standalone)
                sharedData->playHead.advance (n, (float) getSampleRate());
            else if (host != nullptr && host != &sharedData->playHead)
                sharedData->playHead.syncFromHost (host);
        }

        // The product's MIDI starts empty: incoming events never pass through on their own.
        productMidi.clear();

        processMidiInput (work, midi);

        // The state decides the block once: which stage runs, where the output gain goes and what
        // the dry/wet mix aims at. The dry copy is only taken when a crossfade will read it.
        const bool fading = fadeOutRequested.load();
        const bool loading = ! fading && isLoading();
        const float gainTarget = fading || loading ? -100.0f : 0.0f;
        const float mixTarget = followedDryWetTarget();
        const bool mixes = active && ! loading;
        const bool dryNeeded = ! (gainSmoother.getCurrentValue() == 0.0f && gainTarget == 0.0f)
                               || (mixes && ! (mixSmoother.getCurrentValue() == 1.0f && mixTarget == 1.0f));

        dryBuffer.setSize (work.getNumChannels(), g, false, false, true);
        if (! dryNeeded)
            dryBuffer.setNotClear();    // not taken: nothing reads it in this block
        else if (silenceShortcuts && work.hasBeenCleared())
            dryBuffer.clear();
        else
            for (int ch = 0; ch < work.getNumChannels(); ++ch)
                dryBuffer.copyFrom (ch, 0, work, ch, 0, g);

        gainSmoother.setTargetValue (gainTarget);

        // The rare states' paths lie apart from the usual one: a block reads fewer lines of code.
        if (fading) [[unlikely]]
        {
            copyEventsThatFit (midi, productMidi, productMidiBytes);
            processExtras (work, productMidi);
            if (active)
                applyDryWet (work, mixTarget);

            if (gainSmoother.getCurrentValue() <= -100.0f && fadeOutRequested.exchange (false))
            {
                fadeOutEnded.store (true);
                audioRequestWake.wake();   // the session apply starts on the message thread
            }
        }
        else if (loading) [[unlikely]]
        {
            // The modulators wait for the load, but the product still sees every block's MIDI: a pad
            // released while a session is applied ends its note, a pad pressed then plays.
            copyEventsThatFit (midi, productMidi, productMidiBytes);
            processExtras (work, productMidi);
        }
        else
        {
            if (active)
                runMods (work, midi);
            copyEventsThatFit (midi, productMidi, productMidiBytes);
            processExtras (work, productMidi);
            if (active)
                applyDryWet (work, mixTarget);
        }

        applyOutputGain (work, g);

        if (active)
        {
            // Links are being rebuilt while a session is applied: no modulation is summed then.
            if (! isLoading())
                applyPendingModulation();
            publishModulationForDisplay (n);
        }

        workSilent = silenceShortcuts && (work.hasBeenCleared() || audioPathIsSilent (work, g));

        runStage (stripOut, outSilence, work, workSilent);

        if (active)
        {
            runStage (*limiter, limiterSilence, work, workSilent);
            processMidiOutput (midi, productMidi, g);
        }

        if (timed) [[unlikely]]
        {
            const double seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
            cpuLoad.store ((float) (seconds / ((double) n / getSampleRate())), std::memory_order_relaxed);
            cpuLoadAsked.store (false, std::memory_order_relaxed);
        }
    }

    writeBack (buffer, work, active, inputSilent, g > 0 && workSilent);
}

namespace
{
void passSparedSilence (ChannelStrip& strip, int numSamples, int numChannels) noexcept  { strip.passSilence (numSamples, numChannels); }
void passSparedSilence (SimpleLimiter& limiter, int numSamples, int) noexcept          { limiter.passSilence (numSamples); }

/** Gives a stage the silence counted for it, as the blocks it was spared would have given it. */
template <typename Stage, typename Deferred>
void handOverSparedSilence (Stage& stage, Deferred& deferred) noexcept
{
    if (deferred.samples > 0)
        passSparedSilence (stage, deferred.samples, deferred.channels);
    deferred.samples = 0;
}
} // namespace

template <typename Stage>
void InternalPlugin::runStage (Stage& stage, DeferredSilence& deferred, juce::AudioBuffer<float>& audio, bool silent) noexcept
{
    const int n = audio.getNumSamples(), channels = audio.getNumChannels();
    const auto changes = ParameterValueObject::getFollowedChangeCount();
    const int soloed = ChannelStrip::numSoloedStrips.load (std::memory_order_relaxed);
    const auto format = sharedData->getCurrentFormatStamp();

    if (silent && silenceShortcuts && deferred.resting && changes == deferred.changes && soloed == deferred.soloed
        && format == deferred.format && channels == deferred.channels && deferred.samples < (1 << 30) - n)
    {
        deferred.samples += n;
        return;
    }

    // The silence spared goes first.
    handOverSparedSilence (stage, deferred);
    stage.process (audio, silent);
    deferred = { 0, channels, silenceShortcuts && stage.restsInSilence(), changes, soloed, format };
}

void InternalPlugin::passDeferredSilence() noexcept
{
    const auto pass = [] (auto& stage, DeferredSilence& deferred) {
        handOverSparedSilence (stage, deferred);
        deferred = {};
    };
    pass (stripIn, inSilence);
    pass (stripOut, outSilence);
    pass (*limiter, limiterSilence);
}

void InternalPlugin::followKeyboardState (juce::MidiBuffer& midi, int numSamples)
{
    // Notes played on screen since the last block are added to this block's MIDI by the keyboard
    // state; without any, the held notes are followed here, without its lock.
    const auto plays = keyboardPlayWatch.played.load (std::memory_order_acquire);
    if (plays != keyboardPlaysSeen)
    {
        keyboardPlaysSeen = plays;
        passThroughKeyboardState (midi, numSamples);
    }

    for (const auto meta : midi)
        followHeldNote (meta.data, meta.numBytes);
}

void InternalPlugin::followHeldNote (const juce::uint8* data, int numBytes) noexcept
{
    // As the keyboard state reads a message: note-on with a velocity, note-off (or note-on without
    // one), all-notes-off on a channel.
    if (numBytes < 3)
        return;

    const int kind = data[0] & 0xf0;
    const auto channelBit = (juce::uint16) (1u << (data[0] & 0x0f));
    const int note = data[1];

    if (kind == 0x90 && data[2] != 0)
    {
        if (note < 128)
            heldNoteChannels[(size_t) note] |= channelBit;
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        if (note < 128)
            heldNoteChannels[(size_t) note] &= (juce::uint16) ~channelBit;
    }
    else if (kind == 0xb0 && note == 123)
    {
        for (auto& channels : heldNoteChannels)
            channels &= (juce::uint16) ~channelBit;
    }
}

void InternalPlugin::KeyboardPlayWatch::handleNoteOn (juce::MidiKeyboardState*, int, int, float)
{
    if (! ScopedRealtimeContext::isActive())
        played.fetch_add (1, std::memory_order_acq_rel);
}

void InternalPlugin::KeyboardPlayWatch::handleNoteOff (juce::MidiKeyboardState*, int, int, float)
{
    if (! ScopedRealtimeContext::isActive())
        played.fetch_add (1, std::memory_order_acq_rel);
}

void InternalPlugin::passThroughKeyboardState (juce::MidiBuffer& midi, int numSamples)
{
    bool hasLongEvents = false;
    for (const auto meta : midi)
        hasLongEvents = hasLongEvents || meta.numBytes > 3;

    if (! hasLongEvents)
    {
        keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);
        return;
    }

    // A SysEx message would be copied into a heap-allocated message on its way through the keyboard
    // state, which only cares about notes: the short events go through one by one instead, and the
    // keyboard's own events are then added as processNextMidiBuffer would add them.
    for (const auto meta : midi)
        if (meta.numBytes <= 3)
            keyboardState.processNextMidiEvent (juce::MidiMessage (meta.data, meta.numBytes, (double) meta.samplePosition));

    keyboardEvents.clear();
    keyboardState.processNextMidiBuffer (keyboardEvents, 0, numSamples, true);
    for (const auto meta : keyboardEvents)
        midi.addEvent (meta.data, meta.numBytes, meta.samplePosition);
}

void InternalPlugin::copyEventsThatFit (const juce::MidiBuffer& source, juce::MidiBuffer& destination, int reservedBytes) noexcept
{
    // The destination keeps the space reserved for it in prepareToPlay and never grows on the audio
    // thread: an event that does not fit (only a SysEx message of kilobytes does) is dropped.
    destination.clear();

    // Everything fits: the whole buffer is copied at once (adding event by event searches the
    // destination for each event's place).
    if (source.data.size() <= reservedBytes)
    {
        destination.data.addArray (source.data.getRawDataPointer(), source.data.size());   // one memcpy
        return;
    }

    for (const auto meta : source)
        if (destination.data.size() + midiEventHeaderBytes + meta.numBytes <= reservedBytes)
            destination.addEvent (meta.data, meta.numBytes, meta.samplePosition);
}

void InternalPlugin::applyOutputGain (juce::AudioBuffer<float>& work, int numSamples)
{
    // Settled at 0 dB: the block keeps its samples.
    if (! gainSmoother.isSmoothing() && gainSmoother.getCurrentValue() == 0.0f)
    {
        outputGainDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const float a = decibelsToGainOrZero (gainSmoother.getCurrentValue());
    gainSmoother.skip (numSamples);
    const float b = decibelsToGainOrZero (gainSmoother.getCurrentValue());
    outputGainDb.store (gainSmoother.getCurrentValue(), std::memory_order_relaxed);

    if (a == 1.0f && b == 1.0f)
        return;

    const int dryChannels = dryIsSilent() ? 0 : dryBuffer.getNumChannels();
    for (int ch = 0; ch < work.getNumChannels(); ++ch)
    {
        work.applyGainRamp (ch, 0, numSamples, a, b);
        if (ch < dryChannels && dryBuffer.getNumSamples() >= numSamples)
            work.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), numSamples, 1.0f - a, 1.0f - b);
    }
}

void InternalPlugin::writeBack (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& work, bool active,
                                bool inputSilent, bool workSilent)
{
    const int n = buffer.getNumSamples();

    if (active && oversamplingFactor != 1 && buffer.getNumChannels() > 0 && &work == &upsampledView)
    {
        if (oversampler == nullptr || buffer.getNumChannels() != oversamplerChannels || n > oversamplerBlockSize)
        {
            updateOversampling (buffer.getNumChannels(), n);
            buffer.clear();
            return;    // the new oversampler holds nothing of this block
        }

        // Empty filters given zeros give zeros; a silent host buffer already holds them.
        if (workSilent && downsamplerResting)
        {
            if (! inputSilent)
                buffer.clear();
            return;
        }

        // The down-sampling writes every sample of the block.
        juce::dsp::AudioBlock<float> output (buffer);
        oversampler->processSamplesDown (output);
        downsamplerResting = workSilent && audioPathIsSilent (buffer, n);
        return;
    }

    // Silence in, silence out: the host buffer already holds it.
    if (inputSilent && workSilent)
        return;

    const int workChannels = work.getNumChannels();
    const int g = juce::jmin (n, work.getNumSamples());

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (workChannels == 0)
            buffer.clear (ch, 0, n);
        else if (&work != &buffer)
            buffer.copyFrom (ch, 0, work, (ch % 2) % workChannels, 0, g);
    }
}

//==============================================================================
void InternalPlugin::processMidiInput (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    // The output strip's parameters match the block; what they would send is dropped.
    stripMidiOut.clear();
    stripOut.processMidi (midi, stripMidiOut);
    stripMidiOut.clear();

    midiInputLevel.store (followLevel (midiInputLevel.load (std::memory_order_relaxed), midi), std::memory_order_relaxed);

    if (midi.isEmpty() && heldListStates.isEmpty())
        return;

    if (! midi.isEmpty() && isPluginActive())
    {
        for (const auto meta : midi)
        {
            if (meta.numBytes >= 2 && (meta.data[0] & 0xf0) == 0xc0)
            {
                const int p = meta.data[1] & 0x7f;
                if (lastProgram != -1)
                {
                    const int delta = p - lastProgram;
                    if (delta >= 1 && delta <= 10)        { ++pendingPresetSteps; audioRequestWake.wake(); }
                    else if (delta <= -1 && delta >= -10) { --pendingPresetSteps; audioRequestWake.wake(); }
                }
                lastProgram = p;
            }
        }

        sharedData->recentMidi.push (midi);
    }

    // MIDI learn: every parameter of the list matches the block. The list is only walked when it is
    // not being extended: a block that finds it held keeps the states its notes and controllers leave,
    // and the next block that finds it free hands those on, once, before matching its own.
    {
        const juce::SpinLock::ScopedTryLockType tl (getParamArrayLock());
        if (tl.isLocked()) [[likely]]
        {
            while (! heldListStates.isEmpty()) [[unlikely]]
                matchLearnedParams (heldListStates.handOnNext());

            matchLearnedParams (midi);
        }
        else
        {
            heldListStates.keep (midi);
        }
    }

    // Then the rack's knobs, from the modulator lists this thread runs (which never wait for the list).
    if (! midi.isEmpty())
        matchLearnedModKnobs (midi);
}

void InternalPlugin::matchLearnedParams (const juce::MidiBuffer& midi)
{
    for (auto* p : params)
        if (p != nullptr && ! p->hasNothingToMatch())   // the value is only read for one that matches
            p->processMidi (midi, {}, p->getValue());
}

void InternalPlugin::processMidiOutput (juce::MidiBuffer& midi, const juce::MidiBuffer& product, int numSamples)
{
    midi.clear();

    // Events within the block are copied whole (adding event by event searches the buffer for each
    // event's place); any outside it are left out as addEvents leaves them out.
    // The events are in time order: the first and the last tell.
    const bool allInBlock = product.isEmpty()
                         || (product.getFirstEventTime() >= 0 && product.getLastEventTime() < numSamples);

    if (allInBlock)
        midi.data.addArray (product.data.getRawDataPointer(), product.data.size());   // one memcpy
    else
        midi.addEvents (product, 0, numSamples, 0);

    midiOutputLevel.store (followLevel (midiOutputLevel.load (std::memory_order_relaxed), midi), std::memory_order_relaxed);
}

float InternalPlugin::dryWetTarget() const noexcept
{
    return intPlugEnabled.getCurrentValue() != 0.0f ? mix.getCurrentValue() / 100.0f : 0.0f;
}

void InternalPlugin::applyDryWet (juce::AudioBuffer<float>& work)
{
    applyDryWet (work, dryWetTarget());
}

void InternalPlugin::applyDryWet (juce::AudioBuffer<float>& work, float target)
{
    // Settled on the wet signal and staying there: the block is all wet.
    if (target == 1.0f && ! mixSmoother.isSmoothing() && mixSmoother.getCurrentValue() == 1.0f)
        return;

    if (isLoading() || isSaving() || dryBuffer.getNumChannels() == 0)
        return;

    const int n = work.getNumSamples();

    mixSmoother.setTargetValue (target);
    const float s = mixSmoother.getCurrentValue();
    mixSmoother.skip (n);
    const float e = mixSmoother.getCurrentValue();

    const int dryChannels = dryIsSilent() ? 0 : dryBuffer.getNumChannels();
    for (int ch = 0; ch < work.getNumChannels(); ++ch)
    {
        work.applyGainRamp (ch, 0, n, s, e);
        if (ch < dryChannels && dryBuffer.getNumSamples() >= n)
            work.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), n, 1.0f - s, 1.0f - e);
    }
}

void InternalPlugin::publishModulationForDisplay (int numSamples)
{
    // The sums move where sumModulation sets them: every parameter is looked at in a block where it
    // set one, and otherwise about 30 times a second (for a sum set anywhere else), instead of in
    // every block.
    samplesSinceModulationPublished += numSamples;
    if (modulationSumsMoved || (double) samplesSinceModulationPublished >= getSampleRate() / 30.0)
    {
        const juce::SpinLock::ScopedTryLockType tl (getParamArrayLock());
        if (tl.isLocked())
        {
            for (auto* p : params)
                if (p != nullptr)
                    if (auto* vo = p->getValueObject())
                        vo->publishModulation();

            modulationSumsMoved = false;
            samplesSinceModulationPublished = 0;
        }
    }

    publishMetaModulation();
}

//==============================================================================
juce::Array<MidiParam*> InternalPlugin::getKeyMappableParams() const
{
    juce::Array<MidiParam*> list;
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            list.add (p);

    // The top bar's power and Live toggles and the rack's knobs, meta knobs included: each offers
    // "Add Keyboard Trigger" in its menu.
    list.addIfNotAlreadyThere (const_cast<MidiParam*> (&intPlugEnabled));
    list.addIfNotAlreadyThere (const_cast<MidiParam*> (&live));

    for (auto* modList : { &mods, &metaMods })
    {
        const juce::ScopedLock sl (modList->getLock());
        for (int i = 0; i < modList->size(); ++i)
            if (auto mod = (*modList)[i])
                for (auto* p : mod->getKnobParams())
                    list.addIfNotAlreadyThere (p);
    }
    return list;
}

juce::ValueTree InternalPlugin::getMetaKnobSettings (int index)
{
    return settingsTree.getOrCreateChildWithName ("metaKnobs", nullptr)
                       .getOrCreateChildWithName ("metaKnob" + juce::String (index), nullptr);
}

void InternalPlugin::loadMetaKnobMappings (AutoMod& meta, int index)
{
    auto node = getMetaKnobSettings (index);
    for (auto* p : meta.getKnobParams())
        p->loadMappings (node);
}

void InternalPlugin::loadSettings()
{
    if (auto* t = juce::Thread::getCurrentThread(); t != nullptr && t->threadShouldExit())
        return;

    settingsTree = sharedData->getSettings (getName());
    settingsTree.setProperty ("pluginName", getName(), nullptr);

    live.loadState (settingsTree);
    setLiveMode (live.getCurrentValue() != 0.0f);

    armToRec = (bool) settingsTree.getProperty ("armToRec", armToRec);

    favourites.clear();
    for (int i = 0; i < 10; ++i)
        favourites.add (settingsTree.getProperty ("favorite" + juce::String (i)).toString());

    for (auto* p : params)
        if (p != nullptr)
            p->loadSettings (settingsTree);

    // The keys and MIDI triggers of the top bar's toggles (their values are the session's and Live's
    // own): the learners keep them in the settings tree from now on.
    for (auto* p : { &intPlugEnabled, &live })
        p->loadMappings (settingsTree.getOrCreateChildWithName (p->getStateId(), nullptr));

    // The meta knobs are made with the rack and kept by position.
    {
        const juce::ScopedLock sl (metaMods.getLock());
        for (int i = 0; i < metaMods.size(); ++i)
            if (auto meta = metaMods[i])
                loadMetaKnobMappings (*meta, i);
    }

    onSettingsLoaded (settingsTree);
}

void InternalPlugin::saveSettings()
{
    for (int i = 0; i < 10; ++i)
        settingsTree.setProperty ("favorite" + juce::String (i), favourites[i], nullptr);

    live.saveState (settingsTree);
    settingsTree.setProperty ("armToRec", armToRec, nullptr);

    for (auto* p : params)
        if (p != nullptr)
            p->saveSettings (settingsTree);

    if (! settingsTree.hasProperty ("pluginName"))
        return;

    const auto file = MySharedData::getSettingsFile (settingsTree.getProperty ("pluginName").toString());

    // Written through a temporary file: a failed write keeps the previous settings. A folder standing in
    // the file's place is the user's: it is moved aside, never deleted.
    MySharedData::saveSettingsFile (settingsTree, file);
}

//==============================================================================
juce::Identifier InternalPlugin::getSessionKey() const
{
    return SessionTree::makeSessionKey (getName());
}

juce::ValueTree InternalPlugin::writeSession (bool withExtras)
{
    // A running apply is never cancelled here: getStateInformation hands back a restored state that is
    // not applied yet as it came, and presets are not saved while a session loads.
    juce::ValueTree result (getSessionKey());

    if (withExtras)
    {
        auto extras = result.getOrCreateChildWithName ("session", nullptr);
        saveSessionExtras (extras);
    }

    intPlugEnabled.saveState (result);
    for (auto* p : params)
        if (p != nullptr && (p->saveMode == 0 || (p->saveMode == 1 && withExtras)))
            p->saveState (result);

    stripIn.saveState (result.getOrCreateChildWithName ("inNode", nullptr));
    stripOut.saveState (result.getOrCreateChildWithName ("outNode", nullptr));

    writeModsToSession (result);
    savePlayerState (result);

    if (metaTree.hasProperty ("name"))
        result.setProperty ("loaded_preset", metaTree.getProperty ("name"), nullptr);

    loadedSessionTree = sessionTree.createCopy();
    return result;
}

void InternalPlugin::buildStateTree (juce::ValueTree target)
{
    const auto session = writeSession (false);
    target.getOrCreateChildWithName (getSessionKey(), nullptr).copyPropertiesAndChildrenFrom (session, nullptr);

    const auto asset = metaTree.getChildWithName ("asset");
    if (asset.isValid())
        target.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    // A restored state that is not applied yet is still the session: it is returned as it came.
    if (getPendingState (destData))
        return;

    juce::ValueTree state ("state");

    // Trees belong to the message thread; a host asking from elsewhere gets them built there.
    auto build = [this, &state]
    {
        state.copyPropertiesFrom (metaTree, nullptr);
        buildStateTree (state);
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        build();
    else
    {
        const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
        if (mml.lockWasGained())
            build();
    }

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    juce::String error;
    const auto state = SessionTree::readBinary (data, (size_t) juce::jmax (0, sizeInBytes), &error);

    if (! state.isValid())
    {
        // The current session stays as it is.
        const auto reason = error.isNotEmpty() ? error : juce::String ("empty");
        juce::Logger::writeToLog ("Saved state not restored: " + reason);
        showNotice ("The saved session could not be restored (" + reason + "); the current settings are kept.");
        return;
    }

    keepPendingState (data, (size_t) sizeInBytes);

    // The host's session wins over the default preset that a fresh instance would otherwise load.
    presetLoadAttempted.store (true);

    auto restore = [this, state]
    {
        applyStateTree (state);
        const juce::ScopedValueSetter<bool> fromHost (restoringHostState, true);
        restoreState (state);
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        restore();
    else
        juce::MessageManager::callAsync ([w = juce::WeakReference<InternalPlugin> (this), restore]
                                         { if (w != nullptr) restore(); });
}

void InternalPlugin::applyStateTree (juce::ValueTree state)
{
    const juce::ScopedTryLock tl (stateLock);
    if (! tl.isLocked())
    {
        // A job holds the lock: the description is taken when the session apply that follows runs.
        pendingMeta = state;
        return;
    }

    pendingMeta = {};
    copyMetaFrom (state);
    updateLoadedPresetFlag();
}

void InternalPlugin::restoreState (juce::ValueTree state, bool)
{
    if (! state.isValid())
        return;

    SessionTree::SessionSource source = SessionTree::SessionSource::none;
    const auto session = SessionTree::findSession (state, getSessionKey(), &source);

    if (session.isValid())
    {
        if (source != SessionTree::SessionSource::hexProperty)
            state.removeProperty ("state", nullptr);
        setSessionTree (session);
    }

    loadedSessionTree = sessionTree;

    // A state that is not the host's own supersedes any host state still waiting to be applied.
    if (! restoringHostState)
        dropPendingState();

    if (! state.hasType ("Preset"))
        restoreLoadedPresetDescription();

    updateLoadedPresetFlag();

    if (juce::Thread::getCurrentThread() == loadSave.get())
        return;

    if (outputGainDb.load() <= -100.0f || stripOut.getRmsLevel (-1) <= 0.0001f || ! isPluginActive())
        sessionApplyBroadcaster.sendChangeMessage();
    else if (! fadeOutRequested.exchange (true))
        requestFadeFallback();
}

void InternalPlugin::setSessionTree (juce::ValueTree tree)
{
    sessionTree.removeListener (this);
    sessionTree = tree;
    sessionTree.addListener (this);
}

void InternalPlugin::updateLoadedPresetFlag()
{
    hasLoadedPreset.store (getLoadedPresetName().isNotEmpty());
}

bool InternalPlugin::applySession (juce::ValueTree job, juce::Thread* thread)
{
    auto shouldExit = [thread] { return thread != nullptr && thread->threadShouldExit(); };

    if (pendingMeta.isValid())
    {
        copyMetaFrom (pendingMeta);
        pendingMeta = {};
        updateLoadedPresetFlag();
    }

    if (! isPluginActive())
        intPlugEnabled.loadState (job);

    const auto extras = job.getChildWithName ("session");

    if (! applyModsFromSession (job, shouldExit))
        return false;

    for (auto* p : params)
        if (p != nullptr && (p->saveMode == 0 || (p->saveMode == 1 && extras.isValid())))
            p->loadState (job);

    applyLegacyModScalars (job);

    if (shouldExit())
        return false;

    stripIn.loadState (job.getOrCreateChildWithName ("inNode", nullptr));
    stripOut.loadState (job.getOrCreateChildWithName ("outNode", nullptr));
    if (extras.isValid())
        loadSessionExtras (extras);
    loadPlayerState (job);

    if (shouldExit())
        return false;

    if (getLoadedPresetName() == defaultPresetName)
        setPresetOwned (true);

    bool loadSettingsAfter = false;
    if (isPluginActive() && ! settingsLoadStarted.exchange (true))
        loadSettingsAfter = true;

    sendChangeMessage();
    updateHostDisplay (ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true).withProgramChanged (true));
    return loadSettingsAfter;
}
