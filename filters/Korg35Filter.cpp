#include "filters/Korg35Filter.h"
#include "filters/FilterResponse.h"

namespace
{
float onePoleCoefficient (float cutoffHz, double rate, double inverseRate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return tanApprox ((float) (f * inverseRate));
}

float onePoleCoefficient (float cutoffHz, double rate) noexcept
{
    return onePoleCoefficient (cutoffHz, rate, 1.0 / rate);
}
} // namespace

void Korg35Filter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0 / sampleRate;
    updateCoefficients();
    reset();
}

void Korg35Filter::reset()
{
    s1 = s2 = 0.0;
}

void Korg35Filter::applyParameters (float cutoff, float resonance, float drive, float)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    const float newDrive = juce::jlimit (0.1f, 20.0f, 3.5f * drive + 0.5f);
    if (newDrive != driveGain)
    {
        driveGain = newDrive;
        makeup = 1.0 / rationalTanh (driveGain);
        inverseDrive = 1.0 / driveGain;
    }
    updateCoefficients();
}

Korg35Filter::Coefficients Korg35Filter::coefficientsFor (float cutoff, float resonance, float drive, double drivesMakeup) const noexcept
{
    const double K = juce::jlimit (0.0, 1.98, 2.0 * (double) resonance);

    // g = n / m (tanApprox's two factors), 1 + g = t / m with t = m + n, and
    // 1 / (1 + c K G^2) = t^2 / (t^2 + c K n^2): every coefficient from one division.
    float num, den;
    tanApproxRatio ((float) (std::clamp ((double) cutoff, 20.0, 0.48 * sampleRate) * inverseSampleRate), num, den);
    const double n = num, m = den, t = m + n;
    const double E = t * t + drivesMakeup * K * (n * n);
    const double R = 1.0 / (t * E);
    const double inverseT = E * R;
    const double inverseLoop = t * t * t * R;
    return { (double) drive, 1.0 / drive, m * inverseT, n * inverseT, drivesMakeup * inverseLoop, drivesMakeup * K * inverseLoop };
}

void Korg35Filter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;
    feedbackK = juce::jlimit (0.0, 1.98, 2.0 * (double) resonanceValue);

    float num, den;
    tanApproxRatio ((float) (std::clamp ((double) cutoffHz, 20.0, 0.48 * sampleRate) * inverseSampleRate), num, den);
    g = num / den;
    const auto c = coefficientsFor (cutoffHz, resonanceValue, driveGain, makeup);
    inverseOnePlusG = c.inverseOnePlusG;
    inverseLoop = c.clipperInput / makeup;
    stageG = c.stageG;
    clipperInput = c.clipperInput;
    clipperFeedback = c.clipperFeedback;
}

Korg35Filter::Coefficients Korg35Filter::coefficients() const noexcept
{
    return { (double) driveGain, inverseDrive, inverseOnePlusG, stageG, clipperInput, clipperFeedback };
}

namespace
{
/** One sample; false when the output is not finite (the caller then clears the states and outputs 0). */
forcedinline bool runKorgSample (float input, const Korg35Filter::Coefficients& c, double& s1, double& s2, float& out) noexcept
{
    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))   // also catches NaN and infinity
        s1 = s2 = 0.0;

    const double inv = c.inverseOnePlusG;
    const double G = c.stageG;
    const double d = c.drive * (double) input;

    // Second stage output as a function of the clipper output h: y2 = G^2 h + S.
    const double S = G * inv * s1 + inv * s2;
    // Linear solution of h = c (d - K y2), i.e. c (d - K S) / (1 + c K G^2), then the clipper on it.
    const double h = rationalTanh ((float) (c.clipperInput * d - c.clipperFeedback * S));

    const double y1 = G * h + inv * s1;
    const double y2 = G * G * h + S;
    s1 = 2.0 * y1 - s1;
    s2 = 2.0 * y2 - s2;

    const double y = y2 * c.inverseDrive;
    if (! std::isfinite (y))
        return false;
    out = (float) y;
    return true;
}
} // namespace

float Korg35Filter::processSample (float input)
{
    rampPending = false;
    float out;
    if (! runKorgSample (input, coefficients(), s1, s2, out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

bool Korg35Filter::beginRamp() noexcept
{
    rampFrom = { cutoffHz, resonanceValue, driveGain };
    return sampleRate > 0.0;
}

template <bool ramping>
void Korg35Filter::run (float* samples, int numSamples) noexcept
{
    auto c = coefficients();
    double ls1 = s1, ls2 = s2;
    const RampPoint to { cutoffHz, resonanceValue, driveGain };

    Coefficients chunk[rampChunk];
    for (int first = 0; first < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // The knobs move linearly, as the engine ramps them; the coefficients follow them sample by sample.
            for (int j = 0; j < length; ++j)
            {
                const float t = (float) (first + j + 1) / (float) numSamples;
                const auto at = [t] (float from, float to) { return from + (to - from) * t; };
                const float drive = at (rampFrom.drive, to.drive);
                chunk[j] = coefficientsFor (at (rampFrom.cutoff, to.cutoff), at (rampFrom.resonance, to.resonance), drive,
                                            1.0 / rationalTanh (drive));
            }
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
                c = chunk[j];
            auto& sample = samples[first + j];
            float out;
            if (! runKorgSample (sample, c, ls1, ls2, out))
            {
                ls1 = ls2 = 0.0;
                out = 0.0f;
            }
            sample = out;
        }
        first += length;
    }
    s1 = ls1;
    s2 = ls2;
}

void Korg35Filter::processBlock (float* samples, int numSamples)
{
    const bool ramping = rampPending;
    rampPending = false;
    if (numSamples <= 0)
        return;
    if (ramping)
        run<true> (samples, numSamples);
    else
        run<false> (samples, numSamples);
}

float Korg35Filter::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double W = warpedFrequency (frequency, rate) / onePoleCoefficient (cutoffHz, rate);
    const Complex p = onePoleLowPass (W);
    const double c = makeup;
    // Output over input: the clipper's small-signal slope is 1, so y / x = c P^2 / (1 + c K P^2).
    return magnitudeOf (c * p * p / (1.0 + c * feedbackK * p * p));
}
