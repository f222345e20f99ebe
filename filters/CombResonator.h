#pragma once

#include "filters/FilterTopology.h"
#include <complex>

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
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    juce::dsp::IIR::Filter<float> dcBlocker;
    float pitchHz = 440.0f;
    float periodSamples = 100.0f;
    float delayCompensation = 0.0f;

protected:
    /** Clears the model's own filter memory. */
    virtual void clearFilterState() = 0;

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

protected:
    void clearFilterState() override { lpState = 0.0f; }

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

protected:
    void clearFilterState() override { s1 = s2 = 0.0; }

protected:
    void applyParameters (float cutoff, float tone, float shape, float tuning) override;
};
