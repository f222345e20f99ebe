#include "filters/UnifiedSVF.h"

#include <array>
#include <complex>

namespace
{
/** 1 / sqrt (2^(1/n) - 1): how far n identical sections (1..8) must be widened to keep the -3 dB point. */
float widening (int n) noexcept
{
    static constexpr float table[9] = { 1.0f, 1.0f, 1.55377412f, 1.96145904f, 2.29895949f, 2.5932653f, 2.85758567f, 3.09953499f, 3.32397008f };
    return table[juce::jlimit (1, 8, n)];
}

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
    if (rate != inverseRateOf)
    {
        inverseRateOf = rate;
        inverseRate = 1.0f / rate;
    }
    normalisedCutoff = juce::jlimit (20.0f, 0.48f * rate, cutoffHz) * inverseRate;
    coefG = std::min (tanApprox (normalisedCutoff), 0.97f);

    const int sections = activeSections();
    if (resonanceValue == cachedResonance && sections == cachedSections && shapeGain == cachedShape && filterMode == cachedMode)
    {
        updatePath();   // only the cutoff moved
        return;
    }
    cachedMode = filterMode;
    cachedResonance = resonanceValue;
    cachedSections = sections;
    cachedShape = shapeGain;

    // Damping R = 1 / (2Q); low resonance settings widen each section so the cascade keeps its -3 dB point.
    const float e = resonanceValue > 0.01f ? 1.0f / (2.0f * resonanceValue) : 1.0f;
    const float c = widening ((int) std::ceil (orderValue));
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
    updatePath();
}

void UnifiedSVF::updatePath() noexcept
{
    const double g = coefG, k = 2.0 * coefR;
    const double a1 = 1.0 / (1.0 + (k + g) * g);
    path[pathA1] = a1;
    path[pathA2] = g * a1;
    path[pathA3] = g * path[pathA2];

    // The mode's output as weights of u, hp, bp and lp, then with hp = u - k bp - lp.
    const double s = (double) shapeGain - 1.0;
    double wu = 0.0, wh = 0.0, wb = 0.0, wl = 0.0;
    switch (filterMode)
    {
        case 2: wh = 1.0; break;
        case 3: wb = 1.0; break;
        case 4: wl = 1.0; wh = 1.0; break;
        case 5: wu = 1.0; wl = s; break;
        case 6: wu = 1.0; wh = s; break;
        case 7: wu = 1.0; wb = s; break;
        default: wl = 1.0; break;
    }
    path[pathUIn] = wu + wh;
    path[pathBpOut] = wb - k * wh;
    path[pathLpOut] = wl - wh;

    if (! hasGlobalFeedback (activeSections()))
    {
        path[pathLoopGain] = 0.0;
        path[pathInverseLoop] = 1.0;
        return;
    }

    // With the states at 0 a section passes m times its input on, and its low-pass is a3 times that input.
    const double m = path[pathUIn] + path[pathBpOut] * path[pathA2] + path[pathLpOut] * path[pathA3];
    double gain = path[pathA3];
    for (int j = 1; j < activeSections(); ++j)
        gain *= m;
    path[pathLoopGain] = gain;
    path[pathInverseLoop] = 1.0 / (1.0 + (double) feedback * gain);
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

UnifiedSVF::Layout UnifiedSVF::layout() const noexcept
{
    const int n = activeSections();
    return { n, std::min ((int) orderValue, n), hasGlobalFeedback (n) };
}

namespace
{
/** Keeps a state within +-1e8 (softly) and clears one that is not finite. */
forcedinline void limitUnifiedState (double& s) noexcept
{
    if (! (std::abs (s) <= 1.0e8))   // also true for NaN
        s = std::isfinite (s) ? 1.0e8 * rationalTanh ((float) (s / 1.0e8)) : 0.0;
}

/** One sample through the first n sections, from the states s1 and s2; returns the output after `from` sections
    blended by f with the one after from + 1 (at most n). With the loop closed the first input is solved first. */
forcedinline double runUnified (double input, const double* p, double feedback, double inverseLoop, bool withFeedback, int n,
                                int from, double f, double* s1, double* s2) noexcept
{
    using U = UnifiedSVF;
    const double a1 = p[U::pathA1], a2 = p[U::pathA2], a3 = p[U::pathA3];
    const double uIn = p[U::pathUIn], bpOut = p[U::pathBpOut], lpOut = p[U::pathLpOut];

    double u = input;
    if (withFeedback)
    {
        // The fed-back low-pass is lpState + loopGain u0; its state part comes from running the chain on input 0.
        double b = 0.0, lpState = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const double v = b - s2[j];
            const double bp = a1 * s1[j] + a2 * v;
            lpState = (s2[j] + a2 * s1[j]) + a3 * v;
            b = uIn * b + bpOut * bp + lpOut * lpState;
        }
        u = (input - feedback * lpState) * inverseLoop;
    }

    const int to = std::min (from + 1, n);
    double atFrom = 0.0, atTo = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double v = u - s2[j];
        const double bp = a1 * s1[j] + a2 * v;
        const double lp = (s2[j] + a2 * s1[j]) + a3 * v;
        s1[j] = (bp + bp) - s1[j];
        s2[j] = lp * (2.0 * 0.999999) - s2[j] * 0.999999;
        limitUnifiedState (s1[j]);
        limitUnifiedState (s2[j]);
        u = uIn * u + bpOut * bp + lpOut * lp;
        if (j + 1 == from)
            atFrom = u;
        if (j + 1 == to)
            atTo = u;
    }
    return (1.0 - f) * atFrom + f * atTo;
}
} // namespace

