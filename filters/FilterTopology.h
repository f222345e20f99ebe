#pragma once

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <typeinfo>

/** Describes what one of the four setParameters arguments means for a model.
    Names and units are string literals, so describing a model never allocates. */
struct FilterKnobSpec
{
    const char* name = "";
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float centre = -1.0f;   // a reference value inside the range, -1 where a knob has none
    const char* unit = "";
};

/** Butterworth section Qs: row r - 1 holds the r section Qs of an order-2r filter; unused entries are 0. */
using ButterworthTable = float[8][8];

/** Calls run (std::integral_constant<int, N>()) for a count N of 1 to 7 sections, and with 8 for any other count:
    for loops specialised on their number of sections. */
template <typename Run>
void withSectionCount (int count, Run&& run)
{
    switch (count)
    {
        case 1: run (std::integral_constant<int, 1>()); break;
        case 2: run (std::integral_constant<int, 2>()); break;
        case 3: run (std::integral_constant<int, 3>()); break;
        case 4: run (std::integral_constant<int, 4>()); break;
        case 5: run (std::integral_constant<int, 5>()); break;
        case 6: run (std::integral_constant<int, 6>()); break;
        case 7: run (std::integral_constant<int, 7>()); break;
        default: run (std::integral_constant<int, 8>()); break;
    }
}

/** Base of every filter model run by the engine (one model per channel).

    Real-time contract for every model:
    - processSample, setParameters, updateCoefficients, setFilterMode, reset and restoreInitialState never allocate;
    - prepare may allocate the first time it sees a sample rate / block size, but not when called again with
      values it has already been prepared for (the engine re-prepares models on the audio thread at a type change).
*/
class FilterTopology
{
public:
    /** Indices of the seven mix gains in modeMix. */
    enum MixIndex { mixDry = 0, mixLow, mixBand, mixHigh, mixLowBoost, mixBandBoost, mixHighBoost, numMixGains };

    FilterTopology();
    virtual ~FilterTopology() = default;

    FilterTopology (const FilterTopology&) = default;
    FilterTopology& operator= (const FilterTopology&) = default;

    /** Stores the sample rate, derives rate-dependent constants, then resets. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    /** Clears the filter memory; parameters and coefficients stay. */
    virtual void reset() = 0;

    virtual float processSample (float input) = 0;

    /** Filters one channel's block in place: the samples processSample would give one after another, in one call
        (after setParametersRamped, with the coefficients moving as described there). The models override it with
        a loop that keeps their coefficients and state in registers. */
    virtual void processBlock (float* samples, int numSamples);

    /** Filters a stereo pair's blocks: this model the left channel, right the right one. Each channel comes out
        as processBlock gives it. Models whose every sample is one long chain of dependent steps run both
        channels in one loop when right is a model of their own type, so the processor works on both chains at
        once; by default the two blocks run one after the other. */
    virtual void processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples);

    /** The four knob values, in the order of the model's knob descriptors (cutoff in Hz first). A value that is
        not finite is ignored: that knob keeps the value it had (its descriptor's default before the first
        finite one), and the model receives the other three as given. */
    void setParameters (float cutoff, float resonance, float drive, float order);

    /** setParameters for a sweep sent once per short block instead of once per sample: the coefficients are
        computed exactly for the new values, and the next processBlock call moves them there from where they
        were, linearly from sample to sample, so that the block ends on them. What cannot move gradually (the
        number of sections that run, the response mode) changes at the start of the block. A model that does not
        ramp takes the new values at once, as setParameters does. */
    void setParametersRamped (float cutoff, float resonance, float drive, float order);

    virtual void updateCoefficients() = 0;

    /** Recomputes stage count, weights and gains; nothing by default. */
    virtual void updateStages() {}

    /** Linear small-signal magnitude of the current response at a frequency. */
    virtual float getMagnitudeForFrequency (float frequency, float sampleRate) const = 0;

    /** Tunes the model to a pitch in Hz; nothing by default. */
    virtual void setTargetPitch (float /*frequencyHz*/) {}

    /** Stores the mode and recomputes the coefficients. */
    virtual void setFilterMode (int mode);

    virtual bool hasMorph() const { return false; }

    /** Puts the model back in the state createTopology gives it (mode, parameters, layout, coefficients,
        filter memory), keeping any memory it already owns. The engine calls this on the audio thread when
        it reuses a model, so it must not allocate. */
    virtual void restoreInitialState() = 0;

    //==============================================================================
    int32_t filterMode = 1;
    float stageCoefficient[8] {};
    float stageQ[8] { 0.707f };
    float stageGain[8] { 1.0f };
    double modeMix[numMixGains] {};
    FilterKnobSpec knobsA[4];
    FilterKnobSpec knobsB[4];
    float stereoPosition = 0.0f;   // 0 for the left channel's model, 1 for the right one's

    /** Modes 5, 6, 7 and 11 read the second knob as a boost in dB. */
    static bool isBoostMode (int mode) noexcept { return mode == 5 || mode == 6 || mode == 7 || mode == 11; }

