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

void SallenKeyFilter::applyParameters (float cutoff, float resonance, float drive, float saturation)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    saturationGain = saturation * 9.0f / 100.0f + 1.0f;
    driveGain = juce::jlimit (0.1f, 20.0f, drive * 9.0f / 100.0f + 1.0f);
    updateCoefficients();
}

void SallenKeyFilter::updateCoefficients()
{
    updateOutputWeights();
    if (sampleRate <= 0.0)
        return;
    g = cutoffCoefficient (cutoffHz, sampleRate, inverseSampleRate);
    feedbackK = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / std::max (resonanceValue, 0.5f));

    const double gd = g;
    feedbackCeiling = (gd * gd + 0.9) / gd + 3.0;
    inverseTwoGPlusOne = 1.0 / (2.0 * gd + 1.0);
    denominatorBase = 3.0 * gd + 1.0 + gd * gd;
    leak = 1.0 - std::max (resonanceValue - 2.0f, 0.0f) * 0.00015;
    twoLeak = 2.0 * leak;
    twoGLeak = 2.0 * gd * leak * inverseTwoGPlusOne;
    stateLeak = (1.0 - 2.0 * gd) * leak * inverseTwoGPlusOne;
}

SallenKeyFilter::Coefficients SallenKeyFilter::coefficientsFor (float cutoff, float resonance, float drive, float saturation) const noexcept
{
    Coefficients c;
    c.saturation = saturation;
    c.drive = drive;
    const double gd = cutoffCoefficient (cutoff, sampleRate, inverseSampleRate);
    c.g = gd;
    c.feedbackK = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / std::max (resonance, 0.5f));
    c.ceiling = (gd * gd + 0.9) / gd + 3.0;
    c.inverseTwoGPlusOne = 1.0 / (2.0 * gd + 1.0);
    c.base = 3.0 * gd + 1.0 + gd * gd;
    c.leak = 1.0 - std::max (resonance - 2.0f, 0.0f) * 0.00015;
    c.twoLeak = 2.0 * c.leak;
    c.twoGLeak = 2.0 * gd * c.leak * c.inverseTwoGPlusOne;
    c.stateLeak = (1.0 - 2.0 * gd) * c.leak * c.inverseTwoGPlusOne;

    const double boost = drive - 1.0;
    const double low = boost * ownMix[mixLowBoost] + ownMix[mixLow];
    const double band = boost * ownMix[mixBandBoost] + ownMix[mixBand];
    const double high = boost * ownMix[mixHighBoost] + ownMix[mixHigh];
    c.inputWeight = ownMix[mixDry] + high;
    c.lowWeight = low - high;
    c.bandWeight = band - high;
    return c;
}

SallenKeyFilter::Coefficients SallenKeyFilter::coefficients() const noexcept
{
    return { (double) saturationGain, (double) g, feedbackK, (double) driveGain, denominatorBase, feedbackCeiling,
             inverseTwoGPlusOne, leak, twoLeak, twoGLeak, stateLeak, inputWeight, lowWeight, bandWeight };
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

namespace
{
/** One sample; false when the output is not finite (the caller then clears the states and outputs 0). */
forcedinline bool runSallenKeySample (float input, const SallenKeyFilter::Coefficients& c, double& s1, double& s2,
                                      double& envelope, float& out) noexcept
{
    const double f = rationalTanh ((float) (c.saturation * input));

    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))   // also catches NaN and infinity
        s1 = s2 = 0.0;

    double e = envelope;
    const double level = std::abs (f);
    e += (level - e) * (level > e ? 0.05 : 0.001);
    envelope = std::isfinite (e) ? e : 0.0;

    const double gd = c.g, base = c.base, ceiling = c.ceiling;
    const double k0 = std::min (c.feedbackK, 2.98) + 0.5 * c.drive * envelope * std::min (5.0 * envelope, 1.0);
    const double S1 = s1, S2 = s2;

    // Soft limit of the feedback term: k s2 becomes L(k s2), i.e. k is scaled by L(v) / v = P / Q with
    // P = 27 + w and Q = 27 + 9w + w^2 (w = (k0 s2)^2), then capped: k = min (k0 P, ceiling Q) / Q.
    // The section's low-pass is lp = (g^2 f + g s1 + (2g + 1) s2) / ((3 - k) g + 1 + g^2) = num Q / den with
    // den = base Q - g min (k0 P, ceiling Q) = max (base Q - g k0 P, (base - g ceiling) Q), a polynomial in w,
    // where base - g ceiling = 0.1 (the ceiling keeps the denominator at 0.1 Q or more): the states reach lp
    // through one division and no other.
    const double w = (k0 * k0) * (S2 * S2);
    const double P = 27.0 + w, Q = 27.0 + w * (9.0 + w);
    const double gk0 = gd * k0;
    const double den = std::max (27.0 * (base - gk0) + w * ((9.0 * base - gk0) + base * w), 0.1 * Q);
    const double k = std::min (k0 * P, ceiling * Q) / Q;
    const double lp = (gd * gd * f + gd * S1 + (2.0 * gd + 1.0) * S2) * Q / den;

    // s2' = (2 lp - s2) leak; s1' = (2 (v - k lp) - s1) leak with v = ((k + g) lp + g f + s1) / (2g + 1),
    // i.e. s1' = leak (2g (1 - 2k) lp + 2g f + (1 - 2g) s1) / (2g + 1).
    s2 = lp * c.twoLeak - S2 * c.leak;
    s1 = (c.twoGLeak * (1.0 - 2.0 * k)) * lp + c.twoGLeak * f + c.stateLeak * S1;

    const double v = ((k + gd) * lp + gd * f + S1) * c.inverseTwoGPlusOne;
    const double bp = (v - lp) * (3.0 - k);

    const double y = c.inputWeight * f + c.lowWeight * lp + c.bandWeight * bp;
    if (! std::isfinite (y))
        return false;
    out = (float) y;
    return true;
}
} // namespace

