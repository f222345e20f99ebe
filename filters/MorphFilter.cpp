/*
 * Two cascaded filters draw their output mix from one function, which turns a mode and a morph
 * position into gains for the low, band, high, dry and boost outputs. MorphFilter takes the
 * position from a knob in percent, while MetamorphFilter looks it up from the cutoff in a shared
 * mel table. In both, a parameter change updates the stored shape and the mix and ends in
 * packSections. MetamorphFilter's audio path reads the packed sections and its two state arrays,
 * so a changed mix or shape is not heard until it has been packed.
 */
#include "filters/MorphFilter.h"
#include "core/DataFolders.h"
#include <atomic>

// The gains are cleared first, so each case writes just its non-zero ones and nothing of the
// previous mode survives. A mode without a case becomes a plain low-pass.
void applyMorphMix (double (&mix)[FilterTopology::numMixGains], int mode, float morphAmount) noexcept
{
    using T = FilterTopology;
    const double m = juce::jlimit (0.0f, 1.0f, morphAmount);
    std::fill (std::begin (mix), std::end (mix), 0.0);

    switch (mode)
    {
        case 2: mix[T::mixHigh] = 1; break;
        case 3: mix[T::mixBand] = 1; break;
        case 4: mix[T::mixLow] = 1; mix[T::mixHigh] = 1; break;
        case 5: mix[T::mixDry] = 1; mix[T::mixLowBoost] = 1; break;
        case 6: mix[T::mixDry] = 1; mix[T::mixHighBoost] = 1; break;
        case 7: mix[T::mixDry] = 1; mix[T::mixBandBoost] = 1; break;
        case 9:
        {
            // x is the squared angle of m quarter turns, fed to a truncated cosine series. At m =
            // 0.5 the cosine is about 0.707 and c 0.5, which gives low 0.5, band 1, high 0.5.
            const double x = (m * juce::MathConstants<double>::halfPi) * (m * juce::MathConstants<double>::halfPi);
            const double cosine = 1.0 - x / 2.0 + x * x / 24.0 - x * x * x / 720.0;
            const double c = cosine * cosine;
            mix[T::mixLow] = c;
            mix[T::mixBand] = 4.0 * c * (1.0 - c);
            mix[T::mixHigh] = 1.0 - c;
            break;
        }
        case 10:
            // Each side reaches full gain at the middle and holds it from there: m = 0.25 gives
            // low 0.5 and high 1, m = 0.5 gives 1 for both.
            mix[T::mixLow] = juce::jlimit (0.0, 1.0, 2.0 * m);
            mix[T::mixHigh] = juce::jlimit (0.0, 1.0, 2.0 * (1.0 - m));
            break;
        case 11:
            mix[T::mixDry] = 1;
            // Both branches give the bell alone at m = 0.5, so the morph has no jump there; m =
            // 0.25 gives shelf and bell 0.5 each.
            if (m < 0.5)
            {
                mix[T::mixLowBoost] = 1.0 - 2.0 * m;
                mix[T::mixBandBoost] = 2.0 * m;
            }
            else
            {
                const double h = 2.0 * (m - 0.5);
                mix[T::mixBandBoost] = 1.0 - h;
                mix[T::mixHighBoost] = h;
            }
            break;
        default: mix[T::mixLow] = 1; break;
    }
}

namespace
{
std::atomic<bool> melTableBuilt { false };
}

const float (&melPositionTable())[256]
{
    struct Table
    {
        float values[256];
        Table()
        {
            for (int i = 0; i < 256; ++i)
                values[i] = melFrequencyRange.convertTo0to1 ((float) i / 255.0f * 19980.0f + 20.0f);
            // Set after the loop, so a reader that sees true can rely on the values being filled.
            melTableBuilt = true;
        }
    };
    // A function-local static is constructed once even if two threads arrive together; that first
    // call pays for the 256 conversions.
    static const Table table;
    return table.values;
}

bool isMelPositionTableBuilt() noexcept
{
    return melTableBuilt.load();
}

//==============================================================================
MorphFilter::MorphFilter()
{
    knobsA[2] = { "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%" };
    knobsB[2] = knobsA[2];
}

// Refreshes the mix only. Stage count and boost stay as they were until applyParameters, which
// hands the mode to the schedule too.
void MorphFilter::setFilterMode (int mode)
{
    filterMode = mode;
    applyMorphMix (modeMix, mode, morphAmount);
    packSections();
}

