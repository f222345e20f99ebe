/*
 * Filters audio through a cascade of up to eight state-variable sections, each with its own
 * damping, output mix and fade weight. Parameters pass through two stages: updateStages works out
 * the layout (section count, weights, base Q, gains) when the schedule says it is due, and
 * updateCoefficients follows on every change with tuning and damping. packSections then gathers
 * the results into the sections array that the audio loops read. LinearSVF refreshes both stages
 * as soon as it is prepared or changes mode, and shares the magnitude calculation.
 */
#include "filters/CleanSVF.h"

#include <complex>

// Row r of the table serves a cascade of r + 1 sections. For 2 whole sections and a fraction of
// 0.25, section 1 gets 0.75 of table[1][1] plus 0.25 of table[2][1].
float blendedButterworthQ (const ButterworthTable& table, int section, int wholeSections, float frac) noexcept
{
    const int b = wholeSections;
    if (b <= 0)
        return 0.7071f;

    const int hiRow = std::min (b + 1, 8) - 1;
    const int hiColumn = std::min (section, b >= 8 ? 7 : b);
    const float hi = table[hiRow][hiColumn];
    // A section that is only fading in has no entry in the smaller cascade, so it takes the larger
    // one's Q unblended.
    const float lo = section < b ? table[std::min (b, 8) - 1][section] : hi;
    return (1.0f - frac) * lo + frac * hi;
}

// omega is the frequency relative to the cutoff. With omega 1, k 1.4142, low 1, the other gains 0
// and full weight, the result is 1 / 1.4142 = 0.7071; a weight of 0 gives 1, the unfiltered
// signal.
float svfSectionMagnitude (float omega, float k, double dry, double low, double band, double high, float weight) noexcept
{
    const double w = omega;
    const std::complex<double> denominator (1.0 - w * w, (double) k * w);
    const std::complex<double> numerator (low - high * w * w, band * w);
    const std::complex<double> response = dry + numerator / denominator;
    return (float) std::abs ((1.0 - (double) weight) + (double) weight * response);
}

//==============================================================================
CleanSVF::CleanSVF()
{
    knobsA[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%" };
    knobsB[2] = knobsA[2];
    packSections();
}

void CleanSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRateF = (float) spec.sampleRate;
    inverseSampleRate = 1.0f / sampleRateF;
    maxCutoff = 0.49f * sampleRateF;
    setFilterMode (filterMode);
    // updateStages reads this table, so it must be filled before the next layout refresh. The new
    // rate reaches the section tuning at the next updateCoefficients.
    fillButterworthQ (butterworthQ);
    reset();
}

void CleanSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0f);
    std::fill (std::begin (s2), std::end (s2), 0.0f);
}

void CleanSVF::setFilterMode (int mode)
{
    applyElevenModeTable (mode);
    packSections();   // the dry gain acts at once; the section gains wait for the next layout refresh
}

void CleanSVF::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;

    // In the boost modes resonance sets the boost in dB and so belongs to the layout. Elsewhere a
    // constant 0 is passed, so moving the resonance does not count as a layout change.
    if (layoutSchedule.isDue (updateCounter, drive, order, isBoostMode (filterMode) ? resonance : 0.0f, filterMode))
    {
        spread = drive * 0.01f;

        const bool boost = isBoostMode (filterMode);
        boostDb = boost ? resonance : 0.0f;
        // The factor is one twelfth: an order of 24 asks for about 2 sections.
        stageCount = cascadeSectionCount (order * 0.0833333f, boost, filterMode == 7, bellQ);

        updateStages();
    }

    // Runs on every call and after the layout, whose cutoffScale, resonanceShare, base Q and
    // section count it uses.
    updateCoefficients();

    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void CleanSVF::updateStages()
{
    const auto split = splitCascade (stageCount);
    const float a = split.count;
    const int b = split.whole;
    const float frac = split.fraction;

    resonanceShare = 1.0f / a;
    numStages = split.active;
    fadeIdleSections (s1, s2, numStages);

    // Tells updateCoefficients to redo the damping even when its Q scale is unchanged, since the
    // base Q and band weights below may differ.
    ++layoutVersion;
    // At full spread, positions 0 and 1 get factors of 0.7071 and 1.4142, one octave apart;
    // position 0.5 stays at 1.
    cutoffScale = std::pow (2.0f, (2.0f * stereoPosition - 1.0f) * spread * 0.5f);

    // The boost is shared out in dB: 12 dB over 3 sections is 4 dB each, a factor of 1.585.
    const float G = std::pow (10.0f, boostDb * 0.05f / a);

    for (int i = 0; i < 8; ++i)
    {
        stageBoost[i] = G;
        // A count of 2.3 gives weights 1, 1, 0.3 and then zeros.
        stageWeight[i] = juce::jlimit (0.0f, 1.0f, a - (float) i);
        stageBaseQ[i] = blendedButterworthQ (butterworthQ, i, b, frac);

        // At 0 dB G is 1 and the boost terms vanish, leaving the fixed mix of the mode.
        stageLowGain[i] = (float) ((G - 1.0) * modeMix[mixLowBoost] + modeMix[mixLow]);
        stageBandWeight[i] = (float) ((G - 1.0) * modeMix[mixBandBoost] + modeMix[mixBand]);
        stageHighGain[i] = (float) ((G - 1.0) * modeMix[mixHighBoost] + modeMix[mixHigh]);
    }
    packSections();
}

