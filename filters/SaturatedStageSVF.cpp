#include "filters/SaturatedStageSVF.h"
#include "filters/CleanSVF.h"

#include <complex>

namespace
{
/** Slope of the rational soft clipper at z: its gain for small signals around that operating point. */
double rationalTanhSlope (double z)
{
    const double z2 = z * z;
    const double num = z * (27.0 + z2);
    const double den = 27.0 + 9.0 * z2 + z2 * z2;
    const double dNum = 27.0 + 3.0 * z2;
    const double dDen = 18.0 * z + 4.0 * z2 * z;
    return (dNum * den - num * dDen) / (den * den);
}
} // namespace

SaturatedStageSVF::SaturatedStageSVF()
{
    knobsA[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" };
    knobsB[2] = { "Drive", 0.0f, 100.0f, 20.0f, -1.0f, "%" };
}

void SaturatedStageSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = (float) (1.0 / sampleRate);
    maxCutoff = 0.49f * (float) sampleRate;
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    reset();
}

void SaturatedStageSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
    std::fill (std::begin (dcState), std::end (dcState), 0.0);
}

void SaturatedStageSVF::setFilterMode (int mode)
{
    applyElevenModeTable (mode);
}

void SaturatedStageSVF::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    driveGain = juce::jlimit (1.0, 5.0, (double) drive / 100.0 * 5.0 + 1.0);
    inverseDrive = 1.0 / driveGain;
    shaperBias = driveGain * 0.15;
    shaperBiasOut = rationalTanh ((float) shaperBias);

    if (layoutSchedule.isDue (updateCounter, 0.0f, order, isBoostMode (filterMode) ? resonance : 0.0f, filterMode))
    {
        const float f = order / 12.0f;
        const bool boost = isBoostMode (filterMode);
        boostDb = boost ? resonance : 0.0f;
        stageCount = cascadeSectionCount (f, boost, filterMode == 7, bellQ);
        updateStages();
    }

    updateCoefficients();

    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void SaturatedStageSVF::updateStages()
{
    const auto split = splitCascade (stageCount);
    const float a = split.count;
    const int b = split.whole;
    const float frac = split.fraction;

    resonanceShare = 1.0f / a;
    numStages = split.active;
    fadeIdleSections (s1, s2, numStages);

    const float G = std::pow (10.0f, boostDb * 0.05f / a);
    for (int i = 0; i < 8; ++i)
    {
        stageBoost[i] = G;
        stageWeight[i] = juce::jlimit (0.0f, 1.0f, a - (float) i);
        stageBaseQ[i] = blendedButterworthQ (butterworthQ, i, b, frac);
    }
}

void SaturatedStageSVF::updateCoefficients()
{
    const float g = tanApprox (juce::jlimit (20.0f, maxCutoff, cutoffHz) * inverseSampleRate);
    const float d = isBoostMode (filterMode) ? 1.0f
                                              : resonancePow ((resonanceValue * 0.1f * 24.0f / 20.0f + 0.150515f) * resonanceShare);
    float bellScale = 1.0f;
    if (filterMode == 7 && boostDb != 0.0f)
    {
        bellScale = bellPow (std::abs (boostDb) * 0.025f);
        if (boostDb < 0.0f)
            bellScale = 1.0f / bellScale;
    }

    // Only running sections need coefficients; a layout change is always followed by this update.
    for (int i = 0; i < numStages; ++i)
    {
        stageG[i] = g;
        const float q = filterMode == 7 ? bellQ * bellScale : d * stageBaseQ[i];
        stageR[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.01f);
    }
}

float SaturatedStageSVF::processSample (float input)
{
    const double D = driveGain;
    const double dry = modeMix[mixDry];
    double y = input;

    for (int i = 0; i < numStages; ++i)
    {
        const double k = 2.0 * stageR[i];
        const double g = stageG[i];
        const double w = stageWeight[i];
        const double G1 = (double) stageBoost[i] - 1.0;

        const double hp = (y - s2[i] - (k + g) * s1[i]) / ((k + g) * g + 1.0);
        const double bp = hp * g + s1[i];
        const double lp = bp * g + s2[i];
        s1[i] = 2.0 * bp - s1[i];
        s2[i] = 2.0 * lp - s2[i];

        const double sum = (G1 * modeMix[mixLowBoost] + modeMix[mixLow]) * lp + dry * y
                         + (G1 * modeMix[mixBandBoost] + modeMix[mixBand]) * (k * bp)
                         + (G1 * modeMix[mixHighBoost] + modeMix[mixHigh]) * hp;

        const float r = (float) (sum * D + shaperBias);
        const double u = (double) rationalTanh (r) - shaperBiasOut;

        dcState[i] = dcState[i] * dcCoefficient + u * (1.0 - dcCoefficient);
        y = (u - dcState[i]) * w + (1.0 - w) * y;
    }

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) (y * inverseDrive);
}

float SaturatedStageSVF::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    // Small-signal model: each section's mix passes the shaper with its slope at the bias point and the
    // DC tracker (a one-pole high-pass); the output is scaled back by the drive once.
    const double shaperGain = driveGain * rationalTanhSlope (shaperBias);
    const double wt = juce::MathConstants<double>::twoPi * juce::jlimit (0.0f, 0.5f * rate, frequency) / rate;
    const std::complex<double> zInv = std::polar (1.0, -wt);
    const std::complex<double> dcBlock = 1.0 - (1.0 - dcCoefficient) / (1.0 - dcCoefficient * zInv);

    const float t = tanApprox (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    std::complex<double> product = inverseDrive;

    for (int i = 0; i < numStages; ++i)
    {
        const double w = stageWeight[i];
        if (w < 0.001 || stageG[i] <= 0.0f)
            continue;

        const double omega = t / stageG[i];
        const double k = 2.0 * stageR[i];
        const std::complex<double> den (1.0 - omega * omega, k * omega);
        if (std::abs (den) < 1.0e-10)
            break;

        const double G1 = (double) stageBoost[i] - 1.0;
        const double low = G1 * modeMix[mixLowBoost] + modeMix[mixLow];
        const double band = (G1 * modeMix[mixBandBoost] + modeMix[mixBand]) * k;
        const double high = G1 * modeMix[mixHighBoost] + modeMix[mixHigh];
        const std::complex<double> mix = modeMix[mixDry] + std::complex<double> (low - high * omega * omega, band * omega) / den;
        product *= w * shaperGain * dcBlock * mix + (1.0 - w);
    }
    return (float) std::abs (product);
}
