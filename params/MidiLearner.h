#pragma once
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include "params/RealtimePublished.h"

class PendingParamWork;
class MidiTriggerIndex;

/** One learned MIDI trigger. */
struct MidiMapEntry
{
    /** Builds a trigger from a learned message; device is the input's name (empty without one).
        value: a controller's value 0..127 (3 or less stored as 0), a note-on's velocity as 0..1,
        a program number, or a pitch-wheel position / 16129. */
    explicit MidiMapEntry (const juce::MidiMessage& message, const juce::MidiInput* input = nullptr);

    juce::String device;
    juce::MidiMessage message;
    int deviceMode = 0;
    float value = 0.0f;
    float lastValue = -1.0f;
    bool fine = false;

    /** True when this trigger fires for msg (device rules aside): see matchesRaw. */
    bool matches (const juce::MidiMessage& msg) const noexcept;

    /** The trigger rule on raw bytes, learned being the trigger's message and data an incoming one:
        both are note-on or note-off with the same channel and note, or both have the same size and
        equal first two bytes. A second byte a message lacks reads as 0. */
    static bool matchesRaw (const juce::uint8* learned, int learnedSize, const juce::uint8* data, int size) noexcept
    {
        const auto isNote = [] (const juce::uint8* d, int n) { return n > 0 && (d[0] & 0xe0) == 0x80; };
        const auto second = [] (const juce::uint8* d, int n) { return n > 1 ? d[1] : (juce::uint8) 0; };

        if (isNote (learned, learnedSize) && isNote (data, size))
            return ((learned[0] ^ data[0]) & 0x0f) == 0 && second (learned, learnedSize) == second (data, size);

        return learnedSize == size && size >= 2 && learned[0] == data[0] && learned[1] == data[1];
    }

    /** The normalised value a note or controller message of size bytes carries (only those are
        matched): controller value / 127, note-on velocity / 127, else 0 (a note-off). */
    static float normalisedValueOf (const juce::uint8* data, int size) noexcept
    {
        const int kind = size >= 3 ? (data[0] & 0xf0) : 0;
        return (kind == 0xb0 || (kind == 0x90 && data[2] != 0)) ? (float) data[2] / 127.0f : 0.0f;
    }
};

/** The MIDI and keyboard side of a parameter: learned triggers, the mapped key, the learn states,
    the learner id under which the parameter's state is saved, its display names and the inverted
    flag. Every change of state is broadcast (on the message thread).

    processMidi runs on the audio thread: it matches the raw bytes of each event against an
    immutable copy of the trigger list, which whoever changes the list publishes (no lock, no
    message built), and queues a newly learned trigger and its notice, which are stored and shown
    on the message thread. */
class alignas (64) MidiLearner : public juce::ChangeBroadcaster
{
public:
    MidiLearner();
    ~MidiLearner() override;

    //==============================================================================
    virtual bool hasMapping() const;
    virtual bool isKeyLearning() const noexcept                 { return keyLearning.load(); }
    virtual void setKeyLearning (bool shouldLearn);
    virtual juce::KeyPress getMappedKey() const                 { return mappedKey; }
    virtual void setMappedKey (const juce::KeyPress& key);
    /** The learned triggers. Change them only on the message thread through the operations of
        this class; code that reads them while the audio thread runs may hold getMappingLock(). */
    virtual juce::OwnedArray<MidiMapEntry>& getMappings()       { return mappings; }
    virtual void addMapping (const MidiMapEntry& entry);
    /** Called with each value a trigger produces (audio thread). */
    virtual void setValueFromMidi (float v)                     { juce::ignoreUnused (v); }
    virtual int getMidiValue()                                  { return 0; }
    /** Called after learning starts or stops. */
    virtual void learnStateChanged()                            {}
    /** Called after the trigger list or the key changed. */
    virtual void mappingsChanged()                              {}
    virtual void clearMappings();

    //==============================================================================
    bool isMidiLearning() const noexcept                        { return midiLearning.load(); }
    void startMidiLearn();
    void setInverted (bool shouldInvert) noexcept               { inverted = shouldInvert; }
    bool isInverted() const noexcept                            { return inverted.load (std::memory_order_relaxed); }
    juce::String getLearnerName() const                         { return learnerName; }
    juce::String getLearnerId() const                           { return learnerId; }
    /** The learner id, or "invalid" when it is empty: the name of the parameter's state child. */
    juce::String getStateId() const                             { return learnerId.isEmpty() ? juce::String ("invalid") : learnerId; }
    juce::String getHostName() const                            { return hostName; }
    void setLearnerId (const juce::String& name);

