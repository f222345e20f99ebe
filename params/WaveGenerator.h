#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>
#include "WavetableManager.h"

/** The band-limited oscillator behind the LFO, shared with its editor graph and the waveform
    chooser. It reads the wavetable of its wave type from the WavetableManager and uses plain
    formulas of the same shape and phase while the table is not rendered yet.

    The audio thread writes volume, skew, phase increment and display phase; the message thread
    reads them without a lock (they are atomics, a stale value only shifts one picture).
    getSample never allocates, locks or builds Strings. */
class WaveGenerator : public juce::ChangeBroadcaster,
                      public juce::ChangeListener
{
public:
    enum WaveType { sine = 0, fallingSaw, risingSaw, triangle, square, noise, numWaveTypes };

    WaveGenerator();
    ~WaveGenerator() override;

    /** One sample at a phase in radians. The skew distorts the phase exactly once: through the
        table frame rendered for it, or by warpPhase in the formulas. The rate picks the detail
        level (higher rates get fewer harmonics). */
    float getSample (float phase, float rate) const noexcept;

    /** getSample for a block: phases[i] becomes getSample (phases[i], rate), with the table, its
        frame and level looked up once for the block. */
    void getSamples (float* phases, int numSamples, float rate) const noexcept;

    /** The closed-form shape used until the table is rendered (same shape and phase). */
    float getFormulaSample (float phase) const noexcept;

    /** phase + skew * cos (phase), wrapped into 0..2pi. */
    float warpPhase (float phase) const noexcept;

    void setPhaseIncrement (float increment) noexcept   { phaseIncrement.store (increment, std::memory_order_relaxed); }
    float getPhaseIncrement() const noexcept            { return phaseIncrement.load (std::memory_order_relaxed); }
    void setDisplayPhase (float phase) noexcept         { displayPhase.store (phase, std::memory_order_relaxed); }
    float getDisplayPhase() const noexcept              { return displayPhase.load (std::memory_order_relaxed); }
    void setVolume (float v) noexcept                   { volume.store (v, std::memory_order_relaxed); }
    float getVolume() const noexcept                    { return volume.load (std::memory_order_relaxed); }
    bool isSilent() const noexcept                      { return getVolume() == 0.0f; }
    void setSkew (float s) noexcept                     { skew.store (juce::jlimit (-1.0f, 1.0f, s), std::memory_order_relaxed); }
    float getSkew() const noexcept                      { return skew.load (std::memory_order_relaxed); }
    float getToneRatio() const noexcept                 { return toneRatio.load (std::memory_order_relaxed); }
    float getToneOffset() const noexcept                { return toneOffset.load (std::memory_order_relaxed); }
    float getBlepOvertoneDepth() const noexcept         { return blepOvertoneDepth.load (std::memory_order_relaxed); }
    float getPan() const noexcept                       { return pan.load (std::memory_order_relaxed); }
    bool isStereo() const noexcept                      { return stereo.load(); }
    bool isHardSync() const noexcept                    { return hardSync.load(); }

    int getWaveType() const noexcept                    { return waveType.load (std::memory_order_relaxed); }
    /** Message thread: selects a wave type (others fall back to 0), requests its table and
        sends a change message. */
    void setWaveType (int newType);

    /** The "Phase" ramp, in radians. The target may be set from any thread; the ramp itself is
        advanced by the audio thread. */
    void setPhaseAngleTarget (float radians) noexcept   { phaseAngleTarget.store (radians, std::memory_order_relaxed); }
    float getPhaseAngleTarget() const noexcept          { return phaseAngleTarget.load (std::memory_order_relaxed); }
    float advancePhaseAngle (int numSamples) noexcept;

    /** Sets the rate the phase ramp's length follows (0.05 s). Not for the audio thread. */
    void setSampleRate (float newRate);
    float getSampleRate() const noexcept                { return sampleRate; }

    /** Message thread: asks the manager for the current type's table and sends a change message. */
    void requestTable();
    /** Audio thread: queues the current type's table only while it is missing; never waits. */
    void requestTableIfMissing() noexcept;
    /** True once the table of the current wave type has been rendered. */
    bool hasTable() const noexcept;

    /** Fills one channel of n samples with a picture of the wave (type -1: the current one). */
    void renderCycle (juce::AudioBuffer<float>& buffer, int numSamples, int type = -1) const;

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree) const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    std::shared_ptr<WavetableManager> getManager() const noexcept { return tables; }

    /** The frame of a table with numFrames frames that a skew selects. */
    static int frameForSkew (float skew, int numFrames) noexcept;

private:
    float formulaSample (int type, float phase) const noexcept;

    std::shared_ptr<WavetableManager> tables;
    std::atomic<int> waveType { 0 };
    std::atomic<float> blepOvertoneDepth { 50.0f };
    std::atomic<float> skew { 0.0f };
    std::atomic<float> toneOffset { 0.0f };
    std::atomic<float> phaseIncrement { 0.0f };
    std::atomic<float> displayPhase { 0.0f };
    std::atomic<float> toneRatio { 1.0f };
    float sampleRate = 44100.0f;
    std::atomic<float> volume { 1.0f };
    std::atomic<float> pan { 0.5f };
    juce::SmoothedValue<float> phaseAngle;
    std::atomic<float> phaseAngleTarget { 0.0f };
    std::atomic<bool> stereo { false };
    std::atomic<bool> hardSync { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenerator)
};
