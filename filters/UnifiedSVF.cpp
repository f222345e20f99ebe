#include "filters/UnifiedSVF.h"

#include <array>
#include <complex>

namespace
{
/** A value that depends linearly on the (still unknown) input of the first section: a * input + b. */
struct Affine
{
    double a = 0.0, b = 0.0;
    Affine operator+ (Affine o) const { return { a + o.a, b + o.b }; }
    Affine operator* (double k) const { return { a * k, b * k }; }
};

/** The section output picked by the response mode, from the section's input u and its three outputs. */
template <typename T>
T modeOutput (int mode, double shapeGain, T u, T hp, T bp, T lp)
{
    switch (mode)
    {
        case 2: return hp;
        case 3: return bp;
        case 4: return lp + hp;
        case 5: return lp * (shapeGain - 1.0) + u;
        case 6: return hp * (shapeGain - 1.0) + u;
        case 7: return bp * (shapeGain - 1.0) + u;
        default: return lp;
    }
}

/** The largest |H| over the frequencies where the loop response H = lp S^(n-1) of n sections with damping k is real
    and negative; S is the section output the mode picks, lp the last section's low-pass. 0 when there is none.

    With theta a section's phase lag (0 to pi as the frequency rises), its warped frequency is
    w = (sqrt (k^2 cos^2 + 4 sin^2) - k cos) / (2 sin) and its low-pass has magnitude sin / (k w); the high-pass
    leads the low-pass by pi with w^2 times its magnitude, the band-pass by pi/2 with w times it, and the notch
    by 0 below the cutoff and pi above it, with magnitude |cos|. H has phase (n - 1) lead - n theta, so its
    negative real crossings lie at theta = ((n - 1) lead - pi - 2 pi m) / n for whole m. */
double largestNegativeLoopGain (int mode, int n, double k)
{
    const double pi = juce::MathConstants<double>::pi;
    double peak = 0.0;

    const auto consider = [&] (double lead, double from, double to)
    {
        for (int m = -n - 2; m <= n + 2; ++m)
        {
            const double theta = ((n - 1) * lead - pi - 2.0 * pi * m) / n;
            if (! (theta > from && theta < to))
                continue;
            const double c = std::cos (theta), sn = std::sin (theta);
            const double w = (std::sqrt (k * k * c * c + 4.0 * sn * sn) - k * c) / (2.0 * sn);
            const double low = sn / (k * w);
            double section;
            switch (mode)
            {
                case 2: section = w * w * low; break;
                case 3: section = w * low; break;
                case 4: section = std::abs (c); break;
                default: section = low; break;
            }
            peak = std::max (peak, low * std::pow (section, n - 1));
        }
    };

    switch (mode)
    {
        case 2: consider (pi, 0.0, pi); break;
        case 3: consider (0.5 * pi, 0.0, pi); break;
        case 4: consider (0.0, 0.0, 0.5 * pi); consider (pi, 0.5 * pi, pi); break;
        default: consider (0.0, 0.0, pi); break;
    }
    return peak;
}
} // namespace

void UnifiedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void UnifiedSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void UnifiedSVF::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;

    if (! isBoostMode (filterMode))
    {
        resonanceValue = resonance;
        shapeGain = juce::jlimit (0.1f, 20.0f, drive * 3.5f + 0.5f);
    }
    else
    {
        shapeGain = juce::jlimit (0.1f, 20.0f, ((resonance * 48.0f / 10.0f) - 24.0f) * 3.5f + 0.5f);
        resonanceValue = drive;
    }

    orderValue = juce::jlimit (1.0f, 8.0f, order);
    updateCoefficients();
}

void UnifiedSVF::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const float rate = (float) sampleRate;
    coefG = std::min (tanApprox (juce::jlimit (20.0f, 0.48f * rate, cutoffHz) / rate), 0.97f);

    const int sections = activeSections();
    if (resonanceValue == cachedResonance && sections == cachedSections && shapeGain == cachedShape && filterMode == cachedMode)
        return;   // only the cutoff moved
    cachedMode = filterMode;
    cachedResonance = resonanceValue;
    cachedSections = sections;
    cachedShape = shapeGain;

    // Damping R = 1 / (2Q); low resonance settings widen each section so the cascade keeps its -3 dB point.
    const float e = resonanceValue > 0.01f ? 1.0f / (2.0f * resonanceValue) : 1.0f;
    const int n = (int) std::ceil (orderValue);
    static const auto widening = []
    {
        // 1 / sqrt (2^(1/n) - 1): how far n identical sections must be widened to keep the -3 dB point.
        std::array<float, 9> w {};
        for (int k = 1; k <= 8; ++k)
            w[(size_t) k] = k >= 2 ? 1.0f / std::sqrt (std::pow (2.0f, 1.0f / (float) k) - 1.0f) : 1.0f;
        return w;
    }();
    const float c = widening[(size_t) juce::jlimit (1, 8, n)];
    const float r = resonanceValue / 0.707f;
    coefR = std::max (((c - 1.0f) / (r * r + 1.0f) + 1.0f) * std::max (0.05f, e), 0.05f);

    feedback = std::min (1.0f - 1.0f / (shapeGain * shapeGain + 1.0f), 0.995f);

    // Keep the global loop stable. Its feedback is negative, so the closed loop can only start to oscillate at a
    // frequency where the loop response H (first section's input to the last low-pass) is real and negative and
    // feedback |H| reaches one; below that the loop is stable. The feedback stays 10 % short of it.
    if (hasGlobalFeedback (sections))
    {
        const double crossing = largestNegativeLoopGain (filterMode, sections, 2.0 * coefR);
        if (crossing > 0.0)
            feedback = std::min (feedback, (float) (0.9 / crossing));
    }
}

