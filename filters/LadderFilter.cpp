#include "filters/LadderFilter.h"
#include "filters/FilterResponse.h"
#include <limits>

namespace
{
constexpr LadderModel::Variant classicVariant { 9.0f, 3.75f, false, 4, false, 1.0, true, false, false };
constexpr LadderModel::Variant modernVariant { 19.0f, 3.0f, true, 16, true, -1.0, false, true, true };

float onePoleCoefficient (float cutoffHz, double rate, double inverseRate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return tanApprox ((float) (f * inverseRate));
}

float onePoleCoefficient (float cutoffHz, double rate) noexcept
{
    return onePoleCoefficient (cutoffHz, rate, 1.0 / rate);
}

double L (double v) noexcept { return rationalTanh ((float) v); }
} // namespace

LadderModel::LadderModel (const Variant& v) : variant (v)
{
    // The iteration stops on |F| below 1e-10, or 1e-7 when it stops on convergence.
    firstCheckTolerance = variant.stopWhenConverged ? 1.0e-7 : 1.0e-10;
    knobsA[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    knobsB[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    applySevenModeTable (1);
    updateOutputWeights();
}

LadderFilter::LadderFilter() : LadderModel (classicVariant) {}
ModernLadderFilter::ModernLadderFilter() : LadderModel (modernVariant) {}

void LadderModel::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0 / sampleRate;
    updateCoefficients();
    reset();
}

void LadderModel::reset()
{
    for (auto& v : s)
        v = 0.0;
}

void LadderModel::setFilterMode (int mode)
{
    applySevenModeTable (mode);
    updateOutputWeights();
}

void LadderModel::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;

    if (isBoostMode (filterMode))
    {
        boostGain = std::pow (10.0f, resonance / 20.0f);
        orderValue = order / 100.0f * 3.0f + 1.0f;
        resonanceValue = 0.707f;
    }
    else
    {
        orderValue = order / 12.0f;
        resonanceValue = resonance;
    }

    driveGain = drive * variant.driveScale / 100.0f + 1.0f;
    updateCoefficients();
}

void LadderModel::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    // A cutoff sweep changes only g and what follows from it; the rest follows resonance, order, boost and mode.
    const bool othersChanged = ! (feedbackRes == resonanceValue && weightsOrder == orderValue
                                  && weightsBoost == boostGain && weightsMode == filterMode);
    if (othersChanged)
    {
        feedbackRes = resonanceValue;
        weightsOrder = orderValue;
        weightsBoost = boostGain;
        weightsMode = filterMode;
        loopK = feedbackGain();
    }

    // g = n / m (tanApprox's two factors); 1 + g = t / m with t = m + n, and 1 / (1 + K G^4) = t^4 / (t^4 + K n^4):
    // every coefficient from one division.
    float num, den;
    normalisedCutoff = (float) (std::clamp ((double) cutoffHz, 20.0, 0.48 * sampleRate) * inverseSampleRate);
    tanApproxRatio (normalisedCutoff, num, den);
    g = num / den;
    const double n = num, m = den, t = m + n, t2 = t * t, t4 = t2 * t2, n2 = n * n;
    const double D = t4 + loopK * (n2 * n2);
    const double R = 1.0 / (t * D);
    const double inverseT = D * R;
    inverseOnePlusG = m * inverseT;
    inverseLinearLoop = t4 * t * R;
    onePoleG = n * inverseT;
    loopGain4 = onePoleG * onePoleG * onePoleG * onePoleG;
    stagePower[0] = 1.0;
    for (int k = 1; k < 5; ++k)
    {
        stagePower[k] = stagePower[k - 1] * onePoleG;
        stateStep[k] = 2.0 * 0.999999 * stagePower[k];
    }

    if (othersChanged)
    {
        if (variant.tapWeights)
        {
            const double e = juce::jlimit (1.0f, 4.0f, orderValue);
            for (int j = 0; j < 5; ++j)
                tapWeight[j] = std::max (1.0 - std::abs (e - j), 0.0);
        }
        updateOutputWeights();
    }
    foldStageWeights();
}

