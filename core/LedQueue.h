#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

/** Holds the latest LED message for the Launchpad until the next audio block takes it.

    Writers (the message thread at detection and prepare time, the audio thread once per block)
    replace the pending message; the audio thread takes it out at the start of its next block.
    The storage is reserved up front, so neither side allocates, and the audio thread only ever
    tries the lock: a block that finds it taken keeps the message for the next block. Messages
    carry no time stamp, so they always come out in the very next block. */
class LedQueue
{
public:
    static constexpr int capacity = 1024;

    LedQueue() = default;

    /** Drops anything pending. */
    void reset()
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        size = 0;
    }

    /** Message thread: replaces the pending message with these SysEx body bytes (without F0/F7). */
    void post (const juce::uint8* body, int numBytes)
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        store (body, numBytes);
    }

    /** Audio thread: as post, but gives up instead of waiting when the lock is taken. */
    bool tryPost (const juce::uint8* body, int numBytes) noexcept
    {
        const juce::SpinLock::ScopedTryLockType sl (lock);
        if (! sl.isLocked())
            return false;
        store (body, numBytes);
        return true;
    }

    /** Audio thread: moves the pending message, as a SysEx message at sample 0, into the buffer.
        Returns false when nothing was pending or the lock was taken. */
    bool takeInto (juce::MidiBuffer& destination) noexcept
    {
        const juce::SpinLock::ScopedTryLockType sl (lock);
        if (! sl.isLocked() || size == 0)
            return false;
        destination.addEvent (bytes, size + 2, 0);
        size = 0;
        return true;
    }

    bool hasPending() const noexcept
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return size > 0;
    }

private:
    void store (const juce::uint8* body, int numBytes) noexcept
    {
        if (numBytes <= 0 || numBytes > capacity - 2)
        {
            size = 0;
            return;
        }
        bytes[0] = 0xf0;
        std::memcpy (bytes + 1, body, (size_t) numBytes);
        bytes[numBytes + 1] = 0xf7;
        size = numBytes;
    }

    mutable juce::SpinLock lock;
    juce::uint8 bytes[capacity] {};
    int size = 0; // body bytes pending, 0 when empty
};
