#include "filters/SallenKeyFilter.h"
#include "filters/FilterResponse.h"

namespace
{
constexpr FilterKnobSpec sallenKeyKnobsA[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Res", 0.01f, 10.0f, 0.707f, 2.0f, "" },
    { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" },
    { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%" },
};

constexpr FilterKnobSpec sallenKeyKnobsB[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" },
    { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%" },
    { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%" },
};

float cutoffCoefficient (float cutoffHz, double rate, double inverseRate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return tanApprox ((float) (f * inverseRate));
}

float cutoffCoefficient (float cutoffHz, double rate) noexcept
{
    return cutoffCoefficient (cutoffHz, rate, 1.0 / rate);
}
} // namespace

SallenKeyFilter::SallenKeyFilter()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = sallenKeyKnobsA[i];
        knobsB[i] = sallenKeyKnobsB[i];
    }
    setFilterMode (1);
}

void SallenKeyFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0 / sampleRate;
    setFilterMode (ownMode);
    updateCoefficients();
    reset();
}

void SallenKeyFilter::reset()
{
    s1 = s2 = 0.0;
}

void SallenKeyFilter::setParameters (float cutoff, float resonance, float drive, float saturation)
{
    cutoffHz = filterresponse::finiteOr (cutoff, 1000.0f);
    resonanceValue = filterresponse::finiteOr (resonance, 0.707f);
    saturationGain = filterresponse::finiteOr (saturation, 0.0f) * 9.0f / 100.0f + 1.0f;
    driveGain = juce::jlimit (0.1f, 20.0f, filterresponse::finiteOr (drive, 0.0f) * 9.0f / 100.0f + 1.0f);
    updateCoefficients();
}

void SallenKeyFilter::updateCoefficients()
{
    updateOutputWeights();
    if (sampleRate <= 0.0)
        return;
    g = cutoffCoefficient (cutoffHz, sampleRate, inverseSampleRate);
    feedbackK = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / std::max (resonanceValue, 0.5f));

    // 1 / g and 1 / (2g + 1) from one division.
    const double gd = g, twoGPlusOne = 2.0 * gd + 1.0;
    const double r = 1.0 / (gd * twoGPlusOne);
    feedbackCeiling = (gd * gd + 0.9) * twoGPlusOne * r + 3.0;
    inverseTwoGPlusOne = gd * r;
    denominatorBase = 3.0 * gd + 1.0 + gd * gd;
    leak = 1.0 - std::max (resonanceValue - 2.0f, 0.0f) * 0.00015;
}

void SallenKeyFilter::updateOutputWeights() noexcept
{
    // y = low lp + dry f + band bp + high hp with hp = f - bp - lp.
    const double boost = driveGain - 1.0;
    const double low = boost * ownMix[mixLowBoost] + ownMix[mixLow];
    const double band = boost * ownMix[mixBandBoost] + ownMix[mixBand];
    const double high = boost * ownMix[mixHighBoost] + ownMix[mixHigh];
    inputWeight = ownMix[mixDry] + high;
    lowWeight = low - high;
    bandWeight = band - high;
}

void SallenKeyFilter::setFilterMode (int mode)
{
    ownMode = mode;
    for (auto& m : ownMix)
        m = 0.0;

    switch (mode)
    {
        case 2: ownMix[mixHigh] = 1.0; break;
        case 3: ownMix[mixBand] = 1.0; break;
        case 4:
        case 10: ownMix[mixHigh] = 1.0; ownMix[mixLow] = 1.0; break;
        case 5: ownMix[mixDry] = 1.0; ownMix[mixLowBoost] = 1.0; break;
        case 6: ownMix[mixDry] = 1.0; ownMix[mixHighBoost] = 1.0; break;
        case 7: ownMix[mixDry] = 1.0; ownMix[mixBandBoost] = 1.0; break;
        case 9: ownMix[mixHigh] = 0.5; ownMix[mixBand] = 1.0; ownMix[mixLow] = 0.5; break;
        default: ownMix[mixLow] = 1.0; break;
    }
    updateOutputWeights();
}

float SallenKeyFilter::processSample (float input)
{
    const double f = rationalTanh (saturationGain * input);

    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))   // also catches NaN and infinity
        s1 = s2 = 0.0;

    double e = envelope;
    const double level = std::abs (f);
    e += (level - e) * (level > e ? 0.05 : 0.001);
    envelope = std::isfinite (e) ? e : 0.0;

    const double gd = g;
    const double k0 = std::min (feedbackK, 2.98) + 0.5 * driveGain * envelope * std::min (5.0 * envelope, 1.0);

    // Soft limit of the feedback term: k s2 becomes L(k s2), i.e. k is scaled by L(v) / v = P / Q, then capped.
    // The section is solved with k kept as the fraction kQ / Q, so the loop waits on one division per sample.
    const double ks = k0 * s2, ks2 = ks * ks;
    const double P = 27.0 + ks2, Q = 27.0 + 9.0 * ks2 + ks2 * ks2;
    const double kQ = std::min (k0 * P, feedbackCeiling * Q);
    const double k = kQ / Q;

    // lp = (g^2 f + g s1 + (2g + 1) s2) / ((3 - k) g + 1 + g^2)
    const double lp = (gd * gd * f + gd * s1 + (2.0 * gd + 1.0) * s2) * Q / (denominatorBase * Q - gd * kQ);
    s2 = (2.0 * lp - s2) * leak;
    const double v = ((k + gd) * lp + gd * f + s1) * inverseTwoGPlusOne;
    s1 = (2.0 * (v - lp * k) - s1) * leak;
    const double bp = (v - lp) * (3.0 - k);

    const double y = inputWeight * f + lowWeight * lp + bandWeight * bp;

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

float SallenKeyFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double gc = cutoffCoefficient (cutoffHz, rate);
    const double W = warpedFrequency (frequency, rate) / gc;
    const double a = 3.0 - std::min (feedbackK, 2.98);

    // The section in its linear range: low = 1 / D, band = a s / D, high = s^2 / D with D = s^2 + a s + 1.
    const auto r = svfResponse (W, a);
    const double boost = driveGain - 1.0;
    const Complex h = (boost * ownMix[mixLowBoost] + ownMix[mixLow]) * r.low
                    + ownMix[mixDry]
                    + (boost * ownMix[mixBandBoost] + ownMix[mixBand]) * a * r.band
                    + (boost * ownMix[mixHighBoost] + ownMix[mixHigh]) * r.high;

    // The saturator's small-signal slope is the input gain.
    return magnitudeOf (h * (double) saturationGain);
}
