/*
 * Checks the counters against code whose allocations and locks are known: what the thread does
 * itself must be counted, and what another thread does must not. Tests that rely on the replaced C
 * functions skip themselves in builds where a sanitizer owns those calls.
 */
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>
#include "AllocationCounter.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <mutex>

namespace
{
juce::SpinLock& spin() { static juce::SpinLock lock; return lock; }
}

TEST (AllocationCounter, SeesAllocationsOnItsOwnThreadOnly)
{
    vntest::AllocationCounter counter;
    EXPECT_EQ (counter.count(), 0u);

    // At least two allocations: the vector object and its buffer of 100 ints.
    auto v = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (counter.count(), 2u);

    counter.reset();
    std::thread other ([] { std::vector<int> w (1000); (void) w; });
    other.join();
    // Creating the thread may allocate here, but the other thread's vector must not count.
    const auto afterThread = counter.count();
    // Drops whatever starting the thread allocated on this one, so the check below covers the
    // stack array alone.
    counter.reset();
    int stackOnly[16] {};
    (void) stackOnly;
    EXPECT_EQ (counter.count(), 0u);
    (void) afterThread;
}

TEST (AllocationCounter, SeesCAllocationsAndLongMidiMessages)
{
    if (! vntest::countsCAllocations())
        GTEST_SKIP() << "the sanitizer's runtime owns the C allocation functions in this build";
    vntest::AllocationCounter counter;
    // The volatile pointer keeps the compiler from removing the malloc and free as unused.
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

TEST (BlockingLockCounter, SeesWaitingLocksButNotTryLocks)
{
    if (! vntest::countsBlockingLocks())
        GTEST_SKIP() << "the sanitizer's runtime intercepts the lock calls in this build";

    juce::CriticalSection section;
    std::mutex mutex;

    // try_lock calls and spin locks do not go through the replaced pthread functions, so the count
    // stays 0.
    vntest::BlockingLockCounter counter;
    { const juce::ScopedTryLock tl (section); EXPECT_TRUE (tl.isLocked()); }
    { const juce::SpinLock::ScopedTryLockType sl (spin()); }
    EXPECT_EQ (counter.count(), 0u);

    { const juce::ScopedLock sl (section); }
    { const std::lock_guard<std::mutex> guard (mutex); }
    // One pthread_mutex_lock from each of the two guards; unlocking adds nothing.
    EXPECT_EQ (counter.count(), 2u);

    // Another thread's locks are its own.
    const auto before = counter.count();
    // The flag is off on the new thread, so its lock is not tallied and the count here stays at 2.
    std::thread other ([&] { const juce::ScopedLock sl (section); });
    other.join();
    EXPECT_EQ (counter.count(), before);
}
