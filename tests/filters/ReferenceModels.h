#pragma once

// Straightforward per-sample versions of the nonlinear models' equations, kept beside the tests:
// - with their implicit equations solved exactly (bisection to the last bit), to show that the models' own
//   solvers find the solution where the nonlinearity matters;
// - as the models computed them before their per-sample paths were optimised, to show that the optimised
//   models give the same output.
// Each reads the coefficients of a prepared model and keeps its own filter state.

#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/FilterTopology.h"
#include "filters/FilterResponse.h"
#include "filters/LadderFilter.h"
#include "filters/OberheimFilter.h"
#include "filters/SaturatedSVF.h"

namespace reference
{
enum class Solve
{
    exact,     // bisection on the implicit equation
    linear,    // the nonlinearity's linear solution only: what the models would give without their solvers
    original   // the model's own iteration as it was before its per-sample path was optimised
};

/** Root of a function that rises monotonically between lo and hi, by bisection to the last bit. */
template <typename Fn>
double bisect (Fn&& f, double lo, double hi)
{
    for (int i = 0; i < 200 && lo < hi; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        (f (mid) > 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

inline double rational (double v) { return rationalTanh ((float) v); }

/** y as the output sample, or 0 with both state arrays cleared when it is not finite (as the models do). */
inline float finishSample (double y, double (&s1)[8], double (&s2)[8])
{
    if (std::isfinite (y))
        return (float) y;
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
    return 0.0f;
}

//==============================================================================
/** The saturated state-variable cascade: per section, bp = s1 + g tanh (D (v - c bp)) / D. */
struct SaturatedSvf
{
    explicit SaturatedSvf (const SaturatedSVF& m, Solve s = Solve::original) : model (m), solve (s) {}

    /** The original iteration's stopping rule (at most maxSteps steps, ending once a step is below
        stepTolerance (|bp| + 1e-3)) and its tanh, evaluated in float. Tightening the one and evaluating the
        other in double show how precisely the original output is defined. */
    int maxSteps = 4;
    double stepTolerance = 1.0e-7;
    bool tanhInFloat = true;

    /** tanh in float, as the model computed it before: a short series near zero, the exponential form elsewhere. */
    static float floatTanh (float x)
    {
        const float ax = std::abs (x);
        if (ax < 0.125f)
        {
            const float x2 = x * x;
            return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f))));
        }
        if (ax > 9.0f)
            return x > 0.0f ? 1.0f : -1.0f;
        const float t = 1.0f - 2.0f / (std::exp (2.0f * ax) + 1.0f);
        return x > 0.0f ? t : -t;
    }

    double bandPass (double v, double s1, double g, double c, double D) const
    {
        const double invD = 1.0 / D;
        const double u = (v - c * s1) * D;
        if (std::abs (u) > 6.0)
            return s1 + (u > 0.0 ? 1.0 : -1.0) * g * invD;

        const double linear = (s1 + g * v) / (1.0 + g * c);
        if (solve == Solve::linear)
            return linear;
        if (solve == Solve::exact)
        {
            // In z = D (v - c bp): z + c g tanh (z) = u, rising in z, with its root between 0 and u.
            const double k = c * g;
            const double z = bisect ([&] (double x) { return x + k * std::tanh (x) - u; }, std::min (0.0, u), std::max (0.0, u));
            return v / c - z / (D * c);
        }

        double bp = linear;
        for (int step = 0; step < maxSteps; ++step)
        {
            const double t = tanhInFloat ? floatTanh ((float) ((v - c * bp) * D)) : std::tanh ((v - c * bp) * D);
            const double num = t * g * invD + s1 - bp;
            double den = -1.0 - c * g * std::max (1.0 - t * t, 0.001);
            if (std::abs (den) < 1.0e-6)
                den = den >= 0.0 ? 1.0e-6 : -1.0e-6;
            const double delta = std::clamp (num / den, -0.5, 0.5);
            bp -= delta;
            if (std::abs (delta) <= stepTolerance * (std::abs (bp) + 1.0e-3))
                break;
        }
        return std::isfinite (bp) ? bp : s1;
    }

