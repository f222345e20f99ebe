#pragma once

#include "filters/FilterTopology.h"

/** Four-pole transistor-ladder model solved without a unit delay in the feedback: the fourth stage's output is
    found per sample by a bracketed Newton iteration through a soft-clipping feedback path, then four one-pole
    stages run forward. Stage outputs and a mode-mixed four-pole output are blended by the order; the boost
    modes blend shelf and bell shapes from one-stage to four-stage responses.

    LadderFilter and ModernLadderFilter differ only in the constants and choices of Variant. */
class LadderModel : public FilterTopology
{
public:
    struct Variant
    {
        float driveScale;           // drive gain = drive * driveScale / 100 + 1
        float feedbackScale;        // K = feedbackScale * (0.1 * resonance)^2
        bool guardState;            // non-finite states are cleared before each sample
        int maxNewtonSteps;
        bool stopWhenConverged;
        double zeroSlopeSign;       // sign of the derivative floor when the derivative is exactly 0
        bool tapWeights;            // order blend through tap weights (order limited to 1..4)
        bool outputTimesFeedback;   // output multiplied by 1 + K
        bool unsignedNoiseScale;    // noise from (n & 0x7fffffff) / 2147483647 instead of * 2^-31
    };

    explicit LadderModel (const Variant& v);

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float input) override;
    void processBlock (float* samples, int numSamples) override;
    void processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) const override;
    void setFilterMode (int mode) override;

    /** Feedback gain K for the current resonance. */
    double feedbackGain() const noexcept;

    /** Solves y - G4 r + G4 L(clamp (K y, -20, 20)) - S = 0 for the fourth stage's output. When the iteration
        stops on convergence, L(K y) at the returned y is written to feedbackAtSolution (if given). */
    double solveLoop (double r, double S, double G4, double K, double* feedbackAtSolution = nullptr) const noexcept;

    /** The same iteration started from a given estimate (kept inside the bracket S +- 2). */
    double solveLoopFrom (double start, double r, double S, double G4, double K,
                          double* feedbackAtSolution = nullptr) const noexcept;

    double tapWeight[5] {};       // input, stage 1, stage 2, stage 3, mixed four-pole output
    double sampleRate = 44100.0;
    double inverseSampleRate = 1.0 / 44100.0;
    float cutoffHz = 1000.0f;
    float resonanceValue = 0.707f;
    float driveGain = 1.0f;
    float orderValue = 1.0f;
    float boostGain = 1.0f;
    double s[4] {};
    float g = 0.0f;
    float feedbackRes = 0.707f;
    int32_t noiseState = 987654321;
    double inverseOnePlusG = 1.0;   // 1 / (1 + g)

protected:
    /** Folds the mode mix, order blend, boost and output factor into one weight per signal. */
    void updateOutputWeights() noexcept;

    Variant variant;

    // Per-update constants of the loop: G = g / (1 + g), G^4, K and 1 / (1 + K G^4), the linear loop's gain.
    double onePoleG = 0.0, loopGain4 = 0.0, loopK = 0.0, inverseLinearLoop = 1.0;
    double stagePower[5] { 1.0 };   // G^0 .. G^4
    double stateStep[5] {};         // 2 * 0.999999 * G^n: how much of u a state takes
    double outputUWeight = 0.0;     // the output's weight of u once the stage outputs are expanded
    double firstCheckTolerance = 1.0e-10;

    /** The output's weight of u through the stage outputs (G^n u each). */
    void foldStageWeights() noexcept;

    // The output as weights of x, u and the four stage outputs.
public:
    enum { wX, wU, wY1, wY2, wY3, wY4, numWeights };

protected:
    double outputWeight[numWeights] {};
    float weightsOrder = -1.0f, weightsBoost = -1.0f;   // what the weights were folded from
    int32_t weightsMode = -1;

    void applyParameters (float cutoff, float resonance, float drive, float order) override;

public:
    /** What the audio path computes with: the loop's constants for one cutoff and feedback, and the output
        weights (see updateOutputWeights). */
    struct Loop
    {
        double inverseOnePlusG, G4, K, inverseLinearLoop, power[4], step[5], uWeight, firstCheckTolerance;
        double weight[6];
        double drive;
    };
    Loop loop() const noexcept;

private:
    /** Sets l to the loop for a normalised cutoff and feedback gain. The output weights, scaled as
        updateOutputWeights scales them for that feedback, are set too when withWeights (else l keeps its own,
        which must be those of this K). */
    void setLoop (Loop& l, float normalisedCutoff, double K, bool withWeights) const noexcept;

    double unscaledWeight[numWeights] {};   // outputWeight before the output factor
    float normalisedCutoff = 0.0f;

    bool beginRamp() noexcept override;
    struct RampPoint { float cutoff, resonance, drive; };
    RampPoint rampFrom {};

    /** Runs the channels' models (one or two, each on its own samples) side by side. */
    friend class FilterTopology;
    template <bool ramping, int channels>
    static void run (LadderModel* const* models, float* const* samples, int numSamples) noexcept;
};

class LadderFilter : public LadderModel
{
public:
    LadderFilter();
    void restoreInitialState() override { *this = LadderFilter(); }
};

class ModernLadderFilter : public LadderModel
{
public:
    ModernLadderFilter();
    void restoreInitialState() override { *this = ModernLadderFilter(); }
};
