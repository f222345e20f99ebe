#pragma once

#include "filters/FilterTopology.h"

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
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = FormantFilter(); }

    struct Formant { float frequency, amplitude; };
    static const Formant formantSets[5][4];

    double sampleRate = 44100.0;
    double s1[4] {};
    double s2[4] {};
    float formantG[4] {};
    float formantR[4] { 0.707f };
    float formantHz[4] { 700.0f, 1200.0f, 2600.0f, 3800.0f };
    float formantGain[4] { 1.0f, 0.8f, 0.6f, 0.4f };
    float cutoffHz = 1.0f;
    float resonanceValue = 0.707f;
    float driveValue = 1.0f;
    float formantPosition = 0.0f;
    float outputGain = 1.0f;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float position) override;
};
