#pragma once

#include "filters/FilterTopology.h"

/** The trapezoidal state-variable section as the audio paths compute it.

    With g the integrator coefficient, k the damping and s1, s2 the states, a section fed u gives
        v = u - s2,  bp = a1 s1 + a2 v,  lp = s2 + a2 s1 + a3 v,  hp = u - k bp - lp
    with a1 = 1 / (1 + (k + g) g), a2 = g a1, a3 = g a2: the textbook solution hp = (u - s2 - (k + g) s1) a1,
    bp = g hp + s1, lp = g bp + s2 rearranged so that each state reaches the next one through four operations
    instead of eight. A section's output (a mix of its input and the three responses) is then a sum of weights of
    u, lp and bp. */
namespace svfmath
{
enum Coefficient { a1, a2, a3, inWeight, lowWeight, bandWeight, numCoefficients };

/** a1, a2 and a3 of a section into c. */
template <typename T>
inline void solve (T g, T k, T* c) noexcept
{
    c[a1] = (T) 1 / ((k + g) * g + (T) 1);
    c[a2] = g * c[a1];
    c[a3] = g * c[a2];
}

/** The output weights for a section output y + (lp low + dry y + bp band + hp high - y) w, where the band gain
    is the one bp itself is taken with. */
template <typename T>
inline void mixWeights (T k, T w, T dry, T low, T band, T high, T* c) noexcept
{
    c[inWeight] = (T) 1 + w * (dry + high - (T) 1);
    c[lowWeight] = w * (low - high);
    c[bandWeight] = w * (band - k * high);
}

/** One sample through one section; leak1 and leak2 scale the new states (1 for none). */
template <typename T>
forcedinline T tick (T u, const T* c, T& s1, T& s2, T leak1, T leak2) noexcept
{
    const T v = u - s2;
    const T bp = c[a1] * s1 + c[a2] * v;
    const T lp = (s2 + c[a2] * s1) + c[a3] * v;
    s1 = bp * ((T) 2 * leak1) - s1 * leak1;   // exactly 2 bp - s1 for a leak of 1
    s2 = lp * ((T) 2 * leak2) - s2 * leak2;
    return c[inWeight] * u + c[lowWeight] * lp + c[bandWeight] * bp;
}

/** A ramp of a cascade's coefficients: the normalised cutoff x (g = tanApprox (x)) and per section the damping k and
    the three output weights move linearly from the values in force before a ramped parameter change to the new
    ones; a1, a2 and a3 follow from g and k sample by sample. */
template <int maxSections>
struct CascadeRamp
{
    enum Value { rampK, rampIn, rampLow, rampBand, perSection };

    /** Ramp values of sections sections from the cutoff and the sections' k and output weights. */
    template <typename T>
    static void collect (float x, const T* k, const T (*c)[numCoefficients], int sections, float* values) noexcept
    {
        values[0] = x;
        for (int i = 0; i < sections; ++i)
        {
            auto* v = values + 1 + i * perSection;
            v[rampK] = (float) k[i];
            v[rampIn] = (float) c[i][inWeight];
            v[rampLow] = (float) c[i][lowWeight];
            v[rampBand] = (float) c[i][bandWeight];
        }
    }

    void capture (const float* values, int numSections) noexcept
    {
        sections = numSections;
        ramp.capture (values, 1 + numSections * perSection);
    }

    void start (const float* targets, int length) noexcept { ramp.start (targets, length); }

