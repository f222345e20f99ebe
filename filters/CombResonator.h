#pragma once

#include "filters/SvfSection.h"
#include <complex>

/** One channel of delay memory, read with third-order Lagrange interpolation as JUCE's DelayLine reads it (each
    read takes four samples around the delay, whose whole part is kept at least one below it), in a ring whose
    length is a power of two, with the interpolation worked out once per delay rather than on every read. */
struct CombDelay
{
    /** Sizes the ring for delays up to samples (allocates) and clears it. */
    void setMaximumDelay (int samples);
    int getMaximumDelay() const noexcept { return maximumDelay; }
    void clear() noexcept;

    /** Where a delay (0 .. maximum) reads and how it weighs the four samples there. */
    struct Taps
    {
        int offset;
        float c1, c2, c3, c4, frac;
    };
    Taps tapsFor (float delay) const noexcept;

    /** Taps for a stretch of delays (at most rampChunk), in a loop the compiler runs several samples at a time. */
    void tapsFor (const float* delays, int count, Taps* taps) const noexcept;

    forcedinline float read (const Taps& t) const noexcept
    {
        const float* b = buffer.data();
        const int i = position + t.offset;
        const float v1 = b[i & mask], v2 = b[(i + 1) & mask], v3 = b[(i + 2) & mask], v4 = b[(i + 3) & mask];
        return v1 * t.c1 + t.frac * (v2 * t.c2 + v3 * t.c3 + v4 * t.c4);
    }

    /** Stores the newest sample (after this sample's read) and moves on by one. */
    forcedinline void write (float sample) noexcept
    {
        buffer[(size_t) position] = sample;
        position = (position - 1) & mask;
    }

    std::vector<float> buffer;
    int mask = 0, position = 0, maximumDelay = 0;
};

/** The 20 Hz second-order high-pass that keeps DC out of a resonator's loop, in transposed direct form II. */
struct CombDcBlocker
{
    void design (double rate);
    void clear() noexcept { z1 = z2 = 0.0f; }

    forcedinline float tick (float x) noexcept
    {
        const float y = c[0] * x + z1;
        z1 = (c[1] * x + z2) - c[3] * y;
        z2 = c[2] * x - c[4] * y;
        return y;
    }

    float c[5] {};   // b0, b1, b2, a1, a2 over a0
    float z1 = 0.0f, z2 = 0.0f;
};

/** Base of the tuned resonators: a delay line of one period of a pitch, fed back through a filter.
    A pitch jump of more than about a semitone clears the delay line and the filter memory. */
class CombModel : public FilterTopology
{
public:
    CombModel();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void updateCoefficients() override {}
    void setTargetPitch (float frequencyHz) override;

    double sampleRate = 44100.0;
    CombDelay delayLine;
    CombDcBlocker dcBlocker;
    float pitchHz = 440.0f;
    float periodSamples = 100.0f;
    float delayCompensation = 0.0f;

protected:
    /** A pitch from one sample to the next moving by more than this ratio (either way) clears the memory. */
    static bool isPitchJump (double ratio) noexcept { return ratio > 1.06 || ratio < 0.94; }

    /** Clears delay memory, DC blocker and the model's own filter memory. */
    void clearMemory() noexcept;

    /** A ramped pitch change leaves the jump check to the samples of the block that follows (each sample against the
        one before); set between beginRamp and the end of setParametersRamped. */
    bool pitchRampStarting = false;
    float rampFromPeriod = 0.0f;

    /** Called by processSample while a ramp waits: the jump check the ramp's start skipped, done at once. */
    void settlePitchRamp() noexcept;

    bool endRampSetup() noexcept override { pitchRampStarting = false; return true; }

    /** Clears the model's own filter memory. */
    virtual void clearFilterState() = 0;

    /** processBlock of a resonator whose loop is `template <bool ramping> void run (float*, int)` (the resonator
        befriends CombModel): takes the pending ramp; an empty block still clears the memory on a pitch jump. */
    template <typename Model>
    static void runCombBlock (Model& model, float* samples, int numSamples) noexcept
    {
        const bool ramping = model.takeRamp();
        if (numSamples <= 0)
        {
            if (ramping && isPitchJump ((double) model.periodSamples / model.rampFromPeriod))
                model.clearMemory();
            return;
        }
        if (ramping)
            model.template run<true> (samples, numSamples);
        else
            model.template run<false> (samples, numSamples);
    }

    /** Shared part of restoring the initial state: pitch, delay memory and DC blocker. */
    void restoreCombState();

    /** Response of the 20 Hz DC blocker at the normalised angular frequency w for a sample rate. */
    static std::complex<double> dcBlockerResponse (double w, double rate) noexcept;

private:
    double preparedRate = 0.0;
};

/** Resonator tuned to the cutoff, its feedback damped by a one-pole low-pass.
    Arguments of setParameters: cutoff (the pitch), resonance 0.1..20, drive 0.1..10, brightness 0..10. */
class CombResonator : public CombModel
{
public:
    CombResonator();

    float processSample (float input) override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override;

    float driveGain = 1.0f;
    float feedback = 0.5f;
    float dampCoefficient = 1.0f;
    float lpState = 0.0f;

    void processBlock (float* samples, int numSamples) override;

protected:
    void clearFilterState() override { lpState = 0.0f; }
    bool beginRamp() noexcept override;

private:
    struct RampPoint { float pitch, feedback, drive, damp, compensation; };
    RampPoint rampPoint() const noexcept { return { pitchHz, feedback, driveGain, dampCoefficient, delayCompensation }; }
    RampPoint rampFrom {};

    friend class CombModel;
    template <bool ramping>
    void run (float* samples, int numSamples) noexcept;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float brightness) override;
};

/** Resonator tuned to a note, its feedback filtered by a state-variable section whose response follows the
    mode. Arguments of setParameters: cutoff (the section's frequency), tone 0..100, shape (Q, or the boost in
    dB in the boost modes), tuning 0..10. */
class AdvancedComb : public CombModel
{
public:
    AdvancedComb();

    float processSample (float input) override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    void restoreInitialState() override;

    /** Damping of the section in the boost modes, where the third knob is a boost and not a Q. */
    static constexpr float boostModeDamping = 1.0f;

    float feedbackAmount = 0.5f;
    float effectiveFeedback = 0.5f;
    double s1 = 0.0, s2 = 0.0;
    float g = 0.0f;
    float dampingR = 0.707f;

    void processBlock (float* samples, int numSamples) override;

    /** The section as the audio path computes it: a1, a2, a3 (see svfmath::tick) and its output as weights of its
        input, lp and bp. */
    double section[6] {};

protected:
    void clearFilterState() override { s1 = s2 = 0.0; }
    bool beginRamp() noexcept override;

private:
    /** Section coefficients and output weights from g, dampingR, the boost and the mode. */
    void packSection() noexcept;

    struct RampPoint { float cutoff, damping, feedback, period, inWeight, lowWeight, bandWeight; };
    RampPoint rampPoint() const noexcept;
    RampPoint rampFrom {};
    float normalisedCutoff = 0.0f, compensationScale = 0.0f;   // cutoff over the rate; compensation = scale / (2 pi x)

    friend class CombModel;
    template <bool ramping>
    void run (float* samples, int numSamples) noexcept;

protected:
    void applyParameters (float cutoff, float tone, float shape, float tuning) override;
};
