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
    void reset();

private:
    std::size_t start = 0;
    bool previouslyActive = false;
};

/** Total allocations made so far by the calling thread (only counted while a counter exists on it). */
std::size_t threadAllocationCount();
} // namespace vntest
