#pragma once

#include "filters/SvfSection.h"
#include "filters/FilterSimd.h"

/** Four state-variable sections in parallel, tuned to the cutoff and to 1.25, 1.5 and 2 times it, on a driven
    and softly clipped input. Mode 7 adds the summed band-passes to the dry input as a boost set by the fourth
    argument (0..10 spans -24..+24 dB); the other modes average the four sections' outputs. */
class MultiPeakFilter : public FilterTopology
{
public:
    MultiPeakFilter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    void setFilterMode (int mode) override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = MultiPeakFilter(); }

    static constexpr float peakRatios[4] { 1.0f, 1.25f, 1.5f, 2.0f };

    double sampleRate = 44100.0;
    alignas (32) double s1[4] {};
    alignas (32) double s2[4] {};
    float peakG[4] {};
    float peakR[4] { 0.707f };
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float driveGain = 1.0f;
    float boostGain = 1.0f;

    /** The four sections as the audio path computes them: a1, a2, a3 (see svfmath::tick) and each section's output
        for the mode as weights of its input, lp and bp. */
    alignas (32) double sections[svfmath::numCoefficients][4] {};

protected:
    void applyParameters (float cutoff, float resonance, float drive, float boost) override;

private:
    void packSections() noexcept;

    bool beginRamp() noexcept override;
    struct RampPoint { float cutoff, resonance, drive, boost; };
    RampPoint rampFrom {};

    template <bool ramping>
    void runSections (float* samples, int numSamples) noexcept;
};
