#include <gtest/gtest.h>
#include "core/MidiPorts.h"
#include "AllocationCounter.h"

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
