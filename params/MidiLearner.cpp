/*
 * Ties MIDI events and a key press to a parameter and carries the results between the audio thread
 * and the message thread. Events enter through processMidi or processMidiEvent and reach
 * matchEvent, which compares raw bytes with the published trigger copy and passes a value to
 * setValueFromMidi, or, while learning, parks the event in a one-entry slot. Queued work bits wake
 * a hub shared by the learners, whose flush stores the parked trigger and sends broadcasts.
 * Changes to the trigger list are made under mappingLock and publish a fresh copy, so matching
 * never waits for them.
 */
#include "params/MidiLearner.h"
#include "params/RealtimeContext.h"
#include "params/MidiTriggerIndex.h"
#include "params/MessageThreadWake.h"
#include "core/Notice.h"
#include <cmath>
#include <mutex>
#include <string>

//==============================================================================
/** Runs, on the message thread, the work that learners queued from other threads. Learners hold
    it through a shared pointer; it exists while any learner does. A learner that queues work on an
    idle learner wakes it (lock- and allocation-free, so the audio thread may); nothing polls. */
class PendingParamWork : public std::enable_shared_from_this<PendingParamWork>
{
public:
    // Returns the living hub or builds one. The static pointer is weak, so the hub dies with its
    // last holder and a later learner starts a new one; the mutex keeps two threads from building
    // one each.
    static std::shared_ptr<PendingParamWork> get()
    {
        static std::mutex creationMutex;
        static std::weak_ptr<PendingParamWork> instance;

        const std::lock_guard<std::mutex> guard (creationMutex);
        auto hub = instance.lock();
        if (hub == nullptr)
        {
            hub = std::make_shared<PendingParamWork>();
            instance = hub;
        }
        return hub;
    }

    void add (MidiLearner* l)
    {
        const juce::ScopedLock sl (lock);
        learners.addIfNotAlreadyThere (l);
    }

    // Because flush holds the same lock throughout, a call from another thread waits until the
    // running flush is over. After it returns, the hub no longer touches the learner.
    void remove (MidiLearner* l)
    {
        const juce::ScopedLock sl (lock);
        learners.removeFirstMatchingValue (l);
    }

    // Takes no lock, so a thread that queues work is not held up by a flush in progress.
    void wake() noexcept { waker.wake(); }
    int getSignalCount() const noexcept { return waker.getSignalCount(); }

    void flush()
    {
        jassert (juce::MessageManager::existsAndIsCurrentThread());
        // Holds the hub for the whole run, since a callback may delete the last learner. It is
        // declared before the lock guard, so the lock is released before the hub can go. Once the
        // hub is being destroyed the weak pointer has expired and nothing runs.
        auto keepAlive = weak_from_this().lock();
        if (keepAlive == nullptr)
            return;

        const juce::ScopedLock sl (lock);

        // A callback may delete learners (the lock is re-entrant); the index walk then skips at
        // most one, and a learner whose work is still pending makes the hub run again.
        for (int i = 0; i < learners.size(); ++i)
        {
            auto* learner = learners.getUnchecked (i);
            // The bits are taken and zeroed before the work is done. Work queued during
            // performQueuedWork therefore finds zero, wakes the hub again and is not lost.
            const auto bits = learner->pendingWork.exchange (0, std::memory_order_acq_rel);
            if (bits != 0)
                learner->performQueuedWork (bits);
        }

        // Catches a learner the walk passed over. With A, B and C listed, A deleting itself at
        // index 0 moves B there while the walk goes on to C at index 1. B's bits are still set,
        // and queueWork wakes only on a change from zero, so without this wake B would stay stuck.
        for (auto* learner : learners)
        {
            if (learner->pendingWork.load (std::memory_order_acquire) != 0)
            {
                waker.wake();
                break;
            }
        }
    }

private:
    // Guards the list and is held while callbacks run, so a callback must not wait for another
    // thread that is creating or destroying a learner.
    juce::CriticalSection lock;
    juce::Array<MidiLearner*> learners;
    // Played pads and controllers queue work every few blocks: after a wake the message thread
    // keeps looking for two seconds, so that the audio thread wakes it once per spell of playing,
    // not once per press.
    static constexpr int lingerMs = 2000;
    MessageThreadWake waker { [this] { flush(); }, 15, 10, lingerMs };   // last: it goes first
};

