#include "filters/MirrorSVF.h"
#include "filters/CleanSVF.h"
#include "core/DataFolders.h"

#include <complex>

namespace
{
float melPosition (float hz)   { return melFrequencyRange.convertTo0to1 (hz); }
float melFrequency (float pos) { return melFrequencyRange.convertFrom0to1 (pos); }

/** Complex response of one mixed state-variable filter at normalised frequency omega. */
std::complex<double> filterResponse (const double* mix, double v, double omega, double k)
{
    const std::complex<double> den (1.0 - omega * omega, k * omega);
    if (std::norm (den) <= 1.0e-10)
        return 0.0;
    const double low = v * mix[FilterTopology::mixLowBoost] + mix[FilterTopology::mixLow];
    const double band = v * mix[FilterTopology::mixBandBoost] + mix[FilterTopology::mixBand];
    const double high = v * mix[FilterTopology::mixHighBoost] + mix[FilterTopology::mixHigh];
    return std::complex<double> (low - high * omega * omega, band * k * omega) / den;
}
} // namespace

float MirrorSvfBase::mirroredFrequency (float cutoff, double rate)
{
    const float top = 0.49f * (float) rate;
    const float fc = juce::jlimit (20.0f, top, cutoff);
    const float lo = melPosition (20.0f), hi = melPosition (top), t = melPosition (fc);
    return juce::jlimit (20.0f, top, melFrequency (hi - (t - lo)));
}

void MirrorSvfBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    if ((float) sampleRate != tableRate && sampleRate > 0.0)
        buildMelTables ((float) sampleRate);
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    shapeKey = {};
    reset();
}

void MirrorSvfBase::reset()
{
    for (auto* s : { mainS1, mainS2, mirrorS1, mirrorS2 })
        std::fill (s, s + 8, 0.0);
}

void MirrorSvfBase::setFilterMode (int mode)
{
    filterMode = mode;
    std::fill (std::begin (mainMix), std::end (mainMix), 0.0);
    std::fill (std::begin (mirrorMix), std::end (mirrorMix), 0.0);

    switch (mode)
    {
        case 2: mainMix[mixHigh] = 1; mirrorMix[mixLow] = 1; break;
        case 3: mainMix[mixBand] = 1; mirrorMix[mixBand] = 1; break;
        case 4:
        case 10: mainMix[mixHigh] = mainMix[mixLow] = 1; mirrorMix[mixLow] = mirrorMix[mixHigh] = 1; break;
        case 5: mainMix[mixLowBoost] = 1; mirrorMix[mixDry] = mirrorMix[mixHighBoost] = 1; break;
        case 6: mainMix[mixHighBoost] = 1; mirrorMix[mixDry] = mirrorMix[mixLowBoost] = 1; break;
        case 7: mainMix[mixBandBoost] = 1; mirrorMix[mixDry] = mirrorMix[mixBandBoost] = 1; break;
        case 9:
            for (auto* m : { mainMix, mirrorMix })
            {
                m[mixLow] = 0.5; m[mixBand] = 1; m[mixHigh] = 0.5;
            }
            break;
        case 11:
            mainMix[mixLowBoost] = mainMix[mixBandBoost] = mainMix[mixHighBoost] = 1;
            mirrorMix[mixDry] = mirrorMix[mixLowBoost] = mirrorMix[mixBandBoost] = mirrorMix[mixHighBoost] = 1;
            break;
        default: mainMix[mixLow] = 1; mirrorMix[mixHigh] = 1; break;
    }
}

void MirrorSvfBase::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    if (! isBoostMode (filterMode))
    {
        resonanceValue = resonance;
        driveOrBoost = drive / 100.0f;
        stageCount = order / 12.0f;
    }
    else
    {
        resonanceValue = drive * 10.0f / 100.0f;
        if (filterMode == 7)
        {
            bellQ = (order / 12.0f - 1.0f) / 7.0f * 9.293f + 0.707f;
            stageCount = 1.0f;
        }
        else
        {
            stageCount = order / 12.0f;
        }
        driveOrBoost = boostFromKnob (resonance);
    }
    updateCoefficients();
}