float UnifiedSVF::processSample (float input)
{
    rampPending = false;
    const auto l = layout();

    const double f = (double) orderValue - l.blendFrom;
    const double y = runUnified (input, path, feedback, path[pathInverseLoop], l.feedback, l.sections, l.blendFrom, f, s1, s2);

    // Sections that stopped running start from rest when they come back.
    if (l.sections != zeroedFrom)
    {
        for (int j = l.sections; j < 8; ++j)
            s1[j] = s2[j] = 0.0;
        zeroedFrom = l.sections;
    }

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

void UnifiedSVF::rampTargets (float* values) const noexcept
{
    values[rampCutoff] = normalisedCutoff;
    values[rampK] = 2.0f * coefR;
    values[rampUIn] = (float) path[pathUIn];
    values[rampBpOut] = (float) path[pathBpOut];
    values[rampLpOut] = (float) path[pathLpOut];
    values[rampFeedback] = feedback;
    values[rampBlend] = orderValue - (float) layout().blendFrom;
}

bool UnifiedSVF::beginRamp() noexcept
{
    float values[numRampValues];
    rampTargets (values);
    ramp.capture (values, numRampValues);
    rampLayout = layout();
    return true;
}

template <int numSections, bool withFeedback, bool ramping>
void UnifiedSVF::processSections (float* samples, int numSamples) noexcept
{
    constexpr int n = numSections;
    double ls1[n], ls2[n];
    for (int j = 0; j < n; ++j)
    {
        ls1[j] = s1[j];
        ls2[j] = s2[j];
    }

    double p[numPathCoefficients];
    std::copy (std::begin (path), std::end (path), p);
    double fb = feedback, inverseLoop = path[pathInverseLoop];
    const int from = layout().blendFrom;
    double f = (double) orderValue - from;

    if (ramping)
    {
        float targets[numRampValues];
        rampTargets (targets);
        ramp.start (targets, numSamples);
    }

    bool cleared = false;
    float ra1[rampChunk], ra2[rampChunk], ra3[rampChunk], rInverseLoop[rampChunk];
    float rLinear[numRampValues][rampChunk];
    for (int start = 0; start < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - start) : numSamples;
        const auto& r = ramp;
        if (ramping)
        {
            // The stretch's coefficients at once. With g = min (n / d, 0.97) (tanApprox's two factors):
            // a1 = d^2 / (d^2 + n (k d + n)), a2 = n d / (...), a3 = n^2 / (...).
            for (int v = 0; v < numRampValues; ++v)
                for (int i = 0; i < length; ++i)
                    rLinear[v][i] = r.from[v] + r.step[v] * (float) (start + i + 1);
            for (int i = 0; i < length; ++i)
            {
                float num, den;
                tanApproxRatio (rLinear[rampCutoff][i], num, den);
                num = std::min (num, 0.97f * den);
                const float inverse = 1.0f / (den * den + num * (rLinear[rampK][i] * den + num));
                ra1[i] = den * den * inverse;
                ra2[i] = num * den * inverse;
                ra3[i] = num * num * inverse;
            }
            if (withFeedback)
                for (int i = 0; i < length; ++i)
                {
                    const float m = rLinear[rampUIn][i] + rLinear[rampBpOut][i] * ra2[i] + rLinear[rampLpOut][i] * ra3[i];
                    float gain = ra3[i];
                    for (int j = 1; j < n; ++j)
                        gain *= m;
                    rInverseLoop[i] = 1.0f / (1.0f + rLinear[rampFeedback][i] * gain);
                }
        }

        for (int i = 0; i < length; ++i)
        {
            if (ramping)
            {
                p[pathA1] = ra1[i];
                p[pathA2] = ra2[i];
                p[pathA3] = ra3[i];
                p[pathUIn] = rLinear[rampUIn][i];
                p[pathBpOut] = rLinear[rampBpOut][i];
                p[pathLpOut] = rLinear[rampLpOut][i];
                f = rLinear[rampBlend][i];
                if (withFeedback)
                {
                    fb = rLinear[rampFeedback][i];
                    inverseLoop = rInverseLoop[i];
                }
            }

            auto& sample = samples[start + i];
            double y = runUnified (sample, p, fb, inverseLoop, withFeedback, n, from, f, ls1, ls2);
            if (! std::isfinite (y))
            {
                for (int j = 0; j < n; ++j)
                    ls1[j] = ls2[j] = 0.0;
                cleared = true;
                y = 0.0;
            }
            sample = (float) y;
        }
        start += length;
    }

    if (cleared)
        reset();
    for (int j = 0; j < n; ++j)
    {
        s1[j] = ls1[j];
        s2[j] = ls2[j];
    }
}

void UnifiedSVF::processBlock (float* samples, int numSamples)
{
    const auto l = layout();
    const bool ramping = takeRamp() && rampLayout == l;
    if (numSamples <= 0)
        return;

    if (l.sections != zeroedFrom)
    {
        for (int j = l.sections; j < 8; ++j)
            s1[j] = s2[j] = 0.0;
        zeroedFrom = l.sections;
    }

    // Each section count with the loop open or closed, ramping or not.
    withSectionCount (l.sections, [&] (auto sections)
    {
        constexpr int n = decltype (sections)::value;
        if constexpr (n > 1)   // a single section has no loop to close
            if (l.feedback)
                return ramping ? processSections<n, true, true> (samples, numSamples) : processSections<n, true, false> (samples, numSamples);
        ramping ? processSections<n, false, true> (samples, numSamples) : processSections<n, false, false> (samples, numSamples);
    });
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