//==============================================================================
MidiMapEntry::MidiMapEntry (const juce::MidiMessage& m, const juce::MidiInput* input)
    : device (input != nullptr ? input->getName() : juce::String()),
      message (m)
{
    if (m.isController())
    {
        // Low controller values count as zero: 3 is stored as 0, while 4 is stored as 4. The value
        // stays on the 0 to 127 scale here, unlike a note's velocity.
        const auto cv = m.getControllerValue();
        value = cv <= 3 ? 0.0f : (float) cv;
    }
    else if (m.isNoteOn())
        value = m.getFloatVelocity();
    else if (m.isProgramChange())
        value = (float) m.getProgramChangeNumber();
    else if (m.isPitchWheel())
        value = (float) m.getPitchWheelValue() / 16129.0f;
}

bool MidiMapEntry::matches (const juce::MidiMessage& msg) const noexcept
{
    return matchesRaw (message.getRawData(), message.getRawDataSize(), msg.getRawData(), msg.getRawDataSize());
}

//==============================================================================
MidiLearner::MidiLearner()
    : pendingHub (PendingParamWork::get()), wakeHub (pendingHub.get())
{
    // Registration makes the hub look at this learner. wakeHub keeps the plain pointer beside the
    // shared one, so waking never touches a shared pointer that detachFromPendingWork may be
    // resetting.
    pendingHub->add (this);
}

// wakeHub does not own the hub. It is valid while this or another learner still holds it, so no
// work may be queued once this learner has detached.
void MidiLearner::wakePendingWork() noexcept
{
    wakeHub->wake();
}

MidiLearner::~MidiLearner()
{
    jassert (triggerIndex == nullptr); // the index that lists this learner must let go of it first
    detachFromPendingWork();
    // Turns weak references to this learner null, which is how the callback of a menu still open
    // finds out that the learner is gone.
    masterReference.clear();
}

// A derived destructor has to call this before its own members go; otherwise a flush could call
// performQueuedWork on a half-destroyed object. The second call, from the base destructor, finds
// the pointer empty and does nothing.
void MidiLearner::detachFromPendingWork()
{
    if (pendingHub != nullptr)
    {
        pendingHub->remove (this);
        pendingHub.reset();
    }
}

void MidiLearner::flushPendingWork()
{
    PendingParamWork::get()->flush();
}

// The count belongs to the current hub, so it starts afresh when the last learner has gone and a
// new hub is built.
int MidiLearner::getPendingWorkSignalCount()
{
    return PendingParamWork::get()->getSignalCount();
}

// The learner's own override runs before the index is told, so the index is notified after a
// derived class has reacted to the change.
void MidiLearner::notifyMappingsChanged()
{
    mappingsChanged();

    if (triggerIndex != nullptr)
        triggerIndex->learnerMappingsChanged();
}

// Several queued broadcasts share one bit, so they reach listeners as a single change message.
void MidiLearner::broadcastChange()
{
    if (canNotifyDirectly())
        sendChangeMessage();
    else
        queueWork (workBroadcast);
}

// The learned trigger is stored before the broadcast, so listeners that look at the mappings find
// it there. Bits other than these two are ignored here and belong to overrides.
void MidiLearner::performQueuedWork (uint32_t bits)
{
    if ((bits & workLearnedTrigger) != 0)
        applyLearnedTrigger();

    if ((bits & workBroadcast) != 0)
        sendChangeMessage();
}

//==============================================================================
juce::String MidiLearner::filterIdentifier (const juce::String& name)
{
    // The ASCII letters, digits and underscore, in one pass (every parameter is named at start).
    const auto keeps = [] (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };

    std::string kept;
    kept.reserve (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); keeps (c))
            kept.push_back ((char) c);

    // Kept characters take one byte each, so equal sizes mean nothing was dropped and the original
    // string can be returned as it is. "Gain 1" has 6 bytes but keeps 5, and goes on to become
    // "Gain1".
    if (kept.size() == name.getNumBytesAsUTF8())
        return name;

    return juce::String (kept.data(), kept.size());
}

