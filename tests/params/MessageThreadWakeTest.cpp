#include <gtest/gtest.h>
#include "TestSupport.h"
#include "params/MessageThreadWake.h"
#include "params/LinuxEventLoopInternal.h"
#include "params/MidiParam.h"
#include "params/RealtimeContext.h"
#include <thread>

namespace
{
/** Wakes it count times from another thread, interval apart, while the message loop runs here; sent holds
    the number of the wakes made so far. */
void wakeAtPaceWhileTheLoopRuns (MessageThreadWake& wake, int count, std::chrono::microseconds interval, std::atomic<int>& sent)
{
    std::atomic<bool> done { false };
    std::thread other ([&]
    {
        for (int i = 0; i < count; ++i)
        {
            sent = i + 1;
            wake.wake();
            std::this_thread::sleep_for (interval);
        }
        done = true;
    });

    while (! done)
        vntest::pumpMessages (5);
    other.join();
}
} // namespace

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

TEST (MessageThreadWake, WakesEveryBlockWhileTheMessageLoopRunsAreGatheredAndTheLastIsServed)
{
    // An audio thread that wakes it once per 64-sample block at 48 kHz while the message loop runs,
    // as in a host: the loop would answer each wake before the next, and every block would pay a
    // write to the descriptor. Wakes within a hold are gathered instead, and none is lost.
    constexpr int blocks = 300;
    std::atomic<int> sent { 0 }, seenAtLastRun { 0 }, runs { 0 };
    MessageThreadWake wake ([&]
    {
        seenAtLastRun = sent.load();
        ++runs;
    });

    wakeAtPaceWhileTheLoopRuns (wake, blocks, std::chrono::microseconds (1333), sent);

    EXPECT_TRUE (vntest::pumpUntil ([&] { return seenAtLastRun.load() == blocks; }, 5000));
    EXPECT_LE (runs.load(), blocks / 4);
    EXPECT_GE (runs.load(), 2);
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

TEST (MessageThreadWake, ALingeringWakeWritesOnlyForTheFirstOfWakesThatKeepComingThenGoesIdle)
{
    // A pad pressed every 1024 samples at 48 kHz: further apart than the 10 ms hold, so without a
    // linger every press finds the wake idle and writes to the descriptor (a system call on the
    // audio thread). With one, only the first does, and every wake is still answered.
    struct Case { int lingerMs; int maxSignals; int minSignals; };
    constexpr int presses = 30;
    for (const auto c : { Case { 0, presses, presses / 3 }, Case { 300, 1, 1 } })
    {
        SCOPED_TRACE (c.lingerMs);
        std::atomic<int> sent { 0 }, seenAtLastRun { 0 }, runs { 0 };
        MessageThreadWake wake ([&]
        {
            seenAtLastRun = sent.load();
            ++runs;
        }, 15, 10, c.lingerMs);
        if (! wake.isEventDriven())
            GTEST_SKIP() << "no descriptor to write to";

        wakeAtPaceWhileTheLoopRuns (wake, presses, std::chrono::microseconds (21333), sent);

        EXPECT_TRUE (vntest::pumpUntil ([&] { return seenAtLastRun.load() == presses; }, 5000));
        EXPECT_LE (wake.getSignalCount(), c.maxSignals);
        EXPECT_GE (wake.getSignalCount(), c.minSignals);

        // Quiet for longer than the linger: nothing runs any more, and the next wake writes again.
        vntest::pumpMessages (c.lingerMs + 200);
        const int runsWhenIdle = runs.load();
        const int signalsWhenIdle = wake.getSignalCount();
        vntest::pumpMessages (100);
        EXPECT_EQ (runs.load(), runsWhenIdle);
        wake.wake();
        EXPECT_EQ (wake.getSignalCount(), signalsWhenIdle + 1);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return runs.load() == runsWhenIdle + 1; }, 5000));
    }
}

#if JUCE_LINUX || JUCE_BSD
TEST (MessageThreadWake, WakesShareOneDescriptorAndEachRunsOnlyItsOwnCallback)
{
    // The message loop polls every descriptor it watches each time it waits: however many wakes
    // exist, it watches one for them.
    const auto watched = [] { return juce::LinuxEventLoopInternal::getRegisteredFds().size(); };
    const auto before = watched();   // other wakes of the process may already hold the descriptor

    std::atomic<int> runsA { 0 }, runsB { 0 }, runsC { 0 };
    std::unique_ptr<MessageThreadWake> c;
    MessageThreadWake a ([&] { ++runsA; c.reset(); });   // a run may destroy another signalled wake
    const auto withOne = watched();
    EXPECT_LE (withOne, before + 1);

    {
        MessageThreadWake b ([&] { ++runsB; });
        c = std::make_unique<MessageThreadWake> ([&] { ++runsC; });
        EXPECT_EQ (watched(), withOne);
        EXPECT_TRUE (b.isEventDriven() && c->isEventDriven());

        // Only the wake that was woken runs.
        std::thread ([&] { b.wake(); }).join();
        EXPECT_TRUE (vntest::pumpUntil ([&] { return runsB.load() == 1; }, 5000));
        vntest::pumpMessages (50);
        EXPECT_EQ (runsA.load(), 0);
        EXPECT_EQ (runsC.load(), 0);

        // Two woken together, the first destroying the second before its turn: the second never runs.
        std::thread ([&] { a.wake(); c->wake(); }).join();
        EXPECT_TRUE (vntest::pumpUntil ([&] { return runsA.load() == 1; }, 5000));
        vntest::pumpMessages (50);
        EXPECT_EQ (c, nullptr);
        EXPECT_EQ (runsC.load(), 0);
        EXPECT_EQ (runsB.load(), 1);
    }

    // The wakes left still get through.
    a.wake();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return runsA.load() == 2; }, 5000));
    EXPECT_EQ (watched(), withOne);
}
#endif
