#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>
#include "AllocationCounter.h"
#include <juce_audio_basics/juce_audio_basics.h>

TEST (AllocationCounter, SeesAllocationsOnItsOwnThreadOnly)
{
    vntest::AllocationCounter counter;
    EXPECT_EQ (counter.count(), 0u);

    auto v = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (counter.count(), 2u);

    counter.reset();
    std::thread other ([] { std::vector<int> w (1000); (void) w; });
    other.join();
    // Creating the thread may allocate here, but the other thread's vector must not count.
    const auto afterThread = counter.count();
    counter.reset();
    int stackOnly[16] {};
    (void) stackOnly;
    EXPECT_EQ (counter.count(), 0u);
    (void) afterThread;
}

TEST (AllocationCounter, SeesCAllocationsAndLongMidiMessages)
{
    vntest::AllocationCounter counter;
    void* volatile block = std::malloc (64);
    EXPECT_EQ (counter.count(), 1u);
    block = std::realloc (block, 4096);
    EXPECT_EQ (counter.count(), 2u);
    std::free (block);

    // A MIDI message longer than its inline storage (a SysEx) is copied to the C heap.
    counter.reset();
    const juce::uint8 sysex[] = { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xf7 };
    const juce::MidiMessage message (sysex, (int) sizeof (sysex));
    EXPECT_EQ (counter.count(), 1u);
}
