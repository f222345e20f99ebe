#pragma once

#include "filters/SvfSection.h"

/** Eight cascaded sections, each running two state-variable filters side by side: one at the cutoff and one
    at the cutoff mirrored on a mel-scaled axis, with complementary responses. The two variants differ in how
    the halves are combined (see MirrorSVF and SkewedMirror). */
class MirrorSvfBase : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;

    /** The mirrored frequency of a cutoff at a sample rate. */
    static float mirroredFrequency (float cutoffHz, double sampleRate);

    double sampleRate = 44100.0;
    double mainS1[8] {}, mainS2[8] {};
    double mirrorS1[8] {}, mirrorS2[8] {};
    float mainG[8] {};
    float mirrorG[8] {};
    ButterworthTable butterworthQ {};
    double mainMix[numMixGains] {};
    double mirrorMix[numMixGains] {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float driveOrBoost = 0.0f;
    float stageCount = 1.0f;
    float stageWeight[8] {};
    float mirrorGain = 1.0f;
    float bellQ = 0.707f;

    /** The sections of weight above 0 (they come first) as the audio path computes them: both filters' a1, a2, a3
        (see svfmath::tick), and the section's output as weights of its input and of each filter's lp and bp. */
    enum SectionCoefficient { mainA1, mainA2, mainA3, mirrorA1, mirrorA2, mirrorA3,
                              inWeight, mainLow, mainBand, mirrorLow, mirrorBand, numSectionCoefficients };
    double sections[8][numSectionCoefficients] {};
    int activeSections = 0;
    float normalisedMain = 0.0f, normalisedMirror = 0.0f;   // both frequencies over the sample rate, as g takes them

protected:
    explicit MirrorSvfBase (bool skewed) : isSkewed (skewed) {}

    /** Gain of the main half, of the mirrored half, and of the input, before the per-section blend. */
    virtual double mainShare() const noexcept = 0;
    virtual double mirrorShare() const noexcept = 0;
    virtual double throughShare() const noexcept = 0;
    /** Low-pass gains the combined section subtracts from the input (the mirror's notch modes). */
    virtual double notchCorrection (double v) const noexcept = 0;
    /** Boost in dB from the second knob in the boost modes. */
    virtual float boostFromKnob (float resonance) const noexcept = 0;
    virtual void updateMixGains (float melPosition, float melLow, float melHigh, float G) = 0;
    /** mainShare and mirrorShare as updateMixGains would leave them for a cutoff at another mel position
        (the resonance, boost and mode as they are now). */
    virtual void sharesAt (float melPosition, float melLow, float melHigh, float G, float& mainPart, float& mirrorPart) const noexcept = 0;

    /** The mode table: both mix sets, without touching the coefficients. */
    void setMirrorModeMix (int mode) noexcept;

    /** Copies the mel tables of another model (they depend on the sample rate only). */
    void keepMelTablesOf (const MirrorSvfBase& other) noexcept;

private:
    void buildMelTables (float rate);
    void packSections() noexcept;
    bool beginRamp() noexcept override;

    /** The cutoff's mel position and its mirrored frequency (both from the mel tables), for a cutoff in Hz. */
    void melMirror (float cutoff, float& position, float& mirrored) const noexcept;

    /** A section's output weights per unit of each half's share (mainShare, mirrorShare): the input weight is
        inBase + main share * inMain + mirror share * inMirror, each low or band weight its half's share times
        the value here. */
    enum SectionMixPart { inBase, inMain, inMirror, partMainLow, partMainBand, partMirrorLow, partMirrorBand, numMixParts };
    void sectionMix (int section, double* parts) const noexcept;

    // A ramp moves the main frequency and, per section, k and the weights per unit share linearly. The mirrored
    // frequency and the halves' shares bend on the mel scale as the cutoff moves: every sample takes them from
    // its own main frequency, as setParameters would give them.
    enum RampValue { rampK, perSection = 1 + numMixParts };
    void rampTargets (float* values) const noexcept;
    CoefficientRamp<float, 1 + 8 * perSection> ramp;
    int rampSections = 0;
    float mixGain = 1.0f;   // the gain updateMixGains last took from the knobs

    template <int numSections, bool ramping>
    void runSections (float* samples, int numSamples) noexcept;

    struct ShapeKey
    {
        float stages = -1.0f;
        int mode = -1;
        float resonance = 0.0f, boost = 0.0f, bell = 0.0f;
        bool operator== (const ShapeKey& o) const noexcept
        {
            return stages == o.stages && mode == o.mode && resonance == o.resonance && boost == o.boost && bell == o.bell;
        }
    };

    static constexpr int melTableSize = 256;
    bool isSkewed;
    Pow10Cache gainPow, resonancePow, bellPow;
    ShapeKey shapeKey;
    float tableRate = 0.0f, logSpan = 1.0f, melLow = 0.0f, melHigh = 1.0f;
    float melTable[melTableSize + 1] {};
    float mirrorTable[melTableSize + 1] {};

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;
};

/** Sums both halves. */
class MirrorSVF : public MirrorSvfBase
{
public:
    MirrorSVF() : MirrorSvfBase (false) {}
    void restoreInitialState() override
    {
        MirrorSVF fresh;
        fresh.keepMelTablesOf (*this);
        *this = fresh;
    }

    double throughGain = 0.0;

protected:
    double mainShare() const noexcept override { return mirrorGain; }
    double mirrorShare() const noexcept override { return mirrorGain; }
    double throughShare() const noexcept override { return throughGain; }
    double notchCorrection (double v) const noexcept override;
    float boostFromKnob (float resonance) const noexcept override { return resonance; }
    void updateMixGains (float melPosition, float melLow, float melHigh, float G) override;
    void sharesAt (float melPosition, float melLow, float melHigh, float G, float& mainPart, float& mirrorPart) const noexcept override;

private:
    /** Both halves' gain outside the notch modes. */
    float mirrorGainAt (float melPosition, float melLow, float melHigh, float G) const noexcept;
};

/** Weights the halves by how far the cutoff sits from the top of the range. */
class SkewedMirror : public MirrorSvfBase
{
public:
    SkewedMirror() : MirrorSvfBase (true) {}
    void restoreInitialState() override
    {
        SkewedMirror fresh;
        fresh.keepMelTablesOf (*this);
        *this = fresh;
    }

    float mainWeight = 1.0f;
    float mirrorWeight = 0.0f;

protected:
    double mainShare() const noexcept override { return mainWeight * mirrorGain; }
    double mirrorShare() const noexcept override { return mirrorWeight * mirrorGain; }
    double throughShare() const noexcept override { return std::max (mainMix[mixDry], mirrorMix[mixDry]); }
    double notchCorrection (double) const noexcept override { return 0.0; }
    float boostFromKnob (float resonance) const noexcept override { return (resonance - 0.1f) * 48.0f / 9.9f - 24.0f; }
    void updateMixGains (float melPosition, float melLow, float melHigh, float G) override;
    void sharesAt (float melPosition, float melLow, float melHigh, float G, float& mainPart, float& mirrorPart) const noexcept override;

private:
    /** The main half's weight for a cutoff at a mel position: 1 at the bottom of the range, 0 at its top. */
    static float mainWeightAt (float melPosition, float melLow, float melHigh) noexcept;
};