protected:
    /** Called by setParametersRamped before the new values are applied: a model that ramps keeps the coefficients
        it has now as the start of the ramp, and returns true. */
    virtual bool beginRamp() noexcept { return false; }

    /** Called by setParametersRamped once the new values are applied; false drops the ramp begun (the new values
        then hold from the next block's first sample). */
    virtual bool endRampSetup() noexcept { return true; }

    /** Set by setParametersRamped (when beginRamp agreed), cleared by setParameters; the model's processBlock
        takes it. */
    bool rampPending = false;

    /** For processBlock: takes the ramp set up for this block, and says whether there was one. */
    bool takeRamp() noexcept
    {
        const bool ramping = rampPending;
        rampPending = false;
        return ramping;
    }

    /** For a model's processStereoBlock: the right model as one of the model's own type, when it is another model
        waiting for the same kind of block (ramped or not); otherwise null, and the two blocks run one by one. */
    template <typename Model>
    static Model* stereoTwin (Model& left, FilterTopology& right) noexcept
    {
        if (&right == &left || typeid (right) != typeid (left) || right.rampPending != left.rampPending)
            return nullptr;
        return static_cast<Model*> (&right);
    }

    /** processBlock for a model whose loop is `template <bool ramping, int channels> static void run (Model* const*,
        float* const*, int)` (the model befriends FilterTopology): takes the pending ramp and runs one channel. */
    template <typename Model>
    static void runChannelBlock (Model& model, float* samples, int numSamples) noexcept
    {
        const bool ramping = model.takeRamp();
        if (numSamples <= 0)
            return;
        Model* const self[] = { &model };
        if (ramping)
            Model::template run<true, 1> (self, &samples, numSamples);
        else
            Model::template run<false, 1> (self, &samples, numSamples);
    }

    /** Whether two twins can share one loop; a model whose loop is specialised on a shape of its own (a number of
        sections) hides this with its own. */
    static bool runsBeside (const FilterTopology&, const FilterTopology&) noexcept { return true; }

    /** processStereoBlock for such a model: both channels in one loop when the right model is its twin and runs
        beside it, else one block after the other. */
    template <typename Model>
    static void runStereoBlock (Model& left, FilterTopology& other, float* leftSamples, float* rightSamples, int numSamples)
    {
        auto* right = stereoTwin (left, other);
        if (right == nullptr || ! Model::runsBeside (left, *right))
        {
            left.FilterTopology::processStereoBlock (other, leftSamples, rightSamples, numSamples);
            return;
        }
        const bool ramping = left.takeRamp();
        right->takeRamp();
        if (numSamples <= 0)
            return;
        Model* const pair[] = { &left, right };
        float* const io[] = { leftSamples, rightSamples };
        if (ramping)
            Model::template run<true, 2> (pair, io, numSamples);
        else
            Model::template run<false, 2> (pair, io, numSamples);
    }

    /** Takes the four knob values of setParameters, all of them finite. */
    virtual void applyParameters (float cutoff, float resonance, float drive, float order) = 0;

    /** Modes 1..7; any other value gives low-pass. Stores mode and gains only. */
    void applySevenModeTable (int mode) noexcept;

    /** Modes 1..11; any other value gives low-pass. Stores mode and gains only. */
    void applyElevenModeTable (int mode) noexcept;

private:
    float lastKnobs[4] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
};

//==============================================================================
/** Section count of a state-variable cascade whose order is f sections: f itself; in a boost mode
    one bell section (its Q, growing with f, goes to bellQ) or 8 - 7f/8 shelving sections. */
inline float cascadeSectionCount (float f, bool boostMode, bool bellMode, float& bellQ) noexcept
{
    if (! boostMode)
        return f;
    if (bellMode)
    {
        bellQ = (f - 1.0f) / 7.0f * 9.293f + 0.707f;
        return 1.0f;
    }
    return (1.0f - f * 0.125f) * 7.0f + 1.0f;
}

/** When a cascade rebuilds its section layout: on the first setParameters call and on every interval-th one
    after it (which also lets idle sections fade), and on any call whose layout knobs differ from those the layout
    was last built from, so that the last value of a ramp always reaches the layout. */
