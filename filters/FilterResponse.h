#pragma once

#include <algorithm>
#include <cmath>
#include <complex>

/** Small helpers the models share for their small-signal responses and output cleaning. */
namespace filterresponse
{
using Complex = std::complex<double>;

constexpr double pi = 3.141592653589793;

/** tan (pi f / rate) for a frequency kept inside 0 .. 0.499 * rate: the bilinear-warped analogue frequency. */
inline double warpedFrequency (double frequency, double sampleRate) noexcept
{
    const double f = std::clamp (frequency, 0.0, 0.499 * sampleRate);
    return std::tan (pi * f / sampleRate);
}

/** Responses of a trapezoidal state-variable section with damping k at the warped frequency ratio W
    (frequency over cutoff, both warped): low = 1 / D, band = jW / D, high = -W^2 / D with D = 1 - W^2 + jkW. */
struct SvfResponse
{
    Complex low, band, high;
};

inline SvfResponse svfResponse (double W, double k) noexcept
{
    const Complex s (0.0, W);
    const Complex d = s * s + k * s + 1.0;
    return { 1.0 / d, s / d, s * s / d };
}

/** Response of the trapezoidal one-pole low-pass y = (g x + s) / (1 + g) at the warped frequency ratio W. */
inline Complex onePoleLowPass (double W) noexcept
{
    return 1.0 / Complex (1.0, W);
}

/** z^-delay on the unit circle at the normalised angular frequency w. */
inline Complex delay (double w, double samples) noexcept
{
    return std::polar (1.0, -w * samples);
}

/** Response of a delay line read with third-order Lagrange interpolation (four taps around the delay, the
    fractional part kept between 1 and 2 once the delay reaches 2), as JUCE's DelayLine reads it. */
inline Complex lagrangeDelay (double w, double samples) noexcept
{
    int whole = (int) std::floor (samples);
    double frac = samples - whole;
    if (whole >= 1)
    {
        frac += 1.0;
        --whole;
    }
    const double d1 = frac - 1.0, d2 = frac - 2.0, d3 = frac - 3.0;
    const double taps[4] = { -d1 * d2 * d3 / 6.0, frac * d2 * d3 * 0.5, -frac * d1 * d3 * 0.5, frac * d1 * d2 / 6.0 };

    Complex sum;
    for (int i = 0; i < 4; ++i)
        sum += taps[i] * delay (w, whole + i);
    return sum;
}

/** Response of a normalised biquad {b0, b1, b2, a1, a2} at the normalised angular frequency w. */
inline Complex biquadResponse (const double* c, double w) noexcept
{
    const Complex z1 = std::polar (1.0, -w);
    const Complex z2 = z1 * z1;
    return (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
}

/** tanh to within about 1e-8: a [7/6] Pade approximant at x / 2 doubled back through
    tanh (x) = 2 t / (1 + t^2), folded into a single division. */
inline double fastTanh (double x) noexcept
{
    if (x > 10.0)
        return 1.0;
    if (x < -10.0)
        return -1.0;
    const double h = 0.5 * x, h2 = h * h;
    const double n = h * (135135.0 + h2 * (17325.0 + h2 * (378.0 + h2)));
    const double d = 135135.0 + h2 * (62370.0 + h2 * (3150.0 + 28.0 * h2));
    return 2.0 * n * d / (d * d + n * n);
}

inline bool isFinite (double v) noexcept { return std::isfinite (v); }

/** v when finite, else 0. */
inline float finiteOrZero (double v) noexcept { return std::isfinite (v) ? (float) v : 0.0f; }


/** A magnitude as float, 0 when it is not finite. */
inline float magnitudeOf (Complex h) noexcept
{
    const double m = std::abs (h);
    return std::isfinite (m) ? (float) m : 0.0f;
}
} // namespace filterresponse
