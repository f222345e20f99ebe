#include "filters/Korg35Filter.h"
#include "filters/FilterResponse.h"

namespace
{
float onePoleCoefficient (float cutoffHz, double rate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return tanApprox ((float) (f / rate));
}
} // namespace

void Korg35Filter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

void Korg35Filter::reset()
{
    s1 = s2 = 0.0;
}

void Korg35Filter::setParameters (float cutoff, float resonance, float drive, float)
{
    cutoffHz = filterresponse::finiteOr (cutoff, 1000.0f);
    resonanceValue = filterresponse::finiteOr (resonance, 0.707f);
    driveGain = juce::jlimit (0.1f, 20.0f, 3.5f * filterresponse::finiteOr (drive, 0.0f) + 0.5f);
    makeup = 1.0 / rationalTanh (driveGain);
    updateCoefficients();
}

void Korg35Filter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;
    g = onePoleCoefficient (cutoffHz, sampleRate);
    feedbackK = juce::jlimit (0.0, 1.98, 2.0 * (double) resonanceValue);

    inverseOnePlusG = 1.0 / (1.0 + g);
    const double G = g * inverseOnePlusG;
    inverseLoop = 1.0 / (1.0 + makeup * feedbackK * G * G);
}

float Korg35Filter::processSample (float input)
{
    if (! std::isfinite (s1) || ! std::isfinite (s2) || std::abs (s1) > 50.0 || std::abs (s2) > 50.0)
        s1 = s2 = 0.0;

    const double gd = g;
    const double inv = inverseOnePlusG;
    const double G = gd * inv;
    const double c = makeup;
    const double d = driveGain * (double) input;

    // Second stage output as a function of the clipper output h: y2 = G^2 h + S.
    const double S = (G * s1 + s2) * inv;
    // Linear solution of h = c (d - K y2), then the clipper on the resulting input.
    const double y2Estimate = (G * G * c * d + S) * inverseLoop;
    const double h = rationalTanh ((float) (c * (d - feedbackK * y2Estimate)));

    const double y1 = (gd * h + s1) * inv;
    s1 = 2.0 * y1 - s1;
    const double y2 = (gd * y1 + s2) * inv;
    s2 = 2.0 * y2 - s2;

    const double y = y2 / driveGain;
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