struct LayoutSchedule
{
    /** True when the call with these layout knobs (and the call counter before it) must rebuild the layout. */
    bool isDue (int32_t counter, float third, float order, float boost, int mode) noexcept
    {
        const bool changed = ! (third == built[0] && order == built[1] && boost == built[2] && mode == builtMode);
        built[0] = third;
        built[1] = order;
        built[2] = boost;
        builtMode = mode;
        return counter == 0 || changed;
    }

    float built[3] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::quiet_NaN() };
    int builtMode = -1;
};

/** A fractional section count split into whole sections, the fraction of the next one and the
    number of sections that run (at most 8, at least 1). Counts of nine and more all run eight full sections, so
    the whole part stops at 9 and the fraction at 1 (a huge count would not fit an int). */
struct CascadeSplit
{
    float count;
    int whole;
    float fraction;
    int32_t active;
};

inline CascadeSplit splitCascade (float sectionCount) noexcept
{
    const float a = std::max (sectionCount, 0.001f);
    const int b = (int) std::min (a, 9.0f);
    const float frac = std::min (a - (float) b, 1.0f);
    return { a, b, frac, frac > 0.001f ? std::min (b + 1, 8) : std::max (b, 1) };
}

/** Halves the states of the sections from first on, so sections that stop running fade out. */
template <typename State, size_t numSections>
void fadeIdleSections (State (&s1)[numSections], State (&s2)[numSections], int first) noexcept
{
    for (int i = first; i < (int) numSections; ++i)
    {
        s1[i] *= (State) 0.5;
        s2[i] *= (State) 0.5;
    }
}

//==============================================================================
/** A ramp's coefficients are computed this many samples at a time, in loops the compiler can vectorise. */
constexpr int rampChunk = 16;

/** Coefficients that move linearly over one block after a ramped parameter change: in an n-sample block, sample j
    (from 0) uses from + (to - from) (j + 1) / n, so the block ends on the new values. */
template <typename T, int capacity>
struct CoefficientRamp
{
    /** Keeps count values (the ones in force now) as the start of the ramp. */
    void capture (const T* values, int n) noexcept
    {
        count = n;
        std::copy (values, values + n, from);
    }

    /** Steps towards to over length samples. */
    void start (const T* to, int length) noexcept
    {
        const T inverse = (T) 1 / (T) length;
        for (int i = 0; i < count; ++i)
            step[i] = (to[i] - from[i]) * inverse;
    }

    /** The coefficients of sample j. */
    void at (int j, T* out) const noexcept
    {
        const T t = (T) (j + 1);
        for (int i = 0; i < count; ++i)
            out[i] = from[i] + step[i] * t;
    }

    T from[capacity] {};
    T step[capacity] {};
    int count = 0;
};

//==============================================================================
/** tan (pi * x) for a normalised frequency x = f / sampleRate below 0.5. */
inline float tanApprox (float x) noexcept
{
    const float x2 = x * x;
    return (1.0f - 0.721125f * x2) * (3.1415927f * x) / (1.0f - 4.0f * x2);
}

/** tanApprox (x) as the ratio num / den of its two factors, for callers that fold the division into their own. */
inline void tanApproxRatio (float x, float& num, float& den) noexcept
{
    const float x2 = x * x;
    num = (1.0f - 0.721125f * x2) * (3.1415927f * x);
    den = 1.0f - 4.0f * x2;
}

/** Rational tanh approximation used as a soft limiter. */
inline float rationalTanh (float v) noexcept
{
    const float v2 = v * v;
    return v * (27.0f + v2) / (27.0f + 9.0f * v2 + v2 * v2);
}

/** 10 raised to an exponent, recomputed only when the exponent changes (coefficient updates during a
    cutoff sweep mostly repeat the same resonance and boost terms). */
struct Pow10Cache
{
    float operator() (float exponent) noexcept
    {
        if (exponent != lastExponent)
        {
            lastExponent = exponent;
            value = std::pow (10.0f, exponent);
        }
        return value;
    }

    float lastExponent = 0.0f;
    float value = 1.0f;
};

/** Eight rows of 256: entry [n][j] = (j / 255 * 19.9 + 0.1) ^ (1 / (n + 1)). Built once per process, by the
    first call; the models that read it call it in prepare, so the audio thread never builds it. */
using PowerCurveTable = float[8][256];
const PowerCurveTable& powerCurve();

/** True once the power-curve table exists. */
bool isPowerCurveBuilt() noexcept;

/** Fills the Butterworth section table (rows of 1..8 sections). */
void fillButterworthQ (ButterworthTable& table) noexcept;

/** Makes one of the nineteen models; any type outside 0..18 gives a CleanSVF. */
std::unique_ptr<FilterTopology> createTopology (int type);

constexpr int numFilterTypes = 19;
