#pragma once

#include "filters/CleanSVF.h"

/** Sets the seven mix gains for a mode, with modes 9, 10 and 11 morphing continuously by amount 0..1:
    9 low-pass > band-pass > high-pass, 10 high-pass > notch > low-pass, 11 low shelf > bell > high shelf. */
void applyMorphMix (double (&mix)[FilterTopology::numMixGains], int mode, float morphAmount) noexcept;

/** Mel position (0..1) of i / 255 * 19980 + 20 Hz, for i = 0..255; built once per process, by the first call. */
const float (&melPositionTable())[256];

/** True once the mel table exists. */
bool isMelPositionTableBuilt() noexcept;

/** The clean cascade whose third knob morphs the response in modes 9 to 11. */
class MorphFilter : public CleanSVF
{
public:
    MorphFilter();

    void updateCoefficients() override;
    void setFilterMode (int mode) override;
    bool hasMorph() const override { return true; }
    void restoreInitialState() override { *this = MorphFilter(); }

    float morphAmount = 0.0f;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;
};

/** A section cascade whose morph amount follows the cutoff's position on the mel scale. */
class MetamorphFilter : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    bool hasMorph() const override { return true; }
    void restoreInitialState() override { *this = MetamorphFilter(); }

    double sampleRate = 44100.0;
    double s1[8] {};
    double s2[8] {};
    ButterworthTable butterworthQ {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float gainValue = 0.0f;
    float stageCount = 1.0f;
    float morphAmount = 0.0f;
    float stageWeight[8] {};

    /** The sections of weight above 0 (they come first), as the audio path computes them (see svfmath::tick). */
    double sections[8][svfmath::numCoefficients] {};
    int activeSections = 0;
    float normalisedCutoff = 0.0f;   // the cutoff over the sample rate, as g takes it

private:
    /** Coefficients, gains, dampings and weights from the stored parameters, without packing them. */
    void updateShape() noexcept;
    void packSections() noexcept;
    bool beginRamp() noexcept override;
    void rampTargets (float* values) const noexcept;
    svfmath::CascadeRamp<8> ramp;

    struct ShapeKey
    {
        float stages = -1.0f;
        int mode = -1;
        float resonance = 0.0f, gain = 0.0f;
        bool operator== (const ShapeKey& o) const noexcept
        {
            return stages == o.stages && mode == o.mode && resonance == o.resonance && gain == o.gain;
        }
    };

    Pow10Cache gainPow, resonancePow;
    ShapeKey shapeKey;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;
};
