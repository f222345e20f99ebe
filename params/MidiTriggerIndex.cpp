/*
 * Turns the learners' MIDI mappings into a lookup table, so that an incoming message leads
 * straight to the learners that react to it. A change of the learner list or of a mapping leads to
 * a rebuild, which collects key and learner pairs, packs them into a fresh table and swaps it in
 * under a spin lock. The audio thread takes up the new table on a later getAudioTable call, while
 * the replaced one goes to the retire pool.
 */
#include "params/MidiTriggerIndex.h"
#include "params/MidiLearner.h"
#include "params/RealtimeContext.h"
#include <algorithm>
#include <vector>

int MidiTriggerIndex::Table::keyOf (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes != 3)
        return -1;

    const int status = data[0] & 0xf0;
    const int channel = data[0] & 0x0f;
    const int number = data[1] & 0x7f;

    // Note-on and note-off share a key, so a release finds the same learners as its press.
    // Controllers follow the 2048 note keys: status 0xb1 with number 7 gives 2048 + 128 + 7 =
    // 2183.
    if (status == 0x80 || status == 0x90)
        return channel * 128 + number;
    if (status == 0xb0)
        return 16 * 128 + channel * 128 + number;
    return -1;
}

MidiTriggerIndex::Table::Targets MidiTriggerIndex::Table::targetsOf (int key) const noexcept
{
    if (! juce::isPositiveAndBelow (key, numKeys))
        return { nullptr, nullptr };

    const int* base = targets.begin();
    return { base + starts[(size_t) key], base + starts[(size_t) key + 1] };
}

//==============================================================================
MidiTriggerIndex::MidiTriggerIndex()
{
    published = new Table();
}

MidiTriggerIndex::~MidiTriggerIndex()
{
    cancelPendingUpdate();
    setLearners ({});

    {
        const juce::SpinLock::ScopedLockType sl (publishLock);
        published = nullptr;
    }
    audioTable = nullptr;
    retired.releaseAll();
}

void MidiTriggerIndex::setLearners (const juce::Array<MidiLearner*>& newLearners)
{
    // Only links still pointing here are cleared, as another index may have taken the learner
    // over.
    for (auto* l : learners)
        if (l != nullptr && l->triggerIndex == this)
            l->triggerIndex = nullptr;

    learners = newLearners;

    for (auto* l : learners)
        if (l != nullptr)
            l->triggerIndex = this;

    rebuild();
}

void MidiTriggerIndex::learnerMappingsChanged()
{
    if (canNotifyDirectly())
        rebuild();
    else
        triggerAsyncUpdate();
}

void MidiTriggerIndex::rebuild()
{
    // (key, learner position) pairs, one per learner and key however many triggers share the key.
    std::vector<std::pair<int, int>> pairs;

    for (int i = 0; i < learners.size(); ++i)
    {
        auto* learner = learners.getUnchecked (i);
        if (learner == nullptr)
            continue;

        const juce::ScopedLock sl (learner->getMappingLock());
        for (auto* entry : learner->mappings)
        {
            const int key = Table::keyOf (entry->message.getRawData(), entry->message.getRawDataSize());
            if (key >= 0)
                pairs.emplace_back (key, i);
        }
    }

    // Sorting groups equal keys, which the packing loop relies on, and makes duplicates adjacent
    // for unique.
    std::sort (pairs.begin(), pairs.end());
    pairs.erase (std::unique (pairs.begin(), pairs.end()), pairs.end());

    Table::Ptr fresh (new Table());
    fresh->learners = learners;
    fresh->targets.ensureStorageAllocated ((int) pairs.size());

    size_t next = 0;
    // Pairs (60,0), (60,2) give starts[60] = 0 and starts[61] = 2; a key without learners gets an
    // empty range.
    for (int key = 0; key < Table::numKeys; ++key)
    {
        fresh->starts[(size_t) key] = fresh->targets.size();
        for (; next < pairs.size() && pairs[next].first == key; ++next)
            fresh->targets.add (pairs[next].second);
    }
    fresh->starts[(size_t) Table::numKeys] = fresh->targets.size();

    // Declared outside the lock, which then covers just two pointer moves.
    Table::Ptr old;
    {
        const juce::SpinLock::ScopedLockType sl (publishLock);
        old = std::move (published);
        published = std::move (fresh);
    }

    // The audio thread may still be reading the old table: it is freed here once it has let go.
    retired.retire (old);
}

const MidiTriggerIndex::Table* MidiTriggerIndex::getAudioTable() noexcept
{
    // If a swap is under way, the audio thread keeps its previous table instead of waiting.
    const juce::SpinLock::ScopedTryLockType sl (publishLock);

    if (sl.isLocked() && audioTable != published)
        audioTable = published;   // the old table is also held by the retire pool, so it is not freed here

    return audioTable.get();
}
