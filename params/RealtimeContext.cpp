#include "params/RealtimeContext.h"

namespace
{
thread_local int realtimeDepth = 0;
thread_local juce::uint32 realtimeScopeStartMs = 0;
thread_local bool realtimeScopeClockRead = false;
}

ScopedRealtimeContext::ScopedRealtimeContext() noexcept
{
    // The clock is read at the scope's first request only: most blocks never ask.
    if (realtimeDepth++ == 0)
        realtimeScopeClockRead = false;
}

ScopedRealtimeContext::~ScopedRealtimeContext() noexcept  { --realtimeDepth; }

bool ScopedRealtimeContext::isActive() noexcept            { return realtimeDepth > 0; }

juce::uint32 ScopedRealtimeContext::getMillisecondCounter() noexcept
{
    if (realtimeDepth == 0)
        return juce::Time::getMillisecondCounter();

    if (! realtimeScopeClockRead)
    {
        realtimeScopeClockRead = true;
        realtimeScopeStartMs = juce::Time::getMillisecondCounter();
    }
    return realtimeScopeStartMs;
}

bool isMessageThread() noexcept
{
    // JUCE's own record of the message thread, read without the lock around it.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

bool canNotifyDirectly() noexcept
{
    // Real-time code never gets here with a lock: it is told no before the message manager is asked.
    if (realtimeDepth > 0)
        return false;

    // Asked afresh every time: a host that destroys every instance and creates a new one may run a
    // new message thread (the VST3 wrapper on Linux starts its own, and moves it to the host's thread
    // when an editor is attached), so a thread id remembered from earlier can be stale.
    return juce::MessageManager::existsAndIsCurrentThread();
}
