#pragma once

#include "filters/FilterTopology.h"
#include "filters/TanhSolveTable.h"

/** State-variable cascade whose high-pass node is saturated inside the loop (solved per sample with Newton
    steps, or, while the settings hold still, read from a table of the solutions), with soft-limited integrators
    and a fixed random cutoff tolerance per section. */
class SaturatedSVF : public FilterTopology
{
public:
    SaturatedSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples) override;
    void updateCoefficients() override;
    void updateStages() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    void restoreInitialState() override
    {
        SaturatedSVF fresh;
        fresh.solveTables.takeStorageFrom (solveTables);
        *this = std::move (fresh);
    }

    /** This model uses the seven-mode table, so only modes 5, 6 and 7 read the second knob as a boost. */
    static bool isOwnBoostMode (int mode) noexcept { return mode == 5 || mode == 6 || mode == 7; }

    double sampleRate = 44100.0;
    double s1[8] {};
    double s2[8] {};
    ButterworthTable butterworthQ {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float stageCount = 1.0f;
    double driveGain = 1.0;
    double inverseDrive = 1.0;
    double boostDb = 0.0;
    float stageWeight[8] {};
    float stageTolerance[8] {};
    int32_t updateCounter = 0;
    int32_t updateInterval = 64;
    LayoutSchedule layoutSchedule;
    float stageBaseQ[8] { 0.707f };
    float resonanceShare = 1.0f;
    int32_t numStages = 1;
    float bellQ = 0.707f;
    float stageBoost[8] { 1.0f };
    float stageWeightNext[8] {};

    // Per section: c = 2R + g, and the gains of band-pass (with its 2R), low-pass and high-pass in the output mix.
    double stageLoop[8] { 2.0 * (double) 0.707f };
    double stageBandMix[8] {}, stageLowMix[8] {}, stageHighMix[8] {};

    /** Each section's node equation, tabulated for settings that hold still (see TanhSolveTables). */
    TanhSolveTables solveTables;

    /** bp of section i by Newton steps on bp = s1 + g tanh (D (v - c bp)) / D. */
    static double iterateBandPass (double v, double s1, double g, double c, double D, double invD) noexcept;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;

private:
    void updateMixWeights() noexcept;

    /** The normalised cutoff the sections' g come from (before their tolerances). */
    float normalisedCutoff = 0.0f;

    bool beginRamp() noexcept override;
    /** A ramp moves the normalised cutoff, the drive, and per section R, weight and mix gains linearly; g and c
        follow from them. While it runs the sections iterate (their tables hold for settings that stay). */
    enum RampValue { rampR, rampWeight, rampBand, rampLow, rampHigh, perSection };
    void rampTargets (double* values) const noexcept;
    CoefficientRamp<double, 2 + 8 * perSection> ramp;
    int rampSections = 0;

    /** A ramp holds only while the number of sections stays as it began. */
    bool endRampSetup() noexcept override { return rampSections == numStages; }

    /** Runs the channels' models (one or two, each on its own samples, all with numSections sections) side by
        side. */
    template <int numSections, bool ramping, int channels>
    static void runSections (SaturatedSVF* const* models, float* const* samples, int numSamples) noexcept;

    friend class FilterTopology;
    static bool runsBeside (const SaturatedSVF& a, const SaturatedSVF& b) noexcept { return a.numStages == b.numStages; }
    template <bool ramping, int channels>
    static void run (SaturatedSVF* const* models, float* const* samples, int numSamples) noexcept;
};
