#include "filters/BiquadFilter.h"
#include "filters/FilterResponse.h"

namespace
{
constexpr FilterKnobSpec biquadKnobsA[4] = {
    { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "" },
    { "Gain", 0.0f, 1.0f, 0.0f, -1.0f, "" },       // make-up gain, 0..24 dB over the cascade
    { "Sections", 1.0f, 8.0f, 1.0f, -1.0f, "" },
};

constexpr FilterKnobSpec biquadKnobsB[4] = {
    { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "" },
    { "Boost", 0.0f, 1.0f, 0.5f, 0.5f, "" },       // shelf / peak gain, -24..+24 dB over the cascade
    { "Sections", 1.0f, 8.0f, 1.0f, -1.0f, "" },
};

using Design = juce::dsp::IIR::ArrayCoefficients<double>;

bool isShelfOrPeak (int mode) noexcept { return mode == 5 || mode == 6 || mode == 7; }

/** sin and cos of an angle in 0 .. pi / 2, to double precision (Taylor series on at most pi / 4). */
void sinCos (double x, double& sine, double& cosine) noexcept
{
    const bool upper = x > 0.25 * filterresponse::pi;
    const double y = upper ? 0.5 * filterresponse::pi - x : x;
    const double z = y * y;
    const double sy = y * (1.0 + z * (-0.16666666666666666 + z * (0.0083333333333333332 + z * (-0.00019841269841269841
                      + z * (2.7557319223985893e-06 + z * (-2.505210838544172e-08 + z * (1.6059043836821613e-10
                      + z * (-7.6471637318198164e-13 + z * 2.8114572543455206e-15))))))));
    const double cy = 1.0 + z * (-0.5 + z * (0.041666666666666664 + z * (-0.0013888888888888889 + z * (2.4801587301587302e-05
                      + z * (-2.7557319223985888e-07 + z * (2.08767569878681e-09 + z * (-1.1470745597729725e-11
                      + z * (4.7794773323873853e-14 + z * -1.5619206968586225e-16))))))));
    sine = upper ? cy : sy;
    cosine = upper ? sy : cy;
}
} // namespace

BiquadFilter::BiquadFilter()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = biquadKnobsA[i];
        knobsB[i] = biquadKnobsB[i];
    }
    designSection (sampleRate, coefficients);
}

void BiquadFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    coefficientsDirty = true;
    reset();
}

void BiquadFilter::reset()
{
    for (int i = 0; i < 8; ++i)
        z1[i] = z2[i] = 0.0;
}

void BiquadFilter::setParameters (float frequency, float q, float gain, float order)
{
    const float newCutoff = filterresponse::finiteOr (frequency, 1000.0f);
    const float newQ = filterresponse::finiteOr (q, 0.707f);
    const float newGain = juce::jlimit (0.0f, 1.0f, filterresponse::finiteOr (gain, 0.0f));
    order = filterresponse::finiteOr (order, 1.0f);
    const float newCount = order < 1.0f ? 1.0f : std::min (order, 8.0f);

    if (newCutoff != cutoffHz || newQ != resonanceValue || newGain != gainAmount || newCount != sectionCount)
    {
        cutoffHz = newCutoff;
        resonanceValue = newQ;
        gainAmount = newGain;
        sectionCount = newCount;
        coefficientsDirty = true;
    }
}

