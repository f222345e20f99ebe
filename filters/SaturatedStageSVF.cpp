/*
 * Filters audio through a cascade of linear state-variable sections, each followed by a biased
 * soft clipper and a tracker that removes the resulting offset, and predicts the small-signal
 * response. applyParameters sets drive and bias, redoes the layout when due and refreshes the
 * coefficients; packSections then folds these with the mode mix into the compact sections array
 * that the audio path reads. Processing works per channel, and block processing keeps states in
 * local copies until the end. Any change to mode, layout or coefficients has to end in
 * packSections, or the audio keeps using the old values.
 */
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
    // Quotient rule on the two polynomials above. The result is 1 at z = 0 and about 0.980 at z =
    // 0.15, the bias at unity drive.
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
    // Rebuilds the mode mix; the coefficients themselves take up the new sample rate at the next
    // updateCoefficients.
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    reset();
}

void SaturatedStageSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
    // The offset trackers belong to the signal state too: a stale value would be subtracted from
    // the next signal and heard as a step.
    std::fill (std::begin (dcState), std::end (dcState), 0.0);
}

void SaturatedStageSVF::setFilterMode (int mode)
{
    applyElevenModeTable (mode);
    packSections();
}

void SaturatedStageSVF::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    // Drive 0 gives 1, 25 gives 2.25 and 80 gives 5; beyond 80 the gain stays at 5.
    driveGain = juce::jlimit (1.0, 5.0, (double) drive / 100.0 * 5.0 + 1.0);
    inverseDrive = 1.0 / driveGain;
    // The bias grows with the drive and makes the clipper asymmetric. Its clipped value is kept so
    // that a silent input comes out as exactly the offset that is then subtracted.
    shaperBias = driveGain * 0.15;
    shaperBiasOut = rationalTanh ((float) shaperBias);

    // Resonance counts as a layout input only in the boost modes, where it sets the section gains.
    // Elsewhere updateCoefficients applies it on every call.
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

    // An equal share of the decibels per section: 12 dB over three sections is 4 dB each, a factor
    // of about 1.585.
    const float G = std::pow (10.0f, boostDb * 0.05f / a);
    for (int i = 0; i < 8; ++i)
    {
        stageBoost[i] = G;
        // With a count of 1.25 the first section has weight 1 and the second 0.25, so the order
        // can change gradually.
        stageWeight[i] = juce::jlimit (0.0f, 1.0f, a - (float) i);
        stageBaseQ[i] = blendedButterworthQ (butterworthQ, i, b, frac);
    }
    packSections();
}

void SaturatedStageSVF::updateCoefficients()
{
    normalisedCutoff = juce::jlimit (20.0f, maxCutoff, cutoffHz) * inverseSampleRate;
    const float g = tanApprox (normalisedCutoff);
    // The exponent is divided among the sections. At resonance 5 it is 0.6 + 0.1505 = 0.7505, so
    // two full sections get about 0.375 each. In the boost modes the knob is a gain and must not
    // sharpen the Q.
    const float d = isBoostMode (filterMode) ? 1.0f
                                              : resonancePow ((resonanceValue * 0.1f * 24.0f / 20.0f + 0.150515f) * resonanceShare);
    float bellScale = 1.0f;
    if (filterMode == 7 && boostDb != 0.0f)
    {
        // A cut takes the reciprocal of the scale, so equal boost and cut shift the Q by inverse
        // factors.
        bellScale = bellPow (std::abs (boostDb) * 0.025f);
        if (boostDb < 0.0f)
            bellScale = 1.0f / bellScale;
    }

    // Only running sections need coefficients; a layout change is always followed by this update.
    for (int i = 0; i < numStages; ++i)
    {
        stageG[i] = g;
        const float q = filterMode == 7 ? bellQ * bellScale : d * stageBaseQ[i];
        // The floor of 0.01 on R limits the effective Q to 50 and keeps the damping above zero.
        stageR[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.01f);
    }
    packSections();
}

