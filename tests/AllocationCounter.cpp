/*
 * Replaces the global operators new and delete, and the C library's allocation, lock and some
 * system call functions, with versions that tally the current thread's calls and pass them on; the
 * sanitizer checks below leave out some or all of these. The tallies and their on/off flags are
 * thread_local, and a tally moves only while its flag is set. A counter object notes the tally
 * when it is made, switches the flag on, reports the difference and puts the flag back at its end.
 * Counters can therefore nest, but each must be used on the thread that made it and end in reverse
 * order.
 */
#include "AllocationCounter.h"
#include <algorithm>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/types.h>
#include <time.h>

// The thread sanitizer's runtime defines these for good and takes over every allocation; its runs check
// races, and the other builds count allocations. The address sanitizer owns malloc and its relatives:
// there only C++ allocations are counted.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define VN_NO_ALLOCATION_COUNTING 1
 #endif
 #if __has_feature(address_sanitizer)
  #define VN_NO_C_ALLOCATION_COUNTING 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 // GCC announces the address sanitizer with this macro, Clang through __has_feature above. A
 // compiler that offers both sees two identical definitions, which is allowed.
 #define VN_NO_C_ALLOCATION_COUNTING 1
#endif

namespace
{
// All of these are plain values with constant initialisers, so no constructor has to run before
// the first malloc of a thread reads them.
thread_local std::size_t allocations = 0;
thread_local std::size_t largestAllocation = 0;
thread_local bool counting = false;
thread_local std::size_t blockingLocks = 0;
thread_local bool countingLocks = false;
thread_local std::size_t frees = 0;
thread_local std::size_t systemCalls = 0;
thread_local bool countingSystemCalls = false;

inline void countAllocation (std::size_t size) noexcept
{
    if (counting)
    {
        ++allocations;
        if (size > largestAllocation)
            largestAllocation = size;
    }
}

void* allocate (std::size_t size)
{
#ifdef VN_NO_C_ALLOCATION_COUNTING
    // malloc is not replaced in this build, so the count is taken here. Where it is replaced,
    // counting here too would make each new count twice.
    countAllocation (size);
#endif
    // Otherwise counted by malloc below.
    if (size == 0)
        size = 1;
    // A size of 0 has become 1 by now: malloc may answer 0 bytes with null, which would be taken
    // for a failure and throw.
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    // aligned_alloc is not among the replaced C functions, so aligned blocks are counted here in
    // either build, with the size asked for rather than the rounded one.
    countAllocation (size);
    const auto a = static_cast<std::size_t> (align);
    // Rounds up to a whole multiple of the alignment for aligned_alloc: 100 bytes at alignment 64
    // give 163 / 64 * 64 = 128, and 0 bytes give 64.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

#ifndef VN_NO_ALLOCATION_COUNTING
#ifndef VN_NO_C_ALLOCATION_COUNTING
// C allocations count too: JUCE's heap blocks, MIDI buffers and long MIDI messages use malloc and realloc.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);

// The replacements hand over to the __libc_ names because calling malloc here would only come back
// to this function.
extern "C" void* malloc (std::size_t size)
{
    countAllocation (size);
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    countAllocation (count * size);
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    // One more allocation of the full new size, even if the block grows in place; the old block is
    // not added to the frees.
    countAllocation (size);
    return __libc_realloc (p, size);
}

extern "C" void free (void* p)
{
    // operator delete arrives here as well, through std::free. Freeing null releases nothing and
    // is left out.
    if (counting && p != nullptr)
        ++frees;
    __libc_free (p);
}

// Blocking lock calls, passed on to the C library's own entry points (exported only under their
// version, so they are bound by it).
extern "C" int __pthread_mutex_lock (pthread_mutex_t*);
extern "C" int __pthread_rwlock_rdlock (pthread_rwlock_t*);
extern "C" int __pthread_rwlock_wrlock (pthread_rwlock_t*);
__asm__ (".symver __pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver __pthread_rwlock_rdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver __pthread_rwlock_wrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    // Counts the call itself, not an actual wait: locking a free mutex adds one too.
    if (countingLocks)
        ++blockingLocks;
    return __pthread_mutex_lock (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    if (countingLocks)
        ++blockingLocks;
    return __pthread_rwlock_rdlock (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    if (countingLocks)
        ++blockingLocks;
    return __pthread_rwlock_wrlock (l);
}

// System calls: the C library's entry points, each counted once, passed on to its own exported aliases.
extern "C" ssize_t __write (int, const void*, std::size_t);
extern "C" ssize_t __read (int, void*, std::size_t);
extern "C" int __poll (struct pollfd*, nfds_t, int);
extern "C" int __nanosleep (const struct timespec*, struct timespec*);
extern "C" int __sched_yield();
extern "C" ssize_t __send (int, const void*, std::size_t, int);
extern "C" int __close (int);

namespace
{
inline void countSystemCall() noexcept
{
    if (countingSystemCalls)
        ++systemCalls;
}
} // namespace

extern "C" ssize_t write (int fd, const void* data, std::size_t size)   { countSystemCall(); return __write (fd, data, size); }
extern "C" ssize_t read (int fd, void* data, std::size_t size)          { countSystemCall(); return __read (fd, data, size); }
extern "C" int poll (struct pollfd* fds, nfds_t n, int timeout)  { countSystemCall(); return __poll (fds, n, timeout); }
extern "C" int nanosleep (const struct timespec* t, struct timespec* r) { countSystemCall(); return __nanosleep (t, r); }
extern "C" int sched_yield() noexcept                                   { countSystemCall(); return __sched_yield(); }
extern "C" ssize_t send (int fd, const void* data, std::size_t size, int flags) { countSystemCall(); return __send (fd, data, size, flags); }
extern "C" int close (int fd)                                           { countSystemCall(); return __close (fd); }

// The C library's eventfd_write and eventfd_read call its internal write and read, which the
// replacements above do not see: they are one system call each here.
extern "C" int eventfd_write (int fd, eventfd_t value)
{
    countSystemCall();
    // The value is 8 bytes, and only a complete transfer gives 0. Going straight to __write keeps
    // the wake from being counted a second time by write.
    return __write (fd, &value, sizeof (value)) == (ssize_t) sizeof (value) ? 0 : -1;
}

extern "C" int eventfd_read (int fd, eventfd_t* value)
{
    countSystemCall();
    return __read (fd, value, sizeof (*value)) == (ssize_t) sizeof (*value) ? 0 : -1;
}

#endif

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms share the throwing path and turn its bad_alloc into null.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every form of delete can end in free, since the blocks come from either malloc or aligned_alloc
// and free takes both.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#endif

namespace vntest
{
AllocationCounter::AllocationCounter() : start (allocations), freeStart (frees), previouslyActive (counting),
                                         largestBefore (largestAllocation)
{
    counting = true;
    // The largest size starts again from 0 for this counter, while the outer counter's value waits
    // in largestBefore.
    largestAllocation = 0;
}

AllocationCounter::~AllocationCounter()
{
    counting = previouslyActive;
    // Gives the outer counter the larger of both values: with 4096 seen before and 64 inside, it
    // goes on with 4096.
    largestAllocation = std::max (largestAllocation, largestBefore);
}

std::size_t AllocationCounter::count() const { return allocations - start; }
std::size_t AllocationCounter::freeCount() const { return frees - freeStart; }
std::size_t AllocationCounter::largest() const { return largestAllocation; }
// Moves this object's starting marks instead of clearing the thread's tallies, so the count of an
// outer counter is not disturbed.
void AllocationCounter::reset() { start = allocations; freeStart = frees; largestAllocation = 0; }
std::size_t threadAllocationCount() { return allocations; }

namespace
{
// These return references to the calling thread's own variables, so the same kind gives a
// different flag and tally on another thread. The two kinds are independent and can be counted at
// the same time.
bool& countingFlagOf (ThreadCallCounter::Kind k) noexcept { return k == ThreadCallCounter::Kind::blockingLocks ? countingLocks : countingSystemCalls; }
std::size_t& tallyOf (ThreadCallCounter::Kind k) noexcept  { return k == ThreadCallCounter::Kind::blockingLocks ? blockingLocks : systemCalls; }
} // namespace

ThreadCallCounter::ThreadCallCounter (Kind k) : kind (k), start (tallyOf (k)), previouslyActive (countingFlagOf (k)) { countingFlagOf (k) = true; }
// Restores the earlier flag rather than clearing it, so an outer counter of the same kind keeps
// counting.
ThreadCallCounter::~ThreadCallCounter() { countingFlagOf (kind) = previouslyActive; }
std::size_t ThreadCallCounter::count() const { return tallyOf (kind) - start; }

bool countsSystemCalls() { return countsCAllocations(); }

// The C library's allocation and lock calls are counted through the same replacements above.
bool countsBlockingLocks() { return countsCAllocations(); }

// Either macro leaves out the whole block with the C allocation, lock and system call
// replacements, so this one answer serves all three questions.
bool countsCAllocations()
{
#if defined(VN_NO_ALLOCATION_COUNTING) || defined(VN_NO_C_ALLOCATION_COUNTING)
    return false;
#else
    return true;
#endif
}
} // namespace vntest
