#pragma once

#include "filters/FilterTopology.h"
#include "filters/TanhSolveTable.h"
#include <limits>

/** Eight cascaded state-variable sections whose damping path runs through a tanh, each solved per sample by a
    bracketed Newton iteration (or, while the settings hold still, read from a table of its solutions); driven,
    softly clipped section inputs; resonance spread over the active
    sections; a fractional section count fades the last section in, and sections beyond the count keep
    following their input linearly so they fade in from a live state. Its own mode table. */
class OberheimFilter : public FilterTopology
{
public:
    OberheimFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;
    void restoreInitialState() override
    {
        OberheimFilter fresh;
        fresh.solveTables.takeStorageFrom (solveTables);
        *this = std::move (fresh);
    }

    /** Solves (g^2 + 1) u - h + m + tanh ((u g + s1) R) = 0 for the section's high-pass u. */
    static double solveSection (double h, double s1, double s2, double g, double R) noexcept;
    static double solveSection (double h, double s1, double s2, double g, double R, double inverseDenominator) noexcept;

    double sampleRate = 44100.0;
    double s1[8] {};
    double s2[8] {};
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float driveGain = 1.0f;
    float stageCount = 1.0f;
    float boostDb = 0.0f;
    float g = 0.0f;
    float stageR[8] { 0.707f };
    float stageWeight[8] {};
    float layoutResonance = std::numeric_limits<float>::quiet_NaN();   // inputs of the last layout
    float layoutBoost = std::numeric_limits<float>::quiet_NaN();
    float layoutStageCount = std::numeric_limits<float>::quiet_NaN();
    double stageInverseDenominator[8] { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };   // 1 / (R g + g^2 + 1)
    double stageDamping[8] { 0.707f };  // stageR as double
    int activeSections = 1;             // sections of weight above 0: they come first
    double sectionKappa[8] {};          // R g / (g^2 + 1): in q = (u g + s1) R a section solves q + kappa tanh q = U
    double inverseLoopGain = 1.0;       // 1 / (g^2 + 1)

    /** One sample of a section that follows its input h linearly (the tanh replaced by its argument), as one step
        of its two states: s1' = a11 s1 + a12 s2 + b1 h, s2' = a21 s1 + a22 s2 + b2 h. Each new state is then three
        dependent operations from the old ones instead of the eight of the section's own form. */
    struct LinearStep
    {
        double a11[8] {}, a12[8] {}, a21[8] {}, a22[8] {}, b1[8] {}, b2[8] {};

        /** Section i with coefficient G, damping R and inverseDenominator = 1 / (R G + G^2 + 1). */
        void set (int i, double G, double R, double inverseDenominator) noexcept
        {
            // hp = inv (h - (G + R) s1 - s2), bp = G hp + s1, lp = G bp + s2, s1' = k (2 bp - s1), s2' = k (2 lp - s2).
            constexpr double k = 0.999999;
            const double inv = inverseDenominator, c = 2.0 * G * inv, GR = G + R;
            a11[i] = k * (1.0 - c * GR);
            a12[i] = -k * c;
            b1[i] = k * c;
            a21[i] = k * (2.0 * G - G * c * GR);
            a22[i] = k * (1.0 - G * c);
            b2[i] = k * G * c;
        }
    };
    LinearStep idleStep;   // for the sections from activeSections on

    /** Each active section's equation, tabulated for settings that hold still (see TanhSolveTables). */
    TanhSolveTables solveTables;

protected:
    void applyParameters (float cutoff, float resonance, float drive, float order) override;

private:
    /** The cutoff over the sample rate (before g's limit of 0.97). */
    float normalisedCutoff = 0.0f;

    bool beginRamp() noexcept override;
    struct RampPoint { float cutoff, drive; };
    RampPoint rampFrom {};
    int rampSections = 0;

    /** A ramp holds only while the number of active sections stays as it began. */
    bool endRampSetup() noexcept override { return rampSections == activeSections; }

    /** Runs the channels' models (one or two, each on its own samples, all with numActive active sections) side
        by side. */
    template <int numActive, bool ramping, int channels>
    static void runSections (OberheimFilter* const* models, float* const* samples, int numSamples) noexcept;

    friend class FilterTopology;
    static bool runsBeside (const OberheimFilter& a, const OberheimFilter& b) noexcept { return a.activeSections == b.activeSections; }
    template <bool ramping, int channels>
    static void run (OberheimFilter* const* models, float* const* samples, int numSamples) noexcept;
};