    float process (float input)
    {
        const auto& m = model;
        const double D = m.driveGain, dry = m.modeMix[FilterTopology::mixDry];
        double y = input;
        for (int i = 0; i < m.numStages; ++i)
        {
            const double g = m.stageCoefficient[i], R = m.stageQ[i], w = m.stageWeight[i];
            const double G1 = (double) m.stageGain[i] - 1.0;
            const double v = y - s2[i], c = 2.0 * R + g;
            const double bp = bandPass (v, s1[i], g, c, D);
            const double hp = v - c * bp, lp = bp * g + s2[i];
            s1[i] = 3.0 * rational ((2.0 * bp - s1[i]) * 0.333333) * 0.999999;
            s2[i] = 3.0 * rational ((2.0 * lp - s2[i]) * 0.333333) * 0.999999;
            const auto* mix = m.modeMix;
            const double sum = (G1 * mix[FilterTopology::mixBandBoost] + mix[FilterTopology::mixBand]) * 2.0 * R * bp
                             + (G1 * mix[FilterTopology::mixLowBoost] + mix[FilterTopology::mixLow]) * lp
                             + (G1 * mix[FilterTopology::mixHighBoost] + mix[FilterTopology::mixHigh]) * hp + dry * y;
            y = sum * w + (1.0 - w) * y;
        }
        return finishSample (y, s1, s2);
    }

    const SaturatedSVF& model;
    Solve solve;
    double s1[8] {}, s2[8] {};
};

//==============================================================================
/** The ladders outside the boost modes: the fourth stage's output y solves
    y - G^4 r + G^4 L(clamp (K y, -20, 20)) - S = 0 (exact or linear solve only). */
struct Ladder
{
    Ladder (const LadderModel& m, bool modern, Solve s) : model (m), isModern (modern), solve (s) {}

    float process (float input)
    {
        const auto& m = model;
        if (isModern)
            for (double v : s)
                if (! std::isfinite (v))
                {
                    std::fill (std::begin (s), std::end (s), 0.0);
                    break;
                }

        const double g = m.g, a = 1.0 / (1.0 + g), G = g * a, G4 = G * G * G * G;
        const double K = m.feedbackGain(), D = m.driveGain, x = input;

        double r = 0.75 * rational (D * x);
        const auto n = (uint32_t) noiseState * 1103515245u + 12345u;
        noiseState = (int32_t) n;
        const double positive = (double) (n & 0x7fffffffu);
        const double noise = isModern ? positive / 2147483647.0 - 0.5 : positive * 4.65661287e-10 - 0.5;
        r += (std::abs (r) * 1.0e-5 * (0.2 * D + 1.0) + K * 1.0e-6) * noise;

        const double S = (((s[0] * a * g + s[1]) * a * g + s[2]) * a * g + s[3]) * a;
        const auto F = [&] (double y) { return y - G4 * r + G4 * rational (std::clamp (K * y, -20.0, 20.0)) - S; };
        double y = (S + G4 * r) / (1.0 + K * G4);
        if (solve == Solve::exact)
            y = bisect (F, S - 2.0, S + 2.0);

        const double u = r - rational (K * y);
        const double y1 = (u * g + s[0]) * a, y2 = (y1 * g + s[1]) * a, y3 = (y2 * g + s[2]) * a, y4 = (y3 * g + s[3]) * a;
        s[0] = (2.0 * y1 - s[0]) * 0.999999;
        s[1] = (2.0 * y2 - s[1]) * 0.999999;
        s[2] = (2.0 * y3 - s[2]) * 0.999999;
        s[3] = (2.0 * y4 - s[3]) * 0.999999;

        const auto* mix = m.modeMix;
        const double B = m.boostGain - 1.0;
        const double bp = 4.0 * y2 - 8.0 * y3 + 4.0 * y4, hp = u - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
        const double mixed = (B * mix[FilterTopology::mixLowBoost] + mix[FilterTopology::mixLow]) * y4 + mix[FilterTopology::mixDry] * x
                           + (B * mix[FilterTopology::mixBandBoost] + mix[FilterTopology::mixBand]) * bp
                           + (B * mix[FilterTopology::mixHighBoost] + mix[FilterTopology::mixHigh]) * hp;

        // Outside the boost modes: the order blends the stage outputs with the mixed output.
        double out;
        if (isModern)
        {
            const double taps[4] = { y1, y2, y3, mixed };
            const float order = m.orderValue;
            const int i = order <= 0.0f ? 1 : std::clamp ((int) std::min (order, 4.0f), 1, 3);
            const double frac = order >= 4.0f ? 1.0 : (double) order - i;
            out = ((1.0 - frac) * taps[i - 1] + frac * taps[i]) * (1.0 + K);
        }
        else
        {
            const auto* t = m.tapWeight;
            out = x * t[0] + y1 * t[1] + y2 * t[2] + y3 * t[3] + mixed * t[4];
        }
        return std::isfinite (out) ? (float) out : 0.0f;
    }

    const LadderModel& model;
    bool isModern;
    Solve solve;
    double s[4] {};
    int32_t noiseState = 987654321;
};