// The first usable name fixes the host name and the id; later calls change only the display name.
// After "Low Cut" and then "High Cut", learnerName is "High Cut", hostName is still "Low Cut" and
// learnerId is still "LowCut", so saved state is found again after a rename.
void MidiLearner::setLearnerId (const juce::String& name)
{
    bool changed = learnerName != name;
    learnerName = name;

    if (hostName.isEmpty() && name.isNotEmpty())
    {
        hostName = name;
        changed = true;
    }

    // Only a learner without an id takes one from its name.
    if (name.isNotEmpty() && learnerId == "none")
    {
        const auto filtered = filterIdentifier (name);
        // A name without any kept character, such as "%", leaves the id at "none", and a later
        // name can still supply it.
        if (filtered.isNotEmpty())
        {
            learnerId = filtered;
            changed = true;
        }
    }

    // Renaming to the same name broadcasts nothing, so listeners that rename in their change
    // callback do not loop.
    if (changed)
        broadcastChange();
}

bool MidiLearner::hasMapping() const
{
    return ! mappings.isEmpty() || mappedKey.isValid();
}

void MidiLearner::setKeyLearning (bool shouldLearn)
{
    keyLearning = shouldLearn;
    learnStateChanged();
    broadcastChange();
}

// Passing an invalid key removes the shortcut, both here and in the settings tree. Key learning
// ends in either case, before the callbacks run, so they see the finished state.
void MidiLearner::setMappedKey (const juce::KeyPress& key)
{
    mappedKey = key;
    keyLearning = false;

    auto child = settings.getOrCreateChildWithName (getStateId(), nullptr);
    if (key.isValid())
        child.setProperty ("mappedKey", key.getTextDescription(), nullptr);
    else
        child.removeProperty ("mappedKey", nullptr);

    learnStateChanged();
    notifyMappingsChanged();
    broadcastChange();
}

void MidiLearner::startMidiLearn()
{
    midiLearning = true;
    showNotice (" Waiting for Midi ");
    learnStateChanged();
    broadcastChange();
}

//==============================================================================
namespace
{
/** The names of a stored trigger, pooled once instead of at every trigger written or read. */
struct MidiLearnerMapIds
{
    const juce::Identifier midiMap { "midiMap" }, mapEntry { "mapEntry" }, device { "device" }, type { "type" },
                           channel { "channel" }, number { "number" }, midiValueNormalized { "midiValueNormalized" },
                           deviceMode { "deviceMode" }, fine { "fine" }, controllerNumber { "controllerNumber" },
                           controllerValue { "controllerValue" };

    static const MidiLearnerMapIds& get()
    {
        // Built on the first call; the language makes that initialisation happen once even when
        // several threads arrive together.
        static const MidiLearnerMapIds ids;
        return ids;
    }
};
} // namespace

// The type is chosen by message kind, and a note-off is stored as "NoteOn" too. That loses nothing
// for matching, since a note trigger fires for both note-on and note-off.
static juce::ValueTree makeMapEntryTree (const MidiMapEntry& entry)
{
    const auto& m = entry.message;
    juce::String type;
    if (m.isNoteOnOrOff())          type = "NoteOn";
    else if (m.isController())      type = "Control";
    else if (m.isProgramChange())   type = "Program";
    else if (m.isPitchWheel())      type = "PitchWheel";

    const auto& ids = MidiLearnerMapIds::get();
    juce::ValueTree tree (ids.mapEntry);
    tree.setProperty (ids.device, entry.device, nullptr);
    tree.setProperty (ids.type, type, nullptr);
    tree.setProperty (ids.channel, m.getChannel(), nullptr);
    // For notes, controllers and programs the second raw byte is their number: controller 7 at
    // value 100 on channel 1 is B0 07 64, which stores 7.
    tree.setProperty (ids.number, m.getRawDataSize() > 1 ? (int) m.getRawData()[1] : 0, nullptr);
    tree.setProperty (ids.midiValueNormalized, entry.value, nullptr);
    tree.setProperty (ids.deviceMode, entry.deviceMode, nullptr);
    tree.setProperty (ids.fine, entry.fine, nullptr);

    // setMappingFine recognises a stored controller by the presence of controllerNumber, so these
    // properties must stay limited to controller entries.
    if (m.isController())
    {
        tree.setProperty (ids.controllerNumber, m.getControllerNumber(), nullptr);
        tree.setProperty (ids.controllerValue, m.getControllerValue(), nullptr);
    }

    return tree;
}

