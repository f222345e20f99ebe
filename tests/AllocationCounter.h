#pragma once
#include <cstddef>

namespace vntest
{
/** Counts heap allocations made by the calling thread while it exists.
    The test executable replaces the global operator new and the C allocation functions (malloc,
    calloc, realloc), so every heap allocation is seen. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Allocations made on this thread since construction (or the last reset). */
    std::size_t count() const;
    /** Frees (free and operator delete of a non-null block) made on this thread since then. Counted only
        where C allocations are (countsCAllocations). */
    std::size_t freeCount() const;
    /** The size of the largest block allocated on this thread since then (C allocations only where
        they are counted). */
    std::size_t largest() const;
    void reset();

private:
    std::size_t start = 0, freeStart = 0;
    bool previouslyActive = false;
    std::size_t largestBefore = 0;
};

/** Counts calls of one kind that the calling thread makes while it exists. Counts nothing under the
    sanitizers, whose runtimes intercept these calls themselves (countsBlockingLocks, countsSystemCalls). */
class ThreadCallCounter
{
public:
    enum class Kind
    {
        /** pthread_mutex_lock, pthread_rwlock_rdlock and _wrlock: what JUCE's CriticalSection,
            std::mutex and ReadWriteLock wait in. Try-locks and JUCE's SpinLock are not counted. */
        blockingLocks,
        /** The C library's entry points that a real-time path can reach: write and read (an event
            descriptor's wake, a pipe, a socket), eventfd_write and eventfd_read, poll, nanosleep,
            sched_yield, send and close. A wake that writes to its descriptor counts as one. */
        systemCalls
    };

    explicit ThreadCallCounter (Kind);
    ~ThreadCallCounter();

    std::size_t count() const;

private:
    Kind kind;
    std::size_t start = 0;
    bool previouslyActive = false;
};

struct BlockingLockCounter : ThreadCallCounter { BlockingLockCounter() : ThreadCallCounter (Kind::blockingLocks) {} };
struct SystemCallCounter : ThreadCallCounter   { SystemCallCounter() : ThreadCallCounter (Kind::systemCalls) {} };

/** False where system calls cannot be counted (sanitized builds). */
bool countsSystemCalls();

/** False where the blocking lock calls cannot be counted (sanitized builds). */
bool countsBlockingLocks();

/** False where a sanitizer's runtime owns malloc and its relatives: there only C++ allocations count. */
bool countsCAllocations();

/** Total allocations made so far by the calling thread (only counted while a counter exists on it). */
std::size_t threadAllocationCount();
} // namespace vntest
