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
    void setParameters (float frequency, float q, float gain, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = BiquadFilter(); }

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
    void designSection (double rate, double* out) const;
};
