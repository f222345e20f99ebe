#include <gtest/gtest.h>
#include "core/MidiPorts.h"
#include "AllocationCounter.h"
#include <thread>

TEST (MidiSendQueue, DeliversWholeMessagesInOrderAndWrapsAround)
{
    MidiSendQueue queue (64);
    for (int round = 0; round < 10; ++round)
    {
        juce::MidiBuffer block;
        block.addEvent (juce::MidiMessage::noteOn (1, 60 + round, (juce::uint8) 100), 0);
        const juce::uint8 sysex[] = { 0xf0, 0x00, 0x20, 0x29, (juce::uint8) round, 0xf7 };
        block.addEvent (sysex, (int) sizeof (sysex), 1);
        ASSERT_TRUE (queue.push (block));

        std::vector<juce::MidiMessage> got;
        EXPECT_EQ (queue.drain ([&] (const juce::MidiMessage& m) { got.push_back (m); }), 2);
        ASSERT_EQ (got.size(), 2u);
        EXPECT_TRUE (got[0].isNoteOn());
        EXPECT_EQ (got[0].getNoteNumber(), 60 + round);
        ASSERT_TRUE (got[1].isSysEx());
        EXPECT_EQ (got[1].getSysExData()[3], round);
    }
}

TEST (MidiSendQueue, DropsABlockThatDoesNotFitWhole)
{
    MidiSendQueue queue (32);
    juce::MidiBuffer big;
    std::vector<juce::uint8> sysex (40, 0x01);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    big.addEvent (sysex.data(), (int) sysex.size(), 0);
    EXPECT_FALSE (queue.push (big));
    EXPECT_EQ (queue.drain ([] (const juce::MidiMessage&) {}), 0);
}

TEST (MidiSendQueue, PushDoesNotAllocate)
{
    MidiSendQueue queue (4096);
    juce::MidiBuffer block;
    block.ensureSize (1024);
    const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x01, 0xf7 };
    block.addEvent (sysex, 4, 0);

    vntest::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        queue.push (block);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (MidiSendQueue, AReaderRunningBesideTheWriterOnlyEverSeesWholeBlocks)
{
    // The writer (the audio thread) pushes LED-sized SysEx blocks as fast as it can; the reader (the
    // sending thread) drains at the same time. Every message must arrive whole and in order.
    // The queue holds about 1,000 blocks: it still wraps round some 300 times and is found full, while
    // on a loaded machine, where the two share a core and each hand-over waits for the scheduler, the
    // hand-overs stay few (a queue of 15 blocks needed 20,000 and ran for minutes).
    MidiSendQueue queue (1 << 18);
    constexpr int numBlocks = 300000;
    std::atomic<bool> writerDone { false };
    int malformed = 0, outOfOrder = 0, delivered = 0;
    int expectedSequence = 0;

    std::thread reader ([&]
    {
        const auto check = [&] (const juce::MidiMessage& m)
        {
            ++delivered;
            const auto* d = m.getRawData();
            const int n = m.getRawDataSize();
            bool whole = n >= 8 && d[0] == 0xf0 && d[n - 1] == 0xf7;
            const int sequence = whole ? (d[1] | (d[2] << 7) | (d[3] << 14)) : -1;
            for (int i = 4; whole && i < n - 1; ++i)
                whole = d[i] == (juce::uint8) ((sequence + i) & 0x7f);
            if (! whole)
                ++malformed;
            else if (sequence != expectedSequence)
                ++outOfOrder;
            expectedSequence = sequence + 1;
        };

        // Each side gives up its core when it finds nothing to do: on a loaded machine the two can
        // share one core, where spinning would only wait for the scheduler to switch them.
        while (! writerDone.load())
            if (queue.drain (check) == 0)
                std::this_thread::yield();
        queue.drain (check);
    });

    juce::MidiBuffer block;
    std::vector<juce::uint8> sysex;
    for (int sequence = 0; sequence < numBlocks;)
    {
        const int size = 8 + (sequence * 37) % 500;
        sysex.assign ((size_t) size, 0);
        sysex[0] = 0xf0;
        sysex[1] = (juce::uint8) (sequence & 0x7f);
        sysex[2] = (juce::uint8) ((sequence >> 7) & 0x7f);
        sysex[3] = (juce::uint8) ((sequence >> 14) & 0x7f);
        for (int i = 4; i < size - 1; ++i)
            sysex[(size_t) i] = (juce::uint8) ((sequence + i) & 0x7f);
        sysex[(size_t) size - 1] = 0xf7;

        block.clear();
        block.addEvent (sysex.data(), size, 0);
        if (queue.push (block))
            ++sequence;      // a full queue refuses the block whole; it is offered again
        else
            std::this_thread::yield();
    }
    writerDone = true;
    reader.join();

    EXPECT_EQ (malformed, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (delivered, numBlocks);
}
