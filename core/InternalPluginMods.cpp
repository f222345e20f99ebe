#include "InternalPlugin.h"
#include "core/SessionTree.h"
#include "params/WaveGenMod.h"
#include "params/EnvFollMod.h"
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/CurveMod.h"

// The processor's three modulator lists. Editors change the editable lists on the message thread
// (or the load/save thread) under their two locks (list, then states); every edit ends by publishing
// a new snapshot of the list, which the audio thread adopts at the start of its next block without
// waiting. Whatever an edit takes out of a list goes to a release pool, and a replaced snapshot goes
// to its publisher's, so the last reference to a modulator, a state or a snapshot is always dropped
// on the message thread, never on the audio thread.

namespace
{
enum DirtyBits { modsBit = 1, metaBit = 2, midiBit = 4 };
}

AutoMod::Ptr InternalPlugin::makeModOfType (int type, bool forAdd)
{
    switch (type)
    {
        case AutoMod::typeLFO:          return new WaveGenMod();
        case AutoMod::typeEnvFollower:  return new EnvFollMod();
        case AutoMod::typeADSR:         return new ADSRMod();
        case AutoMod::typeStepSeq:      return new SeqMod();
        case AutoMod::typeCurve:        return new CurveMod();
        case AutoMod::typeEmpty:        return new AutoMod();
        default:                        return forAdd ? nullptr : new AutoMod();
    }
}

void InternalPlugin::initialiseModLists()
{
    const juce::ScopedLock l1 (mods.getLock());
    const juce::ScopedLock l2 (modStates.getLock());
    mods.add (new AutoMod());
    // The state is made here rather than by the audio thread, so that no block allocates.
    syncModStates (modStates, mods);

    for (int bit : { modsBit, metaBit, midiBit })
        publishModList (bit);
}

void InternalPlugin::releaseModLists()
{
    audioMods = audioMetaMods = audioMidiMods = nullptr;
    modListsNewest = modsIdle = false;
    for (auto* published : { &publishedMods, &publishedMetaMods, &publishedMidiMods })
        published->releaseAll();
    for (auto* list : { &mods, &metaMods, &midiMods })
        list->clear();
    for (auto* list : { &modStates, &metaModStates, &midiModStates })
        list->clear();
    retiredMods.releaseAll();
}

void InternalPlugin::publishModList (int bit)
{
    auto& edit = bit == modsBit ? mods : (bit == metaBit ? metaMods : midiMods);
    auto& editStates = bit == modsBit ? modStates : (bit == metaBit ? metaModStates : midiModStates);
    auto& published = bit == modsBit ? publishedMods : (bit == metaBit ? publishedMetaMods : publishedMidiMods);

    // Both locks are held to the end: the snapshot's states match its modulators, and two threads
    // editing one list publish one after the other.
    const juce::ScopedLock l1 (edit.getLock());
    const juce::ScopedLock l2 (editStates.getLock());

    ModListSnapshot::Ptr snapshot (new ModListSnapshot());
    snapshot->mods.assignFrom (edit);
    snapshot->states.assignFrom (editStates);
    for (int i = 0; i < edit.size(); ++i)
        if (auto* mod = edit.begin()[i])
            snapshot->knobs.addArray (mod->getKnobParams());
    published.publish (snapshot);
    modListsPublished.fetch_add (1, std::memory_order_acq_rel);   // after it: the audio thread looks again
}

void InternalPlugin::markModsChanged (int bit)
{
    publishModList (bit);
    retiredMods.purge();
    modListBroadcaster.sendChangeMessage();
}

void InternalPlugin::retireStatesBeyond (ModStateList& states, int size)
{
    for (int i = size; i < states.size(); ++i)
        retiredMods.retire (states[i]);
}

//==============================================================================
AutoMod::Ptr InternalPlugin::addMod (int type)
{
    const juce::ScopedLock l1 (mods.getLock());
    const juce::ScopedLock l2 (modStates.getLock());

    auto mod = makeModOfType (type, true);
    if (mod == nullptr)
        return nullptr;

    int index = mods.size();
    if (! mods.isEmpty() && mods.getLast()->getModType() == AutoMod::typeMidi && type != AutoMod::typeMidi)
        index = mods.size() - 1;
    mods.insert (index, mod.get());

    AutoMod::ModStatePtr state (new AutoMod::ModState());
    mod->addModState (state);
    modStates.insert (juce::jmin (index, modStates.size()), state.get());

    markModsChanged (modsBit);
    return mod;
}

