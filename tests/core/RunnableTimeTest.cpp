#include <gtest/gtest.h>
#include "core/RunnableTime.h"
#include "TestSupport.h"
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
/** Child processes that either sleep or compute, those that compute all on one core of this process's. */
struct ChildProcesses
{
    ~ChildProcesses()
    {
        for (auto pid : pids)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {}
        }
    }

    int sleeper()
    {
        return add ([] { for (;;) pause(); });
    }

    int computerOnOneCore()
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);
        sched_getaffinity (0, sizeof (allowed), &allowed);
        int cpu = 0;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET (c, &allowed))
                cpu = c;

        return add ([cpu]
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            sched_setaffinity (0, sizeof (one), &one);
            for (volatile unsigned sum = 0;; sum = sum + 1)
            {}
        });
    }

    template <typename Body>
    int add (Body body)
    {
        const auto pid = fork();
        if (pid == 0)
            body();
        pids.push_back (pid);
        return pid;
    }

    std::vector<int> pids;
};

/** The time a process has spent on a core, in milliseconds. */
double timeOnACoreMs (int pid)
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/" + juce::String (pid) + "/schedstat").loadFileAsString(), false);
    return (double) fields[0].getLargeIntValue() / 1.0e6;
}
} // namespace

// A process that sleeps could have run all the while; one that computes on a core shared with three
// others could have run only while it did, about a quarter of the time.
TEST (RunnableTime, ASleepingProcessGathersItsWallTimeAndOneKeptFromACoreOnlyItsShare)
{
    ChildProcesses children;
    const auto sleeper = children.sleeper();
    const auto computer = children.computerOnOneCore();
    for (int i = 0; i < 3; ++i)
        children.computerOnOneCore();

    RunnableTimeClock asleep (sleeper), computing (computer);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto startOnCore = timeOnACoreMs (computer);

    ASSERT_TRUE (vntest::waitUntil ([&] { return timeOnACoreMs (computer) - startOnCore >= 400.0; }, 120000));
    const auto computed = computing.sampleMs();
    const auto onCore = timeOnACoreMs (computer) - startOnCore;
    const auto slept = asleep.sampleMs();
    const auto span = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_GE (slept, span * 0.95) << "the sleeper never waits for a core";
    EXPECT_NEAR (computed, onCore, 50.0 + onCore * 0.1) << "over " << span << " ms";
    EXPECT_LT (computed, span * 0.6) << "its waits for the shared core are left out";
}

// Where there is no such process to read, the clock counts wall time, so a limit on it is still reached.
TEST (RunnableTime, AProcessThatCannotBeReadGathersWallTime)
{
    // Read before the clock starts: the span it counts then lies within this one.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    RunnableTimeClock none (0);
    ASSERT_TRUE (vntest::waitUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - start >= 100.0; }));
    const auto counted = none.sampleMs();
    EXPECT_GE (counted, 100.0);
    EXPECT_LE (counted, juce::Time::getMillisecondCounterHiRes() - start);
}
