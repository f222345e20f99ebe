#pragma once

#include "filters/FilterTopology.h"

/** Up to eight identical state-variable sections in series, each fed by the previous section's output,
    with a global feedback loop from the last section's low-pass back to the input, solved without delay. */
class UnifiedSVF : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = UnifiedSVF(); }

    /** Number of sections that run for the current order. */
    int activeSections() const noexcept;

    /** True when the loop from the last low-pass back to the input is closed (two or more sections, not in
        the shelf and bell modes). */
    bool hasGlobalFeedback (int sections) const noexcept;

    double sampleRate = 44100.0;
    double s1[8] {};
    double s2[8] {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float shapeGain = 1.0f;
    float orderValue = 1.0f;
    float coefG = 0.0f;
    float coefR = 0.707f;
    float feedback = 0.0f;

private:
    void limitStates (int section) noexcept;

    float cachedResonance = -1.0f, cachedShape = -1.0f;
    int cachedSections = 0, cachedMode = -1;
    int zeroedFrom = 0;   // sections from here on are known to be at rest

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;
};