AutoMod::Ptr InternalPlugin::addMetaMod()
{
    const juce::ScopedLock l1 (metaMods.getLock());
    const juce::ScopedLock l2 (metaModStates.getLock());

    AutoMod::Ptr meta (new MetaMod());
    metaMods.add (meta.get());
    syncModStates (metaModStates, metaMods);
    loadMetaKnobMappings (*meta, metaMods.size() - 1);

    markModsChanged (metaBit);
    return meta;
}

void InternalPlugin::ensureMetaMods (int count)
{
    // Under the list's locks, so that the rack and a session applied at the same time never both add.
    const juce::ScopedLock l1 (metaMods.getLock());
    const juce::ScopedLock l2 (metaModStates.getLock());

    while (metaMods.size() < count)
        addMetaMod();
}

void InternalPlugin::removeMod (int index)
{
    const juce::ScopedLock l1 (mods.getLock());
    const juce::ScopedLock l2 (modStates.getLock());

    if (! juce::isPositiveAndBelow (index, mods.size()))
        return;

    if (mods.size() == 1)
    {
        // The list is never empty: its only modulator is reset instead.
        auto only = mods[0];
        only->setModType (AutoMod::typeEmpty);
        only->clearLinks();
    }
    else
    {
        auto mod = mods[index];
        mod->clearLinks();    // uncounts every link whose parameter still exists

        if (index < modStates.size())
        {
            auto state = modStates[index];
            mod->removeModState (state);
            retiredMods.retire (state);
            modStates.remove (index);
        }

        retiredMods.retire (mod);
        mods.remove (index);
    }

    markModsChanged (modsBit);
}

void InternalPlugin::createModOfType (int index, int type)
{
    if (! juce::isPositiveAndBelow (index, mods.size()))
        return;

    if (auto existing = mods[index]; existing != nullptr && existing->getModType() == type)
        return;

    const juce::ScopedLock l1 (mods.getLock());
    const juce::ScopedLock l2 (modStates.getLock());

    auto old = mods[index];
    if (old != nullptr)
        old->clearLinks();

    auto fresh = makeModOfType (type, false);

    if (index < modStates.size())
    {
        auto state = modStates[index];
        if (old != nullptr)
            old->removeModState (state);
        fresh->addModState (state);
    }

    retiredMods.retire (old);
    mods.set (index, fresh.get());

    // Keep a MIDI modulator last.
    const int last = mods.size() - 1;
    if (type != AutoMod::typeMidi)
    {
        for (int i = 0; i < last; ++i)
        {
            if (mods[i]->getModType() == AutoMod::typeMidi)
            {
                mods.move (i, last);
                modStates.move (i, juce::jmin (last, modStates.size() - 1));
                break;
            }
        }
    }
    else if (index != last)
    {
        mods.move (index, last);
        modStates.move (index, juce::jmin (last, modStates.size() - 1));
    }

    markModsChanged (modsBit);
}

void InternalPlugin::setNumMods (int n)
{
    // The list is never empty, and a count from a file never builds more than a session can hold.
    n = juce::jlimit (1, SessionTree::maxMods, n);
    {
        const juce::ScopedLock l1 (mods.getLock());
        const juce::ScopedLock l2 (modStates.getLock());

        while (mods.size() > n)
        {
            auto last = mods.getLast();
            last->clearLinks();
            retiredMods.retire (last);
            mods.removeLast();
        }

        while (mods.size() < n)
            mods.add (new AutoMod());

        retireStatesBeyond (modStates, mods.size());
        syncModStates (modStates, mods);
    }

    markModsChanged (modsBit);
}