    /** Audio thread, before matching events against this learner: starts bringing in what matching
        reads here (prefetchMatchingTargets, once that has arrived, what it points to). */
    void prefetchMatchingState() const noexcept;
    void prefetchMatchingTargets() const noexcept;

    /** True while the learner has no trigger and is not learning: no event can reach it. */
    bool hasNothingToMatch() const noexcept
    {
        return numMappings.load (std::memory_order_acquire) == 0 && ! midiLearning.load();
    }

    /** Matches the block against the triggers; true when a trigger set the value. Real-time safe. */
    bool processMidi (const juce::MidiBuffer& midi, const juce::String& deviceName, float currentValue);

    /** Matches (or, while learning, learns) one event given as raw bytes at its sample position; true
        when a trigger set the value. Real-time safe: anything but a note or a controller is ignored
        without being copied. */
    bool processMidiEvent (const juce::uint8* data, int numBytes, int samplePosition, const juce::String& deviceName);

    void setMappingFine (const juce::MidiMessage& message, bool fine);
    void loadMappings (juce::ValueTree node);
    /** Writes the mapped key ("mappedKey") and the learned triggers ("midiMap") into the child of
        node named by the learner id, in the format loadMappings reads: for state that is written
        afresh at each save (a session) rather than kept in the tree the learner writes into. */
    void saveMappings (juce::ValueTree node) const;

    /** True when two key codes are the same key: letters match in either case (a key read back from
        its description is an upper-case letter, a key pressed may come as the lower-case one). */
    static bool isSameKeyCode (int a, int b) noexcept
    {
        const auto lower = [] (int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        return lower (a) == lower (b);
    }

    /** The learn menu: 221 "Add Midi Trigger", 223 "Add Keyboard Trigger", 222 "Clear Triggers",
        the mapped key (9999) and one item per learned trigger, newest first, with the id
        firstMappingId + its index (menus that hold fixed items of their own pass a range that
        cannot reach them). */
    juce::PopupMenu buildLearnMenu (int firstMappingId = 3);
    /** Shows the learn menu at target when the right mouse button is down; false otherwise. */
    bool showLearnMenu (juce::Component* target);
    /** Handles a chosen learn-menu item (221, 222, 223; others do nothing). */
    void handleLearnMenuResult (int itemId);

    /** Held while the trigger list changes; the audio thread never takes it. */
    const juce::CriticalSection& getMappingLock() const noexcept { return mappingLock; }

    /** Keeps only a-z, A-Z, 0-9 and '_'. */
    static juce::String filterIdentifier (const juce::String& name);

    /** Performs at once, on the message thread, all work that parameters queued from other threads
        (broadcasts, host notifications, state-tree updates, learned triggers). It also runs by
        itself every few milliseconds; tests call it to avoid waiting. */
    static void flushPendingWork();

    /** How many times queued work woke the message thread with a system call on the queuing thread. */
    static int getPendingWorkSignalCount();

    //==============================================================================
    /** The learned triggers as the audio thread matches them: a copy of the list made whenever it
        changes and never changed after. Each trigger keeps the value its last matching message
        carried (the audio thread writes it; a new copy takes it over from the one it replaces). */
    class alignas (64) TriggerSet : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<TriggerSet>;

        struct Trigger
        {
            juce::uint8 bytes[2] {};    // the learned message's first two bytes (0 where it has none)
            int size = 0;               // the learned message's size in bytes
            bool fine = false;
            juce::String device;        // empty: any device
            std::atomic<float> lastValue { -1.0f };

            /** True when this trigger fires for a three-byte message. */
            bool matches (const juce::uint8* data) const noexcept   { return MidiMapEntry::matchesRaw (bytes, size, data, 3); }
        };

        explicit TriggerSet (int numTriggers);
        ~TriggerSet() override;

        int size() const noexcept                               { return numTriggers; }
        const Trigger* begin() const noexcept                   { return triggers; }
        const Trigger* end() const noexcept                     { return triggers + numTriggers; }
        Trigger* begin() noexcept                               { return triggers; }
        Trigger* end() noexcept                                 { return triggers + numTriggers; }

    private:
        // Most learners have one trigger: it lives in the set itself, so matching an event reads
        // one cache line for the set and its trigger (a set of more allocates them apart).
        Trigger* triggers = nullptr;
        int numTriggers = 0;
        Trigger firstTrigger[1];

        JUCE_DECLARE_NON_COPYABLE (TriggerSet)
    };

