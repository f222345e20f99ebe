#pragma once
#include <juce_core/juce_core.h>
#include <atomic>
#include <vector>

/** Windowed level of one channel: running RMS and mean over the last `window` samples and the
    window's largest absolute sample (a monotonic queue of positions).

    process() runs on the audio thread and never allocates: the rings are sized ahead (reserve)
    and a window longer than they allow is shortened to fit. The published RMS, mean and peak
    may be read from any thread. */
class LevelMeter
{
public:
    explicit LevelMeter (int windowLength = 1024, int reservedWindow = 1024);

    /** Grows the rings so windows up to maxWindow fit. Not for the audio thread. */
    void reserve (int maxWindow);

    /** Changes the window (nothing when unchanged or not positive) and restarts the measurement. */
    void setWindow (int newWindow) noexcept;
    int getWindow() const noexcept   { return window; }
    int getMaxWindow() const noexcept { return capacity / 2; }

    void process (const float* data, int numSamples) noexcept;

    float getRms() const noexcept    { return rms.load (std::memory_order_relaxed); }
    float getMean() const noexcept   { return mean.load (std::memory_order_relaxed); }
    float getPeak() const noexcept   { return peak.load (std::memory_order_relaxed); }

private:
    std::vector<float> samples;
    std::vector<double> squares;
    std::vector<int> positions;
    int capacity = 0;
    int head = 0, tail = 0, queueSize = 0;
    int writePos = 0;
    int window = 0;
    double sumSquares = 0.0;
    double runningMean = 0.0;
    int largestIndex = 0;
    std::atomic<float> rms { 0.0f }, mean { 0.0f }, peak { 0.0f };
};
