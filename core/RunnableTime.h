#pragma once
#include <juce_core/juce_core.h>
#include <map>

/** The time a process could have run since this clock was made: the wall time, less the time it spent
    waiting for a core on a loaded machine. Told apart this way, a process that sleeps, polls or spins
    forever gathers the time as fast as on an idle machine, while one that works slowly because others
    take the cores gathers only what it really had.

    Read on demand (sample): the waits are the kernel's run delays of the process's threads
    ("/proc/<pid>/task/<tid>/schedstat"), and the time left out is the longest any one thread has waited
    since the start, so that threads waiting at once are not counted twice. The kernel adds a wait to a
    thread's delay only once the thread gets a core, so a sample taken during a wait counts that wait as
    runnable until the next; the waits are therefore totalled over the whole span, never cut to the time
    between samples. Where the waits cannot be read (no such process, no such file on this system), the
    wall time counts whole. Not thread-safe: one thread samples it. */
class RunnableTimeClock
{
public:
    /** Starts counting for the process pid now; pid 0 or less counts wall time. */
    explicit RunnableTimeClock (int pid);

    /** Reads the process's waits again and returns the milliseconds it could have run so far. */
    double sampleMs();

    /** Each thread's run delay in nanoseconds, by thread id; empty when it cannot be read. */
    static std::map<int, juce::uint64> readRunDelaysNs (int pid);

private:
    struct ThreadWaits
    {
        juce::uint64 atStart = 0, last = 0;
    };

    void readWaits (bool atStart);

    int pid;
    double startMs;
    std::map<int, ThreadWaits> threads;   // every thread seen, those that ended included
};