void BiquadFilter::designSection (double rate, double* out) const
{
    const double f = cutoffHz < 20.0f ? 20.0 : std::min ((double) cutoffHz, 0.48 * rate);
    const double q = std::max (resonanceValue, minimumQ);
    const double n = std::max (sectionCount, 1.0f);
    const auto perSection = [n] (double db) { return db == 0.0 ? 1.0 : std::pow (10.0, db / n / 20.0); };

    const int mode = filterMode;
    const double shelfDb = isShelfOrPeak (mode) ? 48.0 * gainAmount - 24.0 : 0.0;
    double makeUpDb = isShelfOrPeak (mode) ? 0.0 : 24.0 * gainAmount;

    if (isShelfOrPeak (mode))
    {
        std::array<double, 6> c;
        switch (mode)
        {
            case 5: c = Design::makeLowShelf (rate, f, q, perSection (shelfDb)); break;
            case 6: c = Design::makeHighShelf (rate, f, q, perSection (shelfDb)); break;
            default: c = Design::makePeakFilter (rate, f, q, perSection (shelfDb)); break;
        }
        const double inverseA0 = 1.0 / c[3];
        out[0] = c[0] * inverseA0;
        out[1] = c[1] * inverseA0;
        out[2] = c[2] * inverseA0;
        out[3] = c[4] * inverseA0;
        out[4] = c[5] * inverseA0;
        return;
    }

    // The cookbook low-pass, high-pass, band-pass and notch written with s = sin (w / 2) and c = cos (w / 2)
    // (tan (w / 2) = s / c), so that one division normalises the whole set.
    double sn, cs;
    sinCos (filterresponse::pi * f / rate, sn, cs);
    const double s2 = sn * sn, c2 = cs * cs, sc = sn * cs / q;
    const double r = 1.0 / (s2 + sc + c2);
    const double a1 = 2.0 * (s2 - c2) * r, a2 = (s2 - sc + c2) * r;

    double b[3];
    switch (mode)
    {
        case 2: b[0] = c2 * r; b[1] = -2.0 * b[0]; b[2] = b[0]; break;
        case 3: b[0] = sc * r; b[1] = 0.0; b[2] = -b[0]; break;
        case 4: b[0] = (s2 + c2) * r; b[1] = a1; b[2] = b[0]; break;
        default: b[0] = s2 * r; b[1] = 2.0 * b[0]; b[2] = b[0]; break;
    }

    double factor = 1.0;
    if (mode == 1 || mode == 2)
    {
        // The summed resonance peak and the make-up gain together stay within 24 dB.
        // (A Q up to 1 has no peak above the passband, so only larger ones can reach the cap.)
        if (q > 1.0)
        {
            const double peakDb = 20.0 * sectionCount * std::log10 (q);
            if (peakDb + makeUpDb > 24.0)
                makeUpDb = 24.0 - peakDb;
        }
        factor = perSection (makeUpDb);
    }
    else if (mode == 3 || mode == 4)
    {
        factor = perSection (makeUpDb);
    }

    out[0] = b[0] * factor;
    out[1] = b[1] * factor;
    out[2] = b[2] * factor;
    out[3] = a1;
    out[4] = a2;
}

void BiquadFilter::updateCoefficients()
{
    coefficientsDirty = false;
    if (sampleRate > 0.0)
        designSection (sampleRate, coefficients);
}

float BiquadFilter::processSample (float input)
{
    if (coefficientsDirty)
        updateCoefficients();

    const double b0 = coefficients[0], b1 = coefficients[1], b2 = coefficients[2];
    const double a1 = coefficients[3], a2 = coefficients[4];
    const auto section = [&] (int i, double x)
    {
        const double y = b0 * x + z1[i];
        z1[i] = b1 * x - a1 * y + z2[i];
        z2[i] = b2 * x - a2 * y;
        return y;
    };

    const int whole = (int) sectionCount;
    const double frac = (double) sectionCount - whole;

    double y = input;
    for (int i = 0; i < whole; ++i)
        y = section (i, y);

    if (frac > 1.0e-6 && whole < 8)
        y += (section (whole, y) - y) * frac;

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

float BiquadFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    double c[5];
    designSection (rate, c);

    const double w = 2.0 * filterresponse::pi * std::clamp ((double) frequency, 0.0, 0.5 * rate) / rate;
    const auto h = filterresponse::biquadResponse (c, w);

    const int whole = (int) sectionCount;
    const double frac = (double) sectionCount - whole;
    auto total = std::pow (h, whole);
    if (frac > 1.0e-6 && whole < 8)
        total *= (1.0 - frac) + frac * h;

    return filterresponse::magnitudeOf (total);
}
