#pragma once

#include <cmath>
#include <complex>
#include <functional>

namespace filtertest
{
constexpr double twoPi = 6.283185307179586;

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

/** Runs a sine of the given amplitude through a per-sample process function and returns the gain of the
    fundamental in steady state (single-bin DFT over a whole number of periods, after a settling time). */
template <typename ProcessFn>
double measureGain (ProcessFn&& process, double frequency, double sampleRate, double amplitude = 0.01,
                    double settleSeconds = 0.5, double periodsToMeasure = 0.0)
{
    const double w = twoPi * frequency / sampleRate;
    const int settle = (int) (settleSeconds * sampleRate);
    const double periods = periodsToMeasure > 0.0 ? periodsToMeasure : std::max (20.0, std::ceil (0.2 * frequency));
    const int length = (int) std::lround (periods * sampleRate / frequency);

    int n = 0;
    for (; n < settle; ++n)
        process ((float) (amplitude * std::sin (w * n)));

    std::complex<double> acc;
    for (int i = 0; i < length; ++i, ++n)
    {
        const double y = process ((float) (amplitude * std::sin (w * n)));
        acc += y * std::complex<double> (std::cos (w * n), -std::sin (w * n));
    }
    return 2.0 * std::abs (acc) / (double) length / amplitude;
}

/** Magnitude of the bilinear-transformed Butterworth low-pass of the given order. */
inline double bilinearButterworthGain (int order, double frequency, double cutoff, double sampleRate)
{
    const double ratio = std::tan (M_PI * frequency / sampleRate) / std::tan (M_PI * cutoff / sampleRate);
    return 1.0 / std::sqrt (1.0 + std::pow (ratio, 2.0 * order));
}
} // namespace filtertest

#include "filters/FilterTopology.h"

namespace filtertest
{
/** Measured small-signal gain of a model at a frequency, from a cleared state. */
inline double modelGain (FilterTopology& m, double frequency, double sampleRate, double amplitude = 0.001)
{
    m.reset();
    return measureGain ([&m] (float x) { return m.processSample (x); }, frequency, sampleRate, amplitude);
}

/** Prepares a model and gives it a mode and the four knob values. */
inline void setUp (FilterTopology& m, double sampleRate, int mode, float cutoff, float second, float third, float fourth)
{
    m.prepare ({ sampleRate, 512, 1 });
    m.setFilterMode (mode);
    m.setParameters (cutoff, second, third, fourth);
}
} // namespace filtertest