void LadderModel::foldStageWeights() noexcept
{
    const auto& w = outputWeight;
    outputUWeight = w[wU] + w[wY1] * stagePower[1] + w[wY2] * stagePower[2] + w[wY3] * stagePower[3] + w[wY4] * loopGain4;
}

void LadderModel::updateOutputWeights() noexcept
{
    double w[numWeights] {};
    // hp = u - 4 y1 + 6 y2 - 4 y3 + y4 and bp = 4 y2 - 8 y3 + 4 y4, added with a weight.
    const auto addHighPass = [] (double* t, double k) { t[wU] += k; t[wY1] -= 4.0 * k; t[wY2] += 6.0 * k; t[wY3] -= 4.0 * k; t[wY4] += k; };
    const auto addBandPass = [] (double* t, double k) { t[wY2] += 4.0 * k; t[wY3] -= 8.0 * k; t[wY4] += 4.0 * k; };
    const double B = boostGain - 1.0;

    if (isBoostMode (filterMode))
    {
        // x + B (low ((1 - a) y1 + a y4) + high ((1 - a)(x - y1) + a hp) + band ((1 - a) 2 (y1 - y2) + a bp))
        const double a = (orderValue - 1.0) / 3.0;
        const double low = B * modeMix[mixLowBoost], high = B * modeMix[mixHighBoost], band = B * modeMix[mixBandBoost];
        w[wX] = 1.0 + high * (1.0 - a);
        w[wY1] = (low - high + 2.0 * band) * (1.0 - a);
        w[wY2] = -2.0 * band * (1.0 - a);
        w[wY4] = low * a;
        addHighPass (w, high * a);
        addBandPass (w, band * a);
    }
    else
    {
        // The mode-mixed four-pole output ...
        double mixed[numWeights] {};
        mixed[wX] = modeMix[mixDry];
        mixed[wY4] = B * modeMix[mixLowBoost] + modeMix[mixLow];
        addBandPass (mixed, B * modeMix[mixBandBoost] + modeMix[mixBand]);
        addHighPass (mixed, B * modeMix[mixHighBoost] + modeMix[mixHigh]);

        // ... blended with the input and the first three stages by the order.
        double tap[5] {};   // weights of x, y1, y2, y3 and the mixed output
        if (variant.tapWeights)
        {
            std::copy (std::begin (tapWeight), std::end (tapWeight), tap);
        }
        else
        {
            const int i = orderValue <= 0.0f ? 1 : juce::jlimit (1, 3, (int) std::min (orderValue, 4.0f));
            const double frac = orderValue >= 4.0f ? 1.0 : (double) orderValue - i;
            tap[i] += 1.0 - frac;
            tap[i + 1] += frac;
        }

        for (int j = 0; j < numWeights; ++j)
            w[j] = tap[4] * mixed[j];
        w[wX] += tap[0];
        w[wY1] += tap[1];
        w[wY2] += tap[2];
        w[wY3] += tap[3];
    }

    const double outputFactor = variant.outputTimesFeedback ? 1.0 + loopK : 1.0;
    for (int j = 0; j < numWeights; ++j)
    {
        unscaledWeight[j] = w[j];
        outputWeight[j] = w[j] * outputFactor;
    }
    foldStageWeights();
}

void LadderModel::setLoop (Loop& l, float x, double K, bool withWeights) const noexcept
{
    // As updateCoefficients works them out: g = n / m (tanApprox's two factors), 1 + g = t / m with t = m + n,
    // and 1 / (1 + K G^4) = t^4 / (t^4 + K n^4).
    float num, den;
    tanApproxRatio (x, num, den);
    const double n = num, m = den, t = m + n, t2 = t * t, t4 = t2 * t2, n2 = n * n;
    const double D = t4 + K * (n2 * n2);
    const double R = 1.0 / (t * D);
    const double inverseT = D * R;
    l.inverseOnePlusG = m * inverseT;
    l.inverseLinearLoop = t4 * t * R;
    const double G = n * inverseT;
    l.G4 = G * G * G * G;
    l.K = K;
    double p = 1.0;
    l.power[0] = 1.0;
    l.step[0] = 0.0;
    for (int k = 1; k < 5; ++k)
    {
        p *= G;
        if (k < 4)
            l.power[k] = p;
        l.step[k] = 2.0 * 0.999999 * p;
    }
    if (withWeights)
    {
        const double factor = variant.outputTimesFeedback ? 1.0 + K : 1.0;
        for (int j = 0; j < numWeights; ++j)
            l.weight[j] = unscaledWeight[j] * factor;
    }
    l.uWeight = l.weight[wU] + l.weight[wY1] * l.power[1] + l.weight[wY2] * l.power[2] + l.weight[wY3] * l.power[3]
              + l.weight[wY4] * l.G4;
    l.firstCheckTolerance = firstCheckTolerance;
    l.drive = driveGain;
}

