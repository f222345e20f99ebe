#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>

/** A peak limiter with a short peak hold: keeps every channel's peaks below the threshold.

    Attack, release and hold are sample counts, independent of the sample rate. The settings may
    be changed from any thread; process() runs on the audio thread and never allocates. */
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter();

    /** Sets the attack length in samples; the peak hold lasts half of it. */
    void setAttack (float samples);
    void setRelease (float samples);
    void setThreshold (float decibels);
    void setEnabled (bool shouldBeEnabled) noexcept { enabled.store (shouldBeEnabled); }

    bool isEnabled() const noexcept         { return enabled.load(); }
    float getAttack() const noexcept        { return attack.load(); }
    float getRelease() const noexcept       { return release.load(); }
    float getThreshold() const noexcept     { return threshold.load(); }
    int getHoldLength() const noexcept      { return holdLength.load(); }
    /** The gain applied to the last processed sample. */
    float getGain() const noexcept          { return gain; }

    void process (juce::AudioBuffer<float>& buffer) noexcept;

private:
    /** Starts a new ramp of the given length from the gain in use now. */
    void restartRamp (float lengthInSamples) noexcept;

    std::atomic<bool> enabled { true };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainRamp;
    std::atomic<float> attack { 100.0f };
    std::atomic<float> release { 10000.0f };
    std::atomic<float> threshold { -6.0f };
    float gain = 1.0f;
    bool attacking = true;
    float heldPeak = 0.0f;
    int holdCounter = 0;
    std::atomic<int> holdLength { 50 };
    bool rampPrimed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleLimiter)
};