    /** The coefficients of samples first .. first + length - 1 of the ramp (length <= rampChunk), per section:
        out[section][coefficient][sample]. */
    template <int numSections>
    void fill (int first, int length, float (*out)[numCoefficients][rampChunk]) const noexcept
    {
        float x[rampChunk];
        for (int j = 0; j < length; ++j)
            x[j] = ramp.from[0] + ramp.step[0] * (float) (first + j + 1);
        // g = n / d (tanApprox's two factors): a1 = d^2 / (d^2 + n (k d + n)), a2 = n d / (...), a3 = n^2 / (...).
        float n[rampChunk], d[rampChunk];
        for (int j = 0; j < length; ++j)
            tanApproxRatio (x[j], n[j], d[j]);

        for (int i = 0; i < numSections; ++i)
        {
            const int base = 1 + i * perSection;
            auto at = [&] (int v, int j) { return ramp.from[base + v] + ramp.step[base + v] * (float) (first + j + 1); };
            for (int j = 0; j < length; ++j)
            {
                const float inverse = 1.0f / (d[j] * d[j] + n[j] * (at (rampK, j) * d[j] + n[j]));
                out[i][a1][j] = d[j] * d[j] * inverse;
                out[i][a2][j] = n[j] * d[j] * inverse;
                out[i][a3][j] = n[j] * n[j] * inverse;
                out[i][inWeight][j] = at (rampIn, j);
                out[i][lowWeight][j] = at (rampLow, j);
                out[i][bandWeight][j] = at (rampBand, j);
            }
        }
    }

    CoefficientRamp<float, 1 + maxSections * perSection> ramp;
    int sections = 0;
};

/** Calls perSample (n) for every sample n of a block with c holding each section's coefficients for that sample:
    as they are, or with ramping from ramp (already started for this block), worked out rampChunk samples at a time. */
template <int numSections, bool ramping, typename T, int maxSections, typename PerSample>
forcedinline void forEachSample (int numSamples, T (&c)[numSections][numCoefficients], const CascadeRamp<maxSections>& ramp,
                                 PerSample&& perSample) noexcept
{
    float chunk[ramping ? numSections : 1][numCoefficients][rampChunk];
    for (int first = 0; first < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
            ramp.template fill<numSections> (first, length, chunk);

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
                for (int i = 0; i < numSections; ++i)
                    for (int k = 0; k < numCoefficients; ++k)
                        c[i][k] = (T) chunk[i][k][j];
            perSample (first + j);
        }
        first += length;
    }
}

/** Runs numSections sections over a block, states and coefficients held in locals; with ramping, the coefficients
    of each sample come from ramp (already started for this block). A sample whose output is not finite comes out
    as 0 and clears the states (cleared is then set, so that the owner clears its other sections too).
    T is the type the sections compute in. */
template <typename T, int numSections, bool ramping, int maxSections>
void runCascade (float* samples, int numSamples, const T (*coefficients)[numCoefficients], T* s1, T* s2,
                 T leak1, T leak2, const CascadeRamp<maxSections>& ramp, bool& cleared) noexcept
{
    T ls1[numSections], ls2[numSections], c[numSections][numCoefficients];
    for (int i = 0; i < numSections; ++i)
    {
        ls1[i] = s1[i];
        ls2[i] = s2[i];
        for (int k = 0; k < numCoefficients; ++k)
            c[i][k] = coefficients[i][k];
    }

    forEachSample<numSections, ramping> (numSamples, c, ramp, [&] (int n)
    {
        T y = (T) samples[n];
        for (int i = 0; i < numSections; ++i)
            y = tick (y, c[i], ls1[i], ls2[i], leak1, leak2);

        if (! std::isfinite (y))
        {
            for (int i = 0; i < numSections; ++i)
                ls1[i] = ls2[i] = (T) 0;
            cleared = true;
            y = (T) 0;
        }
        samples[n] = (float) y;
    });

    for (int i = 0; i < numSections; ++i)
    {
        s1[i] = ls1[i];
        s2[i] = ls2[i];
    }
}

/** runCascade with the section count (1..8) and ramping chosen at run time. */
template <typename T, int maxSections>
void runCascade (int numSections, bool ramping, float* samples, int numSamples, const T (*coefficients)[numCoefficients],
                 T* s1, T* s2, T leak1, T leak2, const CascadeRamp<maxSections>& ramp, bool& cleared) noexcept
{
    withSectionCount (numSections, [&] (auto sections)
    {
        constexpr int n = decltype (sections)::value;
        if (ramping)
            runCascade<T, n, true> (samples, numSamples, coefficients, s1, s2, leak1, leak2, ramp, cleared);
        else
            runCascade<T, n, false> (samples, numSamples, coefficients, s1, s2, leak1, leak2, ramp, cleared);
    });
}
} // namespace svfmath
