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

void Korg35Filter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;
    feedbackK = juce::jlimit (0.0, 1.98, 2.0 * (double) resonanceValue);

    // g = n / m (tanApprox's two factors), 1 + g = t / m with t = m + n, and
    // 1 / (1 + c K G^2) = t^2 / (t^2 + c K n^2): every coefficient from one division.
    float num, den;
    tanApproxRatio ((float) (std::clamp ((double) cutoffHz, 20.0, 0.48 * sampleRate) * inverseSampleRate), num, den);
    g = num / den;
    const double n = num, m = den, t = m + n;
    const double E = t * t + makeup * feedbackK * (n * n);
    const double R = 1.0 / (t * E);
    const double inverseT = E * R;
    inverseOnePlusG = m * inverseT;
    inverseLoop = t * t * t * R;
    stageG = n * inverseT;
    clipperInput = makeup * inverseLoop;
    clipperFeedback = makeup * feedbackK * inverseLoop;
}

float Korg35Filter::processSample (float input)
{
    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))   // also catches NaN and infinity
        s1 = s2 = 0.0;

    const double inv = inverseOnePlusG;
    const double G = stageG;
    const double d = driveGain * (double) input;

    // Second stage output as a function of the clipper output h: y2 = G^2 h + S.
    const double S = G * inv * s1 + inv * s2;
    // Linear solution of h = c (d - K y2), i.e. c (d - K S) / (1 + c K G^2), then the clipper on it.
    const double h = rationalTanh ((float) (clipperInput * d - clipperFeedback * S));

    const double y1 = G * h + inv * s1;
    const double y2 = G * G * h + S;
    s1 = 2.0 * y1 - s1;
    s2 = 2.0 * y2 - s2;

    const double y = y2 * inverseDrive;
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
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
