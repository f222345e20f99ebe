#include "filters/LadderFilter.h"
#include "filters/FilterResponse.h"
#include <limits>

namespace
{
constexpr LadderModel::Variant classicVariant { 9.0f, 3.75f, false, 4, false, 1.0, true, false, false };
constexpr LadderModel::Variant modernVariant { 19.0f, 3.0f, true, 16, true, -1.0, false, true, true };

float onePoleCoefficient (float cutoffHz, double rate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return tanApprox ((float) (f / rate));
}

double L (double v) noexcept { return rationalTanh ((float) v); }
} // namespace

LadderModel::LadderModel (const Variant& v) : variant (v)
{
    knobsA[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    knobsB[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    applySevenModeTable (1);
}

LadderFilter::LadderFilter() : LadderModel (classicVariant) {}
ModernLadderFilter::ModernLadderFilter() : LadderModel (modernVariant) {}

void LadderModel::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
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
}

void LadderModel::setParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = filterresponse::finiteOr (cutoff, 1000.0f);
    resonance = filterresponse::finiteOr (resonance, 0.707f);
    order = filterresponse::finiteOr (order, 12.0f);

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

    driveGain = filterresponse::finiteOr (drive, 0.0f) * variant.driveScale / 100.0f + 1.0f;
    updateCoefficients();
}

void LadderModel::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    feedbackRes = resonanceValue;
    g = onePoleCoefficient (cutoffHz, sampleRate);
    inverseOnePlusG = 1.0 / (1.0 + g);

    if (variant.tapWeights)
    {
        const double e = juce::jlimit (1.0f, 4.0f, orderValue);
        for (int j = 0; j < 5; ++j)
            tapWeight[j] = std::max (1.0 - std::abs (e - j), 0.0);
    }
}

double LadderModel::feedbackGain() const noexcept
{
    const double r = 0.1 * feedbackRes;
    return variant.feedbackScale * r * r;
}

double LadderModel::solveLoop (double r, double S, double G4, double K, double* feedbackAtSolution) const noexcept
{
    double y = S, lo = S - 2.0, hi = S + 2.0;
    for (int step = 0; step < variant.maxNewtonSteps; ++step)
    {
        const double a = L (std::clamp (K * y, -20.0, 20.0));
        const double F = y - G4 * r + G4 * a - S;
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

float LadderModel::processSample (float input)
{
    if (variant.guardState)
        for (auto v : s)
            if (! std::isfinite (v))
            {
                reset();
                break;
            }

    const double x = input;
    const double gd = g;
    const double inv = inverseOnePlusG;
    const double G = gd * inv;
    const double G4 = G * G * G * G;
    const double K = feedbackGain();
    const double D = driveGain;

    double r = 0.75 * L (D * x);

    const auto n = (uint32_t) noiseState * 1103515245u + 12345u;
    noiseState = (int32_t) n;
    const double positive = (double) (n & 0x7fffffffu);
    const double noise = variant.unsignedNoiseScale ? positive / 2147483647.0 - 0.5
                                                    : positive * 4.65661287e-10 - 0.5;
    r += (std::abs (r) * 1.0e-5 * (0.2 * D + 1.0) + K * 1.0e-6) * noise;

    const double S = (((s[0] * G + s[1]) * G + s[2]) * G + s[3]) * inv;
    double feedbackAtSolution = std::numeric_limits<double>::quiet_NaN();
    const double y = solveLoop (r, S, G4, K, &feedbackAtSolution);

    const double u = r - (std::isnan (feedbackAtSolution) ? L (K * y) : feedbackAtSolution);
    const double y1 = (u * gd + s[0]) * inv;
    const double y2 = (y1 * gd + s[1]) * inv;
    const double y3 = (y2 * gd + s[2]) * inv;
    const double y4 = (y3 * gd + s[3]) * inv;
    s[0] = (2.0 * y1 - s[0]) * 0.999999;
    s[1] = (2.0 * y2 - s[1]) * 0.999999;
    s[2] = (2.0 * y3 - s[2]) * 0.999999;
    s[3] = (2.0 * y4 - s[3]) * 0.999999;

    const double bp = 4.0 * y2 - 8.0 * y3 + 4.0 * y4;
    const double hp = u - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
    const double B = boostGain - 1.0;
    const double outputFactor = variant.outputTimesFeedback ? 1.0 + K : 1.0;

    double out;
    if (isBoostMode (filterMode))
    {
        const double a = (orderValue - 1.0) / 3.0;
        out = x + B * (modeMix[mixLowBoost] * ((1.0 - a) * y1 + a * y4)
                       + modeMix[mixHighBoost] * ((1.0 - a) * (x - y1) + a * hp)
                       + modeMix[mixBandBoost] * ((1.0 - a) * 2.0 * (y1 - y2) + a * bp));
        out *= outputFactor;
    }
    else
    {
        const double mixed = (B * modeMix[mixLowBoost] + modeMix[mixLow]) * y4
                           + modeMix[mixDry] * x
                           + (B * modeMix[mixBandBoost] + modeMix[mixBand]) * bp
                           + (B * modeMix[mixHighBoost] + modeMix[mixHigh]) * hp;

        if (variant.tapWeights)
        {
            out = x * tapWeight[0] + y1 * tapWeight[1] + y2 * tapWeight[2] + y3 * tapWeight[3] + mixed * tapWeight[4];
        }
        else
        {
            const double taps[4] = { y1, y2, y3, mixed };
            const int i = orderValue <= 0.0f ? 1 : juce::jlimit (1, 3, (int) orderValue);
            const double frac = orderValue >= 4.0f ? 1.0 : (double) orderValue - i;
            out = (1.0 - frac) * taps[i - 1] + frac * taps[i];
        }
        out *= outputFactor;
    }

    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return (float) out;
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
            const int i = orderValue <= 0.0f ? 1 : juce::jlimit (1, 3, (int) orderValue);
            const double frac = orderValue >= 4.0f ? 1.0 : (double) orderValue - i;
            h = (1.0 - frac) * taps[i - 1] + frac * taps[i];
        }
    }
    return magnitudeOf (h * outputFactor);
}
