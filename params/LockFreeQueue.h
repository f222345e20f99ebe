#pragma once
#include <juce_core/juce_core.h>

/** Single-writer, single-reader FIFO of floats.
    The writer (normally the audio thread) and the reader (normally the message thread) never wait for
    each other; values that find no free slot are dropped. */
class LockFreeQueue : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LockFreeQueue>;

    LockFreeQueue();
    ~LockFreeQueue() override;

    /** Gives the queue n slots (so n - 1 values can wait) and empties it.
        Only call while no other thread uses the queue. */
    void setSize (int numSlots);
    int getSize() const noexcept { return fifo.getTotalSize(); }

    /** Writer side: appends up to numValues values and returns how many were stored. */
    int write (const float* values, int numValues) noexcept;
    int write (float value) noexcept  { return write (&value, 1); }

    /** Reader side: copies up to numValues of the waiting values, oldest first, and returns how many. */
    int read (float* dest, int numValues) noexcept;

    /** Reader side: drops up to numValues of the oldest waiting values without copying them. */
    void discard (int numValues) noexcept;

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }

private:
    // The positions and the storage pointer sit in the queue itself: a block that writes to it touches
    // one line of it, not a second object.
    juce::AbstractFifo fifo { 1000 };
    juce::HeapBlock<float> buffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeQueue)
};
