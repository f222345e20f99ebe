#pragma once
#include <juce_events/juce_events.h>
#include <array>
#include "params/DeferredReleasePool.h"

class MidiLearner;

/** Finds the learners that have a trigger for an incoming note or controller message without asking
    each of them in turn.

    The table maps (message kind, channel, number) to the learners, is rebuilt on the message thread
    whenever one of their trigger lists changes, and is published to the audio thread, which adopts
    the newest table without waiting (a table it still reads is freed on the message thread later). */
class MidiTriggerIndex : private juce::AsyncUpdater
{
public:
    /** One published table; immutable. */
    class Table : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<Table>;

        /** The key of a note-on, note-off or controller message, -1 for anything else. */
        static int keyOf (const juce::uint8* data, int numBytes) noexcept;

        struct Targets
        {
            const int* first;
            const int* last;
            const int* begin() const noexcept  { return first; }
            const int* end() const noexcept    { return last; }
        };

        /** The positions, in the list given to setLearners, of the learners with a trigger for the key. */
        Targets targetsOf (int key) const noexcept;

        int getNumLearners() const noexcept            { return learners.size(); }
        MidiLearner* getLearner (int index) const noexcept { return learners[index]; }

    private:
        friend class MidiTriggerIndex;
        static constexpr int numKeys = 2 * 16 * 128;
        std::array<int, numKeys + 1> starts {};
        juce::Array<int> targets;
        juce::Array<MidiLearner*> learners;
    };

    MidiTriggerIndex();
    ~MidiTriggerIndex() override;

    /** Message thread: the learners to index, in order (not owned). Each learner tells this index
        when its triggers change. Call it with an empty list before the learners go. */
    void setLearners (const juce::Array<MidiLearner*>& learners);

    /** Message thread: rebuilds the table from the learners' current triggers and publishes it. */
    void rebuild();

    /** A learner's triggers changed: rebuilds now on the message thread, soon from other threads. */
    void learnerMappingsChanged();

    /** Audio thread: the newest published table, adopted without waiting; valid until the next call. */
    const Table* getAudioTable() noexcept;

private:
    void handleAsyncUpdate() override                  { rebuild(); }

    juce::Array<MidiLearner*> learners;                // message thread
    juce::SpinLock publishLock;                        // guards published
    Table::Ptr published;
    Table::Ptr audioTable;                             // audio thread
    DeferredReleasePool retired;

    JUCE_DECLARE_NON_COPYABLE (MidiTriggerIndex)
};
