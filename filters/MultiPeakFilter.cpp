/*
 * Runs four state-variable sections in parallel, each tuned to a fixed ratio of the cutoff, on a
 * soft-clipped input and sums their outputs. The sections share one SIMD register per quantity, so
 * coefficients are stored by kind first and section second. Cutoff, resonance and mode changes are
 * packed into that table, while drive and boost are applied directly in the audio path. A ramped
 * block instead recomputes the coefficients for each sample from knob values interpolated between
 * those saved by beginRamp and the current ones.
 */
#include "filters/MultiPeakFilter.h"
#include "filters/FilterResponse.h"

namespace
{
// The ratio applies to the already limited cutoff, and the result is limited again because the
// ratio can push it out of range. At 48000 Hz a base of 15000 and a ratio of 2 give 30000, held at
// 23040. The packed, ramped and displayed responses use this same function, so their tuning
// agrees.
float peakCoefficient (float cutoffHz, float ratio, double rate) noexcept
{
    const double base = cutoffHz < 20.0f ? 20.0 : std::min ((double) cutoffHz, 0.48 * rate);
    const double peak = std::clamp (base * ratio, 20.0, 0.48 * rate);
    return tanApprox ((float) (peak / rate));
}
} // namespace

void MultiPeakFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

void MultiPeakFilter::reset()
{
    for (int i = 0; i < 4; ++i)
        s1[i] = s2[i] = 0.0;
}

void MultiPeakFilter::applyParameters (float cutoff, float resonance, float drive, float boost)
{
    if (cutoff != cutoffHz)
    {
        cutoffHz = cutoff;
        updateCoefficients();
    }

    // The lower limit keeps 1 / resonanceValue finite, at most 10. Comparing the limited value
    // also means that a knob moving beyond the limits triggers no recalculation.
    const float r = juce::jlimit (0.1f, 20.0f, resonance);
    if (r != resonanceValue)
    {
        resonanceValue = r;
        updateCoefficients();
    }

    driveGain = juce::jlimit (0.1f, 10.0f, drive);
    // Knob 0 gives -24 dB, 5 gives 0 dB (a gain of 1) and 10 gives +24 dB (about 15.85).
    boostGain = std::pow (10.0f, (juce::jlimit (0.0f, 10.0f, boost) / 10.0f * 48.0f - 24.0f) / 20.0f);
}

void MultiPeakFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;
    for (int i = 0; i < 4; ++i)
    {
        peakG[i] = peakCoefficient (cutoffHz, peakRatios[i], sampleRate);
        peakR[i] = 1.0f / resonanceValue;
    }
    packSections();
}

void MultiPeakFilter::setFilterMode (int mode)
{
    // The base class call comes first because packSections picks the output weights from
    // filterMode.
    FilterTopology::setFilterMode (mode);
    packSections();
}

namespace
{
/** A section's output for a mode, as weights of its input, lp and bp (hp = input - R bp - lp). */
void multiPeakWeights (int mode, double R, double* in, double* low, double* band) noexcept
{
    // Substituting hp leaves three weights for any mode, so the audio loop needs no branch on it.
    // R bp has unit gain at its peak, whatever the resonance.
    switch (mode)
    {
        case 2: *in = 1.0; *low = -1.0; *band = -R; break;          // hp
        case 3:
        case 7: *in = 0.0; *low = 0.0; *band = R; break;            // R bp
        case 4: *in = 1.0; *low = 0.0; *band = -R; break;           // lp + hp
        default: *in = 0.0; *low = 1.0; *band = 0.0; break;        // lp
    }
}
} // namespace

void MultiPeakFilter::packSections() noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        // solve returns a1, a2 and a3 of one section; they are spread over three rows so that each
        // row loads as one Double4.
        double c[3];
        svfmath::solve ((double) peakG[i], (double) peakR[i], c);
        sections[svfmath::a1][i] = c[0];
        sections[svfmath::a2][i] = c[1];
        sections[svfmath::a3][i] = c[2];
        multiPeakWeights (filterMode, peakR[i], &sections[svfmath::inWeight][i], &sections[svfmath::lowWeight][i],
                          &sections[svfmath::bandWeight][i]);
    }
}