// List, count and published copy change under one lock. The audio thread may see the new count
// before the new copy; it then matches that event against the previous copy.
void MidiLearner::addMappingLocked (const MidiMapEntry& entry)
{
    const juce::ScopedLock sl (mappingLock);
    mappings.add (new MidiMapEntry (entry));
    numMappings.store (mappings.size(), std::memory_order_release);
    publishTriggersLocked();
}

// Does not look for duplicates; an equal trigger is added again.
void MidiLearner::addMapping (const MidiMapEntry& entry)
{
    addMappingLocked (entry);
    midiLearning = false;
    mappingDevices.addIfNotAlreadyThere (entry.device);

    auto map = settings.getOrCreateChildWithName (getStateId(), nullptr)
                       .getOrCreateChildWithName (MidiLearnerMapIds::get().midiMap, nullptr);
    // The tree takes the new entry at the front while the list takes it at the end, so an index in
    // one does not point to the same trigger in the other.
    map.addChild (makeMapEntryTree (entry), 0, nullptr);

    notifyMappingsChanged();
    broadcastChange();
}

void MidiLearner::clearMappings()
{
    {
        // The lock covers only the list, its count and the copy. It is released before the tree
        // changes and callbacks below, so other code can take it meanwhile.
        const juce::ScopedLock sl (mappingLock);
        mappings.clear();
        numMappings.store (0, std::memory_order_release);
        publishTriggersLocked();
    }

    // A trigger learned on the audio thread but not yet stored is dropped as well.
    learnedFull.store (false, std::memory_order_release);

    // Looks the child up without creating it, so clearing a learner that was never stored adds no
    // empty state to the tree.
    auto child = settings.getChildWithName (getStateId());
    if (child.isValid())
    {
        auto map = child.getChildWithName (MidiLearnerMapIds::get().midiMap);
        if (map.isValid())
            map.removeAllChildren (nullptr);
        child.removeProperty ("mappedKey", nullptr);
    }

    midiLearning = false;
    keyLearning = false;
    mappedKey = juce::KeyPress();

    learnStateChanged();
    notifyMappingsChanged();
    broadcastChange();
}

// Compares kind and number but not channel or device: with controller 7 learned on channels 1 and
// 2, one call sets the flag on both.
void MidiLearner::setMappingFine (const juce::MidiMessage& message, bool fine)
{
    const auto& ids = MidiLearnerMapIds::get();
    auto map = settings.getChildWithName (getStateId()).getChildWithName (ids.midiMap);

    const juce::ScopedLock sl (mappingLock);

    for (auto* entry : mappings)
    {
        const auto& m = entry->message;
        const bool bothControllers = m.isController() && message.isController()
                                  && m.getControllerNumber() == message.getControllerNumber();
        const bool bothNotes = m.isNoteOnOrOff() && message.isNoteOnOrOff()
                            && m.getNoteNumber() == message.getNoteNumber();

        if (! (bothControllers || bothNotes))
            continue;

        // The list entry changes even when no stored map exists; the tree is updated only where
        // there is one.
        entry->fine = fine;

        if (! map.isValid())
            continue;

        const int number = bothControllers ? m.getControllerNumber() : m.getNoteNumber();
        // Stored entries are found by kind and number rather than by index, because tree and list
        // are ordered differently. The kind check keeps note 7 apart from controller 7.
        for (auto child : map)
        {
            const bool sameKind = bothControllers ? child.hasProperty (ids.controllerNumber)
                                                  : child[ids.type].toString() == "NoteOn";
            const auto& key = bothControllers ? ids.controllerNumber : ids.number;
            if (sameKind && (int) child[key] == number)
                child.setProperty (ids.fine, fine, nullptr);
        }
    }

    // Matching reads the copy, not the list, so the flag has no effect until this publish. A held
    // button stays held, because the take-over of lastValue does not compare the fine flag.
    publishTriggersLocked();
}

