#include "params/RealtimeContext.h"
#include <atomic>

namespace
{
thread_local int realtimeDepth = 0;

// The message thread's id, recorded from the message thread itself. Comparing against it avoids
// MessageManager::isThisTheMessageThread, which takes a mutex.
std::atomic<juce::Thread::ThreadID> knownMessageThread { nullptr };
}

ScopedRealtimeContext::ScopedRealtimeContext() noexcept   { ++realtimeDepth; }
ScopedRealtimeContext::~ScopedRealtimeContext() noexcept  { --realtimeDepth; }

bool ScopedRealtimeContext::isActive() noexcept            { return realtimeDepth > 0; }

void recordMessageThread() noexcept
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        knownMessageThread.store (juce::Thread::getCurrentThreadId());
}

bool isMessageThread() noexcept
{
    // JUCE's own record of the message thread, read without the lock around it.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

bool canNotifyDirectly() noexcept
{
    if (realtimeDepth > 0)
        return false;

    if (auto known = knownMessageThread.load())
        return juce::Thread::getCurrentThreadId() == known;

    return isMessageThread();
}