//==============================================================================
void InternalPlugin::runMods (juce::AudioBuffer<float>& work, juce::MidiBuffer&)
{
    if (! isPluginActive())
        return;

    adoptPublishedMods();
    if (audioMods == nullptr || audioMetaMods == nullptr || audioMidiMods == nullptr)
        return;

    // Every slot empty: no kind's run and no link does anything (nor does reading the input level).
    if (modsIdle)
        return;

    const int numSamples = work.getNumSamples();

    // A snapshot never changes: read without its lists' locks.
    for (int i = 0; i < audioMetaMods->mods.size(); ++i)
    {
        if (i >= audioMetaMods->states.size())
            continue;
        auto* mod = audioMetaMods->mods.begin()[i];
        auto* state = audioMetaMods->states.begin()[i];
        if (mod == nullptr || state == nullptr || mod->getModType() == AutoMod::typeEmpty)
            continue;   // every kind's run does nothing for an empty slot: it is not called
        state->numSamples = numSamples;
        mod->process (state);
    }

    float inputLevel = 0.0f;
    bool levelKnown = false;
    const bool instrument = getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;

    for (int i = 0; i < audioMods->mods.size(); ++i)
    {
        if (i >= audioMods->states.size())
            continue;
        auto* mod = audioMods->mods.begin()[i];
        auto* state = audioMods->states.begin()[i];
        if (mod == nullptr || state == nullptr || mod->getModType() == AutoMod::typeEmpty)
            continue;   // as above; nor does it read the input level

        if (! levelKnown)
        {
            levelKnown = true;

            if (instrument)
            {
                for (int note = 0; note < 128 && inputLevel == 0.0f; ++note)
                    if (heldNoteChannels[(size_t) note] != 0)
                        inputLevel = 1.0f;
            }
            else if (numSamples > 0 && work.getNumChannels() > 0 && ! work.hasBeenCleared())
            {
                inputLevel = work.getRMSLevel (0, 0, numSamples);
            }
        }

        state->numSamples = numSamples;
        state->inputLevel = inputLevel;
        mod->process (state);
    }

    applyModLinks (audioMods->mods, audioMods->states, emptyStates, numSamples, true, nullptr);
    applyModLinks (audioMetaMods->mods, audioMetaMods->states, emptyStates, numSamples, true, nullptr);
    if (! audioMidiMods->mods.isEmpty())
        applyModLinks (audioMidiMods->mods, audioMidiMods->states, emptyStates, numSamples, true, nullptr);
}

void InternalPlugin::sumModulation (ModList& list)
{
    for (int i = 0; i < list.size(); ++i)
    {
        auto* mod = list.begin()[i];   // the audio thread's own copy
        if (mod == nullptr || ! mod->isEnabled() || mod->getModType() == AutoMod::typeEmpty)
            continue;

        const auto* links = mod->getAudioLinks();
        if (links == nullptr)
            continue;

        for (const auto& link : links->links)
        {
            if (link.scalar == 0.0f)
                continue;

            const ParamAnchor::Use param (link.anchor.get());
            auto* vo = param ? param->getValueObject() : nullptr;
            if (vo == nullptr)
                continue;

            const float d = vo->getPendingModulation();
            if (d == 0.0f)
                continue;

            if (param->audioRate)
            {
                param->setModulationSum (d);
                modulationSumsMoved = true;
            }

            const float v = juce::jlimit (0.0f, 1.0f, param->getValue() + d);
            vo->setValueAndNotify (param->convertFrom0to1 (v), false);
            vo->takePendingModulation();
        }
    }
}

void InternalPlugin::adoptPublishedMods() noexcept
{
    // The newest published lists. They are looked for only after a publication or a change of a
    // modulator's kind, or while the last look could not take the newest (a list being published
    // just now is taken in the next block): otherwise the lists this thread holds are the newest,
    // and in a host each look is a few cache misses per block.
    const auto published = modListsPublished.load (std::memory_order_acquire);
    const auto kinds = AutoMod::getTypeChangeCount();
    if (modListsNewest && published == modListsSeen && kinds == modKindsSeen)
        return;

    audioMods = publishedMods.getForReader();
    audioMetaMods = publishedMetaMods.getForReader();
    audioMidiMods = publishedMidiMods.getForReader();
    modListsNewest = audioMods == publishedMods.peekLatest() && audioMetaMods == publishedMetaMods.peekLatest()
                     && audioMidiMods == publishedMidiMods.peekLatest();
    modListsSeen = published;
    modKindsSeen = kinds;

    modsIdle = true;
    for (auto* snapshot : { audioMods, audioMetaMods, audioMidiMods })
        if (snapshot != nullptr)
            for (int i = 0; i < snapshot->mods.size(); ++i)
                if (auto* mod = snapshot->mods.begin()[i]; mod != nullptr && mod->getModType() != AutoMod::typeEmpty)
                    modsIdle = false;
}

