#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <limits>

/** A peak limiter with a short peak hold: keeps every channel's peaks below the threshold.

    Attack, release and hold are sample counts, independent of the sample rate. The settings may
    be changed from any thread; process() runs on the audio thread and never allocates.

    Levels are compared on magnitudes: a decibel value is worked out only when two magnitudes are
    too close to tell apart, and a gain only when a held peak above the threshold changes, so a
    limiter whose gain is at rest does no logarithm or power per sample, and a silent block at
    rest costs nothing but its hold counter. The result is the same as measuring every sample in
    decibels. */
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter();

    /** Sets the attack length in samples; the peak hold lasts half of it. */
    void setAttack (float samples);
    void setRelease (float samples);
    void setThreshold (float decibels);
    void setEnabled (bool shouldBeEnabled) noexcept;

    bool isEnabled() const noexcept         { return enabled.load(); }
    float getAttack() const noexcept        { return attack.load(); }
    float getRelease() const noexcept       { return release.load(); }
    float getThreshold() const noexcept     { return threshold.load(); }
    int getHoldLength() const noexcept      { return holdLength.load(); }
    /** The gain applied to the last processed sample. */
    float getGain() const noexcept          { return gain; }
    /** The held peak in decibels. */
    float getHeldPeak() const noexcept      { return levelOf (heldMagnitude); }
    /** True while the gain is 1 and nothing asks it to move. */
    bool isAtRest() const noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept  { process (buffer, false); }

    /** With isSilent the caller promises that every sample is zero; the result is the same as
        without the promise. */
    void process (juce::AudioBuffer<float>& buffer, bool isSilent) noexcept;

    /** True when a silent block changes nothing the limiter shows or does: the gain is at rest and
        the held peak is silence (only the hold's count moves). The settings' setters count as
        outside changes, so the process's followed change count tells when they may have moved. */
    bool restsInSilence() const noexcept;

    /** What process() does with numSamples of silence while it rests in silence, with the settings
        of the last block it processed, without a buffer. */
    void passSilence (int numSamples) noexcept;

    /** A magnitude's level: 20 log10, or -100 dB at or below 1e-7. */
    static float levelOf (float magnitude) noexcept;

private:
    /** Starts a new ramp of the given length from the gain in use now. */
    void restartRamp (float lengthInSamples) noexcept;
    static bool isLouder (float magnitude, float heldMagnitude) noexcept;
    bool heldAboveThreshold (float thresholdDecibels) noexcept;
    void holdThroughSilence (int numSamples, int hold) noexcept;
    int holdWhileQuiet (float* const* channels, int numChannels, int start, int numSamples, int hold) noexcept;
    void setHeld (float magnitude) noexcept;

    std::atomic<bool> enabled { true };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainRamp;
    std::atomic<float> attack { 100.0f };
    std::atomic<float> release { 10000.0f };
    std::atomic<float> threshold { -6.0f };
    float gain = 1.0f;
    bool attacking = true;
    float heldMagnitude = 1.0f;          // the held peak (0 dB) as the magnitude that set it
    float heldLouderAbove = 0.0f, heldQuieterBelow = 0.0f;   // magnitudes surely louder / quieter than it
    int holdCounter = 0;
    std::atomic<int> holdLength { 50 };
    bool rampPrimed = false;
    bool processedEnabled = false;       // the settings the last block was processed with
    int processedHold = 0;

    float thresholdSeen = std::numeric_limits<float>::quiet_NaN();
    float thresholdMagnitude = 1.0f;
    float quietBelow = 0.0f;             // magnitudes below this read surely below the threshold
    bool heldAbove = true;
    bool wantedStale = true;
    float wanted = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleLimiter)
};
