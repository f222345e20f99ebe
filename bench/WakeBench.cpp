#include <benchmark/benchmark.h>
#include "BenchSupport.h"
#include "params/MessageThreadWake.h"

/*  Waking the message thread from the audio thread at pad-press pace, while the message loop runs
    between wakes as a host's does:
    - "MessageThreadWake/paced": the product's wake; the argument "linger" is how long its hold stays
      open after the last wake (0: one hold period only, as most wakes have it; 2000: the parameter
      work that pads and controllers queue while played).
    - "JuceAsyncUpdater_Peer/paced": the plain JUCE way, triggerAsyncUpdate, which posts a message.
    Arguments: milliseconds between wakes (11: a pad event every 512 samples at 48 kHz, as in the
    real-host benchmark's pattern), linger. Only the wake is timed; "writes_per_wake" counts the
    write system calls the waking thread made in it (the message loop's own are left out). The loop
    runs on the waking thread here, so a write wakes nobody: in a host it also wakes the sleeping
    message thread, which costs the audio thread more. */

namespace
{
struct WkProductWaker
{
    explicit WkProductWaker (int lingerMs) : wake ([this] { ++runs; }, 15, 10, lingerMs) {}
    void wakeUp() noexcept { wake.wake(); }
    int runs = 0;
    MessageThreadWake wake;
};

struct WkJuceWaker final : private juce::AsyncUpdater
{
    explicit WkJuceWaker (int) {}
    ~WkJuceWaker() override { cancelPendingUpdate(); }
    void wakeUp() noexcept { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { ++runs; }
    int runs = 0;
};

template <typename Waker>
void wkPaced (benchmark::State& state)
{
    const int spacingMs = (int) state.range (0);
    Waker waker ((int) state.range (1));
    auto* mm = juce::MessageManager::getInstance();

    // The write counts are read outside the timing, around the message loop's turn.
    long long writes = 0;
    auto beforeWake = vnbench::threadWriteCalls();
    for (auto _ : state)
    {
        waker.wakeUp();

        state.PauseTiming();
        writes += vnbench::threadWriteCalls() - beforeWake;
        mm->runDispatchLoopUntil (spacingMs);
        beforeWake = vnbench::threadWriteCalls();
        state.ResumeTiming();
    }

    mm->runDispatchLoopUntil (50);
    state.counters["writes_per_wake"] = (double) writes / (double) std::max<long long> (1, (long long) state.iterations());
    state.counters["runs_per_wake"] = (double) waker.runs / (double) std::max<long long> (1, (long long) state.iterations());
}

void wkArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "spacing_ms", "linger" });
    b->Iterations (200);
}
} // namespace

BENCHMARK_TEMPLATE (wkPaced, WkProductWaker)->Apply (wkArgs)->Args ({ 11, 0 })->Args ({ 11, 2000 })->Name ("MessageThreadWake/paced");
BENCHMARK_TEMPLATE (wkPaced, WkJuceWaker)->Apply (wkArgs)->Args ({ 11, 0 })->Name ("JuceAsyncUpdater_Peer/paced");