namespace
{
// Just below 1, it scales both state updates in every sample, so what the integrators hold shrinks
// slightly each time.
constexpr double multiPeakLeak = 0.9999990;

/** One sample through the four sections side by side; returns the sum of their outputs. */
forcedinline float runMultiPeaks (double c, const Double4* k, Double4& s1, Double4& s2) noexcept
{
    // v is the input less the second state. bp and lp come straight from the old states, without
    // iteration, and each state then becomes twice its output minus its old value, times the leak.
    // Both outputs must be computed before either state is overwritten.
    const auto in = Double4::expand (c);
    const auto v = in - s2;
    const auto bp = k[svfmath::a1] * s1 + k[svfmath::a2] * v;
    const auto lp = (s2 + k[svfmath::a2] * s1) + k[svfmath::a3] * v;
    const auto leak = Double4::expand (multiPeakLeak), twoLeak = Double4::expand (2.0 * multiPeakLeak);
    s1 = bp * twoLeak - s1 * leak;
    s2 = lp * twoLeak - s2 * leak;

    alignas (32) double out[4];
    (k[svfmath::inWeight] * in + k[svfmath::lowWeight] * lp + k[svfmath::bandWeight] * bp).get (out);
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
        sum += (float) out[i];
    return sum;
}

forcedinline double finishMultiPeak (float sum, float input, int mode, double boostGain, double driveGain) noexcept
{
    // Mode 7 adds the peaks to the unclipped input, so a boostGain of 1 cancels them and leaves
    // input times drive. The other modes average the four sections.
    return (mode == 7 ? (boostGain - 1.0) * sum + input : sum * 0.25) * driveGain;
}
} // namespace

float MultiPeakFilter::processSample (float input)
{
    rampPending = false;
    Double4 k[svfmath::numCoefficients];
    for (int i = 0; i < svfmath::numCoefficients; ++i)
        k[i] = Double4::load (sections[i]);
    auto a = Double4::load (s1), b = Double4::load (s2);
    const float sum = runMultiPeaks (rationalTanh (driveGain * input), k, a, b);
    const double y = finishMultiPeak (sum, input, filterMode, boostGain, driveGain);
    // The new states are still in locals here. Returning before the stores drops them, and reset
    // clears the old ones, so a bad sample cannot linger in the filter.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    a.store (s1);
    b.store (s2);
    return (float) y;
}

bool MultiPeakFilter::beginRamp() noexcept
{
    // Has to run before applyParameters overwrites the knob values, otherwise start and end are
    // equal. Without a valid rate no ramp begins, as the ramp divides by it.
    rampFrom = { cutoffHz, resonanceValue, driveGain, boostGain };
    return sampleRate > 0.0;
}