namespace
{
/** A channel or number from a stored entry; -1 (damaged) for values no int holds, which a plain
    conversion would turn into undefined behaviour. */
int readMidiNumber (const juce::var& v)
{
    // A missing property reads as 0, which the caller rejects as a channel. 7.9 becomes 7, while
    // 70000, infinity and NaN become -1.
    const double d = v;
    return std::isfinite (d) && d >= -1.0 && d <= 65535.0 ? (int) d : -1;
}
} // namespace

// Adds the stored triggers to those already listed instead of replacing them; a caller that wants
// only the stored ones must clear first. With an empty or invalid id nothing changes.
void MidiLearner::loadMappings (juce::ValueTree node)
{
    if (learnerId.isEmpty() || ! juce::Identifier::isValidIdentifier (learnerId))
        return;

    // A ValueTree is a handle to shared data, so later changes to mappings and key are written
    // straight into the caller's tree.
    settings = node;
    auto child = node.getOrCreateChildWithName (learnerId, nullptr);

    const auto keyText = child["mappedKey"].toString();
    // Without stored key text the current key is kept.
    if (keyText.isNotEmpty())
        mappedKey = juce::KeyPress::createFromDescription (keyText);

    const auto& ids = MidiLearnerMapIds::get();
    auto map = child.getOrCreateChildWithName (ids.midiMap, nullptr);

    for (auto item : map)
    {
        const auto type = item[ids.type].toString();
        const int channel = readMidiNumber (item[ids.channel]);
        const int number = readMidiNumber (item[ids.number]);
        const float value = item[ids.midiValueNormalized];

        // An entry whose channel or number MIDI cannot carry is damaged: it is skipped (and left
        // in the tree) instead of becoming a malformed message.
        const bool knownType = type == "NoteOn" || type == "Control" || type == "Program" || type == "PitchWheel";
        if (knownType && (channel < 1 || channel > 16 || number < 0 || number > 127))
        {
            DBG ("Skipping a damaged MIDI map entry of " << learnerId);
            continue;
        }

        juce::MidiMessage message;
        if (type == "NoteOn")
            message = juce::MidiMessage::noteOn (channel, number, juce::jlimit (0.0f, 1.0f, value));
        else if (type == "Control")
            message = juce::MidiMessage::controllerEvent (channel, number, juce::jlimit (0, 127, (int) item.getProperty (ids.controllerValue, 0)));
        else if (type == "Program")
            message = juce::MidiMessage::programChange (channel, number);
        else if (type == "PitchWheel")
            message = juce::MidiMessage::pitchWheel (channel, number);

        // The constructor derives a value from the rebuilt message; the stored value, device and
        // flags then replace what it set.
        MidiMapEntry entry (message);
        entry.device = item[ids.device].toString();
        entry.value = value;
        entry.deviceMode = item.getProperty (ids.deviceMode, 0);
        entry.fine = item.getProperty (ids.fine, false);

        const juce::ScopedLock sl (mappingLock);

        // A trigger that duplicates one already listed is skipped; the distinct ones after it
        // are still taken.
        bool duplicate = false;
        for (auto* existing : mappings)
        {
            // A listed trigger without a device covers the same message from any device. If it
            // comes first, an entry for a named device is skipped; if the named one comes first,
            // both are kept.
            if ((existing->device.isEmpty() || existing->device == entry.device) && existing->matches (message))
            {
                duplicate = true;
                break;
            }
        }

        if (duplicate)
            continue;

        // The same list, count and publish steps as addMappingLocked, but without writing to the
        // tree, since the entry came from there.
        mappings.add (new MidiMapEntry (entry));
        numMappings.store (mappings.size(), std::memory_order_release);
        mappingDevices.addIfNotAlreadyThere (entry.device);
        publishTriggersLocked();
    }

    notifyMappingsChanged();
    broadcastChange();
}

