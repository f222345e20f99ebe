#pragma once

#include "filters/FilterTopology.h"

/** One two-pole Sallen-Key style section: saturating input stage, resonance feedback raised by an envelope
    follower and soft-limited, integrator leak at high resonance, and a mode mix of its own.
    Arguments of setParameters: cutoff, resonance, drive 0..100, input saturation 0..100. */
class SallenKeyFilter : public FilterTopology
{
public:
    SallenKeyFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    void restoreInitialState() override { *this = SallenKeyFilter(); }

    double sampleRate = 44100.0;
    double inverseSampleRate = 1.0 / 44100.0;
    double s1 = 0.0, s2 = 0.0;
    double feedbackK = 0.0;
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float driveGain = 1.0f;
    float saturationGain = 1.0f;
    double envelope = 0.0;
    double ownMix[numMixGains] {};
    int32_t ownMode = 1;
    float g = 0.0f;
    double feedbackCeiling = 3.0;      // (g^2 + 0.9) / g + 3: the feedback never makes the solve singular
    double inverseTwoGPlusOne = 1.0;   // 1 / (2g + 1)
    double denominatorBase = 1.0;      // 3g + 1 + g^2: the section's denominator without the feedback
    double leak = 1.0;                 // integrator leak, below 1 at resonances above 2
    double twoLeak = 2.0;              // 2 leak
    double twoGLeak = 0.0;  // 2g leak / (2g + 1)
    double stateLeak = 1.0;            // (1 - 2g) leak / (2g + 1)

    /** What the audio path computes with, from the values above. */
    struct Coefficients
    {
        double saturation, g, feedbackK, drive, base, ceiling, inverseTwoGPlusOne, leak, twoLeak, twoGLeak, stateLeak,
               inputWeight, lowWeight, bandWeight;
    };
    Coefficients coefficients() const noexcept;

private:
    /** Folds the mode mix and boost into weights of the input, low-pass and band-pass outputs. */
    void updateOutputWeights() noexcept;

    /** The coefficients for a cutoff, resonance, drive gain and saturation gain, as updateCoefficients makes them. */
    Coefficients coefficientsFor (float cutoff, float resonance, float drive, float saturation) const noexcept;

    double inputWeight = 0.0, lowWeight = 1.0, bandWeight = 0.0;

    bool beginRamp() noexcept override;
    struct RampPoint { float cutoff, resonance, drive, saturation; };
    RampPoint rampFrom {};

    /** Runs the channels' models (one or two, each on its own samples) side by side. */
    friend class FilterTopology;
    template <bool ramping, int channels>
    static void run (SallenKeyFilter* const* models, float* const* samples, int numSamples) noexcept;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float saturation) override;
};
