/*
 * Filters audio through a cascade of up to eight state-variable sections, each with a tanh inside
 * its loop, and predicts the small-signal response of that cascade. Settings enter through
 * applyParameters, which redoes the section layout when one is due and then refreshes the
 * coefficients and mix weights the audio path reads. Each sample passes the sections in order;
 * with held settings a section can look its solution up in solveTables, while during a ramp it
 * iterates. Block processing works on local copies of the integrator states and writes them back
 * at the end. prepare has to run before audio, since it allocates the tables and fills the
 * Butterworth Qs.
 */
#include "filters/SaturatedSVF.h"
#include "filters/CleanSVF.h"

namespace
{
/** tanh in float: a short odd series near zero (exact to float precision there, so small signals stay
    linear), the exponential form elsewhere. */
inline float floatTanh (float x) noexcept
{
    const float ax = std::abs (x);
    if (ax < 0.125f)
    {
        // At the 0.125 limit the first omitted term is only about 1e-9 of the result. The
        // exponential form would subtract two nearly equal numbers here and lose the low bits of
        // small signals.
        const float x2 = x * x;
        return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f))));
    }
    // At 9 the true value is about 3e-8 short of one, so the exponential is no longer worth
    // computing.
    if (ax > 9.0f)
        return x > 0.0f ? 1.0f : -1.0f;
    const float t = 1.0f - 2.0f / (std::exp (2.0f * ax) + 1.0f);
    return x > 0.0f ? t : -t;
}
} // namespace

SaturatedSVF::SaturatedSVF()
{
    knobsA[2] = { "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%" };
    knobsB[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" };

    juce::Random random;
    // Each factor lies between 0.985 and 1.015 and later scales that section's g. Every object
    // draws its own set, so two channels differ slightly, and restoreInitialState, which builds a
    // fresh object, brings a new set.
    for (auto& t : stageTolerance)
        t = (2.0f * random.nextFloat() - 1.0f) * 0.015f + 1.0f;
}

void SaturatedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    powerCurve();   // built here, not by the first setParameters on the audio thread
    // Storage is taken here and not while audio runs; restoreInitialState hands the same storage
    // on to the fresh object.
    solveTables.allocate();
    sampleRate = spec.sampleRate;
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    reset();
}