bool UnifiedSVF::hasGlobalFeedback (int sections) const noexcept
{
    // In the shelf and bell modes every section already lifts its band; closing the loop around that gain
    // would make the cascade unstable, so those modes run open.
    return sections > 1 && filterMode != 5 && filterMode != 6 && filterMode != 7;
}

int UnifiedSVF::activeSections() const noexcept
{
    return juce::jlimit (1, 8, (int) std::ceil (orderValue));
}

void UnifiedSVF::limitStates (int j) noexcept
{
    auto limit = [] (double& s)
    {
        if (! (std::abs (s) <= 1.0e8))   // also true for NaN
            s = std::isfinite (s) ? 1.0e8 * rationalTanh ((float) (s / 1.0e8)) : 0.0;
    };
    limit (s1[j]);
    limit (s2[j]);
}

float UnifiedSVF::processSample (float input)
{
    const double g = coefG;
    const double k = 2.0 * coefR;
    const double d = 1.0 + k * g + g * g;
    const double kg = k + g;
    const double shape = shapeGain;
    const int mode = filterMode;
    const int n = activeSections();

    // Pass 1: run the chain on the unknown first-section input to find what the fed-back low-pass will be.
    double u0 = input;
    if (hasGlobalFeedback (n))
    {
        Affine u { 1.0, 0.0 }, lp;
        for (int j = 0; j < n; ++j)
        {
            const Affine hp { u.a / d, (u.b - s2[j] - kg * s1[j]) / d };
            const Affine bp { hp.a * g, hp.b * g + s1[j] };
            lp = Affine { bp.a * g, bp.b * g + s2[j] };
            u = modeOutput (mode, shape, u, hp, bp, lp);
        }
        const double fb = feedback;
        u0 = (input - fb * lp.b) / (1.0 + fb * lp.a);
    }

    // Pass 2: the real run.
    double outputs[9];
    outputs[0] = u0;
    double u = u0;
    for (int j = 0; j < n; ++j)
    {
        const double hp = (u - s2[j] - kg * s1[j]) / d;
        const double bp = hp * g + s1[j];
        const double lp = bp * g + s2[j];
        s1[j] = 2.0 * bp - s1[j];
        s2[j] = (2.0 * lp - s2[j]) * 0.999999;
        limitStates (j);
        u = modeOutput (mode, shape, u, hp, bp, lp);
        outputs[j + 1] = u;
    }

    // Sections that stopped running start from rest when they come back.
    if (n != zeroedFrom)
    {
        for (int j = n; j < 8; ++j)
            s1[j] = s2[j] = 0.0;
        zeroedFrom = n;
    }

    const int m = std::min ((int) orderValue, n);
    const double f = (double) orderValue - m;
    const double y = (1.0 - f) * outputs[m] + f * outputs[std::min (m + 1, n)];

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

float UnifiedSVF::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    const double e = coefG;
    if (e < 0.001)
        return (filterMode == 2 || filterMode == 6) ? 0.0f : 1.0f;

    const double w = std::tan (juce::MathConstants<double>::pi * juce::jlimit (0.0, 0.4999, (double) frequency / rate)) / e;
    const double k = 2.0 * coefR;
    const std::complex<double> den (1.0 - w * w, k * w);
    if (std::abs (den) < 1.0e-10)
        return 1.0f;

    const std::complex<double> one (1.0, 0.0);
    const std::complex<double> lp = one / den;
    const std::complex<double> bp = std::complex<double> (0.0, w) / den;
    const std::complex<double> hp = -w * w / den;
    const std::complex<double> section = modeOutput (filterMode, (double) shapeGain, one, hp, bp, lp);

    const int n = activeSections();
    const int m = std::min ((int) orderValue, n);
    const double f = (double) orderValue - m;
    const std::complex<double> forward = (1.0 - f) * std::pow (section, m) + f * std::pow (section, std::min (m + 1, n));
    const std::complex<double> loop = hasGlobalFeedback (n) ? 1.0 + (double) feedback * lp * std::pow (section, n - 1) : one;
    return (float) std::abs (forward / loop);
}