void InternalPlugin::matchLearnedModKnobs (const juce::MidiBuffer& midi)
{
    // The snapshots hold their modulators, and so the knobs gathered with them, for as long as this
    // thread holds the snapshots.
    adoptPublishedMods();

    for (auto* snapshot : { audioMods, audioMetaMods })
        if (snapshot != nullptr)
            for (auto* knob : snapshot->knobs)
                if (knob != nullptr && ! knob->hasNothingToMatch())   // the value is only read for one that matches
                    knob->processMidi (midi, {}, knob->getValue());
}

void InternalPlugin::applyPendingModulation()
{
    if (modsIdle)
        return;   // nothing sets a pending modulation

    for (auto* snapshot : { audioMods, audioMetaMods, audioMidiMods })
        if (snapshot != nullptr)
            sumModulation (snapshot->mods);
}

void InternalPlugin::publishMetaModulation()
{
    if (audioMetaMods == nullptr || modsIdle)
        return;

    for (int i = 0; i < audioMetaMods->mods.size(); ++i)
    {
        auto* mod = audioMetaMods->mods.begin()[i];
        if (mod != nullptr && mod->getModType() == AutoMod::typeMeta)
            if (auto* vo = static_cast<MetaMod*> (mod)->metaParam.getValueObject())
                vo->publishModulation();
    }
}

//==============================================================================
namespace
{
void writeModChildren (ObjectWithParamArray& owner, ModList& list, juce::ValueTree session,
                       const juce::String& prefix, const juce::Identifier& countKey, bool withKnobMappings)
{
    const juce::ScopedLock sl (list.getLock());
    session.setProperty (countKey, list.size(), nullptr);

    for (int i = 0; i < list.size(); ++i)
    {
        auto mod = list[i];
        auto child = session.getOrCreateChildWithName (prefix + juce::String (i), nullptr);
        child.setProperty ("modType", mod->getModType(), nullptr);
        mod->saveState (child);

        // The keys and MIDI triggers learned by the modulator's knobs go with its state (and so
        // into presets).
        if (withKnobMappings)
            for (auto* p : mod->getKnobParams())
                p->saveMappings (child);

        if (mod->getNumLinks() > 0)
        {
            auto linksTree = child.getOrCreateChildWithName ("modLinks", nullptr);
            for (const auto& link : mod->getLinks())
            {
                juce::ValueTree linkTree ("link");
                auto* target = link.target.get();
                auto* targetVo = target != nullptr ? target->getValueObject() : nullptr;

                for (int p = 0; targetVo != nullptr && p < owner.getNumParams(); ++p)
                {
                    if (owner.getValueObject (p) == targetVo)
                    {
                        linkTree.setProperty ("paramIndex", p, nullptr);
                        linkTree.setProperty ("scalar", (double) link.scalar, nullptr);
                        break;
                    }
                }

                linksTree.appendChild (linkTree, nullptr);
            }
        }
    }
}

/** Gives a modulator the links its session child lists (those to a parameter of the owner's list). */
void readModLinks (ObjectWithParamArray& owner, AutoMod& mod, const juce::ValueTree& modChild)
{
    for (const auto& link : modChild.getChildWithName ("modLinks"))
    {
        const int paramIndex = link.getProperty ("paramIndex", -1);
        const float scale = (float) (double) link.getProperty ("scalar", 0.0);
        if (auto* param = owner.getParam (paramIndex))
            mod.addLink (param, scale);
    }
}
} // namespace