//==============================================================================
/** The Oberheim cascade as it was computed before its per-sample path was optimised: all eight sections in
    series, the ones beyond the order solved linearly, each active one by a bracketed Newton iteration on
    (g^2 + 1) u - h + m + tanh ((u g + s1) R) = 0. */
struct Oberheim
{
    explicit Oberheim (const OberheimFilter& m) : model (m) {}

    /** The iteration's stopping rule: at most maxSteps steps, ending once |F| is below residualTolerance. */
    int maxSteps = 4;
    double residualTolerance = 1.0e-10;

    double solveSection (double h, double s1, double s2, double G, double R, double inverseDenominator) const
    {
        const double m = s1 * G + s2;
        const double a1 = G * G + 1.0;
        const double t = (h - m - R * s1) * inverseDenominator;
        double u = t, lo = t - 2.0, hi = t + 2.0;
        for (int step = 0; step < maxSteps; ++step)
        {
            const double a = filterresponse::fastTanh ((u * G + s1) * R);
            const double F = a1 * u - h + m + a;
            if (std::abs (F) < residualTolerance)
                break;
            if (F > 0.0)
                hi = u;
            else
                lo = u;
            double dF = (1.0 - a * a) * R * G + a1;
            if (std::abs (dF) < 1.0e-6)
                dF = dF < 0.0 ? -1.0e-6 : 1.0e-6;
            u -= std::clamp (F / dF, -0.25, 0.25);
            if (u < lo || u > hi)
                u = 0.5 * (lo + hi);
        }
        return std::isfinite (u) ? u : t;
    }

    float process (float input)
    {
        const auto& o = model;
        const double G = o.g, D = o.driveGain, makeUp = (D - 1.0) * 0.15 + 1.0;
        const auto* mix = o.modeMix;
        double y = input, lastInput = 0.0, h = 0.0;
        for (int i = 0; i < 8; ++i)
        {
            const double R = o.stageR[i];
            const double inverseDenominator = 1.0 / ((double) o.stageR[i] * o.g + (double) o.g * o.g + 1.0);
            if (i == 0 || y != lastInput)
                h = 0.75 * rationalTanh ((float) (D * y));
            lastInput = y;
            const double hp = o.stageWeight[i] > 0.0f ? solveSection (h, s1[i], s2[i], G, R, inverseDenominator)
                                                      : (h - s1[i] * G - s2[i] - R * s1[i]) * inverseDenominator;
            const double bp = hp * G + s1[i];
            const double lp = bp * G + s2[i];
            s1[i] = (2.0 * bp - s1[i]) * 0.999999;
            s2[i] = (2.0 * lp - s2[i]) * 0.999999;
            const double S = (double) o.stageGain[i] - 1.0, w = o.stageWeight[i];
            const double mixed = (S * mix[FilterTopology::mixLowBoost] + mix[FilterTopology::mixLow]) * lp + mix[FilterTopology::mixDry] * y
                               + (S * mix[FilterTopology::mixBandBoost] + mix[FilterTopology::mixBand]) * bp
                               + (S * mix[FilterTopology::mixHighBoost] + mix[FilterTopology::mixHigh]) * hp;
            y = makeUp * mixed * w + (1.0 - w) * y;
        }
        return finishSample (y, s1, s2);
    }

    const OberheimFilter& model;
    double s1[8] {}, s2[8] {};
};

/** Largest difference between two signals, and the larger of their peaks. */
struct Comparison
{
    double worst = 0.0, peak = 0.0;
    double relative() const { return peak > 0.0 ? worst / peak : worst; }
};

inline Comparison compare (const std::vector<float>& a, const std::vector<float>& b)
{
    Comparison c;
    for (size_t i = 0; i < a.size(); ++i)
    {
        c.worst = std::max (c.worst, (double) std::abs (a[i] - b[i]));
        c.peak = std::max ({ c.peak, (double) std::abs (a[i]), (double) std::abs (b[i]) });
    }
    return c;
}

/** A test signal that moves through quiet and loud passages: two sines, a slow swell and a little noise. */
inline std::vector<float> variedInput (int length, double sampleRate, float level = 1.0f)
{
    std::vector<float> x ((size_t) length);
    uint32_t seed = 12345u;
    for (int i = 0; i < length; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double) (seed >> 8) / 16777216.0 - 0.5;
        const double t = i / sampleRate;
        const double swell = 0.5 - 0.5 * std::cos (2.0 * 3.141592653589793 * 0.7 * t);
        x[(size_t) i] = (float) (level * (swell * (0.7 * std::sin (2.0 * 3.141592653589793 * 220.0 * t)
                                                   + 0.3 * std::sin (2.0 * 3.141592653589793 * 1870.0 * t))
                                          + 0.05 * noise));
    }
    return x;
}
} // namespace reference
