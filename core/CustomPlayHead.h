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
    PositionInfo read() const;
    bool tryBeginWrite();
    void beginWriteWaiting();
    void endWrite();

    PositionInfo position;
    double previousPpq = 0.0;

    mutable std::atomic<uint32_t> sequence { 0 };
    std::atomic_flag writing = ATOMIC_FLAG_INIT;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};