float SallenKeyFilter::processSample (float input)
{
    rampPending = false;
    float out;
    if (! runSallenKeySample (input, coefficients(), s1, s2, envelope, out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

bool SallenKeyFilter::beginRamp() noexcept
{
    rampFrom = { cutoffHz, resonanceValue, driveGain, saturationGain };
    return sampleRate > 0.0;
}

template <bool ramping, int channels>
void SallenKeyFilter::run (SallenKeyFilter* const* models, float* const* samples, int numSamples) noexcept
{
    Coefficients c[channels];
    double ls1[channels], ls2[channels], e[channels];
    RampPoint to[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& m = *models[ch];
        c[ch] = m.coefficients();
        ls1[ch] = m.s1;
        ls2[ch] = m.s2;
        e[ch] = m.envelope;
        to[ch] = { m.cutoffHz, m.resonanceValue, m.driveGain, m.saturationGain };
    }

    Coefficients chunk[channels][rampChunk];
    for (int first = 0; first < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // The knobs move linearly, as the engine ramps them; the coefficients follow them sample by sample.
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& m = *models[ch];
                const auto& from = m.rampFrom;
                for (int j = 0; j < length; ++j)
                {
                    const float t = (float) (first + j + 1) / (float) numSamples;
                    const auto at = [t] (float a, float b) { return a + (b - a) * t; };
                    chunk[ch][j] = m.coefficientsFor (at (from.cutoff, to[ch].cutoff), at (from.resonance, to[ch].resonance),
                                                      at (from.drive, to[ch].drive), at (from.saturation, to[ch].saturation));
                }
            }
        }

        // The channels' chains do not depend on each other: interleaved, one runs while the other waits.
        for (int j = 0; j < length; ++j)
            for (int ch = 0; ch < channels; ++ch)
            {
                if (ramping)
                    c[ch] = chunk[ch][j];
                auto& sample = samples[ch][first + j];
                float out;
                if (! runSallenKeySample (sample, c[ch], ls1[ch], ls2[ch], e[ch], out))
                {
                    ls1[ch] = ls2[ch] = 0.0;   // the envelope is kept, as reset keeps it
                    out = 0.0f;
                }
                sample = out;
            }
        first += length;
    }
    for (int ch = 0; ch < channels; ++ch)
    {
        models[ch]->s1 = ls1[ch];
        models[ch]->s2 = ls2[ch];
        models[ch]->envelope = e[ch];
    }
}

void SallenKeyFilter::processBlock (float* samples, int numSamples)
{
    runChannelBlock (*this, samples, numSamples);
}

void SallenKeyFilter::processStereoBlock (FilterTopology& other, float* leftSamples, float* rightSamples, int numSamples)
{
    runStereoBlock (*this, other, leftSamples, rightSamples, numSamples);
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
