#pragma once
#include <juce_core/juce_core.h>

/*  Stopping a thread without ever killing it. JUCE's Thread::stopThread (timeout) and the ThreadPool
    destructor kill a thread that has not ended within their timeout, leaving its locks held and its
    objects half-changed; every thread of the program is stopped here instead: asked to stop, woken
    from any wait of its own, and waited for until it has ended. A thread's work answers the request
    within a step (threadShouldExit), so the wait is short; a thread that never answered would hold its
    owner, which is seen and mended, rather than be killed and leave damage nobody sees. */
namespace StopAndWait
{
    /** Asks the thread to stop, wakes it and waits, however long, for it to end. Not from the thread
        itself. */
    inline void thread (juce::Thread& t)
    {
        t.signalThreadShouldExit();
        t.notify();

        // Woken again at each look: a wait the thread began after the first notify still ends.
        while (! t.waitForThreadToExit (50))
            t.notify();
    }

    /** The same through a pointer that may be null. */
    inline void thread (juce::Thread* t)
    {
        if (t != nullptr)
            thread (*t);
    }
}