LadderModel::Loop LadderModel::loop() const noexcept
{
    Loop l;
    l.inverseOnePlusG = inverseOnePlusG;
    l.G4 = loopGain4;
    l.K = loopK;
    l.inverseLinearLoop = inverseLinearLoop;
    std::copy (stagePower, stagePower + 4, l.power);
    std::copy (std::begin (stateStep), std::end (stateStep), l.step);
    l.uWeight = outputUWeight;
    l.firstCheckTolerance = firstCheckTolerance;
    std::copy (std::begin (outputWeight), std::end (outputWeight), l.weight);
    l.drive = driveGain;
    return l;
}

bool LadderModel::beginRamp() noexcept
{
    rampFrom = { normalisedCutoff, feedbackRes, driveGain };
    return sampleRate > 0.0;
}

double LadderModel::feedbackGain() const noexcept
{
    const double r = 0.1 * feedbackRes;
    return variant.feedbackScale * r * r;
}

namespace
{
/** The iteration's first evaluation, when the caller has already made it at the start (inside the bracket and with
    |K start| <= 20, where it is exactly what the iteration would compute there). */
struct LadderFirstStep
{
    bool known = false;
    double a = 0.0, F = 0.0;
};

forcedinline double solveLoopInline (const LadderModel::Variant& variant, double start, double r, double S, double G4,
                                     double K, double* feedbackAtSolution, LadderFirstStep first = {}) noexcept
{
    // The root lies within S + G4 r +- G4 (|L| <= 1), well inside the bracket.
    double lo = S - 2.0, hi = S + 2.0;
    double y = start >= lo && start <= hi ? start : S;
    for (int step = 0; step < variant.maxNewtonSteps; ++step)
    {
        const bool given = step == 0 && first.known;
        const double a = given ? first.a : L (std::clamp (K * y, -20.0, 20.0));
        const double F = given ? first.F : y - G4 * r + G4 * a - S;
        if (F >= 0.0)
            hi = y;
        else
            lo = y;

        if (std::abs (F) < 1.0e-10 || (variant.stopWhenConverged && (std::abs (F) < 1.0e-7 || hi - lo < 1.0e-10)))
        {
            // Converged: what is left would move y by less than 1e-10, and a is the feedback at y.
            if (feedbackAtSolution != nullptr && std::abs (K * y) <= 20.0)
                *feedbackAtSolution = a;
            break;
        }

        double dF = (1.0 - a * a) * K * G4 + 1.0;
        if (std::abs (dF) < 1.0e-6)
            dF = dF > 0.0 ? 1.0e-6 : (dF < 0.0 ? -1.0e-6 : variant.zeroSlopeSign * 1.0e-6);

        y -= std::clamp (F / dF, -0.25, 0.25);
        // A step that lands on a bracket end is a valid estimate; only one that leaves the bracket bisects.
        if (y < lo || y > hi)
            y = 0.5 * (lo + hi);
    }
    return std::isfinite (y) ? y : S;
}

} // namespace

double LadderModel::solveLoop (double r, double S, double G4, double K, double* feedbackAtSolution) const noexcept
{
    return solveLoopFrom ((S + G4 * r) / (1.0 + K * G4), r, S, G4, K, feedbackAtSolution);
}

double LadderModel::solveLoopFrom (double start, double r, double S, double G4, double K,
                                   double* feedbackAtSolution) const noexcept
{
    return solveLoopInline (variant, start, r, S, G4, K, feedbackAtSolution);
}