void MorphFilter::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;

    // Resonance counts as a layout input only in the boost modes, where it is the boost in dB.
    // Elsewhere a constant 0 stands in, so a resonance sweep does not look like a layout change.
    if (layoutSchedule.isDue (updateCounter, drive, order, isBoostMode (filterMode) ? resonance : 0.0f, filterMode))
    {
        morphAmount = drive * 0.01f;
        if (! isBoostMode (filterMode))
        {
            boostDb = 0.0f;
            stageCount = order * 0.0833333f;
        }
        else
        {
            boostDb = resonance;
            // Boost modes run the order backwards: 0 gives 8 stages, 48 gives 4.5 and 96 gives 1.
            // In the other modes 24 gives 2.
            stageCount = (1.0f - order * 0.0833333f * 0.125f) * 7.0f + 1.0f;
        }

        // The new morph position goes into the mix before the stage gains are derived from it.
        applyMorphMix (modeMix, filterMode, morphAmount);
        updateStages();
    }

    // Outside the schedule, so cutoff and resonance take effect on every call.
    updateCoefficients();

    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void MorphFilter::updateCoefficients()
{
    const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, maxCutoff);
    normalisedCutoff = fc * inverseSampleRate;
    const float g = tanApprox (normalisedCutoff);
    const float d = resonancePow (((resonanceValue * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * resonanceShare);

    for (int i = 0; i < numStages; ++i)
    {
        stageG[i] = g;
        // Half the damping, 1 / (2Q): a Q of 1 gives 0.5 and k = 1. The inner floor prevents a
        // division by zero, the outer one keeps k at 0.1 or more.
        stageR[i] = std::max (0.5f / std::max (d * stageBaseQ[i], 1.0e-6f), 0.05f);
        const float k = 2.0f * stageR[i];
        stageBandGain[i] = k * stageBandWeight[i];
        stageKG[i] = k + g;
        stageA1[i] = 1.0f / ((k + g) * g + 1.0f);
    }
    packSections();
}

//==============================================================================
void MetamorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    melPositionTable();   // built here, not by the first setParameters on the audio thread
    sampleRate = spec.sampleRate;
    // The key does not cover butterworthQ. Without this reset updateShape could find its old key
    // unchanged and keep dampings computed before the table was filled.
    shapeKey = {};
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    reset();
}

void MetamorphFilter::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void MetamorphFilter::setFilterMode (int mode)
{
    filterMode = mode;
    applyMorphMix (modeMix, mode, morphAmount);
    packSections();
}

void MetamorphFilter::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;

    const auto& table = melPositionTable();
    // Fractional table index: 10010 Hz gives 127.5, half way between entries 127 and 128. From
    // 20000 Hz up it is 255, which is why i1 is held at the last entry.
    const float x = juce::jlimit (0.0f, 1.0f, (cutoff - 20.0f) / 19980.0f) * 255.0f;
    const int i0 = (int) x;
    const int i1 = std::min (i0 + 1, 255);
    const float p = table[i0] + (table[i1] - table[i0]) * (x - (float) i0);
    // The middle half of the mel range spans the whole morph: p up to 0.25 gives 0, 0.5 gives 0.5,
    // and 0.75 or more gives 1.
    morphAmount = juce::jlimit (0.0f, 1.0f, 2.0f * (p - 0.25f));

    if (! isBoostMode (filterMode))
    {
        resonanceValue = resonance;
        gainValue = drive;
    }
    else
    {
        // The knobs trade places in the boost modes. The factor 10 cancels the division by 10 in
        // updateShape.
        resonanceValue = drive * 10.0f;
        gainValue = resonance;
    }
    stageCount = order / 12.0f;

    updateShape();
    applyMorphMix (modeMix, filterMode, morphAmount);
    packSections();
}

void MetamorphFilter::updateCoefficients()
{
    updateShape();
    packSections();
}

void MetamorphFilter::updateShape() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const float rate = (float) sampleRate;
    const auto split = splitCascade (stageCount);
    const float a = split.count;
    const int b = split.whole;
    const float frac = split.fraction;

    normalisedCutoff = juce::jlimit (20.0f, 0.49f * rate, cutoffHz) / rate;
    const float g = tanApprox (normalisedCutoff);
    for (auto& c : stageCoefficient)
        c = g;

    // Gains, dampings and weights do not depend on the cutoff: a sweep leaves them alone.
    const ShapeKey key { stageCount, filterMode, resonanceValue, gainValue };
    // Anything new that the code below depends on must join ShapeKey, or its changes are skipped
    // here.
    if (key == shapeKey)
        return;
    shapeKey = key;

    // The gain is split over the cascade, whose sections multiply: 12 dB over two sections is 6 dB
    // each.
    const float G = gainPow (gainValue / (20.0f * a));
    const bool boost = isBoostMode (filterMode);
    const float o = resonancePow ((resonanceValue / 10.0f * 24.0f / 20.0f + 0.150515f) / a);

    for (int i = 0; i < 8; ++i)
    {
        // A count of 2.5 gives weights 1, 1, 0.5 and then 0, so a fractional count blends the last
        // section in.
        stageWeight[i] = juce::jlimit (0.0f, 1.0f, a - (float) i);
        if (stageWeight[i] <= 0.0f)
            continue;   // neither run nor counted in the magnitude
        stageGain[i] = G;
        // Holds half the damping, which packSections doubles into k. In the boost modes a
        // resonanceValue of 5 gives 0.507.
        stageQ[i] = boost ? std::max (0.707f - resonanceValue / 10.0f * 0.4f, 0.3f)
                          : std::max (1.0f / (2.0f * std::max (blendedButterworthQ (butterworthQ, i, b, frac) * o, 1.0e-6f)), 0.05f);
    }
}

