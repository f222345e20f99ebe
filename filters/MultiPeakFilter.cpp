#include "filters/MultiPeakFilter.h"
#include "filters/FilterResponse.h"

namespace
{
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

    const float r = juce::jlimit (0.1f, 20.0f, resonance);
    if (r != resonanceValue)
    {
        resonanceValue = r;
        updateCoefficients();
    }

    driveGain = juce::jlimit (0.1f, 10.0f, drive);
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
}

float MultiPeakFilter::processSample (float input)
{
    const double c = rationalTanh (driveGain * input);
    const int mode = filterMode;

    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const double G = peakG[i], R = peakR[i];
        const double hp = (c - s2[i] - (G + R) * s1[i]) / (G * (G + R) + 1.0);
        const double bp = hp * G + s1[i];
        s1[i] = (2.0 * bp - s1[i]) * 0.9999990;
        const double lp = bp * G + s2[i];
        s2[i] = (2.0 * lp - s2[i]) * 0.9999990;

        double out;
        switch (mode)
        {
            case 2: out = hp; break;
            case 3:
            case 7: out = R * bp; break;
            case 4: out = lp + hp; break;
            default: out = lp; break;
        }
        sum += (float) out;
    }

    const double y = (mode == 7 ? (boostGain - 1.0) * sum + input : sum * 0.25) * driveGain;
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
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
    const Complex h = mode == 7 ? D * (1.0 + (boostGain - 1.0) * D * sum) : 0.25 * D * D * sum;
    return magnitudeOf (h);
}
