#pragma once

#include "filters/SvfSection.h"
#include "filters/FilterSimd.h"

/** Four parallel band-pass state-variable sections tuned to a set of formants; the fourth argument moves
    between five stored sets, the cutoff scales all formants around 1000 Hz, the resonance sets the sharpness
    and the drive the output level. The band-passes are summed with alternating signs. */
class FormantFilter : public FilterTopology
{
public:
    FormantFilter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = FormantFilter(); }

    struct Formant { float frequency, amplitude; };
    static const Formant formantSets[5][4];

    double sampleRate = 44100.0;
    alignas (32) double s1[4] {};
    alignas (32) double s2[4] {};
    float formantG[4] {};
    float formantR[4] { 0.707f };
    float formantHz[4] { 700.0f, 1200.0f, 2600.0f, 3800.0f };
    float formantGain[4] { 1.0f, 0.8f, 0.6f, 0.4f };
    float cutoffHz = 1.0f;
    float resonanceValue = 0.707f;
    float driveValue = 1.0f;
    float formantPosition = 0.0f;
    float outputGain = 1.0f;

    /** The four sections as the audio path computes them: a1, a2, a3 (see svfmath::tick) and each band-pass's share
        of the sum (sign, damping and amplitude); the sum is scaled by outputGain / 4. */
    enum SectionCoefficient { sectionA1, sectionA2, sectionA3, sectionShare, numSectionCoefficients };
    alignas (32) double sections[numSectionCoefficients][4] {};
    float normalisedFormant[4] {};   // each formant frequency over the sample rate, as its g takes it

protected:
    bool beginRamp() noexcept override;
    void applyParameters (float cutoff, float resonance, float drive, float position) override;

private:
    template <bool ramping>
    void runSections (float* samples, int numSamples) noexcept;

    // A ramp moves each formant's frequency (before the cutoff's scaling) and amplitude, and the cutoff, resonance
    // and drive linearly.
    enum RampValue { rampFrequency = 0, rampShare = 4, rampCutoff = 8, rampDamping = 9, rampOutput = 10, numRampValues = 11 };
    void rampTargets (float* values) const noexcept;
    CoefficientRamp<float, numRampValues> ramp;
};