template <bool ramping>
void MultiPeakFilter::runSections (float* samples, int numSamples) noexcept
{
    auto ls1 = Double4::load (s1), ls2 = Double4::load (s2);
    Double4 k[svfmath::numCoefficients];
    for (int i = 0; i < svfmath::numCoefficients; ++i)
        k[i] = Double4::load (sections[i]);
    double drive = driveGain, boost = boostGain;
    const int mode = filterMode;
    const RampPoint to { cutoffHz, resonanceValue, driveGain, boostGain };

    alignas (32) double chunk[rampChunk][svfmath::numCoefficients][4];
    float chunkDrive[rampChunk], chunkBoost[rampChunk];
    for (int first = 0; first < numSamples;)
    {
        // Ramped blocks go through in chunks to bound the coefficient buffer on the stack; without
        // a ramp one pass covers the whole block and the buffer stays unused.
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // The knobs move linearly, as the engine ramps them; the four sections' coefficients follow them.
            const double rate = sampleRate;
            for (int j = 0; j < length; ++j)
            {
                // Counted from the start of the block, not of the chunk, so the ramp runs on
                // across chunks. With 64 samples it goes from 1/64 to 1, landing on the target at
                // the last sample.
                const float t = (float) (first + j + 1) / (float) numSamples;
                const auto at = [t] (float from, float to) { return from + (to - from) * t; };
                // The resonance is interpolated and then inverted: half way from 1 to 3 it is 2
                // and R is 0.5, where interpolating R itself would give 0.667.
                const float cutoff = at (rampFrom.cutoff, to.cutoff), R = 1.0f / at (rampFrom.resonance, to.resonance);
                chunkDrive[j] = at (rampFrom.drive, to.drive);
                chunkBoost[j] = at (rampFrom.boost, to.boost);
                for (int i = 0; i < 4; ++i)
                {
                    double c[3];
                    svfmath::solve ((double) peakCoefficient (cutoff, peakRatios[i], rate), (double) R, c);
                    chunk[j][svfmath::a1][i] = c[0];
                    chunk[j][svfmath::a2][i] = c[1];
                    chunk[j][svfmath::a3][i] = c[2];
                    multiPeakWeights (mode, R, &chunk[j][svfmath::inWeight][i], &chunk[j][svfmath::lowWeight][i],
                                      &chunk[j][svfmath::bandWeight][i]);
                }
            }
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
            {
                for (int i = 0; i < svfmath::numCoefficients; ++i)
                    k[i] = Double4::load (chunk[j][i]);
                drive = chunkDrive[j];
                boost = chunkBoost[j];
            }
            auto& sample = samples[first + j];
            const float input = sample;
            const float sum = runMultiPeaks (rationalTanh ((float) (drive * input)), k, ls1, ls2);
            const double y = finishMultiPeak (sum, input, mode, boost, drive);
            if (std::isfinite (y))
            {
                sample = (float) y;
            }
            else
            {
                // Clears the working copies rather than calling reset, since the stores after the
                // loop would overwrite the members. The rest of the block continues from silence.
                ls1 = Double4::expand (0.0);
                ls2 = Double4::expand (0.0);
                sample = 0.0f;
            }
        }
        first += length;
    }
    ls1.store (s1);
    ls2.store (s2);
}

void MultiPeakFilter::processBlock (float* samples, int numSamples)
{
    // Asked before the early return, so an empty block takes the pending ramp as well.
    const bool ramping = takeRamp();
    if (numSamples <= 0)
        return;
    if (ramping)
        runSections<true> (samples, numSamples);
    else
        runSections<false> (samples, numSamples);
}

float MultiPeakFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const int mode = filterMode;
    const double warped = warpedFrequency (frequency, rate);

    Complex sum;
    for (int i = 0; i < 4; ++i)
    {
        // The sections run in parallel, so their responses are added as complex numbers; adding
        // magnitudes would miss the cancellation between peaks of differing phase.
        const double R = peakR[i];
        const auto r = svfResponse (warped / peakCoefficient (cutoffHz, peakRatios[i], rate), R);
        switch (mode)
        {
            case 2: sum += r.high; break;
            case 3:
            case 7: sum += R * r.band; break;
            case 4: sum += r.low + r.high; break;
            default: sum += r.low; break;
        }
    }

    // The clipper's small-signal slope is the drive gain, and the output is scaled by it again.
    const double D = driveGain;
    // In mode 7 the direct input meets the drive once and the filtered part twice. In the other
    // modes, with D = 2 in low-pass, four sections passing the lowest frequencies at 1 sum to 4,
    // and 0.25 * 4 * 4 gives 4.
    const Complex h = mode == 7 ? D * (1.0 + (boostGain - 1.0) * D * sum) : 0.25 * D * D * sum;
    return magnitudeOf (h);
}