    //==============================================================================
    /** Whether this learner takes the next note or controller as its trigger. Behaves as an atomic
        bool; the process also counts the learners that are learning, so the audio thread can skip
        looking at each learner while none is (anyLearning). */
    class LearningFlag
    {
    public:
        LearningFlag() = default;
        ~LearningFlag() { set (false); }
        LearningFlag& operator= (bool on) noexcept    { set (on); return *this; }
        bool load (std::memory_order order = std::memory_order_seq_cst) const noexcept { return flag.load (order); }
        operator bool() const noexcept                 { return load(); }

        /** True while any learner of the process is learning. A learner that starts is seen by the
            audio thread from its next block at the latest. */
        static bool anyLearning() noexcept             { return count().load (std::memory_order_acquire) > 0; }

    private:
        void set (bool on) noexcept
        {
            if (flag.exchange (on) != on)
                count().fetch_add (on ? 1 : -1, std::memory_order_acq_rel);
        }

        static std::atomic<int>& count() noexcept      { static std::atomic<int> n { 0 }; return n; }

        std::atomic<bool> flag { false };
        JUCE_DECLARE_NON_COPYABLE (LearningFlag)
    };

    // What the audio thread reads and writes for every event it matches comes first, together
    // with the private fields below, in as few cache lines as possible: in a host, other plug-ins
    // have usually pushed them out of the cache by the next block, and each line is a wait.
    LearningFlag midiLearning;
    std::atomic<bool> inverted { false };
    std::atomic<float> currentValue { -1.0f };
    std::atomic<double> lastMessageTime { 0.0 };
    /** The number of mappings, kept beside the list (changed under the mapping lock) so the audio
        thread can pass over a learner without triggers at once. */
    std::atomic<int> numMappings { 0 };

private:
    std::atomic<uint32_t> pendingWork { 0 };
    TriggerSet* matchingSet = nullptr;                  // audio thread: the copy being matched
    // The trigger copies: published under the mapping lock, adopted by the audio thread without one.
    RealtimePublished<TriggerSet> triggerSet;
    std::shared_ptr<PendingParamWork> pendingHub;
    PendingParamWork* const wakeHub;                    // the same hub, for waking it from any thread

public:
    std::atomic<bool> keyLearning { false };
    juce::KeyPress mappedKey;
    juce::OwnedArray<MidiMapEntry> mappings;
    juce::StringArray mappingDevices;
    juce::String learnerId { "none" };
    juce::ValueTree settings { "settings" };
    juce::String learnerName;
    juce::String hostName;

protected:
    /** Work queued for the message thread, as bits. */
    enum PendingWorkBits : uint32_t
    {
        workBroadcast      = 1u << 0,
        workLearnedTrigger = 1u << 1,
        workNotifyValue    = 1u << 2,
        workHostValue      = 1u << 3,
        workHostGesture    = 1u << 4,
        workStateTree      = 1u << 5
    };

    /** Queues work for the message thread (lock- and allocation-free). */
    void queueWork (uint32_t bits) noexcept
    {
        // The first bit queued wakes the message thread; later ones ride along with that run.
        if (pendingWork.fetch_or (bits, std::memory_order_acq_rel) == 0)
            wakePendingWork();
    }

    /** Does the queued work on the message thread. Overrides call the base for the bits they
        leave. */
    virtual void performQueuedWork (uint32_t bits);

    /** Broadcasts now when allowed (message thread, no real-time scope), otherwise queues it. */
    void broadcastChange();

    /** Stops queued work from reaching this learner; a derived destructor calls it first. */
    void detachFromPendingWork();

    juce::CriticalSection mappingLock;

    /** True when a trigger of the list was last set by a message with the value 1 (a held button).
        Inside matching it reads the copy being matched; elsewhere the one last published. */
    bool anyTriggerHeld() const noexcept;

private:
    friend class PendingParamWork;
    friend class MidiTriggerIndex;

    void wakePendingWork() noexcept;
    void addMappingLocked (const MidiMapEntry& entry);
    /** mappingsChanged, and the trigger index that lists this learner is told. */
    void notifyMappingsChanged();
    void applyLearnedTrigger();
    bool matchEvent (const juce::uint8* data, int numBytes, int samplePosition, const juce::String& deviceName, TriggerSet* set);
    /** Builds the audio thread's copy of the list and publishes it; under the mapping lock. */
    void publishTriggersLocked();

    MidiTriggerIndex* triggerIndex = nullptr;          // message thread; set by the index

    // A trigger learned on the audio thread, waiting to be stored on the message thread.
    struct LearnedTrigger
    {
        juce::uint8 bytes[3] {};
        int size = 0;
        char device[128] {};
        double time = 0.0;
    };
    LearnedTrigger learned;
    std::atomic<bool> learnedFull { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE (MidiLearner)
};
