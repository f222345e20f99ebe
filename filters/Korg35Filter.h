#pragma once

#include "filters/FilterTopology.h"

/** Two-pole low-pass: the driven input minus the resonance feedback from the second stage goes through a soft
    clipper and then two trapezoidal one-pole stages. The feedback is solved without delay from the stages'
    states, so the loop is stable for every setting. Order and mode do not change the processing. */
class Korg35Filter : public FilterTopology
{
public:
    Korg35Filter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void restoreInitialState() override { *this = Korg35Filter(); }

    double sampleRate = 44100.0;
    double inverseSampleRate = 1.0 / 44100.0;
    double s1 = 0.0, s2 = 0.0;
    double feedbackK = 0.0;
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float driveGain = 1.0f;
    double makeup = 37.0 / 28.0;
    float g = 0.0f;
    double inverseOnePlusG = 1.0;   // 1 / (1 + g)
    double inverseLoop = 1.0;       // 1 / (1 + makeup K G^2), G = g / (1 + g)
    double stageG = 0.0;            // G
    double clipperInput = 37.0 / 28.0;   // makeup inverseLoop: the clipper input is clipperInput d - clipperFeedback S
    double clipperFeedback = 0.0;   // makeup K inverseLoop
    double inverseDrive = 1.0;      // 1 / driveGain

    /** What the audio path computes with, from the values above. */
    struct Coefficients
    {
        double drive, inverseDrive, inverseOnePlusG, stageG, clipperInput, clipperFeedback;
    };
    Coefficients coefficients() const noexcept;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;

private:
    /** The coefficients for a cutoff, resonance and drive gain, as updateCoefficients and applyParameters make them. */
    Coefficients coefficientsFor (float cutoff, float resonance, float drive, double drivesMakeup) const noexcept;

    bool beginRamp() noexcept override;
    struct RampPoint { float cutoff, resonance, drive; };
    RampPoint rampFrom {};

    /** Runs the channels' models (one or two, each on its own samples) side by side. */
    friend class FilterTopology;
    template <bool ramping, int channels>
    static void run (Korg35Filter* const* models, float* const* samples, int numSamples) noexcept;
};