namespace
{
/** One sample of the ladder with the loop l; false when the output is not finite (the caller then clears the
    states and outputs 0). */
forcedinline bool runLadderSample (float input, const LadderModel::Loop& l, const LadderModel::Variant& variant,
                                   double* s, int32_t& noiseState, float& out) noexcept
{
    if (variant.guardState)
        for (int i = 0; i < 4; ++i)
            if (! std::isfinite (s[i]))
            {
                s[0] = s[1] = s[2] = s[3] = 0.0;
                break;
            }

    const double x = input;
    const double inv = l.inverseOnePlusG;
    const double G4 = l.G4;
    const double K = l.K;
    const double D = l.drive;

    double r = 0.75 * L (D * x);

    const auto n = (uint32_t) noiseState * 1103515245u + 12345u;
    noiseState = (int32_t) n;
    const double positive = (double) (n & 0x7fffffffu);
    const double noise = variant.unsignedNoiseScale ? positive * (1.0 / 2147483647.0) - 0.5
                                                    : positive * 4.65661287e-10 - 0.5;
    r += (std::abs (r) * 1.0e-5 * (0.2 * D + 1.0) + K * 1.0e-6) * noise;

    // Stage n's output is G^n u plus what the states alone give, S_n = sum over j < n of G^(n-1-j) s_j / (1 + g);
    // the four run side by side instead of one after the other. S_4 is the loop's free term.
    const double* p = l.power;
    const double c0 = inv, c1 = p[1] * inv, c2 = p[2] * inv, c3 = p[3] * inv;
    const double S1 = s[0] * c0;
    const double S2 = s[0] * c1 + s[1] * c0;
    const double S3 = s[0] * c2 + s[1] * c1 + s[2] * c0;
    const double S = (s[0] * c3 + s[1] * c2) + (s[2] * c1 + s[3] * c0);

    // The linear loop's solution is the starting point: with the feedback in its linear range it already solves
    // the loop, so the iteration mostly ends at its first check, done here without entering it.
    const double start = (S + G4 * r) * l.inverseLinearLoop;
    double a = 0.0;
    bool solved = false;
    LadderFirstStep first;
    if (std::abs (K * start) <= 20.0 && start >= S - 2.0 && start <= S + 2.0)
    {
        a = L (K * start);
        const double F = start - G4 * r + G4 * a - S;
        solved = std::abs (F) < l.firstCheckTolerance;
        first = { true, a, F };   // the iteration goes on from here instead of evaluating the start again
    }
    if (! solved)
    {
        double feedbackAtSolution = std::numeric_limits<double>::quiet_NaN();
        const double y = solveLoopInline (variant, start, r, S, G4, K, &feedbackAtSolution, first);
        a = std::isnan (feedbackAtSolution) ? L (K * y) : feedbackAtSolution;
    }

    // Stage outputs y_n = G^n u + S_n; the states become (2 y_n - s_n) 0.999999, the output a weighted sum.
    const double u = r - a;
    const double* q = l.step;
    const double k = 0.999999;
    const double old0 = s[0], old1 = s[1], old2 = s[2], old3 = s[3];
    s[0] = q[1] * u + (2.0 * S1 - old0) * k;
    s[1] = q[2] * u + (2.0 * S2 - old1) * k;
    s[2] = q[3] * u + (2.0 * S3 - old2) * k;
    s[3] = q[4] * u + (2.0 * S - old3) * k;

    const auto* w = l.weight;
    using M = LadderModel;
    const double y = w[M::wX] * x + l.uWeight * u + (w[M::wY1] * S1 + w[M::wY2] * S2) + (w[M::wY3] * S3 + w[M::wY4] * S);
    if (! std::isfinite (y))
        return false;
    out = (float) y;
    return true;
}
} // namespace

