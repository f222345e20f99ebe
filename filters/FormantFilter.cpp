#include "filters/FormantFilter.h"
#include "filters/FilterResponse.h"

const FormantFilter::Formant FormantFilter::formantSets[5][4] = {
    { { 700.0f, 1.0f }, { 1200.0f, 0.8f }, { 2600.0f, 0.6f }, { 3800.0f, 0.4f } },
    { { 270.0f, 1.0f }, { 2300.0f, 0.9f }, { 3000.0f, 0.5f }, { 3800.0f, 0.3f } },
    { { 400.0f, 1.0f }, { 2000.0f, 0.8f }, { 2600.0f, 0.6f }, { 3800.0f, 0.4f } },
    { { 450.0f, 1.0f }, { 800.0f, 0.7f }, { 2600.0f, 0.5f }, { 3800.0f, 0.3f } },
    { { 300.0f, 1.0f }, { 870.0f, 0.7f }, { 2600.0f, 0.5f }, { 3800.0f, 0.3f } },
};

namespace
{
constexpr double formantSign[4] = { 1.0, -1.0, 1.0, -1.0 };

float formantCoefficient (float hz, double rate) noexcept
{
    const double f = std::clamp ((double) hz, 20.0, 0.48 * rate);
    return std::min (tanApprox ((float) (f / rate)), 0.97f);
}
} // namespace

void FormantFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

void FormantFilter::reset()
{
    for (int i = 0; i < 4; ++i)
        s1[i] = s2[i] = 0.0;
}

void FormantFilter::applyParameters (float cutoff, float resonance, float drive, float position)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    driveValue = drive;
    formantPosition = position;
    updateCoefficients();
}

void FormantFilter::updateCoefficients()
{
    const float p = juce::jlimit (0.0f, 4.0f, formantPosition);
    const int k = (int) p;
    const int n = std::min (k + 1, 4);
    const float t = p - (float) k;
    const float scale = juce::jlimit (0.1f, 4.0f, cutoffHz / 1000.0f);

    for (int i = 0; i < 4; ++i)
    {
        formantHz[i] = ((1.0f - t) * formantSets[k][i].frequency + t * formantSets[n][i].frequency) * scale;
        formantGain[i] = (1.0f - t) * formantSets[k][i].amplitude + t * formantSets[n][i].amplitude;

        if (sampleRate > 0.0)
        {
            formantG[i] = formantCoefficient (formantHz[i], sampleRate);
            formantR[i] = std::max (resonanceValue > 0.01f ? 1.0f / resonanceValue : 100.0f, 0.01f);
        }
    }
    outputGain = juce::jlimit (0.0f, 10.0f, 10.0f * driveValue);
}

float FormantFilter::processSample (float input)
{
    const double x = input;
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const double G = formantG[i], R = formantR[i];
        const double bp = (x - s2[i] - (G + R) * s1[i]) / ((G + R) * G + 1.0) * G + s1[i];
        s1[i] = 2.0 * bp - s1[i];
        s2[i] = (2.0 * (bp * G + s2[i]) - s2[i]) * 0.999999;
        if (! std::isfinite (s1[i]))
            s1[i] = 0.0;
        if (! std::isfinite (s2[i]))
            s2[i] = 0.0;

        sum += (float) (formantSign[i] * bp * R * formantGain[i]);
    }

    const double y = (double) sum * outputGain * 0.25;
    return filterresponse::finiteOrZero (y);
}

float FormantFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double warped = warpedFrequency (frequency, rate);
    Complex sum;
    for (int i = 0; i < 4; ++i)
    {
        const double R = formantR[i];
        const auto r = svfResponse (warped / formantCoefficient (formantHz[i], rate), R);
        sum += formantSign[i] * R * (double) formantGain[i] * r.band;
    }
    return magnitudeOf (sum * (double) outputGain * 0.25);
}
