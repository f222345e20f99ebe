#include "core/PlugLoadSave.h"
#include "core/MessageThreadCall.h"
#include "core/PresetFiles.h"
#include "core/SessionTree.h"
#include "core/Notice.h"

// The load/save thread and the hand-over of restored states: a restore is never lost, an apply never
// hangs and a save never cancels an apply.

//==============================================================================
void InternalPlugin::PlugLoadSave::run()
{
    const int jobMode = mode.load();

    // A settings load that a job was started for runs before anything else, even when a newer job
    // stopped that one before it got to it (a host restoring its state right after creation).
    if (jobMode == loadSettingsMode || owner.settingsLoadPending.load())
    {
        const juce::ScopedLock sl (owner.stateLock);
        runSettingsLoad();
    }

    if (jobMode == loadSettingsMode || threadShouldExit())
        return;

    if (jobMode == savePresetMode)
    {
        // Saving takes the state lock itself, on the message thread.
        runOnMessageThread ([this] { owner.savePresetFile(); });
        return;
    }

    const juce::ScopedLock sl (owner.stateLock);

    if (jobMode != applySessionMode)
        return;

    if (! waitForFadeOut() || threadShouldExit())
        return;

    if (job.getNumChildren() == 0)
    {
        owner.sessionApplied (generation.load());
        return;
    }

    bool loadSettingsAfter = false, applied = false;
    runOnMessageThread ([this, &loadSettingsAfter, &applied]
    {
        loadSettingsAfter = owner.applySession (job, this);
        applied = ! threadShouldExit();
    });

    if (applied)
        owner.sessionApplied (generation.load());

    if (loadSettingsAfter && ! threadShouldExit())
    {
        mode = loadSettingsMode;
        owner.settingsLoadPending = true;
        runSettingsLoad();
    }
}

void InternalPlugin::PlugLoadSave::runSettingsLoad()
{
    // The pending flag is cleared only when the load really runs: work that never started (the
    // thread was stopped first) leaves it for the next job.
    runOnMessageThread ([this]
    {
        owner.settingsLoadPending = false;
        owner.loadSettings();
        owner.sendChangeMessage();
    });
}

bool InternalPlugin::PlugLoadSave::waitForFadeOut()
{
    // The audio path holds the gain at -100 dB while this job runs; only the audio thread moves it.
    // Without audio blocks (a stopped host) the session is applied anyway after a short time.
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (! owner.isPluginActive() || owner.getOutputGainDb() <= -100.0f || owner.isSuspended())
            return true;

        if (threadShouldExit())
            return false;

        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) fadeTimeoutMs)
            return true;

        wait (20);
    }
}

void InternalPlugin::PlugLoadSave::runOnMessageThread (std::function<void()> work)
{
    runOnMessageThreadFor (*this, std::move (work));
}

//==============================================================================
void InternalPlugin::keepPendingState (const void* data, size_t numBytes)
{
    const int generation = ++restoreGeneration;
    const juce::ScopedLock sl (pendingStateLock);
    pendingStateBlob.replaceAll (data, numBytes);
    pendingStateGeneration = generation;
}

void InternalPlugin::dropPendingState()
{
    ++restoreGeneration;
    const juce::ScopedLock sl (pendingStateLock);
    pendingStateBlob.reset();
}

bool InternalPlugin::getPendingState (juce::MemoryBlock& destData) const
{
    const juce::ScopedLock sl (pendingStateLock);

    if (pendingStateBlob.isEmpty())
        return false;

    destData = pendingStateBlob;
    return true;
}

void InternalPlugin::sessionApplied (int generation)
{
    const juce::ScopedLock sl (pendingStateLock);

    if (pendingStateGeneration <= generation)
        pendingStateBlob.reset();
}

bool InternalPlugin::hasPendingState() const
{
    const juce::ScopedLock sl (pendingStateLock);
    return ! pendingStateBlob.isEmpty();
}

void InternalPlugin::copyMetaFrom (const juce::ValueTree& state)
{
    metaTree.copyPropertiesFrom (state, nullptr);

    const auto asset = state.getChildWithName ("asset");

    if (asset.isValid())
    {
        metaTree.removeChild (metaTree.getChildWithName ("asset"), nullptr);
        metaTree.addChild (asset.createCopy(), 0, nullptr);
    }

    metaTree.removeChild (metaTree.getChildWithName ("state"), nullptr);
}

void InternalPlugin::requestFadeFallback()
{
    // Without audio blocks nobody ends the fade: the apply is then requested from here.
    fadeFallback.startTimer (PlugLoadSave::fadeTimeoutMs / 2);
}

void InternalPlugin::FadeFallback::timerCallback()
{
    stopTimer();
    if (owner.fadeOutRequested.exchange (false))
        owner.sessionApplyBroadcaster.sendChangeMessage();
}

void InternalPlugin::restoreLoadedPresetDescription()
{
    const auto name = sessionTree.getProperty ("loaded_preset").toString();

    if (name.isEmpty())
        return;

    const auto file = findPresetFile (getName(), name);

    if (! file.existsAsFile())
        return;

    // An unreadable file leaves the description from the state as it is; the file stays on disk.
    juce::String error;
    auto preset = PresetFiles::read (file, &error);

    if (! preset.isValid())
    {
        juce::Logger::writeToLog ("Preset \"" + name + "\" named by the session could not be read: " + error);
        return;
    }

    if (preset.hasProperty ("state"))
    {
        const auto decoded = SessionTree::decodeHexSession (preset.getProperty ("state").toString());

        if (decoded.isValid())
            loadedSessionTree = decoded;
    }
    else if (const auto child = preset.getChildWithName (getSessionKey()); child.isValid())
    {
        loadedSessionTree = child.createCopy();
    }

    if (! preset.getChildWithName ("asset").isValid())
        preset.appendChild (juce::ValueTree ("asset"), nullptr);

    metaTree.copyPropertiesFrom (preset, nullptr);
    metaTree.removeProperty ("state", nullptr);
    metaTree.removeChild (metaTree.getChildWithName ("asset"), nullptr);
    metaTree.addChild (preset.getChildWithName ("asset").createCopy(), 0, nullptr);
}