float LadderModel::processSample (float input)
{
    rampPending = false;
    float out;
    if (! runLadderSample (input, loop(), variant, s, noiseState, out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

template <bool ramping, int channels>
void LadderModel::run (LadderModel* const* models, float* const* samples, int numSamples) noexcept
{
    Loop l[channels];
    double ls[channels][4];
    int32_t noise[channels];
    RampPoint to[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& m = *models[ch];
        l[ch] = m.loop();
        std::copy (m.s, m.s + 4, ls[ch]);
        noise[ch] = m.noiseState;
        to[ch] = { m.normalisedCutoff, m.feedbackRes, m.driveGain };
    }

    // The channels' chains do not depend on each other: interleaved, one runs while the other waits.
    for (int j = 0; j < numSamples; ++j)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto& m = *models[ch];
            if (ramping)
            {
                // The cutoff, resonance and drive move linearly; the loop's constants follow them sample by sample.
                const auto& from = m.rampFrom;
                const float t = (float) (j + 1) / (float) numSamples;
                // With the resonance still, K and the output weights stay those of the block's end (loop()).
                const double r = 0.1 * (from.resonance + (to[ch].resonance - from.resonance) * t);
                m.setLoop (l[ch], from.cutoff + (to[ch].cutoff - from.cutoff) * t, m.variant.feedbackScale * r * r,
                           from.resonance != to[ch].resonance);
                l[ch].drive = from.drive + (to[ch].drive - from.drive) * t;
            }

            float out;
            auto& sample = samples[ch][j];
            if (! runLadderSample (sample, l[ch], m.variant, ls[ch], noise[ch], out))
            {
                ls[ch][0] = ls[ch][1] = ls[ch][2] = ls[ch][3] = 0.0;
                out = 0.0f;
            }
            sample = out;
        }

    for (int ch = 0; ch < channels; ++ch)
    {
        std::copy (ls[ch], ls[ch] + 4, models[ch]->s);
        models[ch]->noiseState = noise[ch];
    }
}

void LadderModel::processBlock (float* samples, int numSamples)
{
    runChannelBlock (*this, samples, numSamples);
}

void LadderModel::processStereoBlock (FilterTopology& other, float* leftSamples, float* rightSamples, int numSamples)
{
    runStereoBlock (*this, other, leftSamples, rightSamples, numSamples);
}

float LadderModel::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double W = warpedFrequency (frequency, rate) / onePoleCoefficient (cutoffHz, rate);
    const double K = feedbackGain();
    const Complex p = onePoleLowPass (W);
    const Complex p4 = p * p * p * p;

    // Linearised loop, relative to the driven input r: u = r / (1 + K P^4), stage n = u P^n.
    const Complex X = 1.0 / (1.0 + K * p4);
    const Complex S1 = X * p, S2 = S1 * p, S3 = S2 * p, S4 = S3 * p;
    const Complex BP = 4.0 * S2 - 8.0 * S3 + 4.0 * S4;
    const Complex HP = X - 4.0 * S1 + 6.0 * S2 - 4.0 * S3 + S4;

    const double c = 0.75 * driveGain;   // small-signal slope of the driven input clipper
    const double B = boostGain - 1.0;
    const double outputFactor = variant.outputTimesFeedback ? 1.0 + K : 1.0;

    Complex h;
    if (isBoostMode (filterMode))
    {
        const double a = (orderValue - 1.0) / 3.0;
        h = 1.0 + B * (modeMix[mixLowBoost] * c * ((1.0 - a) * S1 + a * S4)
                       + modeMix[mixHighBoost] * ((1.0 - a) * (1.0 - c * S1) + a * c * HP)
                       + modeMix[mixBandBoost] * c * ((1.0 - a) * 2.0 * (S1 - S2) + a * BP));
    }
    else
    {
        const Complex mixed = modeMix[mixDry]
                            + c * ((B * modeMix[mixLowBoost] + modeMix[mixLow]) * S4
                                   + (B * modeMix[mixBandBoost] + modeMix[mixBand]) * BP
                                   + (B * modeMix[mixHighBoost] + modeMix[mixHigh]) * HP);
        if (variant.tapWeights)
        {
            h = tapWeight[0] + c * (tapWeight[1] * S1 + tapWeight[2] * S2 + tapWeight[3] * S3) + tapWeight[4] * mixed;
        }
        else
        {
            const Complex taps[4] = { c * S1, c * S2, c * S3, mixed };
            const int i = orderValue <= 0.0f ? 1 : juce::jlimit (1, 3, (int) std::min (orderValue, 4.0f));
            const double frac = orderValue >= 4.0f ? 1.0 : (double) orderValue - i;
            h = (1.0 - frac) * taps[i - 1] + frac * taps[i];
        }
    }
    return magnitudeOf (h * outputFactor);
}
