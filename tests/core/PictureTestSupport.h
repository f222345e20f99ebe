#pragma once
#include "core/PictureFiles.h"
#include <chrono>
#include <ctime>

namespace vntest
{
/** The calling thread's CPU time, in seconds. */
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1.0e9;
}

/** The decodes' CPU budget set lower while it lives, so that a test of what the budget ends stays
    quick; the one before comes back with it. */
struct ScopedPictureBudget
{
    explicit ScopedPictureBudget (std::chrono::microseconds budget)  { PictureFiles::setCpuBudget (budget); }
    ~ScopedPictureBudget()                                           { PictureFiles::setCpuBudget (before); }

    const std::chrono::microseconds before = PictureFiles::getCpuBudget();
};

/** A decode of a picture in memory with the thread's CPU time measured around it. */
struct MeasuredDecode
{
    MeasuredDecode (const juce::MemoryBlock& bytes, const PictureFiles::Box& box = {}, const std::function<bool()>& stop = {})
    {
        const auto start = threadCpuSeconds();
        image = PictureFiles::decode (bytes.getData(), bytes.getSize(), box, stop, &problem, &work);
        cpuSeconds = threadCpuSeconds() - start;
    }

    juce::Image image;
    juce::String problem;
    PictureFiles::Work work;
    double cpuSeconds = 0.0;
};
} // namespace vntest
