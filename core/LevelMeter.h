#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <vector>

/** Windowed level of one channel: RMS and mean over the last `window` samples and the window's
    largest absolute sample.

    The work follows the blocks, not the samples: each block is copied into a ring and reduced in
    stretches of `chunkLength` samples (sum, sum of squares and largest magnitude, in SIMD lanes
    of floats); the readings are then put together from the chunks the window covers
    and from the few samples of the chunk it only partly covers, so they stay exact windowed values
    (to float rounding) without any per-sample bookkeeping. Non-finite samples count as 0 and
    magnitudes beyond `largestMagnitude` count as that.

    process() runs on the audio thread and never allocates: the rings are sized ahead (reserve)
    and a window longer than they allow is shortened to fit. The published RMS, mean and peak
    may be read from any thread. */
class LevelMeter
{
public:
    static constexpr int chunkLength = 64;
    static constexpr float largestMagnitude = 1.0e15f;

    explicit LevelMeter (int windowLength = 1024, int reservedWindow = 1024);

    /** Grows the rings so windows up to maxWindow fit. Not for the audio thread. */
    void reserve (int maxWindow);

    /** Changes the window (nothing when unchanged or not positive) and restarts the measurement. */
    void setWindow (int newWindow) noexcept;
    int getWindow() const noexcept   { return window; }
    int getMaxWindow() const noexcept { return maxWindow; }

    void process (const float* data, int numSamples) noexcept;

    /** The same as processing numSamples zeros; costs nothing once the whole ring is silent. */
    void processSilence (int numSamples) noexcept;

    /** True when everything the meter holds is zero, so silence leaves it as it is. */
    bool isAtFloor() const noexcept  { return quietChunks >= ringChunks && isSilent (current); }

    float getRms() const noexcept    { return rms.load (std::memory_order_relaxed); }
    float getMean() const noexcept   { return mean.load (std::memory_order_relaxed); }
    float getPeak() const noexcept   { return peak.load (std::memory_order_relaxed); }

private:
    /** Sum, sum of squares and largest magnitude of some samples, kept in four lanes each so that
        adding stretches up never waits for a horizontal sum. */
    struct alignas (16) Stretch
    {
        float sum[4] = {}, squares[4] = {}, peak[4] = {};
    };

    /** Adds n samples to a stretch, copying them on the way when copyTo is given. */
    static void measure (const float* x, int n, Stretch& into, float* copyTo) noexcept;
    static void add (const Stretch& s, Stretch& into) noexcept;
    static bool isUsable (const Stretch& s) noexcept;
    static bool isSilent (const Stretch& s) noexcept;

    void append (const float* data, int numSamples) noexcept;
    void finishChunk (int slot) noexcept;
    void publish() noexcept;
    float* sampleAt (juce::int64 position) noexcept;

    juce::HeapBlock<float> samples;                      // ring of ringLength samples, chunk aligned
    std::vector<Stretch> chunks;                         // one per chunk of the ring
    int maxWindow = 0;
    int window = 0;
    int ringLength = 0, ringChunks = 0;                  // for the present window
    juce::int64 written = 0;                             // samples since the window was set
    int writeSlot = 0, writeOffset = 0;                  // where the next sample goes
    Stretch current;                                     // the chunk being filled
    int quietChunks = 0;                                 // completed silent chunks in a row (saturates)
    std::atomic<float> rms { 0.0f }, mean { 0.0f }, peak { 0.0f };
};
