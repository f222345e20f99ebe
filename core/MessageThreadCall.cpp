/*
 * Queues a function for the message thread and lets one atomic state decide whether it runs or the
 * waiting caller calls it off.
 */
#include "core/MessageThreadCall.h"

bool runOnMessageThreadFor (juce::Thread& caller, std::function<void()> work)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        work();
        return true;
    }

    struct Handoff
    {
        std::atomic<int> state { 0 };   // 0 waiting, 1 running, 2 finished or skipped
        juce::WaitableEvent done { true };
        std::atomic<bool> ran { false };
    };
    // Shared, because the queued call may still need it after the caller has returned false.
    auto handoff = std::make_shared<Handoff>();

    juce::MessageManager::callAsync ([work, handoff]
    {
        int expected = 0;
        if (handoff->state.compare_exchange_strong (expected, 1))
        {
            work();
            handoff->ran = true;
            handoff->state = 2;
        }
        handoff->done.signal();
    });

    while (! handoff->done.wait (50))
    {
        if (caller.threadShouldExit())
        {
            int expected = 0;
            // Both sides try to move the state away from 0 and only one can succeed, so work
            // cannot start once false is returned.
            if (handoff->state.compare_exchange_strong (expected, 2))
                return false;                 // never started: it will be skipped
            handoff->done.wait (-1);          // running on the message thread: it will finish
            return handoff->ran;
        }
    }

    return handoff->ran;
}