void MidiLearner::saveMappings (juce::ValueTree node) const
{
    if (! node.isValid() || learnerId.isEmpty() || ! juce::Identifier::isValidIdentifier (learnerId))
        return;

    auto child = node.getOrCreateChildWithName (learnerId, nullptr);
    if (mappedKey.isValid())
        child.setProperty ("mappedKey", mappedKey.getTextDescription(), nullptr);
    else
        child.removeProperty ("mappedKey", nullptr);

    const auto& ids = MidiLearnerMapIds::get();
    const auto kept = settings.getChildWithName (getStateId()).getChildWithName (ids.midiMap);
    auto map = child.getChildWithName (ids.midiMap);
    // Equality of trees means the same shared data. When node is the tree the learner already
    // writes into, there is nothing to copy, and going on would remove the very map being saved.
    // Two missing maps also compare equal and end here.
    if (kept == map)
        return;

    // The previous map goes even when no trigger is left, so cleared triggers do not return at the
    // next load.
    if (map.isValid())
        child.removeChild (map, nullptr);
    // A tree node can have only one parent, so a copy is attached and the learner keeps its own.
    if (kept.isValid() && kept.getNumChildren() > 0)
        child.appendChild (kept.createCopy(), nullptr);
}

//==============================================================================
bool MidiLearner::processMidi (const juce::MidiBuffer& midi, const juce::String& deviceName, float v)
{
    // A learner without triggers that is not learning matches nothing, and leaves its lines as they are.
    if (midi.isEmpty() || hasNothingToMatch())
        return false;

    const ScopedRealtimeContext realtime;
    // Gives fine triggers the caller's present value to start from; coarse matches later in the
    // block replace it.
    currentValue.store (v, std::memory_order_relaxed);

    // One copy serves the whole block, so a change to the list during it takes effect at a later
    // block.
    auto* set = triggerSet.getForReader();
    bool result = false;
    // matchEvent stands first in the expression on purpose: with result in front, the short
    // circuit would skip all events after the first match.
    for (const auto metadata : midi)
        result = matchEvent (metadata.data, metadata.numBytes, metadata.samplePosition, deviceName, set) || result;

    return result;
}

void MidiLearner::prefetchMatchingState() const noexcept
{
    // The fields matching reads start right after the broadcaster, at the end of the first line.
    prefetchForAudio (this);
    prefetchForAudio (&triggerSet);
}

void MidiLearner::prefetchMatchingTargets() const noexcept
{
    prefetchForAudio (triggerSet.peekLatest());
}

// Unlike processMidi it takes no present value, so a fine trigger starts from whatever
// currentValue already holds.
bool MidiLearner::processMidiEvent (const juce::uint8* data, int numBytes, int samplePosition, const juce::String& deviceName)
{
    const ScopedRealtimeContext realtime;
    return matchEvent (data, numBytes, samplePosition, deviceName, triggerSet.getForReader());
}

