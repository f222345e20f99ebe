#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>

/** The program's own transport: one per module, inside the shared data. A plug-in copies the host's
    position into it every block; the standalone program advances it from its tempo. Nothing can start
    or stop it from outside.

    The audio threads write it and any thread reads it. Writers never wait: a block that finds another
    writer busy skips its update (both would write the same host position). Readers copy a consistent
    snapshot, retrying while a write is in progress. */
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();

    /** Always returns a position. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Standalone: moves the transport on by one block of n samples at rate r (audio thread). */
    void advance (int numSamples, float sampleRate);

    /** Plug-in: copies the host's position (audio thread). Nothing when host is null or gives no position. */
    void syncFromHost (juce::AudioPlayHead* host);

    /** Sets the tempo (message thread); waits for a running block's write to finish. */
    void setBpm (float bpm);

    /** The time signature's numerator, 4 when none is present. */
    int getNumerator() const;

    /** Lock-free reads of single values for the modulators. */
    double getBpm() const;
    double getPpqPosition() const;
    bool isPlaying() const;

private:
    /** The position, field by field in relaxed atomics, so that a reader copying it while a writer changes
        it is no data race; the sequence counter tells the reader whether its copy was consistent. */
    class SharedPosition
    {
    public:
        void store (const PositionInfo& p) noexcept;
        PositionInfo load() const noexcept;

        /** Takes what a host's position gives, as syncFromHost describes, writing only the fields
            that can change: the same as loading the position, changing it and storing it whole.
            Returns the beat position it took. */
        double follow (const PositionInfo& host, double ppqWithoutHost) noexcept;

    private:
        enum Present : uint32_t
        {
            hasTimeSignature = 1u << 0, hasLoopPoints = 1u << 1, hasFrameRate = 1u << 2,
            hasTimeInSeconds = 1u << 3, hasBarStart = 1u << 4, hasPpq = 1u << 5, hasEditOrigin = 1u << 6,
            hasBpm = 1u << 7, hasTimeInSamples = 1u << 8, hasBarCount = 1u << 9, hasHostTime = 1u << 10
        };

        std::atomic<uint32_t> present { 0 };
        std::atomic<int> numerator { 4 }, denominator { 4 };
        std::atomic<double> loopStart { 0.0 }, loopEnd { 0.0 };
        std::atomic<int> frameBase { 0 };
        std::atomic<bool> frameDrop { false }, framePullDown { false };
        std::atomic<double> timeInSeconds { 0.0 }, barStart { 0.0 }, ppq { 0.0 }, editOrigin { 0.0 }, bpm { 120.0 };
        std::atomic<int64_t> timeInSamples { 0 }, barCount { 0 };
        std::atomic<uint64_t> hostTimeNs { 0 };
        std::atomic<bool> playing { false }, recording { false }, looping { false };
    };

    PositionInfo read() const;
    bool tryBeginWrite();
    void beginWriteWaiting();
    void endWrite();

    SharedPosition position;
    std::atomic<double> previousPpq { 0.0 };   // writers only

    mutable std::atomic<uint32_t> sequence { 0 };
    std::atomic_flag writing = ATOMIC_FLAG_INIT;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};