void SaturatedStageSVF::packSections() noexcept
{
    const double dry = modeMix[mixDry];
    for (int i = 0; i < numStages; ++i)
    {
        // k is the damping 2R. As only the gain above unity feeds the boost columns, a section at
        // 0 dB keeps the plain mode mix.
        const double k = 2.0 * stageR[i], g = stageG[i], G1 = (double) stageBoost[i] - 1.0;
        auto* c = sections[i];
        svfmath::solve (g, k, c);
        // low lp + dry y + band (k bp) + high hp, all of it (weight 1) into the shaper.
        svfmath::mixWeights (k, 1.0, dry, G1 * modeMix[mixLowBoost] + modeMix[mixLow],
                             k * (G1 * modeMix[mixBandBoost] + modeMix[mixBand]), G1 * modeMix[mixHighBoost] + modeMix[mixHigh], c);
    }
}

void SaturatedStageSVF::rampTargets (float* values) const noexcept
{
    // Only the first numStages entries are set, which is as many as collect is told to read.
    double k[8];
    for (int i = 0; i < numStages; ++i)
        k[i] = 2.0 * stageR[i];
    decltype (ramp)::collect (normalisedCutoff, k, sections, numStages, values);
}

bool SaturatedStageSVF::beginRamp() noexcept
{
    // Holds the state before the new settings, so it must run ahead of them. The drive is stored
    // separately because it is not among the values rampTargets collects.
    float values[1 + 8 * decltype (ramp)::perSection];
    rampTargets (values);
    ramp.capture (values, numStages);
    rampFromDrive = (float) driveGain;
    return true;
}

namespace
{
/** One section on one sample: the linear section, its mix through the biased shaper, the DC tracker, the blend. */
forcedinline double runShapedSection (double y, const double* c, double D, double bias, double biasOut, double w,
                                      double& s1, double& s2, double& dc) noexcept
{
    const double v = y - s2;
    // The packed coefficients already contain the solved feedback loop, so both outputs follow
    // directly, without iteration. The states then take the trapezoidal update.
    const double bp = c[svfmath::a1] * s1 + c[svfmath::a2] * v;
    const double lp = (s2 + c[svfmath::a2] * s1) + c[svfmath::a3] * v;
    s1 = (bp + bp) - s1;
    s2 = (lp + lp) - s2;

    const double sum = c[svfmath::inWeight] * y + c[svfmath::lowWeight] * lp + c[svfmath::bandWeight] * bp;
    const float r = (float) (sum * D + bias);
    // With no signal r equals the bias, so u is zero and the clipper adds no offset at rest.
    const double u = (double) rationalTanh (r) - biasOut;

    // A slow average of u, updated before it is subtracted. The asymmetric clipper shifts the mean
    // of a loud signal, and this takes the shift out before the next section.
    dc = dc * SaturatedStageSVF::dcCoefficient + u * (1.0 - SaturatedStageSVF::dcCoefficient);
    // The blend comes after the clipper, which is why packSections uses weight 1: fading the mix
    // ahead of it would also change how hard it is driven.
    return (u - dc) * w + (1.0 - w) * y;
}
} // namespace

float SaturatedStageSVF::processSample (float input)
{
    rampPending = false;
    double y = input;
    for (int i = 0; i < numStages; ++i)
        y = runShapedSection (y, sections[i], driveGain, shaperBias, shaperBiasOut, stageWeight[i], s1[i], s2[i], dcState[i]);

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    // Every section multiplies by the drive, but the division happens once, for the chain as a
    // whole.
    return (float) (y * inverseDrive);
}

