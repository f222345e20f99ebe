#pragma once

#include "filters/SvfSection.h"

/** Up to eight cascaded trapezoidal state-variable sections with Butterworth Qs, a fractional last
    section blended in by weight, resonance spread over the sections and a stereo cutoff spread. */
class CleanSVF : public FilterTopology
{
public:
    CleanSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    void updateStages() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    void restoreInitialState() override { *this = CleanSVF(); }

    int32_t updateCounter = 0;
    int32_t updateInterval = 64;
    LayoutSchedule layoutSchedule;
    float cutoffScale = 1.0f;
    float stageBaseQ[8] { 0.707f };
    float stageBandWeight[8] {};
    float resonanceShare = 1.0f;
    int32_t numStages = 1;
    float sampleRateF = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 21609.0f;
    float s1[8] {};
    float s2[8] {};
    ButterworthTable butterworthQ {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float stageCount = 1.0f;
    float spread = 0.0f;
    float boostDb = 0.0f;
    float bellQ = 0.707f;
    float stageWeight[8] {};
    float stageG[8] {};
    float stageBoost[8] { 1.0f };
    float stageR[8] { 0.707f };
    float stageKG[8] {};
    float stageA1[8] { 1.0f };
    float stageLowGain[8] {};
    float stageBandGain[8] {};
    float stageHighGain[8] {};

    /** The running sections as the audio path computes them (see svfmath::tick), from the arrays above: a1, a2, a3
        and the section's output, weight and mix gains included, as weights of its input, lp and bp. */
    float sections[8][svfmath::numCoefficients] {};

    /** The cutoff as the sections' g takes it, over the sample rate (g = tanApprox of it). */
    float normalisedCutoff = 0.0f;

protected:
    /** Refreshes sections from the stage arrays and the mode's dry gain. */
    void packSections() noexcept;
    bool beginRamp() noexcept override;

    Pow10Cache resonancePow, bellPow;

    /** What the section dampings were last computed from; a cutoff-only update keeps them. */
    struct DampingKey
    {
        float scale = -1.0f;
        bool bell = false;
        uint32_t layout = 0;
        int32_t sections = 0;
    };
    DampingKey dampingKey;
    uint32_t layoutVersion = 1;

    /** Magnitude of the cascade, with the normalised frequency of section i given by omegaFor (i). */
    template <typename OmegaFn>
    float cascadeMagnitude (OmegaFn omegaFor) const;

    void applyParameters (float cutoff, float resonance, float drive, float order) override;

private:
    void rampTargets (float* values) const noexcept;
    svfmath::CascadeRamp<8> ramp;
};

/** CleanSVF whose mode changes reach the stage gains at once and whose magnitude is computed for the rate it
    is asked about rather than from the stored coefficients. */
class LinearSVF : public CleanSVF
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setFilterMode (int mode) override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = LinearSVF(); }
};

/** Blended Butterworth Q of section i for a fractional section count a = b + frac (shared by the cascades). */
float blendedButterworthQ (const ButterworthTable& table, int section, int wholeSections, float frac) noexcept;

/** Magnitude of one state-variable section at normalised frequency omega (bilinear-warped, relative to the
    section's cutoff) with damping k, mixing low/band/high outputs (band-pass normalised to unity peak gain
    times k) and the dry input, blended into the dry path by weight w. */
float svfSectionMagnitude (float omega, float k, double dry, double low, double band, double high, float weight) noexcept;
