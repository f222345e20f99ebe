#include "LevelMeter.h"
#include <cmath>

LevelMeter::LevelMeter (int windowLength, int reservedWindow)
{
    reserve (juce::jmax (windowLength, reservedWindow));
    setWindow (windowLength);
}

void LevelMeter::reserve (int maxWindow)
{
    const int needed = 2 * juce::jmax (1, maxWindow);
    if (needed <= capacity)
        return;

    capacity = needed;
    samples.assign ((size_t) capacity, 0.0f);
    squares.assign ((size_t) capacity, 0.0);
    positions.assign ((size_t) capacity, 0);

    const int w = window;
    window = 0;
    setWindow (w > 0 ? w : 1);
}

void LevelMeter::setWindow (int newWindow) noexcept
{
    newWindow = juce::jmin (newWindow, capacity / 2);
    if (newWindow == window || newWindow <= 0)
        return;

    window = newWindow;
    sumSquares = 0.0;
    runningMean = 0.0;
    head = tail = queueSize = 0;
    writePos = 0;
    largestIndex = 0;
    std::fill (samples.begin(), samples.end(), 0.0f);
    std::fill (squares.begin(), squares.end(), 0.0);
    rms.store (0.0f);
    mean.store (0.0f);
    peak.store (0.0f);
}

void LevelMeter::process (const float* data, int numSamples) noexcept
{
    if (window <= 0 || capacity <= 0)
        return;

    for (int n = 0; n < numSamples; ++n)
    {
        float x = data[n];
        if (! std::isfinite (x))
            x = 0.0f;

        const int leaving = (writePos - window + capacity) % capacity;
        runningMean += (double) (x - samples[(size_t) leaving]) / window;
        const double square = (double) x * (double) x;
        sumSquares = juce::jmax (0.0, sumSquares + square - squares[(size_t) leaving]);
        samples[(size_t) writePos] = x;
        squares[(size_t) writePos] = square;

        // Window maximum: positions whose samples can still become the largest, largest first.
        if (queueSize > 0 && positions[(size_t) head] == leaving)
        {
            head = (head + 1) % capacity;
            --queueSize;
        }
        const float magnitude = std::abs (x);
        while (queueSize > 0)
        {
            const int back = (tail - 1 + capacity) % capacity;
            if (std::abs (samples[(size_t) positions[(size_t) back]]) > magnitude)
                break;
            tail = back;
            --queueSize;
        }
        positions[(size_t) tail] = writePos;
        tail = (tail + 1) % capacity;
        ++queueSize;
        largestIndex = positions[(size_t) head];

        writePos = (writePos + 1) % capacity;
    }

    rms.store ((float) std::sqrt (sumSquares / window), std::memory_order_relaxed);
    mean.store ((float) runningMean, std::memory_order_relaxed);
    peak.store (std::abs (samples[(size_t) largestIndex]), std::memory_order_relaxed);
}