void InternalPlugin::loadKnobMappings (AutoMod& mod, juce::ValueTree state)
{
    // A modulator kept from before (same kind in the same slot) takes the session's keys and
    // triggers in place of its own. The knobs keep (and write what they learn next into) a copy:
    // the session handed in stays as it was read.
    const auto own = state.createCopy();
    for (auto* p : mod.getKnobParams())
    {
        p->clearMappings();
        p->loadMappings (own);
    }
}

void InternalPlugin::writeModsToSession (juce::ValueTree session)
{
    writeModChildren (*this, mods, session, "mod", "numOfMods", true);
    // The meta knobs keep theirs in the settings (by position).
    writeModChildren (*this, metaMods, session, "metaMod", "numOfMetaMods", false);
    writeModChildren (*this, midiMods, session, "midiMod", "numOfMidiMods", false);
}

bool InternalPlugin::applyModsFromSession (juce::ValueTree job, const std::function<bool()>& shouldExit)
{
    const int n = SessionTree::readCount (job, "numOfMods", SessionTree::defaultNumMods);
    setNumMods (n);

    for (int i = 0; i < n; ++i)
    {
        if (shouldExit())
            return false;

        auto child = job.getOrCreateChildWithName ("mod" + juce::String (i), nullptr);
        AutoMod::Ptr mod;

        if (child.hasProperty ("modType"))
        {
            createModOfType (i, (int) child.getProperty ("modType"));
            mod = mods[i];
            if (mod == nullptr)
                continue;
            mod->loadState (child);
            loadKnobMappings (*mod, child);
            readModLinks (*this, *mod, child);
        }
        else if (child.getNumChildren() == 0 && child.getNumProperties() == 0)
        {
            createModOfType (i, AutoMod::typeEmpty);
        }
        else
        {
            const int type = SessionTree::inferLegacyModType (child);
            if (type < 0)
                continue;
            createModOfType (i, type);
            if ((mod = mods[i]) != nullptr)
            {
                mod->loadState (child);
                loadKnobMappings (*mod, child);
            }
        }
    }

    return applyMetaModsFromSession (job, shouldExit);
}

bool InternalPlugin::applyMetaModsFromSession (juce::ValueTree job, const std::function<bool()>& shouldExit)
{
    // A session without the count leaves the meta knobs as they are. The knobs are made here when the
    // rack has not made them yet (it is built only when first shown), so that what the session holds
    // is kept for the next save.
    if (! job.hasProperty ("numOfMetaMods"))
        return ! shouldExit();

    const int n = SessionTree::readCount (job, "numOfMetaMods", 0);
    ensureMetaMods (n);

    for (int i = 0; i < n; ++i)
    {
        if (shouldExit())
            return false;

        AutoMod::Ptr meta;
        {
            const juce::ScopedLock sl (metaMods.getLock());
            meta = metaMods[i];
        }
        if (meta == nullptr)
            continue;

        // A knob whose child is missing goes back to its default. Its keys and triggers are the
        // settings' (by position), not the session's.
        auto child = job.getChildWithName ("metaMod" + juce::String (i));
        if (! child.isValid())
            child = juce::ValueTree ("metaMod" + juce::String (i));

        meta->loadState (child);
        readModLinks (*this, *meta, child);
    }

    return ! shouldExit();
}

void InternalPlugin::applyLegacyModScalars (juce::ValueTree job)
{
    for (auto* param : params)
    {
        if (param == nullptr)
            continue;

        const auto child = job.getChildWithName (param->getStateId());
        const auto text = child.getProperty ("mod_scalars").toString();
        if (text.isEmpty())
            continue;

        const auto scalars = SessionTree::parseModScalars (text);
        for (int j = 0; j < scalars.size() && j < mods.size(); ++j)
        {
            if (scalars[j] == 0.0f)
                continue;

            auto mod = mods[j];
            bool linked = false;
            for (const auto& link : mod->getLinks())
                if (auto* t = link.target.get(); t != nullptr && t->getValueObject() == param->getValueObject())
                    linked = true;

            if (! linked)
                mod->addLink (param, scalars[j]);
        }
    }
}
