#include <gtest/gtest.h>
#include "TestSupport.h"
#include "params/MessageThreadWake.h"
#include "params/LinuxEventLoopInternal.h"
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
    EXPECT_TRUE (vntest::pumpUntil ([&] { return runs.load() > 0; }));
    vntest::pumpMessages (100);
    EXPECT_EQ (runs.load(), 1);
    EXPECT_TRUE (onMessageThread.load());

    // A later wake runs it again.
    wake.wake();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return runs.load() == 2; }));
}

TEST (MessageThreadWake, WakesEveryBlockWhileTheMessageLoopRunsAreGatheredAndTheLastIsServed)
{
    // An audio thread wakes it once per block, as in a host, and several blocks pass while the message
    // thread is busy (here: within each run, which lets the audio thread play a few blocks). Only the
    // first wake, from rest, writes to the descriptor: every later one comes while a run is made or its
    // hold is open, costs one atomic operation, and the end of the hold answers all of them with one run.
    // Counted in the turns the test drives, so the pace of the machine changes nothing.
    constexpr int turns = 40, blocksPerTurn = 8;
    std::atomic<int> sent { 0 }, seenAtLastRun { 0 };
    int runs = 0;
    MessageThreadWake* self = nullptr;
    const auto playBlocks = [&] (int count)
    {
        std::thread ([&] { for (int i = 0; i < count; ++i) { ++sent; self->wake(); } }).join();
    };
    MessageThreadWake wake ([&]
    {
        seenAtLastRun = sent.load();
        if (++runs <= turns)
            playBlocks (blocksPerTurn);
    });
    self = &wake;
    if (! wake.isEventDriven())
        GTEST_SKIP() << "no descriptor to write to";

    playBlocks (1);
    ASSERT_TRUE (vntest::pumpUntil ([&] { return wake.isResting(); }));
    EXPECT_EQ (runs, turns + 1);   // one run for the first block and one for each turn's blocks
    EXPECT_EQ (seenAtLastRun.load(), 1 + turns * blocksPerTurn);
    EXPECT_EQ (wake.getSignalCount(), 1);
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

    EXPECT_TRUE (vntest::pumpUntil ([&] { return broadcasts > 0; }));
    EXPECT_NEAR (p.getCurrentValue(), 0.7f, 1e-6f);
    p.removeChangeListener (&counter);
}

TEST (MessageThreadWake, ALingeringWakeWritesOnlyForTheFirstOfWakesThatKeepComingThenGoesIdle)
{
    // A pad pressed again and again, each press after the last one's run and its 10 ms hold: without
    // a linger every press finds the wake at rest and writes to the descriptor (a system call on the
    // audio thread). With one, only the first does, however slowly the presses come short of the
    // linger (far longer here than any stall of a loaded machine), and every press is still answered.
    struct Case { int lingerMs; bool everyPressWrites; };
    constexpr int presses = 30;
    for (const auto c : { Case { 0, true }, Case { 2000, false } })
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

        for (int i = 0; i < presses; ++i)
        {
            std::thread ([&] { sent = i + 1; wake.wake(); }).join();
            ASSERT_TRUE (vntest::pumpUntil ([&] { return seenAtLastRun.load() == i + 1; }));
            // Past the hold: at rest without a linger; with one, a hold look has passed, and it still holds.
            if (c.everyPressWrites)
                ASSERT_TRUE (vntest::pumpUntil ([&] { return wake.isResting(); }));
            else
                vntest::pumpMessages (21);
        }
        EXPECT_EQ (wake.getSignalCount(), c.everyPressWrites ? presses : 1);

        // Quiet past the linger: it comes to rest, nothing runs any more, and the next wake writes again.
        ASSERT_TRUE (vntest::pumpUntil ([&] { return wake.isResting(); }));
        const int runsWhenIdle = runs.load();
        const int signalsWhenIdle = wake.getSignalCount();
        vntest::pumpMessages (100);
        EXPECT_EQ (runs.load(), runsWhenIdle);
        wake.wake();
        EXPECT_EQ (wake.getSignalCount(), signalsWhenIdle + 1);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return runs.load() == runsWhenIdle + 1; }));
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
        EXPECT_TRUE (vntest::pumpUntil ([&] { return runsB.load() == 1; }));
        vntest::pumpMessages (50);
        EXPECT_EQ (runsA.load(), 0);
        EXPECT_EQ (runsC.load(), 0);

        // Two woken together, the first destroying the second before its turn: the second never runs.
        std::thread ([&] { a.wake(); c->wake(); }).join();
        EXPECT_TRUE (vntest::pumpUntil ([&] { return runsA.load() == 1; }));
        vntest::pumpMessages (50);
        EXPECT_EQ (c, nullptr);
        EXPECT_EQ (runsC.load(), 0);
        EXPECT_EQ (runsB.load(), 1);
    }

    // The wakes left still get through.
    a.wake();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return runsA.load() == 2; }));
    EXPECT_EQ (watched(), withOne);
}
#endif
