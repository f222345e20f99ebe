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
    void processBlock (float* samples, int numSamples) override;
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

    /** What the audio path computes with, from the values above: a section with input u gives, with
        v = u - s2, bp = a1 s1 + a2 v and lp = s2 + a2 s1 + a3 v (a1 = 1 / (1 + (k + g) g), a2 = g a1, a3 = g a2),
        and passes on uIn u + bpOut bp + lpOut lp (the mode's output with hp = u - k bp - lp). With the global loop
        closed, its gain from the first section's input to the last low-pass is loopGain while the states are 0,
        and inverseLoop = 1 / (1 + feedback loopGain). */
    enum PathCoefficient { pathA1, pathA2, pathA3, pathUIn, pathBpOut, pathLpOut, pathLoopGain, pathInverseLoop,
                           numPathCoefficients };
    double path[numPathCoefficients] {};

    /** The cutoff over the sample rate, as coefG takes it. */
    float normalisedCutoff = 0.0f;

private:
    void updatePath() noexcept;

    /** Sections that run (1..8), whether the global loop is closed, and the section count whose output the
        fractional order blends with the next one's. */
    struct Layout
    {
        int sections = 1, blendFrom = 1;
        bool feedback = false;
        bool operator== (const Layout& o) const noexcept { return sections == o.sections && blendFrom == o.blendFrom && feedback == o.feedback; }
    };
    Layout layout() const noexcept;

    template <int numSections, bool withFeedback, bool ramping>
    void processSections (float* samples, int numSamples) noexcept;

    bool beginRamp() noexcept override;
    enum RampValue { rampCutoff, rampK, rampUIn, rampBpOut, rampLpOut, rampFeedback, rampBlend, numRampValues };
    void rampTargets (float* values) const noexcept;
    CoefficientRamp<float, numRampValues> ramp;
    Layout rampLayout;

    float cachedResonance = -1.0f, cachedShape = -1.0f;
    int cachedSections = 0, cachedMode = -1;
    int zeroedFrom = 0;   // sections from here on are known to be at rest
    float inverseRate = 0.0f, inverseRateOf = 0.0f;   // 1 / sample rate, and the rate it is for

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;
};