bool MidiLearner::matchEvent (const juce::uint8* data, int numBytes, int samplePosition,
                              const juce::String& deviceName, TriggerSet* set)
{
    // Only notes and controllers are learned or matched, on their raw bytes: nothing is copied or
    // built, so long SysEx never costs an allocation here.
    if (data == nullptr || numBytes != 3)
        return false;

    // Dropping the low four bits removes the channel, leaving note-off, note-on and controller as
    // the kinds let through.
    const int status = data[0] & 0xf0;
    if (status != 0x80 && status != 0x90 && status != 0xb0)
        return false;

    if (midiLearning.load())
    {
        // Queue the trigger and its notice; the message thread stores and shows them.
        if (! learnedFull.load (std::memory_order_acquire))
        {
            auto& slot = learned;
            slot.size = numBytes;
            std::memcpy (slot.bytes, data, (size_t) numBytes);
            slot.device[0] = 0;
            if (deviceName.isNotEmpty())
                deviceName.copyToUTF8 (slot.device, sizeof (slot.device));
            slot.time = (double) samplePosition;
            // The flag is set after all fields are written, and its release order makes sure a
            // reader that sees true also sees the complete slot.
            learnedFull.store (true, std::memory_order_release);
            midiLearning = false;
            lastMessageTime.store ((double) samplePosition, std::memory_order_relaxed);
            queueWork (workLearnedTrigger | workBroadcast);
        }
        // The event that teaches a trigger does not move the parameter, and neither do others that
        // arrive while learning is on.
        return false;
    }

    if (set == nullptr)
        return false;

    // An event that comes without a device name is accepted by triggers of every device.
    const bool anyDevice = deviceName.isEmpty();
    const auto deviceAccepts = [&] (const TriggerSet::Trigger& t) { return anyDevice || t.device == deviceName; };

    // The first coarse trigger that matches sets the value; a fine one only when no coarse one does.
    TriggerSet::Trigger* found = nullptr;
    for (auto& t : *set)
        if (! t.fine && t.matches (data) && deviceAccepts (t)) { found = &t; break; }

    if (found == nullptr)
        for (auto& t : *set)
            if (t.matches (data) && deviceAccepts (t)) { found = &t; break; }

    if (found == nullptr)
        return false;

    // A note-off matches a note trigger as well and carries 0, so releasing a learned pad sets the
    // value to 0.
    const auto m = MidiMapEntry::normalisedValueOf (data, numBytes);
    // Stored before setValueFromMidi is called, so an override that asks anyTriggerHeld already
    // sees this message.
    found->lastValue.store (m, std::memory_order_relaxed);

    float value = m;
    if (found->fine)
    {
        // A fine trigger moves the value within the 1/127 step the coarse trigger last set.
        const auto base = currentValue.load (std::memory_order_relaxed);
        const auto step = 1.0f / 127.0f;
        // With base 0.5 the remainder is 0.5/127, leaving 63/127 or about 0.49606. A fine message
        // of 64 adds 64/127/127, about 0.00397, giving about 0.50003. currentValue is not updated,
        // so the next fine message starts from the same step instead of adding up.
        value = base - std::fmod (base, step) + m / 127.0f;
    }
    else
    {
        currentValue.store (m, std::memory_order_relaxed);
    }

    // Set only around the callback, so anyTriggerHeld can read this copy without a lock. It must
    // be cleared afterwards, because the copy may be replaced later.
    matchingSet = set;
    setValueFromMidi (value);
    matchingSet = nullptr;
    lastMessageTime.store ((double) samplePosition, std::memory_order_relaxed);
    return true;
}

bool MidiLearner::anyTriggerHeld() const noexcept
{
    const auto heldIn = [] (const TriggerSet* set)
    {
        // The exact comparison is sound because 127/127 is exactly 1. A value of 126 does not
        // count as held, nor does the initial -1.
        if (set != nullptr)
            for (auto& t : *set)
                if (t.lastValue.load (std::memory_order_relaxed) == 1.0f)
                    return true;
        return false;
    };

    if (matchingSet != nullptr)
        return heldIn (matchingSet);

    // Outside matching (a control on the message thread): the copy last published.
    const juce::ScopedTryLock tl (mappingLock);
    // If another thread is changing the list at this moment, the answer is false rather than a
    // wait.
    return tl.isLocked() && heldIn (triggerSet.getPublished());
}

MidiLearner::TriggerSet::TriggerSet (int n)
    : numTriggers (juce::jmax (0, n))
{
    // None or one trigger uses the built-in slot; two or more get an array of their own.
    triggers = numTriggers <= (int) std::size (firstTrigger) ? firstTrigger : new Trigger[(size_t) numTriggers];
}

MidiLearner::TriggerSet::~TriggerSet()
{
    // Only a separately allocated array is deleted; the built-in slot goes with the object.
    if (triggers != firstTrigger)
        delete[] triggers;
}

