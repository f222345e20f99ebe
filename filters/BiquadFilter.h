#pragma once

#include "filters/FilterTopology.h"

/** Up to eight identical second-order sections sharing one coefficient set (the textbook cookbook
    designs); a fractional section count blends the outputs of k and k + 1 sections.
    Arguments of setParameters: frequency, Q, gain amount 0..1, section count 1..8. */
class BiquadFilter : public FilterTopology
{
public:
    BiquadFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float frequency, float q, float gain, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override;

    /** Smallest Q the sections are designed with. */
    static constexpr float minimumQ = 0.01f;

    double sampleRate = 44100.0;
    juce::dsp::IIR::Filter<double> sections[8];
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float gainAmount = 0.0f;
    float sectionCount = 1.0f;
    bool coefficientsDirty = true;

private:
    /** The normalised coefficients {b0, b1, b2, a1, a2} of one section, output factor included. */
    void designSection (double rate, double* out) const;

    juce::dsp::IIR::Coefficients<double>::Ptr coefficients;
};
