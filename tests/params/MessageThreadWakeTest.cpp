#include <gtest/gtest.h>
#include "TestSupport.h"
#include "AllocationCounter.h"
#include "params/MessageThreadWake.h"
#include "params/MidiParam.h"
#include "params/RealtimeContext.h"
#include <thread>

TEST (MessageThreadWake, RunsOnceOnTheMessageThreadForWakesFromAnyThreadAndNeverWhenIdle)
{
    std::atomic<int> runs { 0 };
    std::atomic<bool> onMessageThread { true };
    MessageThreadWake wake ([&]
    {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++runs;
    });

   #if JUCE_LINUX
    EXPECT_TRUE (wake.isEventDriven());   // the message loop watches it: no timer polls
   #endif

    // Nobody wakes it: it never runs.
    vntest::pumpMessages (200);
    EXPECT_EQ (runs.load(), 0);

    // Many wakes from another thread before the message thread gets to them: one run.
    std::thread ([&] { for (int i = 0; i < 100; ++i) wake.wake(); }).join();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return runs.load() > 0; }, 5000));
    vntest::pumpMessages (100);
    EXPECT_EQ (runs.load(), 1);
    EXPECT_TRUE (onMessageThread.load());

    // A later wake runs it again.
    wake.wake();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return runs.load() == 2; }, 5000));
}

namespace
{
/** A wake whose runs note how many wakes had been sent when they ran. */
struct MtwRecordingWake
{
    std::atomic<int> sent { 0 }, seenAtLastRun { 0 }, runs { 0 };
    MessageThreadWake wake { [this] { seenAtLastRun = sent.load(); ++runs; } };
};
} // namespace

TEST (MessageThreadWake, WakesEveryBlockWhileTheMessageLoopRunsAreGatheredAndTheLastIsServed)
{
    // An audio thread that wakes it once per 64-sample block at 48 kHz while the message loop runs,
    // as in a host: the loop would answer each wake before the next, and every block would pay a
    // write to the descriptor. Wakes within a hold are gathered instead, and none is lost.
    constexpr int blocks = 300;
    MtwRecordingWake r;

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int b = 0; b < blocks; ++b)
        {
            r.sent = b + 1;
            r.wake.wake();
            std::this_thread::sleep_for (std::chrono::microseconds (1333));
        }
        done = true;
    });

    while (! done)
        vntest::pumpMessages (5);
    audio.join();

    EXPECT_TRUE (vntest::pumpUntil ([&] { return r.seenAtLastRun.load() == blocks; }, 5000));
    EXPECT_LE (r.runs.load(), blocks / 4);
    EXPECT_GE (r.runs.load(), 2);
}

TEST (MessageThreadWake, WakesSpacedBeyondOneHoldPeriodWriteOnceAndEachIsServed)
{
    // Pad presses a little more than one hold period apart (a press or release every 512 samples at
    // 48 kHz is 10.7 ms): each would find the wake idle again and pay a write to the descriptor on
    // the audio thread. The hold lingers instead, and every wake is still answered on its own.
    if (! vntest::countsSystemCalls())
        GTEST_SKIP() << "system calls are not counted in this build";

    constexpr int wakes = 16;
    MtwRecordingWake r;

    std::atomic<bool> done { false };
    std::atomic<int> writes { -1 };
    std::thread audio ([&]
    {
        vntest::SystemCallCounter calls;
        std::size_t wakeCalls = 0;
        for (int i = 0; i < wakes; ++i)
        {
            r.sent = i + 1;
            const auto before = calls.count();
            r.wake.wake();
            wakeCalls += calls.count() - before;   // the sleeps below are system calls too
            std::this_thread::sleep_for (std::chrono::milliseconds (25));
        }
        writes = (int) wakeCalls;
        done = true;
    });

    while (! done)
        vntest::pumpMessages (5);
    audio.join();

    EXPECT_TRUE (vntest::pumpUntil ([&] { return r.seenAtLastRun.load() == wakes; }, 5000));
    EXPECT_LE (writes.load(), 2);
    EXPECT_GE (r.runs.load(), wakes / 2);   // answered one by one, not gathered into a few late runs
}

TEST (MessageThreadWake, AValueSetOnTheAudioThreadReachesListenersWithoutAnyonePolling)
{
    MidiParam p ("Level", { 0.0f, 1.0f });
    int broadcasts = 0;
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n) : count (n) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (broadcasts);
    p.addChangeListener (&counter);

    std::thread ([&]
    {
        const ScopedRealtimeContext audio;
        p.setValueFromMidi (0.7f);
    }).join();

    EXPECT_TRUE (vntest::pumpUntil ([&] { return broadcasts > 0; }, 5000));
    EXPECT_NEAR (p.getCurrentValue(), 0.7f, 1e-6f);
    p.removeChangeListener (&counter);
}
