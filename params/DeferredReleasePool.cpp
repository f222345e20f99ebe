/*
 * Retired objects wait in a locked list, and a purge frees those that only the list still
 * references. Each retire purges at once; if objects remain, a timer repeats the purge until none
 * do.
 */
#include "params/DeferredReleasePool.h"

DeferredReleasePool::DeferredReleasePool (int purgeIntervalMs)
    : intervalMs (juce::jmax (10, purgeIntervalMs))
{
}

DeferredReleasePool::~DeferredReleasePool()
{
    stopTimer();
    releaseAll();
}

void DeferredReleasePool::retire (juce::ReferenceCountedObject* object)
{
    if (object == nullptr)
        return;

    waiting.add (object);
    purge();
}

void DeferredReleasePool::purge()
{
    // Objects are moved out of the list first so that their destructors run without the pool's lock.
    juce::ReferenceCountedArray<juce::ReferenceCountedObject, juce::CriticalSection> toFree;
    {
        const juce::ScopedLock sl (waiting.getLock());

        // Walking backwards keeps the indices still to be visited valid after a removal.
        for (int i = waiting.size(); --i >= 0;)
        {
            if (auto* o = waiting.getObjectPointerUnchecked (i); o->getReferenceCount() == 1)
            {
                // Adding before removing takes the count from 1 to 2 and back, so it cannot reach
                // 0 under the lock.
                toFree.add (o);
                waiting.remove (i);
            }
        }
    }

    toFree.clear();

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        if (getNumWaiting() > 0)
        {
            if (! isTimerRunning())
                startTimer (intervalMs);
        }
        else if (isTimerRunning())
        {
            stopTimer();
        }
    }
}

void DeferredReleasePool::releaseAll()
{
    juce::ReferenceCountedArray<juce::ReferenceCountedObject, juce::CriticalSection> toFree;
    {
        const juce::ScopedLock sl (waiting.getLock());
        // The swap empties the list under the lock and leaves the destructors to run after it.
        toFree.swapWith (waiting);
    }
    toFree.clear();
}

int DeferredReleasePool::getNumWaiting() const
{
    return waiting.size();
}

void DeferredReleasePool::timerCallback()
{
    purge();
}
