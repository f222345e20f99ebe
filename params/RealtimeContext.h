#pragma once
#include <juce_events/juce_events.h>

/** Marks the calling thread as running real-time (audio) code while the object exists.
    Parameter code inside such a scope never notifies listeners, the host or ValueTrees directly:
    it queues that work for the message thread, even when the audio callback happens to run on
    the message thread (as offline renderers and some test hosts do). Scopes nest. */
class ScopedRealtimeContext
{
public:
    ScopedRealtimeContext() noexcept;
    ~ScopedRealtimeContext() noexcept;

    /** True while the calling thread is inside a real-time scope. */
    static bool isActive() noexcept;

    /** juce::Time::getMillisecondCounter, read once per outermost real-time scope of the calling
        thread (at its first request: one block's time) while one is open, else read now: for times
        that a block's length does not matter to, without a clock read per call or per block. */
    static juce::uint32 getMillisecondCounter() noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE (ScopedRealtimeContext)
};

/** True when the caller may notify listeners, the host and state trees right now: it is the
    message thread and not inside a real-time scope. Inside a real-time scope it is lock-free and
    allocation-free; elsewhere it asks JUCE's message manager, whose thread can change. */
bool canNotifyDirectly() noexcept;

/** Asks the processor to bring the cache line holding p closer, without waiting for it: the audio
    thread names what a block will read (a host's other plug-ins have usually pushed it out of the
    caches since the last block), so that the waits for several lines and their pages overlap
    instead of following one another. A hint only: any address is allowed. */
inline void prefetchForAudio (const void* p) noexcept
{
   #if defined (__GNUC__) || defined (__clang__)
    __builtin_prefetch (p, 1, 3);
   #else
    juce::ignoreUnused (p);
   #endif
}

/** True on the message thread. Unlike MessageManager::isThisTheMessageThread it takes no lock, so
    the audio thread may ask. */
bool isMessageThread() noexcept;