void MetamorphFilter::packSections() noexcept
{
    // Weights above 0 form a prefix: clamp (a - i, 0, 1) for a fractional section count a.
    activeSections = 0;
    while (activeSections < 8 && stageWeight[activeSections] > 0.0f)
        ++activeSections;

    const double dry = modeMix[mixDry];
    for (int i = 0; i < activeSections; ++i)
    {
        // Boosted outputs are added to the dry input, so they carry G - 1: with G = 2 a low shelf
        // of full weight passes the lowest frequencies at 1 + 1 = 2.
        const double g = stageCoefficient[i], k = 2.0 * (double) stageQ[i], G1 = (double) stageGain[i] - 1.0;
        auto* c = sections[i];
        svfmath::solve (g, k, c);
        // The band-pass is taken without its damping factor here.
        svfmath::mixWeights (k, (double) stageWeight[i], dry, G1 * modeMix[mixLowBoost] + modeMix[mixLow],
                         G1 * modeMix[mixBandBoost] + modeMix[mixBand], G1 * modeMix[mixHighBoost] + modeMix[mixHigh], c);
    }
}

void MetamorphFilter::rampTargets (float* values) const noexcept
{
    double k[8];
    for (int i = 0; i < activeSections; ++i)
        k[i] = 2.0 * (double) stageQ[i];
    decltype (ramp)::collect (normalisedCutoff, k, sections, activeSections, values);
}

// Captures the current values as the ramp's start, so it has to run before new parameters are
// packed; processBlock takes the end point from the values packed by then.
bool MetamorphFilter::beginRamp() noexcept
{
    float values[1 + 8 * decltype (ramp)::perSection];
    rampTargets (values);
    ramp.capture (values, activeSections);
    return true;
}

namespace
{
constexpr double metamorphLeak = 0.999999;
}

float MetamorphFilter::processSample (float input)
{
    rampPending = false;
    double y = input;
    for (int i = 0; i < activeSections; ++i)
        y = svfmath::tick (y, sections[i], s1[i], s2[i], 1.0, metamorphLeak);

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

void MetamorphFilter::processBlock (float* samples, int numSamples)
{
    // Captured values pair up with the sections only while their number is unchanged. After a
    // change of count the block runs on the new coefficients at once.
    const bool ramping = takeRamp() && ramp.sections == activeSections;
    if (activeSections == 0)
    {
        // No section runs: the input passes, but never a value that is not finite.
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                reset();
            }
        return;
    }
    if (numSamples <= 0)
        return;

    if (ramping)
    {
        float targets[1 + 8 * decltype (ramp)::perSection];
        rampTargets (targets);
        ramp.start (targets, numSamples);
    }

    bool cleared = false;
    svfmath::runCascade (activeSections, ramping, samples, numSamples, sections, s1, s2, 1.0, metamorphLeak, ramp, cleared);
    if (cleared)
    {
        // The running sections keep the state the cascade left them with, so the reset in effect
        // clears just the idle ones. Nothing old then sounds when a higher count brings those
        // back.
        double keep1[8], keep2[8];
        std::copy (s1, s1 + activeSections, keep1);
        std::copy (s2, s2 + activeSections, keep2);
        reset();
        std::copy (keep1, keep1 + activeSections, s1);
        std::copy (keep2, keep2 + activeSections, s2);
    }
}

float MetamorphFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    // Divided by a section's coefficient this is the frequency relative to the cutoff on the
    // warped axis, 1 at the cutoff. The rate has to match the prepared one for that to hold.
    const float t = tanApprox (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    float product = 1.0f;
    for (int i = 0; i < 8; ++i)
    {
        const float w = stageWeight[i];
        if (w < 0.001f || stageCoefficient[i] <= 0.0f)
            continue;
        const double G1 = (double) stageGain[i] - 1.0;
        product *= svfSectionMagnitude (t / stageCoefficient[i], 2.0f * stageQ[i], modeMix[mixDry],
                                        G1 * modeMix[mixLowBoost] + modeMix[mixLow],
                                        G1 * modeMix[mixBandBoost] + modeMix[mixBand],
                                        G1 * modeMix[mixHighBoost] + modeMix[mixHigh], w);
    }
    return product;
}
