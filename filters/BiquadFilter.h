#pragma once

#include "filters/FilterTopology.h"

/** Up to eight identical second-order sections (transposed direct form II in double precision) sharing one
    coefficient set from JUCE's textbook cookbook designs; a fractional section count blends the outputs of
    k and k + 1 sections. Coefficients are rebuilt on the audio path after a parameter change, without
    allocating.
    Arguments of setParameters: frequency, Q, gain amount 0..1, section count 1..8. */
class BiquadFilter : public FilterTopology
{
public:
    BiquadFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override
    {
        const auto* source = designSource;
        *this = BiquadFilter();
        designSource = source;
    }

    /** Lets this model (the right channel's) copy the coefficients of another biquad (the left channel's)
        instead of designing them again whenever both hold the same parameters; null unlinks. Both must run on
        one thread, and the other model must outlive the link. Kept by restoreInitialState. */
    void followDesignOf (const BiquadFilter* other) noexcept { designSource = other; }

    /** Smallest Q the sections are designed with. */
    static constexpr float minimumQ = 0.01f;

    double sampleRate = 44100.0;
    double coefficients[5] {};   // b0, b1, b2, a1, a2 (a0 = 1), shared by all sections
    double z1[8] {};             // the two state values of each section
    double z2[8] {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float gainAmount = 0.0f;
    float sectionCount = 1.0f;
    bool coefficientsDirty = true;

private:
    /** The normalised coefficients {b0, b1, b2, a1, a2} of one section, output factor included. */
    void designSection (double rate, double inverseRate, double inverseQ, double* out) const;

    /** The per-section make-up factor of the gain amount alone (before the low- and high-pass cap), and the frequency
        the design uses. */
    double gainFactor() const;
    double designFrequency (double rate) const noexcept;

    bool beginRamp() noexcept override;

    /** What a ramp moves: in the shelf and peak modes the five coefficients themselves; in the others the frequency
        and Q the design takes, and the output factor, from which the coefficients are designed again every sample. */
    struct RampPoint
    {
        double coefficients[5];
        double frequency, q, gainFactor;
        int mode;
        float sections;
    };
    RampPoint rampPoint() const noexcept;
    RampPoint rampFrom {};

    template <int whole, bool fraction, bool ramping>
    void runSections (float* samples, int numSamples) noexcept;

    double inverseSampleRate = 1.0 / 44100.0;
    double designedQ = 0.0, inverseQ = 0.0;   // 1 / Q for the audio path, redone only when Q changes
    const BiquadFilter* designSource = nullptr;

    /** True when the source's current coefficients are the ones this model would design. */
    bool canCopyDesign() const noexcept;

protected:
    void applyParameters (float frequency, float q, float gain, float order) override;
};
