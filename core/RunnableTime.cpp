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
    : pid (processId),
      lastWallMs (juce::Time::getMillisecondCounterHiRes()),
      lastDelaysNs (readRunDelaysNs (processId))
{
}

double RunnableTimeClock::sampleMs()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto spanMs = juce::jmax (0.0, now - lastWallMs);
    lastWallMs = now;

    auto delays = readRunDelaysNs (pid);

    // The longest wait of any thread in the span: a thread born in it waited all its run delay there.
    juce::uint64 longestNs = 0;
    for (const auto& [tid, waited] : delays)
    {
        const auto before = lastDelaysNs.find (tid);
        const auto since = before == lastDelaysNs.end() ? waited : waited - juce::jmin (waited, before->second);
        longestNs = juce::jmax (longestNs, since);
    }

    runnableMs += spanMs - juce::jmin (spanMs, (double) longestNs / 1.0e6);
    lastDelaysNs = std::move (delays);
    return runnableMs;
}