void MirrorSvfBase::buildMelTables (float rate)
{
    // Tables over x = log (f / 20) / log (top / 20), 0..1: the cutoff's mel position, and the mirrored
    // frequency on the same log axis. Interpolating them is far cheaper than the mel mapping itself.
    const float top = 0.49f * rate;
    logSpan = std::log (top / 20.0f);
    const float lo = melPosition (20.0f), hi = melPosition (top);
    for (int j = 0; j <= melTableSize; ++j)
    {
        const float f = juce::jlimit (20.0f, top, 20.0f * std::exp (logSpan * (float) j / (float) melTableSize));
        const float t = melPosition (f);
        const float mirrored = juce::jlimit (20.0f, top, melFrequency (hi - (t - lo)));
        melTable[j] = t;
        mirrorTable[j] = std::log (mirrored / 20.0f) / logSpan;
    }
    melLow = lo;
    melHigh = hi;
    tableRate = rate;
}

void MirrorSvfBase::keepMelTablesOf (const MirrorSvfBase& other) noexcept
{
    std::copy (std::begin (other.melTable), std::end (other.melTable), std::begin (melTable));
    std::copy (std::begin (other.mirrorTable), std::end (other.mirrorTable), std::begin (mirrorTable));
    tableRate = other.tableRate;
    logSpan = other.logSpan;
    melLow = other.melLow;
    melHigh = other.melHigh;
}

void MirrorSvfBase::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const float rate = (float) sampleRate;
    if (rate != tableRate)
        buildMelTables (rate);

    const auto split = splitCascade (stageCount);
    const float a = split.count;
    const int b = split.whole;
    const float frac = split.fraction;

    const float fc = juce::jlimit (20.0f, 0.49f * rate, cutoffHz);
    const float x = juce::jlimit (0.0f, 1.0f, std::log (fc / 20.0f) / logSpan) * (float) melTableSize;
    const int j = std::min ((int) x, melTableSize - 1);
    const float w = x - (float) j;
    const float t = melTable[j] + (melTable[j + 1] - melTable[j]) * w;
    const float y = mirrorTable[j] + (mirrorTable[j + 1] - mirrorTable[j]) * w;
    const float mirrored = juce::jlimit (20.0f, 0.49f * rate, 20.0f * std::exp (y * logSpan));
    const float lo = melLow, hi = melHigh;

    const float G = gainPow (driveOrBoost / (20.0f * a));
    updateMixGains (t, lo, hi, G);

    const float gMain = tanApprox (fc / rate);
    const float gMirror = tanApprox (mirrored / rate);
    for (int i = 0; i < 8; ++i)
    {
        mainG[i] = gMain;
        mirrorG[i] = gMirror;
    }

    // Dampings, gains and weights do not depend on the cutoff: a sweep leaves them alone.
    const ShapeKey key { stageCount, filterMode, resonanceValue, driveOrBoost, bellQ };
    if (key == shapeKey)
        return;
    shapeKey = key;

    const bool boost = isBoostMode (filterMode);
    const bool unitResonance = isSkewed && (filterMode == 5 || filterMode == 6 || filterMode == 11);
    const float resonanceFactor = unitResonance ? 1.0f
                                                : resonancePow ((resonanceValue / 10.0f * 24.0f / 20.0f + 0.150515f) / a);
    float bellScale = 1.0f;
    if (filterMode == 7 && driveOrBoost != 0.0f)
    {
        bellScale = bellPow (std::abs (driveOrBoost) * 0.025f);
        if (driveOrBoost < 0.0f)
            bellScale = 1.0f / bellScale;
    }

    for (int i = 0; i < 8; ++i)
    {
        stageGain[i] = G;
        const float q = filterMode == 7 ? bellQ * bellScale : blendedButterworthQ (butterworthQ, i, b, frac) * resonanceFactor;
        stageQ[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.05f);

        if (i < b)
            stageWeight[i] = 1.0f;
        else if (i > b)
            stageWeight[i] = 0.0f;
        else
        {
            // The partial section's gain in dB grows linearly with the fraction.
            const float V = boost ? G : q;
            stageWeight[i] = std::abs (V - 1.0f) <= 0.001f ? frac : (std::pow (V, frac) - 1.0f) / (V - 1.0f);
        }
    }
}

