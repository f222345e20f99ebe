/*
 * Sums four resonant band-pass sections run side by side in the lanes of a Double4, with centre
 * frequencies and amplitudes blended between neighbouring rows of a table. Parameters are stored
 * first, then updateCoefficients turns them into the per-section coefficients in sections, which
 * processSample and the steady block path load as they are. For a ramp, beginRamp captures the old
 * knob values, and runSections recomputes coefficients for every sample on the way to the new
 * ones. Both audio paths share runFormants and the states s1 and s2, while the magnitude query
 * works from the stored parameters without touching the states.
 */
#include "filters/FormantFilter.h"
#include "filters/FilterResponse.h"

// The column is the section number, so blending two rows glides formant i of one set into formant
// i of the next. Frequencies ascend within each row, and a blend keeps that order.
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

// Returns a fraction of the sample rate, not hertz: at 48000 the input is held to 20 to 23040 Hz,
// so 30000 gives 0.48.
float formantFrequency (float hz, double rate) noexcept
{
    return (float) (std::clamp ((double) hz, 20.0, 0.48 * rate) / rate);
}

float formantCoefficient (float hz, double rate) noexcept
{
    return std::min (tanApprox (formantFrequency (hz, rate)), 0.97f);
}

// Shrinks the second state a little on each sample; 48000 such factors multiply to about 0.953.
constexpr double formantLeak = 0.999999;
} // namespace

// The rate has to be stored before the coefficients are computed, since they depend on it.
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
    // Position 1.25 gives k = 1, n = 2, t = 0.25, so the first formant lies at 0.75 * 270 + 0.25 *
    // 400 = 302.5 Hz before scaling. At position 4 both indices are 4 and t is 0, which keeps the
    // lookup inside the table.
    const float p = juce::jlimit (0.0f, 4.0f, formantPosition);
    const int k = (int) p;
    const int n = std::min (k + 1, 4);
    const float t = p - (float) k;
    const float scale = juce::jlimit (0.1f, 4.0f, cutoffHz / 1000.0f);

    for (int i = 0; i < 4; ++i)
    {
        formantHz[i] = ((1.0f - t) * formantSets[k][i].frequency + t * formantSets[n][i].frequency) * scale;
        formantGain[i] = (1.0f - t) * formantSets[k][i].amplitude + t * formantSets[n][i].amplitude;

        // Without a positive rate the previous g and damping stay in force, and the sections below
        // are solved from those.
        if (sampleRate > 0.0)
        {
            normalisedFormant[i] = formantFrequency (formantHz[i], sampleRate);
            formantG[i] = std::min (tanApprox (normalisedFormant[i]), 0.97f);
            // Damping is the reciprocal of resonance. Resonances of 0.01 and below, zero included,
            // take 100 instead of dividing.
            formantR[i] = std::max (resonanceValue > 0.01f ? 1.0f / resonanceValue : 100.0f, 0.01f);
        }

        double c[3];
        svfmath::solve ((double) formantG[i], (double) formantR[i], c);
        sections[sectionA1][i] = c[0];
        sections[sectionA2][i] = c[1];
        sections[sectionA3][i] = c[2];
        sections[sectionShare][i] = formantSign[i] * formantR[i] * formantGain[i];
    }
    // The limit is reached at a drive of 1. A drive of 0.5 gives 5, which the audio paths multiply
    // by 0.25 to 1.25.
    outputGain = juce::jlimit (0.0f, 10.0f, 10.0f * driveValue);
}

void FormantFilter::rampTargets (float* values) const noexcept
{
    // The knobs move linearly (the engine ramps them so), the formant sets' frequencies and amplitudes with the
    // position; the coefficients follow from them sample by sample, as updateCoefficients makes them.
    const float p = juce::jlimit (0.0f, 4.0f, formantPosition);
    const int k = (int) p;
    const int n = std::min (k + 1, 4);
    const float t = p - (float) k;
    for (int i = 0; i < 4; ++i)
    {
        values[rampFrequency + i] = (1.0f - t) * formantSets[k][i].frequency + t * formantSets[n][i].frequency;
        // Already blended by updateCoefficients, so that must have run for the current position.
        values[rampShare + i] = formantGain[i];
    }
    values[rampCutoff] = cutoffHz;
    values[rampDamping] = resonanceValue;
    values[rampOutput] = driveValue;
}

bool FormantFilter::beginRamp() noexcept
{
    // Reads the members as they stand, so this must happen before new parameters are written or
    // the ramp would start at its own end.
    float values[numRampValues];
    rampTargets (values);
    ramp.capture (values, numRampValues);
    return true;
}

/** One sample through the four sections, side by side; returns the sum of their shares. */
static forcedinline float runFormants (double x, const Double4* c, Double4& s1, Double4& s2) noexcept
{
    using F = FormantFilter;
    const auto v = Double4::expand (x) - s2;
    const auto bp = c[F::sectionA1] * s1 + c[F::sectionA2] * v;
    const auto lp = (s2 + c[F::sectionA2] * s1) + c[F::sectionA3] * v;
    s1 = (bp + bp) - s1;
    s2 = lp * Double4::expand (2.0 * formantLeak) - s2 * Double4::expand (formantLeak);

    // A state that became infinite or NaN is set to 0 (one check for all eight in the usual case).
    alignas (32) double states[2][4];
    (s1 + s2).get (states[0]);
    // An infinity or NaN in any lane survives the additions, so one test covers them all. If
    // finite values merely overflow the sum, the slower pass below leaves them unchanged.
    if (! std::isfinite ((states[0][0] + states[0][1]) + (states[0][2] + states[0][3])))
    {
        s1.store (states[0]);
        s2.store (states[1]);
        for (auto& row : states)
            for (auto& value : row)
                if (! std::isfinite (value))
                    value = 0.0;
        s1 = Double4::load (states[0]);
        s2 = Double4::load (states[1]);
    }

    // bp dates from before the state repair and can still be non-finite, which is why callers pass
    // the scaled result through finiteOrZero.
    alignas (32) double shares[4];
    (bp * c[F::sectionShare]).get (shares);
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i)
        sum += (float) shares[i];
    return sum;
}

