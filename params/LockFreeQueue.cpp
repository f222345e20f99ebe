/*
 * Moves floats through a ring buffer whose positions fifo manages. Each transfer is prepared,
 * copied in up to two runs where the ring wraps, then finished, which publishes the values or
 * hands their slots back.
 */
#include "params/LockFreeQueue.h"

LockFreeQueue::LockFreeQueue()
{
    setSize (1000);
}

LockFreeQueue::~LockFreeQueue()
{
    buffer.free();
}

void LockFreeQueue::setSize (int numSlots)
{
    numSlots = juce::jmax (1, numSlots);
    buffer.calloc ((size_t) numSlots);
    fifo.setTotalSize (numSlots);
    fifo.reset();
}

int LockFreeQueue::write (const float* values, int numValues) noexcept
{
    if (values == nullptr || numValues <= 0)
        return 0;

    int start1, size1, start2, size2;
    // With 10 slots, write position 8 and room for 5 values, 2 go to slot 8 onwards and 3 to slot
    // 0 onwards.
    fifo.prepareToWrite (numValues, start1, size1, start2, size2);

    if (size1 > 0)
        std::memcpy (buffer.get() + start1, values, sizeof (float) * (size_t) size1);
    if (size2 > 0)
        std::memcpy (buffer.get() + start2, values + size1, sizeof (float) * (size_t) size2);

    fifo.finishedWrite (size1 + size2);
    return size1 + size2;
}

int LockFreeQueue::read (float* dest, int numValues) noexcept
{
    if (dest == nullptr || numValues <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo.prepareToRead (numValues, start1, size1, start2, size2);

    if (size1 > 0)
        std::memcpy (dest, buffer.get() + start1, sizeof (float) * (size_t) size1);
    if (size2 > 0)
        std::memcpy (dest + size1, buffer.get() + start2, sizeof (float) * (size_t) size2);

    // Must follow the copies, or the writer could overwrite slots still being read.
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

void LockFreeQueue::discard (int numValues) noexcept
{
    if (numValues <= 0)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToRead (numValues, start1, size1, start2, size2);
    fifo.finishedRead (size1 + size2);
}
