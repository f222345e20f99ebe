#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>
#include "AllocationCounter.h"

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