void SaturatedSVF::reset()
{
    // All eight sections are cleared, not just the running ones, so a section that joins later
    // does not start from old state.
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

void SaturatedSVF::setFilterMode (int mode)
{
    applySevenModeTable (mode);
    // The stored mix gains combine modeMix with each section's gain and damping, so a new mode
    // table has no effect on them until they are rebuilt.
    updateMixWeights();
}

void SaturatedSVF::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    // One tenth of the knob, but never below 1: a drive of 5 gives 1, 25 gives 2.5 and 100 gives
    // 10.
    driveGain = juce::jlimit (1.0, 20.0, (double) drive / 100.0 * 10.0);
    inverseDrive = 1.0 / driveGain;

    // The layout also reads the resonance (its spread over the sections).
    if (layoutSchedule.isDue (updateCounter, 0.0f, order, resonance, filterMode))
    {
        const float f = order / 12.0f;
        const bool boost = isOwnBoostMode (filterMode);
        // In the boost modes the resonance value is read as decibels; elsewhere the boost is zero
        // and every section gain becomes 1.
        boostDb = boost ? resonance : 0.0;
        stageCount = cascadeSectionCount (f, boost, filterMode == 7, bellQ);
        updateStages();
    }

    // Runs on each call, whether or not the layout was redone, because cutoff and drive may have
    // moved and because it puts the values prepared by updateStages into use.
    updateCoefficients();

    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

void SaturatedSVF::updateStages()
{
    const auto split = splitCascade (stageCount);
    const float a = split.count;
    const int b = split.whole;
    const float frac = split.fraction;

    resonanceShare = 1.0f / a;
    numStages = split.active;
    fadeIdleSections (s1, s2, numStages);

    // The decibels are shared evenly so that the section gains multiply back to the whole boost:
    // 12 dB over two sections is 6 dB each, a factor of about 1.995.
    const float G = (float) std::pow (10.0, boostDb / (20.0 * a));

    // The resonance knob spans -3..+27 dB; the power-curve row spreads that amplitude over the sections.
    const float amplitude = std::pow (10.0f, (resonanceValue * 0.1f * 30.0f - 3.0f) * 0.05f);
    // Resonance 5 means 12 dB, an amplitude of 3.98, a position of 0.195 and thus column 50. From
    // about 9.7 upwards the position exceeds 1 and the last column holds.
    const float position = (amplitude - 0.1f) * 0.05025f;
    const int column = position < 0.0f ? 0 : juce::jlimit (0, 255, (int) (std::min (position, 1.0f) * 255.0f + 0.5f));
    const int row = juce::jlimit (0, 7, b - 1);
    // In the boost modes the knob is already spent on the gain, so it must not raise the Q as
    // well.
    const float m = isOwnBoostMode (filterMode) ? 1.0f : powerCurve()[row][column];

    for (int i = 0; i < 8; ++i)
    {
        stageBoost[i] = G;
        stageBaseQ[i] = blendedButterworthQ (butterworthQ, i, b, frac) * m;
        // A fractional count fades the last section in: a count of 2.5 gives weights 1, 1, 0.5 and
        // then zeros. The weights wait here until updateCoefficients copies them together with the
        // gains.
        stageWeightNext[i] = juce::jlimit (0.0f, 1.0f, a - (float) i);
    }
}

void SaturatedSVF::updateCoefficients()
{
    const float rate = (float) sampleRate;
    // Staying below half the sample rate keeps the tangent that follows finite and positive.
    normalisedCutoff = juce::jlimit (20.0f, 0.49f * rate, cutoffHz) / rate;
    const float g = tanApprox (normalisedCutoff);

    float bellScale = 1.0f;
    if (filterMode == 7 && boostDb != 0.0)
    {
        // The bell's Q scales with the square root of its gain: 12 dB gives 1.995, and a cut of 12
        // dB the reciprocal, 0.501.
        bellScale = std::pow (10.0f, (float) std::abs (boostDb) * 0.025f);
        if (boostDb < 0.0)
            bellScale = 1.0f / bellScale;
    }

    for (int i = 0; i < 8; ++i)
    {
        stageCoefficient[i] = g * stageTolerance[i];
        stageGain[i] = stageBoost[i];
        stageWeight[i] = stageWeightNext[i];
        const float q = filterMode == 7 ? bellQ * bellScale : stageBaseQ[i];
        // Stores R = 1 / (2Q). The inner floor prevents a division by zero, and the outer one caps
        // the effective Q at 50.
        stageQ[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.01f);
    }

    // In z = D (v - c bp) a section solves z + c g tanh (z) = D (v - c s1); the iteration's bp steps of at most
    // 0.5 are steps of 0.5 D c in z, and it only iterates for |u| up to 6.
    for (int i = 0; i < numStages; ++i)
    {
        const double gi = stageCoefficient[i], c = 2.0 * (double) stageQ[i] + gi;
        stageLoop[i] = c;
        solveTables.setSection (i, c * gi, 0.5 * driveGain * c, 6.0);
    }
    updateMixWeights();
}

void SaturatedSVF::updateMixWeights() noexcept
{
    // Only the sections that run; a layout that adds sections is always followed by updateCoefficients.
    for (int i = 0; i < numStages; ++i)
    {
        // Only the gain above unity is scaled by the boost columns, so at 0 dB the mix is the
        // plain mode table.
        const double G1 = (double) stageGain[i] - 1.0;
        stageBandMix[i] = (G1 * modeMix[mixBandBoost] + modeMix[mixBand]) * 2.0 * (double) stageQ[i];
        stageLowMix[i] = G1 * modeMix[mixLowBoost] + modeMix[mixLow];
        stageHighMix[i] = G1 * modeMix[mixHighBoost] + modeMix[mixHigh];
    }
}

// Finds the root of s1 + g tanh (D (v - c bp)) / D - bp. It is static and keeps no state, so the
// per-sample and block paths share it.
double SaturatedSVF::iterateBandPass (double v, double s1, double g, double c, double D, double invD) noexcept
{
    // Newton from the linear solution, which is already the answer while the node is not driven hard.
    double bp = (s1 + g * v) / (1.0 + g * c);
    for (int step = 0; step < 4; ++step)
    {
        const double t = floatTanh ((float) ((v - c * bp) * D));
        const double num = t * g * invD + s1 - bp;
        // Derivative of that expression with respect to bp. The tanh slope is 1 - t * t, and its
        // floor keeps some loop feedback in the step when the node is saturated.
        double den = -1.0 - c * g * std::max (1.0 - t * t, 0.001);
        if (std::abs (den) < 1.0e-6)
            den = den >= 0.0 ? 1.0e-6 : -1.0e-6;
        // Limiting the step stops an early, badly placed slope from throwing the estimate far past
        // the root.
        const double delta = juce::jlimit (-0.5, 0.5, num / den);
        bp -= delta;
        if (std::abs (delta) <= 1.0e-7 * (std::abs (bp) + 1.0e-3))
            break;
    }
    // If the iteration breaks down, the old state stands in for the result; a bad input still
    // shows up in the section's output, where the callers test for it.
    return std::isfinite (bp) ? bp : s1;
}

namespace
{
/** One section on one sample: bp from the table while it applies (useTable), else by iterating. */
forcedinline double runSaturatedSection (double y, double g, double c, double w, double bandMix, double lowMix, double highMix,
                                         double dry, double D, double invD, double& s1, double& s2, bool useTable,
                                         const TanhSolveTables& tables, int section) noexcept
{
    const double v = y - s2;

    // Solve bp = s1 + g * tanh (D * (v - c * bp)) / D, i.e. z + c g tanh (z) = u in z = D (v - c bp).
    double bp;
    // u is the node's drive if the band-pass output stayed at s1, and the only input the solution
    // depends on once c g is fixed. A NaN fails both range tests and ends in the iteration.
    const double u = (v - c * s1) * D;
    if (useTable && std::abs (u) <= tables.usableRange[section])
        bp = s1 + g * tables.lookUp (section, u) * invD;
    else if (std::abs (u) > 6.0)
        bp = s1 + (u > 0.0 ? 1.0 : -1.0) * g * invD;   // fully saturated
    else
        bp = SaturatedSVF::iterateBandPass (v, s1, g, c, D, invD);

    const double hp = v - c * bp;
    const double lp = bp * g + s2;

    // The usual trapezoidal update, 2 bp - s1, passed through a soft clipper scaled by 3. The
    // factor just below one makes the state lose a trace on every sample.
    s1 = 3.0 * rationalTanh ((float) ((2.0 * bp - s1) * 0.333333)) * 0.999999;
    s2 = 3.0 * rationalTanh ((float) ((2.0 * lp - s2) * 0.333333)) * 0.999999;

    const double sum = bandMix * bp + lowMix * lp + highMix * hp + dry * y;
    // At weight 0 the section passes its input unchanged, so sections can come and go without a
    // jump.
    return sum * w + (1.0 - w) * y;
}
} // namespace

float SaturatedSVF::processSample (float input)
{
    // Single samples run directly on the current coefficients, so a ramp captured earlier is
    // dropped.
    rampPending = false;
    const double D = driveGain;
    const double invD = inverseDrive;
    const double dry = modeMix[mixDry];
    double y = input;

    for (int i = 0; i < numStages; ++i)
        y = runSaturatedSection (y, stageCoefficient[i], stageLoop[i], stageWeight[i], stageBandMix[i], stageLowMix[i],
                                 stageHighMix[i], dry, D, invD, s1[i], s2[i], true, solveTables, i);

    solveTables.tick (numStages);

    if (! std::isfinite (y))
    {
        // Without clearing the states, one NaN would circulate in the integrators for good.
        reset();
        return 0.0f;
    }
    return (float) y;
}

void SaturatedSVF::rampTargets (double* values) const noexcept
{
    // The layout must match the indexing in runSections: cutoff, drive, then five values per
    // section, so three sections fill 17 entries.
    values[0] = normalisedCutoff;
    values[1] = driveGain;
    for (int i = 0; i < numStages; ++i)
    {
        auto* v = values + 2 + i * perSection;
        v[rampR] = stageQ[i];
        v[rampWeight] = stageWeight[i];
        v[rampBand] = stageBandMix[i];
        v[rampLow] = stageLowMix[i];
        v[rampHigh] = stageHighMix[i];
    }
}

bool SaturatedSVF::beginRamp() noexcept
{
    // Captures the values now in force as the ramp's start, so it has to run before new settings
    // are applied. The section count is kept for the check in endRampSetup.
    double values[2 + 8 * perSection];
    rampTargets (values);
    rampSections = numStages;
    ramp.capture (values, 2 + numStages * perSection);
    return true;
}

template <int numSections, bool ramping, int channels>
void SaturatedSVF::runSections (SaturatedSVF* const* models, float* const* samples, int numSamples) noexcept
{
    double ls1[channels][numSections], ls2[channels][numSections];
    double g[channels][numSections], c[channels][numSections], w[channels][numSections];
    double band[channels][numSections], low[channels][numSections], high[channels][numSections];
    double dry[channels], D[channels], invD[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& m = *models[ch];
        for (int i = 0; i < numSections; ++i)
        {
            ls1[ch][i] = m.s1[i];
            ls2[ch][i] = m.s2[i];
            g[ch][i] = m.stageCoefficient[i];
            c[ch][i] = m.stageLoop[i];
            w[ch][i] = m.stageWeight[i];
            band[ch][i] = m.stageBandMix[i];
            low[ch][i] = m.stageLowMix[i];
            high[ch][i] = m.stageHighMix[i];
        }
        dry[ch] = m.modeMix[mixDry];
        D[ch] = m.driveGain;
        invD[ch] = m.inverseDrive;

        if (ramping)
        {
            double targets[2 + 8 * perSection];
            // The targets are the current members, already updated by the new settings.
            m.rampTargets (targets);
            m.ramp.start (targets, numSamples);
        }
    }

    bool cleared[channels] {};
    // The channels' chains do not depend on each other: interleaved, one runs while the other waits.
    for (int j = 0; j < numSamples; ++j)
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& m = *models[ch];
            if (ramping)
            {
                // The cutoff moves linearly and each section's g (its tolerance included) and c = 2R + g follow it.
                double v[2 + numSections * perSection];
                m.ramp.at (j, v);
                const double gNow = tanApprox ((float) v[0]);
                D[ch] = v[1];
                invD[ch] = 1.0 / D[ch];
                for (int i = 0; i < numSections; ++i)
                {
                    const double* r = v + 2 + i * perSection;
                    // Rounded to float because updateCoefficients forms the same product in float;
                    // both paths thus arrive at the same g.
                    g[ch][i] = (double) (float) (gNow * m.stageTolerance[i]);
                    c[ch][i] = 2.0 * r[rampR] + g[ch][i];
                    w[ch][i] = r[rampWeight];
                    band[ch][i] = r[rampBand];
                    low[ch][i] = r[rampLow];
                    high[ch][i] = r[rampHigh];
                }
            }

            auto& sample = samples[ch][j];
            double y = sample;
            for (int i = 0; i < numSections; ++i)
                y = runSaturatedSection (y, g[ch][i], c[ch][i], w[ch][i], band[ch][i], low[ch][i], high[ch][i], dry[ch],
                                         D[ch], invD[ch], ls1[ch][i], ls2[ch][i], ! ramping, m.solveTables, i);
            m.solveTables.tick (m.numStages);

            if (! std::isfinite (y))
            {
                // Only this channel's running sections are cleared, and the block carries on with
                // the next sample.
                for (int i = 0; i < numSections; ++i)
                    ls1[ch][i] = ls2[ch][i] = 0.0;
                cleared[ch] = true;
                y = 0.0;
            }
            sample = (float) y;
        }

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& m = *models[ch];
        // reset has to precede the copy below: it clears the idle sections too, while the running
        // ones then receive the states they rebuilt since the failure.
        if (cleared[ch])
            m.reset();
        for (int i = 0; i < numSections; ++i)
        {
            m.s1[i] = ls1[ch][i];
            m.s2[i] = ls2[ch][i];
        }
    }
}