void MirrorSVF::updateMixGains (float t, float lo, float hi, float G)
{
    if (filterMode == 4 || filterMode == 10)
    {
        throughGain = 1.0;
        mirrorGain = 1.0f - std::pow (10.0f, -0.12f * resonanceValue);
        return;
    }

    throughGain = std::max (mainMix[mixDry], mirrorMix[mixDry]);
    const float p = std::max (0.0f, 1.0f - std::abs (t - (hi + lo) / 2.0f) / 400.0f);
    if (filterMode == 7)
        mirrorGain = 1.0f / (p + 1.0f);
    else if ((filterMode == 5 || filterMode == 6 || filterMode == 11) && G > 1.0f)
        mirrorGain = (G / ((G - 1.0f) * std::sqrt (2.0f) + 1.0f) - 1.0f) * p + 1.0f;
    else
        mirrorGain = 1.0f;
}

double MirrorSVF::notchCorrection (double v) const noexcept
{
    if (filterMode != 4 && filterMode != 10)
        return 0.0;
    return (v * mirrorMix[mixLowBoost] + mirrorMix[mixLow]) + (v * mainMix[mixLowBoost] + mainMix[mixLow]);
}

void SkewedMirror::updateMixGains (float t, float lo, float hi, float)
{
    mirrorGain = 1.0f;
    mainWeight = hi > lo ? (hi - t) / (hi - lo) : 1.0f;
    mirrorWeight = 1.0f - mainWeight;
}

float MirrorSvfBase::processSample (float input)
{
    const double mainPart = mainShare(), mirrorPart = mirrorShare(), through = throughShare();
    double y = input;

    for (int i = 0; i < 8; ++i)
    {
        const double w = stageWeight[i];
        if (w <= 0.0)
            continue;   // an empty section passes its input

        const double k = 2.0 * stageQ[i];
        const double v = (double) stageGain[i] - 1.0;
        const double in = y;

        auto run = [in, k, v] (double g, double& s1, double& s2, const double* mix)
        {
            const double hp = (in - s2 - s1 * (g + k)) / (g * (g + k) + 1.0);
            const double bp = hp * g + s1;
            const double lp = bp * g + s2;
            s1 = 2.0 * bp - s1;
            s2 = (2.0 * lp - s2) * 0.999999;
            return (v * mix[mixBandBoost] + mix[mixBand]) * (k * bp)
                 + (v * mix[mixLowBoost] + mix[mixLow]) * lp
                 + (v * mix[mixHighBoost] + mix[mixHigh]) * hp;
        };

        const double main = run (mainG[i], mainS1[i], mainS2[i], mainMix);
        const double mirror = run (mirrorG[i], mirrorS1[i], mirrorS2[i], mirrorMix);
        const double combined = main * mainPart + mirror * mirrorPart - notchCorrection (v) * in * mirrorGain + in * through;
        y = combined * w + (1.0 - w) * in;
    }

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

float MirrorSvfBase::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    const double t = tanApprox (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    const double mainPart = mainShare(), mirrorPart = mirrorShare(), through = throughShare();
    double product = 1.0;

    for (int i = 0; i < 8; ++i)
    {
        const double w = stageWeight[i];
        if (w < 0.001 || mainG[i] <= 0.0f || mirrorG[i] <= 0.0f)
            continue;

        const double k = 2.0 * stageQ[i];
        const double v = (double) stageGain[i] - 1.0;
        const auto main = filterResponse (mainMix, v, t / mainG[i], k);
        const auto mirror = filterResponse (mirrorMix, v, t / mirrorG[i], k);
        const auto combined = main * mainPart + mirror * mirrorPart - notchCorrection (v) * (double) mirrorGain + through;
        product *= std::abs (w * combined + (1.0 - w));
    }
    return (float) product;
}
