#include "params/RealtimeContext.h"

namespace
{
thread_local int realtimeDepth = 0;
}

ScopedRealtimeContext::ScopedRealtimeContext() noexcept   { ++realtimeDepth; }
ScopedRealtimeContext::~ScopedRealtimeContext() noexcept  { --realtimeDepth; }

bool ScopedRealtimeContext::isActive() noexcept            { return realtimeDepth > 0; }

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
