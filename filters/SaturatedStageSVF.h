#pragma once

#include "filters/SvfSection.h"

/** The linear state-variable cascade in double precision with an asymmetric soft clipper after every
    section, a DC tracker per section removing what the asymmetry leaves, and the output scaled back by the drive. */
class SaturatedStageSVF : public FilterTopology
{
public:
    SaturatedStageSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    void updateStages() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    void restoreInitialState() override { *this = SaturatedStageSVF(); }

    int32_t updateCounter = 0;
    int32_t updateInterval = 64;
    LayoutSchedule layoutSchedule;
    float stageBaseQ[8] { 0.707f };
    float resonanceShare = 1.0f;
    int32_t numStages = 1;
    double sampleRate = 44100.0;
    float inverseSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 21609.0f;
    double s1[8] {};
    double s2[8] {};
    ButterworthTable butterworthQ {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float stageCount = 1.0f;
    double driveGain = 1.0;
    double inverseDrive = 1.0;
    double shaperBias = 0.05;
    double shaperBiasOut = 0.0499;
    float boostDb = 0.0f;
    float bellQ = 0.707f;
    double dcState[8] {};
    float stageWeight[8] {};
    float stageG[8] {};
    float stageBoost[8] { 1.0f };
    float stageR[8] { 0.707f };

    static constexpr double dcCoefficient = 0.9995;

    /** The running sections as the audio path computes them: a1, a2, a3 (see svfmath::tick), and the mix that goes
        into each section's shaper as weights of its input, lp and bp. */
    double sections[8][svfmath::numCoefficients] {};

private:
    Pow10Cache resonancePow, bellPow;

    void packSections() noexcept;
    float normalisedCutoff = 0.0f;   // the cutoff over the sample rate, as g takes it

    bool beginRamp() noexcept override;
    void rampTargets (float* values) const noexcept;
    svfmath::CascadeRamp<8> ramp;
    float rampFromDrive = 1.0f;

    template <int numSections, bool ramping>
    void runSections (float* samples, int numSamples) noexcept;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;
};
