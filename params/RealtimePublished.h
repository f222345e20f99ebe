#pragma once
#include <juce_events/juce_events.h>
#include "params/DeferredReleasePool.h"

/** A reference-counted object that the message thread (or the load/save thread) replaces and one
    real-time thread (the audio thread) reads without waiting.

    The reader adopts the newest object whenever it can take the publishing lock without waiting,
    and otherwise keeps the one it had; while nothing new was published it only reads one atomic
    pointer. A replaced object goes to a release pool, so the reader never
    drops the last reference to anything: objects are freed on the message thread once the reader
    has let go of them. */
template <typename ObjectType>
class RealtimePublished
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ObjectType>;

    RealtimePublished() = default;
    ~RealtimePublished()   { releaseAll(); }

    /** Makes fresh (which may be null) the object the reader adopts next. One thread at a time (the
        message thread, or the load/save thread while it applies a session). */
    void publish (Ptr fresh)
    {
        Ptr old;
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            old = std::move (published);
            published = std::move (fresh);
            latest.store (published.get(), std::memory_order_release);
        }

        retired.retire (old);
    }

    /** The object last published, for a hint (prefetching) only: by the time it is used, another may
        have replaced it. Any thread. */
    const ObjectType* peekLatest() const noexcept { return latest.load (std::memory_order_relaxed); }

    /** The object last published. On the thread that publishes. */
    ObjectType* getPublished() const noexcept    { return published.get(); }

    /** The reader's object: the newest one it could adopt, null when none was published. Valid until
        the reader's next call. Real-time thread; never waits, never allocates or frees. */
    ObjectType* getForReader() noexcept
    {
        // The reader holds its object, so no other object can have its address meanwhile.
        if (latest.load (std::memory_order_acquire) == reader.get())
            return reader.get();

        const juce::SpinLock::ScopedTryLockType sl (lock);

        if (sl.isLocked() && reader != published)
            reader = published;   // the old one is held by the pool too, so it is not freed here

        return reader.get();
    }

    /** Drops every reference, whoever still holds the objects (the owner's destructor, with no reader running). */
    void releaseAll()
    {
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            published = nullptr;
            reader = nullptr;
            latest.store (nullptr, std::memory_order_release);
        }
        retired.releaseAll();
    }

private:
    // The reader's two fields first: all it reads while nothing new was published.
    std::atomic<ObjectType*> latest { nullptr };   // published, for the reader's quick look
    Ptr reader;
    juce::SpinLock lock;
    Ptr published;
    DeferredReleasePool retired;

    JUCE_DECLARE_NON_COPYABLE (RealtimePublished)
};