template <bool ramping, int channels>
void SaturatedSVF::run (SaturatedSVF* const* models, float* const* samples, int numSamples) noexcept
{
    // Turns the run-time count into a template argument. The first model's count serves all
    // channels, which is why runsBeside demands equal counts.
    withSectionCount (models[0]->numStages, [&] (auto sections)
    {
        runSections<decltype (sections)::value, ramping, channels> (models, samples, numSamples);
    });
}

void SaturatedSVF::processBlock (float* samples, int numSamples)
{
    runChannelBlock (*this, samples, numSamples);
}

void SaturatedSVF::processStereoBlock (FilterTopology& other, float* leftSamples, float* rightSamples, int numSamples)
{
    runStereoBlock (*this, other, leftSamples, rightSamples, numSamples);
}

float SaturatedSVF::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    // Both frequencies go through the same tangent, so omega is 1 exactly where t equals the
    // section's g.
    const float t = tanApprox (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    float product = 1.0f;
    for (int i = 0; i < 8; ++i)
    {
        const float w = stageWeight[i];
        // A section this faint passes its input almost unchanged, and a g of zero could not be
        // divided by.
        if (w < 0.001f || stageCoefficient[i] <= 0.0f)
            continue;

        const float omega = t / stageCoefficient[i];
        const float k = 2.0f * stageQ[i];
        if (std::sqrt ((1.0f - omega * omega) * (1.0f - omega * omega) + (k * omega) * (k * omega)) < 1.0e-10f)
            break;

        const double G1 = (double) stageGain[i] - 1.0;
        // Drive plays no part here: for small signals the tanh has slope 1 and the factors D and 1
        // / D cancel.
        product *= svfSectionMagnitude (omega, k, modeMix[mixDry],
                                        G1 * modeMix[mixLowBoost] + modeMix[mixLow],
                                        (G1 * modeMix[mixBandBoost] + modeMix[mixBand]) * k,
                                        G1 * modeMix[mixHighBoost] + modeMix[mixHigh], w);
    }
    return product;
}