void CleanSVF::updateCoefficients()
{
    float fc = cutoffHz * cutoffScale;
    // The limits apply after the spread, so an offset channel also stays between 20 Hz and
    // maxCutoff.
    fc = fc < 20.0f ? 20.0f : std::min (fc, maxCutoff);
    normalisedCutoff = fc * inverseSampleRate;
    const float g = tanApprox (normalisedCutoff);

    const bool boost = isBoostMode (filterMode);
    // resonanceShare divides the exponent by the section count, so the resonance is spread over
    // the cascade. At resonance 0 the bracket is -0.15 + 0.150515, close to zero.
    const float d = boost ? 1.0f
                          : resonancePow (((resonanceValue * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * resonanceShare);

    float bellScale = 1.0f;
    if (filterMode == 7 && boostDb != 0.0f)
    {
        bellScale = bellPow (std::abs (boostDb) * 0.025f);
        // A cut uses the reciprocal of the scale for the same boost.
        if (boostDb < 0.0f)
            bellScale = 1.0f / bellScale;
    }

    // Sections beyond numStages neither run nor count in the magnitude; a layout change that adds
    // sections is always followed by this update.
    const bool bell = filterMode == 7;
    const float qScale = bell ? bellQ * bellScale : d;
    // When only the cutoff moves, the damping is kept and just the terms containing g are redone.
    const bool dampingChanged = qScale != dampingKey.scale || bell != dampingKey.bell
                             || layoutVersion != dampingKey.layout || numStages != dampingKey.sections;

    for (int i = 0; i < numStages; ++i)
    {
        stageG[i] = g;
        if (dampingChanged)
        {
            const float q = bell ? qScale : qScale * stageBaseQ[i];
            // This is 1 / (2 Q): a Q of 0.7071 gives 0.7071. The floor of 0.01 limits the
            // effective Q to 50, and the inner one prevents a division by zero.
            stageR[i] = std::max (0.5f / std::max (q, 1.0e-6f), 0.01f);
            // Scaling by the damping cancels the section's own band-pass peak, so a band weight of
            // 1 gives unity gain at the cutoff.
            stageBandGain[i] = 2.0f * stageR[i] * stageBandWeight[i];
        }
        const float k = 2.0f * stageR[i];
        stageKG[i] = k + g;
        stageA1[i] = 1.0f / ((k + g) * g + 1.0f);
    }
    dampingKey = { qScale, bell, layoutVersion, numStages };
    packSections();
}

void CleanSVF::packSections() noexcept
{
    const float dry = (float) modeMix[mixDry];
    // Entries past numStages keep old values; they are rewritten once a layout change brings those
    // sections back.
    for (int i = 0; i < numStages; ++i)
    {
        const float k = 2.0f * stageR[i];
        auto* c = sections[i];
        c[svfmath::a1] = stageA1[i];
        c[svfmath::a2] = stageG[i] * c[svfmath::a1];
        c[svfmath::a3] = stageG[i] * c[svfmath::a2];
        svfmath::mixWeights (k, stageWeight[i], dry, stageLowGain[i], stageBandGain[i], stageHighGain[i], c);
    }
}

// The caller's array must have room for 1 + 8 * perSection values.
void CleanSVF::rampTargets (float* values) const noexcept
{
    float k[8];
    for (int i = 0; i < numStages; ++i)
        k[i] = 2.0f * stageR[i];
    decltype (ramp)::collect (normalisedCutoff, k, sections, numStages, values);
}

bool CleanSVF::beginRamp() noexcept
{
    float values[1 + 8 * decltype (ramp)::perSection];
    rampTargets (values);
    ramp.capture (values, numStages);
    return true;
}

namespace
{
constexpr float cleanLeak = 0.999999f;   // the second integrator leaks slightly
}

float CleanSVF::processSample (float input)
{
    rampPending = false;
    float y = input;
    for (int i = 0; i < numStages; ++i)
        y = svfmath::tick (y, sections[i], s1[i], s2[i], 1.0f, cleanLeak);

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return y;
}

void CleanSVF::processBlock (float* samples, int numSamples)
{
    // A ramp captured with a different number of sections is dropped, and the new coefficients
    // apply from the first sample.
    const bool ramping = takeRamp() && ramp.sections == numStages;
    if (numSamples <= 0)
        return;

    if (ramping)
    {
        float targets[1 + 8 * decltype (ramp)::perSection];
        rampTargets (targets);
        ramp.start (targets, numSamples);
    }

    bool cleared = false;
    svfmath::runCascade (numStages, ramping, samples, numSamples, sections, s1, s2, 1.0f, cleanLeak, ramp, cleared);
    if (cleared)
    {
        // Like processSample: every section starts again from rest after a sample that was not finite. (The
        // running sections' states after it are kept.)
        float keep1[8], keep2[8];
        std::copy (s1, s1 + numStages, keep1);
        std::copy (s2, s2 + numStages, keep2);
        reset();
        std::copy (keep1, keep1 + numStages, s1);
        std::copy (keep2, keep2 + numStages, s2);
    }
}

// Multiplies the section magnitudes, with omegaFor supplying each section's frequency relative to
// its cutoff. Sections count by weight, and those below 0.001 are skipped as practically
// unfiltered.
template <typename OmegaFn>
float CleanSVF::cascadeMagnitude (OmegaFn omegaFor) const
{
    const double dry = modeMix[mixDry];
    float product = 1.0f;

    for (int i = 0; i < 8; ++i)
    {
        const float w = stageWeight[i];
        if (w < 0.001f)
            continue;

        const float omega = omegaFor (i);
        if (! std::isfinite (omega))
            continue;   // coefficients not computed yet
        const float k = 2.0f * stageR[i];
        // This is the squared size of the response's denominator; the loop stops before dividing
        // by almost nothing.
        const float v = (1.0f - omega * omega) * (1.0f - omega * omega) + (k * omega) * (k * omega);
        if (std::sqrt (v) < 1.0e-10f)
            break;

        product *= svfSectionMagnitude (omega, k, dry, stageLowGain[i], stageBandGain[i], stageHighGain[i], w);
    }
    return product;
}

float CleanSVF::getMagnitudeForFrequency (float frequency, float sampleRate) const
{
    if (sampleRate <= 0.0f)
        return 1.0f;

    // Both terms of the ratio are on the warped tangent scale. stageG comes from the prepared
    // rate, so the curve matches the running filter when sampleRate is that rate.
    const float t = tanApprox (juce::jlimit (20.0f, 0.499f * sampleRate, frequency) / sampleRate);
    return cascadeMagnitude ([&] (int i) { return t / stageG[i]; });
}

//==============================================================================
void LinearSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRateF = (float) spec.sampleRate;
    inverseSampleRate = 1.0f / sampleRateF;
    maxCutoff = 0.49f * sampleRateF;
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    // setFilterMode has already run both updates, but before the Q table was filled, so they are
    // repeated with the finished table.
    updateStages();
    updateCoefficients();
    reset();
}

void LinearSVF::setFilterMode (int mode)
{
    applyElevenModeTable (mode);
    updateStages();
    updateCoefficients();   // the band-pass gain is scaled by each section's damping
}

float LinearSVF::getMagnitudeForFrequency (float frequency, float sampleRate) const
{
    if (sampleRate <= 0.0f)
        return 1.0f;

    // The cutoff as the processing uses it (spread and limit included), at the rate asked for.
    const float t = tanApprox (juce::jlimit (20.0f, 0.499f * sampleRate, frequency) / sampleRate);
    // The limit of 0.49 mirrors maxCutoff. Since both tangents use the rate asked for, a frequency
    // equal to the cutoff gives omega 1 at any rate that leaves it unclamped.
    const float tc = tanApprox (juce::jlimit (20.0f, 0.49f * sampleRate, cutoffHz * cutoffScale) / sampleRate);
    return cascadeMagnitude ([&] (int) { return t / tc; });
}
