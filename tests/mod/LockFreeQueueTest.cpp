/*
 * Tests two helpers for handing things between threads: a fixed-size queue of floats and a pool
 * that delays the destruction of reference-counted objects. The queue is checked for capacity,
 * wrap-round and partial reads on one thread, then with a writer and a reader running at once. For
 * the pool, a counting object shows when and on which thread the last reference goes.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "params/LockFreeQueue.h"
#include "params/DeferredReleasePool.h"
#include "AllocationCounter.h"
#include "TestSupport.h"

TEST (LockFreeQueue, HoldsOneValueFewerThanItsSlotsAndDropsTheRest)
{
    LockFreeQueue q;
    q.setSize (100);

    for (int i = 0; i < 99; ++i)
        EXPECT_EQ (q.write ((float) i), 1) << i;

    EXPECT_EQ (q.write (99.0f), 0) << "the 100th write while nothing is read is dropped";
    EXPECT_EQ (q.getNumReady(), 99);

    std::vector<float> out (200, -1.0f);
    EXPECT_EQ (q.read (out.data(), 200), 99);
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ (out[(size_t) i], (float) i);
}

TEST (LockFreeQueue, KeepsOrderAcrossTheEndOfItsBuffer)
{
    LockFreeQueue q;
    q.setSize (8);
    float scratch[8];

    // Move the read and write positions near the end so the next runs wrap round.
    const float first[] = { 1, 2, 3, 4, 5 };
    q.write (first, 5);
    EXPECT_EQ (q.read (scratch, 5), 5);

    const float values[] = { 10, 11, 12, 13, 14, 15, 16, 17 };
    // With both positions at slot 5, the values fill slots 5 to 7 and go on at 0 to 3. The eighth,
    // 17, does not fit and is dropped; the return value is the only sign of it.
    EXPECT_EQ (q.write (values, 8), 7) << "only 7 of 8 slots can hold values";

    float out[8] {};
    EXPECT_EQ (q.read (out, 3), 3);
    EXPECT_EQ (q.read (out + 3, 8), 4);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (out[i], values[i]);
}

TEST (LockFreeQueue, ReadOfNothingAndDiscard)
{
    LockFreeQueue q;
    q.setSize (10);
    const float values[] = { 1, 2, 3, 4 };
    q.write (values, 4);

    float out[4] {};
    // A request for zero or fewer values takes nothing out, so all four are still ready
    // afterwards.
    EXPECT_EQ (q.read (out, 0), 0);
    EXPECT_EQ (q.read (out, -3), 0);
    EXPECT_EQ (q.getNumReady(), 4);

    q.discard (3);
    EXPECT_EQ (q.read (out, 4), 1);
    EXPECT_EQ (out[0], 4.0f);
}

TEST (LockFreeQueue, WriterAndReaderOnTwoThreadsLoseNoOrder)
{
    LockFreeQueue q;
    q.setSize (64);
    // Far more than the 63 values that fit, so the buffer wraps many times, yet small enough for a
    // float to hold each integer exactly.
    constexpr int total = 20000;
    std::atomic<bool> writerAllocated { false };

    std::thread writer ([&]
    {
        vntest::AllocationCounter counter;
        // The index moves on only when a write is accepted, so a full queue means a retry and not
        // a lost value.
        for (int i = 0; i < total;)
            if (q.write ((float) i) == 1)
                ++i;
        writerAllocated = counter.count() != 0;
    });

    int expected = 0;
    float buf[16];
    while (expected < total)
    {
        const int got = q.read (buf, 16);
        for (int i = 0; i < got; ++i)
            ASSERT_EQ (buf[i], (float) expected++);
    }

    writer.join();
    EXPECT_FALSE (writerAllocated.load());
}

namespace
{
// Counts its destructions in the test's own counter, which must outlive each object; the tests
// therefore declare it before the pool. The thread id is static so that it can be read once the
// object is gone.
struct Tracked : juce::ReferenceCountedObject
{
    explicit Tracked (std::atomic<int>& d) : destroyed (d) {}
    ~Tracked() override { ++destroyed; destroyThread = std::this_thread::get_id(); }
    std::atomic<int>& destroyed;
    static inline std::thread::id destroyThread;
};
} // namespace

TEST (DeferredReleasePool, FreesOnlyWhatNobodyElseHolds)
{
    std::atomic<int> destroyed { 0 };
    DeferredReleasePool pool;

    juce::ReferenceCountedObjectPtr<Tracked> held (new Tracked (destroyed));
    pool.retire (held);
    pool.retire (juce::ReferenceCountedObjectPtr<Tracked> (new Tracked (destroyed)));

    pool.purge();
    EXPECT_EQ (destroyed.load(), 1) << "an object only the pool holds is freed by a purge";
    EXPECT_EQ (pool.getNumWaiting(), 1);

    // Another thread lets go; the object must not be destroyed there.
    std::thread other ([p = std::move (held)]() mutable { p = nullptr; });
    other.join();
    // The thread dropped the last reference outside the pool, but the pool's own reference keeps
    // the object alive until the next purge.
    EXPECT_EQ (destroyed.load(), 1);

    pool.purge();
    EXPECT_EQ (destroyed.load(), 2);
    EXPECT_EQ (Tracked::destroyThread, std::this_thread::get_id());
    EXPECT_EQ (pool.getNumWaiting(), 0);
}

TEST (DeferredReleasePool, PurgesByItselfOnTheMessageThread)
{
    std::atomic<int> destroyed { 0 };
    DeferredReleasePool pool (20);

    juce::ReferenceCountedObjectPtr<Tracked> held (new Tracked (destroyed));
    pool.retire (held);
    held = nullptr;
    // No messages have been pumped yet, so the pool has had no chance to purge.
    EXPECT_EQ (destroyed.load(), 0);

    vntest::pumpUntil ([&] { return destroyed.load() != 0; });
    EXPECT_EQ (destroyed.load(), 1);
}
