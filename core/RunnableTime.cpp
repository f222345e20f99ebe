/*
 * Works out how long a process could have run by taking the longest wait of a single thread from
 * the elapsed wall time. The constructor stores a baseline for each thread through readWaits, and
 * sampleMs refreshes the latest values in the same map before comparing them. Entries are not
 * removed, so an ended thread still counts with its last reading.
 */
#include "core/RunnableTime.h"

#if JUCE_LINUX
 #include <dirent.h>
 #include <fcntl.h>
 #include <unistd.h>
 #include <cstdlib>
#endif

std::map<int, juce::uint64> RunnableTimeClock::readRunDelaysNs (int processId)
{
    std::map<int, juce::uint64> delays;

   #if JUCE_LINUX
    if (processId <= 0)
        return delays;

    const auto folder = "/proc/" + std::to_string (processId) + "/task";
    auto* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return delays;

    while (auto* entry = readdir (dir))
    {
        const int tid = std::atoi (entry->d_name);
        if (tid <= 0)
            continue;

        // "<time on a core> <time waiting for one> <slices>", in nanoseconds.
        const auto path = folder + "/" + entry->d_name + "/schedstat";
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;

        // Reading one byte less than the zeroed buffer holds keeps the text terminated for
        // strtoull.
        char text[128] {};
        const auto got = ::read (fd, text, sizeof (text) - 1);
        ::close (fd);
        if (got <= 0)
            continue;

        char* end = nullptr;
        std::strtoull (text, &end, 10);
        if (end == text)
            continue;
        char* waitEnd = nullptr;
        const auto waited = std::strtoull (end, &waitEnd, 10);
        if (waitEnd != end)
            delays[tid] = (juce::uint64) waited;
    }

    closedir (dir);
   #else
    juce::ignoreUnused (processId);
   #endif

    return delays;
}

RunnableTimeClock::RunnableTimeClock (int processId)
    : pid (processId), startMs (juce::Time::getMillisecondCounterHiRes())
{
    readWaits (true);
}

// try_emplace leaves a known thread's atStart alone, so later calls move only last.
void RunnableTimeClock::readWaits (bool atStart)
{
    // A thread first seen after the start was made since: all its waiting falls within the span.
    for (const auto& [tid, waited] : readRunDelaysNs (pid))
        threads.try_emplace (tid, ThreadWaits { atStart ? waited : 0, waited }).first->second.last = waited;
}

double RunnableTimeClock::sampleMs()
{
    const auto spanMs = juce::Time::getMillisecondCounterHiRes() - startMs;
    readWaits (false);

    juce::uint64 longestNs = 0;
    // A thread at 5,000,000 ns at the start and 12,000,000 now has waited 7 ms, so a span of 100
    // ms gives 93. The inner jmin keeps the unsigned difference from wrapping when last is below
    // atStart.
    for (const auto& [tid, waits] : threads)
        longestNs = juce::jmax (longestNs, waits.last - juce::jmin (waits.last, waits.atStart));

    return juce::jmax (0.0, spanMs - (double) longestNs / 1.0e6);
}