// Builds a complete new copy instead of editing the published one, which the audio thread may be
// reading. The caller must hold mappingLock, so that the list stays still and no other publish
// replaces the old copy while it is read.
void MidiLearner::publishTriggersLocked()
{
    const auto* old = triggerSet.getPublished();
    TriggerSet::Ptr fresh (new TriggerSet (mappings.size()));

    for (int i = 0; i < mappings.size(); ++i)
    {
        const auto& m = mappings.getUnchecked (i)->message;
        auto& t = fresh->begin()[i];
        t.size = m.getRawDataSize();
        // A message shorter than two bytes leaves the rest at 0, the value matchesRaw assumes for
        // a missing byte.
        for (int b = 0; b < juce::jmin (2, t.size); ++b)
            t.bytes[b] = m.getRawData()[b];
        t.fine = mappings.getUnchecked (i)->fine;
        t.device = mappings.getUnchecked (i)->device;

        // A trigger that stays where it was keeps what its last message set (a held button).
        if (old != nullptr && i < old->size())
        {
            const auto& before = old->begin()[i];
            // Compared position by position: adding at the end keeps the earlier triggers' states,
            // while a trigger that differs at its index starts at -1.
            if (before.bytes[0] == t.bytes[0] && before.bytes[1] == t.bytes[1] && before.size == t.size && before.device == t.device)
                t.lastValue.store (before.lastValue.load (std::memory_order_relaxed), std::memory_order_relaxed);
        }
    }

    // After this the audio thread may already be using the copy, so the trigger data must be
    // complete by now.
    triggerSet.publish (std::move (fresh));
}

void MidiLearner::applyLearnedTrigger()
{
    // clearMappings may have emptied the slot after the work was queued; the queued bit then does
    // nothing.
    if (! learnedFull.load (std::memory_order_acquire))
        return;

    // Copied before the flag is cleared; the other way round, the audio thread could refill the
    // slot in the middle of the copy.
    const auto slot = learned;
    learnedFull.store (false, std::memory_order_release);

    const juce::MidiMessage message (slot.bytes, slot.size, slot.time);
    MidiMapEntry entry (message);
    entry.device = juce::String::fromUTF8 (slot.device);

    // Also stores the trigger in the settings tree and tells listeners, neither of which could be
    // done on the audio thread.
    addMapping (entry);
    showNotice ("Mapped " + entry.device + message.getDescription());
}

//==============================================================================
juce::PopupMenu MidiLearner::buildLearnMenu (int firstMappingId)
{
    juce::PopupMenu menu;
    menu.addItem (221, "Add Midi Trigger");
    menu.addItem (223, "Add Keyboard Trigger");
    menu.addItem (222, "Clear Triggers");

    if (mappedKey.isValid())
    {
        menu.addSectionHeader ("Keyboard Shortcut:");
        juce::PopupMenu::Item item ("Key: " + mappedKey.getTextDescription());
        // The entry is disabled, so it shows the key but cannot be chosen.
        item.setID (9999).setEnabled (false).setColour (juce::Colour (0xFF00FFFF));
        menu.addItem (item);
    }

    const juce::ScopedLock sl (mappingLock);
    if (! mappings.isEmpty())
    {
        menu.addSectionHeader ("Mapped MIDI:");
        // Counts down so that the last trigger in the list comes first, while each id still
        // follows from the list index. With two triggers and firstMappingId 3, the ids appear as 4
        // and then 3.
        for (int i = mappings.size(); --i >= 0;)
        {
            juce::PopupMenu::Item item (mappings.getUnchecked (i)->message.getDescription());
            item.setID (firstMappingId + i).setColour (juce::Colour (0xFF008000));
            menu.addItem (item);
        }
    }

    return menu;
}

bool MidiLearner::showLearnMenu (juce::Component* target)
{
    if (! juce::ModifierKeys::currentModifiers.isRightButtonDown())
        return false;

    // The menu answers after this method has returned, when the learner may have been deleted. The
    // weak reference lets the callback check for that.
    juce::WeakReference<MidiLearner> weak (this);
    buildLearnMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                                    [weak] (int result)
                                    {
                                        if (auto* learner = weak.get())
                                            learner->handleLearnMenuResult (result);
                                    });
    return true;
}

// The ids must stay the same as those in buildLearnMenu.
void MidiLearner::handleLearnMenuResult (int itemId)
{
    switch (itemId)
    {
        case 221:
            midiLearning = true;
            showNotice (" Waiting for Midi ");
            learnStateChanged();
            broadcastChange();
            break;

        case 222:
            clearMappings();
            break;

        case 223:
            setKeyLearning (true);
            showNotice ("Press any key to map it to this parameter");
            break;

        // A menu closed without a choice gives 0 and ends here, as do the items that list learned
        // triggers.
        default:
            break;
    }
}
