#include "AllocationCounter.h"
#include <cstdlib>
#include <new>
#include <pthread.h>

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
 #define VN_NO_C_ALLOCATION_COUNTING 1
#endif

namespace
{
thread_local std::size_t allocations = 0;
thread_local bool counting = false;
thread_local std::size_t blockingLocks = 0;
thread_local bool countingLocks = false;

void* allocate (std::size_t size)
{
#ifdef VN_NO_C_ALLOCATION_COUNTING
    if (counting)
        ++allocations;
#endif
    // Otherwise counted by malloc below.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (counting)
        ++allocations;
    const auto a = static_cast<std::size_t> (align);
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

extern "C" void* malloc (std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc (p, size);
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

#endif

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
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
AllocationCounter::AllocationCounter() : start (allocations), previouslyActive (counting) { counting = true; }
AllocationCounter::~AllocationCounter() { counting = previouslyActive; }
std::size_t AllocationCounter::count() const { return allocations - start; }
void AllocationCounter::reset() { start = allocations; }
std::size_t threadAllocationCount() { return allocations; }

BlockingLockCounter::BlockingLockCounter() : start (blockingLocks), previouslyActive (countingLocks) { countingLocks = true; }
BlockingLockCounter::~BlockingLockCounter() { countingLocks = previouslyActive; }
std::size_t BlockingLockCounter::count() const { return blockingLocks - start; }

// The C library's allocation and lock calls are counted through the same replacements above.
bool countsBlockingLocks() { return countsCAllocations(); }

bool countsCAllocations()
{
#if defined(VN_NO_ALLOCATION_COUNTING) || defined(VN_NO_C_ALLOCATION_COUNTING)
    return false;
#else
    return true;
#endif
}
} // namespace vntest
