/*
 * Checks that the queue holds one pending LED message, the newest, and hands it over once as a
 * SysEx event at the start of a block. Posting and taking must also work without allocating, since
 * the audio thread does both.
 */
#include <gtest/gtest.h>
#include "core/LedQueue.h"
#include "AllocationCounter.h"

TEST (LedQueue, LatestMessageComesOutOnceInTheNextBlockAsSysEx)
{
    LedQueue queue;
    const juce::uint8 first[] = { 0x00, 0x20, 0x29, 0x01 };
    const juce::uint8 second[] = { 0x00, 0x20, 0x29, 0x02, 0x05 };
    queue.post (first, 4);
    EXPECT_TRUE (queue.tryPost (second, 5));

    juce::MidiBuffer block;
    ASSERT_TRUE (queue.takeInto (block));
    ASSERT_EQ (block.getNumEvents(), 1);
    const auto meta = *block.begin();
    EXPECT_EQ (meta.samplePosition, 0);
    const auto msg = meta.getMessage();
    ASSERT_TRUE (msg.isSysEx());
    ASSERT_EQ (msg.getSysExDataSize(), 5);
    // Only the second message has a fifth byte, so this shows that it replaced the first.
    EXPECT_EQ (msg.getSysExData()[4], 0x05);

    juce::MidiBuffer next;
    EXPECT_FALSE (queue.takeInto (next));
    EXPECT_TRUE (next.isEmpty());
}

TEST (LedQueue, ResetDropsPendingAndOversizedMessagesAreRefused)
{
    LedQueue queue;
    const juce::uint8 body[] = { 0x01, 0x02 };
    queue.post (body, 2);
    queue.reset();
    EXPECT_FALSE (queue.hasPending());

    // A body of exactly capacity bytes is already too long.
    std::vector<juce::uint8> huge (LedQueue::capacity, 0x01);
    queue.post (huge.data(), (int) huge.size());
    EXPECT_FALSE (queue.hasPending());
}

TEST (LedQueue, AudioSideNeitherAllocatesNorWaits)
{
    LedQueue queue;
    juce::MidiBuffer block;
    // Reserved before counting starts; clear() keeps this storage, so adding the event need not
    // grow it.
    block.ensureSize (4 * LedQueue::capacity);
    std::vector<juce::uint8> body (501, 0x03);

    vntest::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        block.clear();
        queue.tryPost (body.data(), (int) body.size());
        queue.takeInto (block);
    }
    EXPECT_EQ (counter.count(), 0u);
}