float FormantFilter::processSample (float input)
{
    rampPending = false;
    Double4 c[numSectionCoefficients];
    for (int k = 0; k < numSectionCoefficients; ++k)
        c[k] = Double4::load (sections[k]);
    auto a = Double4::load (s1), b = Double4::load (s2);
    const float sum = runFormants (input, c, a, b);
    a.store (s1);
    b.store (s2);
    return filterresponse::finiteOrZero ((double) sum * outputGain * 0.25);
}

template <bool ramping>
void FormantFilter::runSections (float* samples, int numSamples) noexcept
{
    auto ls1 = Double4::load (s1), ls2 = Double4::load (s2);
    Double4 c[numSectionCoefficients];
    for (int k = 0; k < numSectionCoefficients; ++k)
        c[k] = Double4::load (sections[k]);
    double scale = outputGain * 0.25;

    if (ramping)
    {
        float targets[numRampValues];
        rampTargets (targets);
        ramp.start (targets, numSamples);
    }

    alignas (32) double chunk[rampChunk][numSectionCoefficients][4];
    float chunkScale[rampChunk];
    for (int first = 0; first < numSamples;)
    {
        // A ramp is cut into pieces that fit the chunk buffers; a steady block runs as one piece
        // and never reads them.
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // A stretch of coefficients at once, in loops over the samples that the compiler runs four at a time;
            // then laid out section by section for the audio loop.
            const auto at = [&] (int v, int j) { return ramp.from[v] + ramp.step[v] * (float) (first + j + 1); };
            const float rate = (float) sampleRate, inverseRate = 1.0f / rate;
            float damping[rampChunk], scaleNow[rampChunk], computed[numSectionCoefficients][4][rampChunk];
            for (int j = 0; j < length; ++j)
            {
                // The index counts from 1 at the start of the block, so the first sample has
                // already moved one step.
                const float resonance = at (rampDamping, j);
                damping[j] = std::max (resonance > 0.01f ? 1.0f / resonance : 100.0f, 0.01f);
                scaleNow[j] = juce::jlimit (0.1f, 4.0f, at (rampCutoff, j) / 1000.0f);
                // Limits apply after interpolation: a drive moving from 0.5 to 1.5 stops raising
                // the level once it passes 1.
                chunkScale[j] = juce::jlimit (0.0f, 10.0f, 10.0f * at (rampOutput, j)) * 0.25f;
            }
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < length; ++j)
                {
                    // g = min (n / d, 0.97) (tanApprox's two factors): a1 = d^2 / (d^2 + n (R d + n)) ...
                    float n, d;
                    tanApproxRatio (juce::jlimit (20.0f, 0.48f * rate, at (rampFrequency + i, j) * scaleNow[j]) * inverseRate, n, d);
                    n = std::min (n, 0.97f * d);
                    // With n = 1, d = 2 (g = 0.5) and damping 2, the divisor is 4 + 1 * (4 + 1) =
                    // 9, so a1, a2 and a3 are 4/9, 2/9 and 1/9.
                    const float inverse = 1.0f / (d * d + n * (damping[j] * d + n));
                    computed[sectionA1][i][j] = d * d * inverse;
                    computed[sectionA2][i][j] = n * d * inverse;
                    computed[sectionA3][i][j] = n * n * inverse;
                    computed[sectionShare][i][j] = (float) formantSign[i] * damping[j] * at (rampShare + i, j);
                }
            // Reorders so that the four sections' values of one coefficient lie next to each
            // other, as Double4::load reads them.
            for (int j = 0; j < length; ++j)
                for (int k = 0; k < numSectionCoefficients; ++k)
                    for (int i = 0; i < 4; ++i)
                        chunk[j][k][i] = computed[k][i][j];
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
            {
                for (int k = 0; k < numSectionCoefficients; ++k)
                    c[k] = Double4::load (chunk[j][k]);
                scale = chunkScale[j];
            }
            auto& sample = samples[first + j];
            sample = filterresponse::finiteOrZero ((double) runFormants (sample, c, ls1, ls2) * scale);
        }
        first += length;
    }

    ls1.store (s1);
    ls2.store (s2);
}

void FormantFilter::processBlock (float* samples, int numSamples)
{
    // Called before the length test, so an empty block also goes through takeRamp, then leaves
    // samples and states alone.
    const bool ramping = takeRamp();
    if (numSamples <= 0)
        return;
    if (ramping)
        runSections<true> (samples, numSamples);
    else
        runSections<false> (samples, numSamples);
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
        // g is derived again for the rate passed in, which may differ from the prepared one.
        // Responses are added as complex numbers because the sections' phases decide where they
        // reinforce or cancel.
        const double R = formantR[i];
        const auto r = svfResponse (warped / formantCoefficient (formantHz[i], rate), R);
        sum += formantSign[i] * R * (double) formantGain[i] * r.band;
    }
    return magnitudeOf (sum * (double) outputGain * 0.25);
}