template <int numSections, bool ramping>
void SaturatedStageSVF::runSections (float* samples, int numSamples) noexcept
{
    double ls1[numSections], ls2[numSections], dc[numSections], w[numSections], c[numSections][svfmath::numCoefficients];
    for (int i = 0; i < numSections; ++i)
    {
        ls1[i] = s1[i];
        ls2[i] = s2[i];
        dc[i] = dcState[i];
        // Weights are not ramped; the block uses the current ones throughout.
        w[i] = stageWeight[i];
        std::copy (std::begin (sections[i]), std::end (sections[i]), c[i]);
    }
    double D = driveGain, bias = shaperBias, biasOut = shaperBiasOut, inverseD = inverseDrive;
    const float toDrive = (float) driveGain;

    if (ramping)
    {
        float targets[1 + 8 * decltype (ramp)::perSection];
        rampTargets (targets);
        ramp.start (targets, numSamples);
    }

    bool cleared = false;
    svfmath::forEachSample<numSections, ramping> (numSamples, c, ramp, [&] (int n)
    {
        if (ramping)
        {
            // The drive moves linearly; the shaper's bias and output scale follow it.
            D = rampFromDrive + (toDrive - rampFromDrive) * (float) (n + 1) / (float) numSamples;
            bias = D * 0.15;
            biasOut = rationalTanh ((float) bias);
            inverseD = 1.0 / D;
        }

        double y = samples[n];
        for (int i = 0; i < numSections; ++i)
            y = runShapedSection (y, c[i], D, bias, biasOut, w[i], ls1[i], ls2[i], dc[i]);

        if (! std::isfinite (y))
        {
            for (int i = 0; i < numSections; ++i)
                ls1[i] = ls2[i] = dc[i] = 0.0;
            cleared = true;
            samples[n] = 0.0f;
            // Leaves only this sample's lambda, so the rest of the block runs on from cleared
            // states.
            return;
        }
        samples[n] = (float) (y * inverseD);
    });

    // Must come before the copy back: reset clears the idle sections as well, then the running
    // ones get their current local states.
    if (cleared)
        reset();
    for (int i = 0; i < numSections; ++i)
    {
        s1[i] = ls1[i];
        s2[i] = ls2[i];
        dcState[i] = dc[i];
    }
}

void SaturatedStageSVF::processBlock (float* samples, int numSamples)
{
    // takeRamp stands first so that it is called for every block, even an empty one. A ramp
    // captured with another section count has no matching values and is not used.
    const bool ramping = takeRamp() && ramp.sections == numStages;
    if (numSamples <= 0)
        return;

    withSectionCount (numStages, [&] (auto sections)
    {
        constexpr int n = decltype (sections)::value;
        ramping ? runSections<n, true> (samples, numSamples) : runSections<n, false> (samples, numSamples);
    });
}

float SaturatedStageSVF::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    // Small-signal model: each section's mix passes the shaper with its slope at the bias point and the
    // DC tracker (a one-pole high-pass); the output is scaled back by the drive once.
    const double shaperGain = driveGain * rationalTanhSlope (shaperBias);
    // This angle may go down to 0 Hz, whereas t below is held at 20 Hz or more; under that the
    // prediction falls only through the offset tracker.
    const double wt = juce::MathConstants<double>::twoPi * juce::jlimit (0.0f, 0.5f * rate, frequency) / rate;
    const std::complex<double> zInv = std::polar (1.0, -wt);
    // One minus the tracker's low-pass. At 0 Hz zInv is 1 and the result is zero, so a section at
    // full weight blocks a constant input.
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
        // At omega = 1 the real part vanishes, and the low-pass gain is 1 / k, the section's Q.
        const std::complex<double> den (1.0 - omega * omega, k * omega);
        if (std::abs (den) < 1.0e-10)
            break;

        const double G1 = (double) stageBoost[i] - 1.0;
        const double low = G1 * modeMix[mixLowBoost] + modeMix[mixLow];
        const double band = (G1 * modeMix[mixBandBoost] + modeMix[mixBand]) * k;
        const double high = G1 * modeMix[mixHighBoost] + modeMix[mixHigh];
        // Summed as complex numbers since the phases matter: low-pass, band-pass and high-pass
        // stand in the ratio 1 to j omega to -omega squared, and the dry part adds to them.
        const std::complex<double> mix = modeMix[mixDry] + std::complex<double> (low - high * omega * omega, band * omega) / den;
        // Mirrors the blend in runShapedSection, with the clipper replaced by its slope; the
        // undelayed input enters with weight 1 - w.
        product *= w * shaperGain * dcBlock * mix + (1.0 - w);
    }
    return (float) std::abs (product);
}
