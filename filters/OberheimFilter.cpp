/*
 * Runs audio through a cascade of up to eight nonlinear filter sections, one sample at a time.
 * Parameter changes pass through updateCoefficients, which derives the cutoff coefficient, the
 * per-section damping, gain and weight, and the solver's constants. runOberheim uses these for
 * single samples and for blocks, and it advances the two states held per section. Blocks work on
 * local copies of the states and store them at the end, while a ramp recomputes the cutoff terms
 * for each sample. The magnitude query evaluates a linearised form of the same chain and leaves
 * the states alone.
 */
#include "filters/OberheimFilter.h"
#include "filters/FilterResponse.h"

namespace
{
// Limits the cutoff to 20 Hz up to 0.48 of the rate (21168 Hz at 44100), then caps the coefficient
// at 0.97. The ramp in runSections repeats this cap and must stay in step with it.
float sectionCoefficient (float cutoffHz, double rate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return std::min (tanApprox ((float) (f / rate)), 0.97f);
}
} // namespace

OberheimFilter::OberheimFilter()
{
    setFilterMode (1);
}

void OberheimFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The tables need their storage before updateCoefficients, which ends by calling setSection on
    // them. The rate must also be set first, since g depends on it.
    solveTables.allocate (filterresponse::fastTanh);
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

// Clears the states of all eight sections, the idle ones included, and keeps the coefficients.
void OberheimFilter::reset()
{
    for (int i = 0; i < 8; ++i)
        s1[i] = s2[i] = 0.0;
}

void OberheimFilter::applyParameters (float cutoff, float resonance, float drive, float order)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    // One argument sets both the damping and the boost in dB, so the boost modes change in both
    // respects with it.
    boostDb = resonanceValue;
    // A drive of 0 gives a gain of 1 and 100 gives 10. For the order, 30 gives 2.5 sections, and
    // anything below 12 still runs one.
    driveGain = juce::jlimit (1.0f, 20.0f, drive * 9.0f / 100.0f + 1.0f);
    stageCount = juce::jlimit (1.0f, 8.0f, order / 12.0f);
    updateCoefficients();
}

void OberheimFilter::setFilterMode (int mode)
{
    filterMode = mode;
    // Each mode sets only the weights it needs, so those of the previous mode have to be cleared
    // first.
    for (auto& m : modeMix)
        m = 0.0;

    // The Boost weights are later scaled by the section gain minus 1. At 0 dB that factor is 0, so
    // modes 5, 6 and 11 pass just the dry signal, times the make-up gain. Modes without a case use
    // the low-pass.
    switch (mode)
    {
        case 2: modeMix[mixHigh] = 1.0; break;
        case 3: modeMix[mixBand] = 1.0; break;
        case 4:
        case 10: modeMix[mixHigh] = 1.0; modeMix[mixLow] = 1.0; break;
        case 5: modeMix[mixDry] = 1.0; modeMix[mixLowBoost] = 1.0; break;
        case 6: modeMix[mixDry] = 1.0; modeMix[mixHighBoost] = 1.0; break;
        case 7: modeMix[mixHigh] = 1.0; modeMix[mixBand] = -2.0; modeMix[mixLow] = 1.0; break;
        case 9: modeMix[mixHigh] = 0.5; modeMix[mixBand] = 1.0; modeMix[mixLow] = 0.5; break;
        case 11:
            modeMix[mixDry] = 1.0;
            modeMix[mixLowBoost] = 1.0;
            modeMix[mixBandBoost] = 1.0;
            modeMix[mixHighBoost] = 1.0;
            break;
        default: modeMix[mixLow] = 1.0; break;
    }
}

void OberheimFilter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    g = sectionCoefficient (cutoffHz, sampleRate);
    // Kept without the 0.97 cap because a ramp interpolates this value and applies tanApprox and
    // the cap itself.
    normalisedCutoff = (float) (std::clamp ((double) cutoffHz, 20.0, 0.48 * sampleRate) / sampleRate);

    // The section layout depends on resonance, boost and order only; a cutoff sweep skips it.
    if (resonanceValue != layoutResonance || boostDb != layoutBoost || stageCount != layoutStageCount)
    {
        // The stored inputs start as NaN, which compares unequal to everything, so the first call
        // with a valid rate always builds the layout.
        layoutResonance = resonanceValue;
        layoutBoost = boostDb;
        layoutStageCount = stageCount;

        const float amplitude = std::pow (10.0f, 0.12f * juce::jlimit (0.0f, 10.0f, resonanceValue));
        // The dB figure is divided among the sections: 12 dB over 2 sections is a gain of about
        // 1.995 each, and their product is again 12 dB.
        const float boost = std::pow (10.0f, boostDb / (20.0f * stageCount));

        // Maps amplitude to one of 256 columns. Resonance 0 gives u of about 0.066 and column 17;
        // from about 9.6 upward u reaches 1 and the column stays at 255.
        const float u = (amplitude / 0.70710677f - 0.1f) / 19.9f;
        const int column = u < 0.0f ? 0 : juce::jlimit (0, 255, (int) (std::min (u, 1.0f) * 255.0f + 0.5f));
        const int row = juce::jlimit (0, 7, (int) stageCount - 1);
        const float spread = powerCurve()[row][column];

        // A fractional count rounds up here but down for the row: 2.5 sections spread their angles
        // over 3 and read row 1.
        const int active = std::min ((int) std::ceil (stageCount), 8);
        for (int i = 0; i < 8; ++i)
        {
            stageGain[i] = boost;
            // Spaces the sections' angles as in a Butterworth cascade: with 2 active they are pi/8
            // and 3 pi/8, giving q of about 0.54 and 1.31 before the spread.
            const float theta = (float) (2 * i + 1) * 3.1415927f / (float) (4 * active);
            const float t2 = theta * theta;
            const float c = 1.0f - t2 / 2.0f + t2 * t2 / 24.0f - t2 * t2 * t2 / 720.0f;
            const float q = 1.0f / (2.0f * c);
            // Sections from active on have angles past pi/2, where c is negative; with a positive
            // spread they end up at the floor of 0.04.
            stageR[i] = std::max (1.0f / (q * spread), 0.04f);
            // A count of 2.5 gives weights 1, 1, 0.5 and then 0, so three sections are active.
            // Weights never rise along the chain, which is why the active ones come first.
            stageWeight[i] = juce::jlimit (0.0f, 1.0f, stageCount - (float) i);
            stageDamping[i] = stageR[i];
        }
        activeSections = (int) std::count_if (std::begin (stageWeight), std::end (stageWeight), [] (float w) { return w > 0.0f; });
    }

    // Runs on every call, outside the layout check, because these terms also depend on g.
    for (int i = 0; i < 8; ++i)
    {
        stageInverseDenominator[i] = 1.0 / ((double) stageR[i] * g + (double) g * g + 1.0);
        idleStep.set (i, g, stageDamping[i], stageInverseDenominator[i]);
    }

    // In q = (u g + s1) R a section solves q + kappa tanh (q) = R s1 + kappa (h - m), kappa = R g / (g^2 + 1); the
    // iteration's steps of at most 0.25 in u are steps of 0.25 g R in q.
    const double gd = g;
    inverseLoopGain = 1.0 / (gd * gd + 1.0);
    for (int i = 0; i < activeSections; ++i)
    {
        const double R = stageR[i];
        sectionKappa[i] = R * gd * inverseLoopGain;
        solveTables.setSection (i, sectionKappa[i], 0.25 * gd * R, 12.0);
    }
}

double OberheimFilter::solveSection (double h, double s1, double s2, double G, double R) noexcept
{
    return solveSection (h, s1, s2, G, R, 1.0 / (R * G + G * G + 1.0));
}

// Newton iteration on F, with a bracket narrowed by the sign of F. It takes at most four steps and
// returns the last estimate even if the tolerance was not reached. The caller supplies the inverse
// denominator to save a division per sample.
double OberheimFilter::solveSection (double h, double s1, double s2, double G, double R, double inverseDenominator) noexcept
{
    const double m = s1 * G + s2;
    const double a1 = G * G + 1.0;
    // Start from the solution of the section with the tanh replaced by its argument.
    const double t = (h - m - R * s1) * inverseDenominator;

    double u = t, lo = t - 2.0, hi = t + 2.0;
    for (int step = 0; step < 4; ++step)
    {
        const double a = filterresponse::fastTanh ((u * G + s1) * R);
        const double F = a1 * u - h + m + a;
        if (std::abs (F) < 1.0e-10)
            break;   // converged: what is left would move u by less than 1e-10
        if (F > 0.0)
            hi = u;
        else
            lo = u;

        // Uses 1 - a^2 as the slope of the tanh, so the value from this step serves for the
        // derivative too.
        double dF = (1.0 - a * a) * R * G + a1;
        if (std::abs (dF) < 1.0e-6)
            dF = dF < 0.0 ? -1.0e-6 : 1.0e-6;

        // The limit of 0.25 per step means Newton steps alone move u at most 1 away from t.
        u -= std::clamp (F / dF, -0.25, 0.25);
        // A step that lands on a bracket end is a valid estimate; only one that leaves the bracket bisects.
        if (u < lo || u > hi)
            u = 0.5 * (lo + hi);
    }
    // If the inputs are not finite, t is not finite either; the callers detect that in the output
    // and clear the states.
    return std::isfinite (u) ? u : t;
}

namespace
{
/** One sample through the active sections (solved) and the idle ones (linear, following the output). */
template <int numActive>
forcedinline double runOberheim (double input, double G, double D, double inverseLoop, const OberheimFilter& m,
                                 const double* kappa, const double* inverseDenominator, bool useTables,
                                 double* s1, double* s2, const OberheimFilter::LinearStep& idle) noexcept
{
    // Applied once per section, so it compounds: a drive gain of 10 gives 2.35 per section, about
    // 5.5 over two full ones.
    const double makeUp = (D - 1.0) * 0.15 + 1.0;
    const auto* mix = m.modeMix;
    using F = FilterTopology;

    double y = input, lastInput = 0.0, h = 0.0;
    for (int i = 0; i < numActive; ++i)
    {
        const double R = m.stageDamping[i];
        // The clipper is evaluated again only when the section's input differs from the previous
        // one; otherwise h carries over.
        if (i == 0 || y != lastInput)
            h = 0.75 * rationalTanh ((float) (D * y));
        lastInput = y;

        const double mm = s1[i] * G + s2[i];
        const double U = R * s1[i] + kappa[i] * (h - mm);
        // Rearranges the section equation to u = (h - m - tanh (q)) / (g^2 + 1), with the tanh
        // term looked up by U. A U outside the usable range, or a NaN, fails the comparison and
        // goes to the iteration.
        const double hp = useTables && std::abs (U) <= m.solveTables.usableRange[i]
                              ? (h - mm - m.solveTables.lookUp (i, U)) * inverseLoop
                              : OberheimFilter::solveSection (h, s1[i], s2[i], G, R, inverseDenominator[i]);
        const double bp = hp * G + s1[i];
        const double lp = bp * G + s2[i];
        // The factor just below 1 makes the states decay slowly. LinearStep::set builds the same
        // factor into its coefficients, so change both together.
        s1[i] = (2.0 * bp - s1[i]) * 0.999999;
        s2[i] = (2.0 * lp - s2[i]) * 0.999999;

        const double S = (double) m.stageGain[i] - 1.0;
        const double w = m.stageWeight[i];
        // The dry term takes y before the drive and clipper, unlike the three filter outputs,
        // which derive from h.
        const double mixed = (S * mix[F::mixLowBoost] + mix[F::mixLow]) * lp
                           + mix[F::mixDry] * y
                           + (S * mix[F::mixBandBoost] + mix[F::mixBand]) * bp
                           + (S * mix[F::mixHighBoost] + mix[F::mixHigh]) * hp;
        // Crossfades the section with its own input: a weight of 0.5 outputs half of each, and 1
        // replaces y entirely.
        y = makeUp * mixed * w + (1.0 - w) * y;
    }

    // The sections beyond the order do not reach the output (their weight is 0, so y passes them unchanged); they
    // keep following it with the tanh replaced by its argument, so they fade in from a live state. All of them
    // see the same input, so they run side by side.
    if (numActive < 8)
    {
        if (y != lastInput)
            h = 0.75 * rationalTanh ((float) (D * y));
        for (int i = numActive; i < 8; ++i)
        {
            // Both new states depend on both old ones, so the old values are saved before either
            // is overwritten.
            const double old1 = s1[i], old2 = s2[i];
            s1[i] = (idle.a11[i] * old1 + idle.a12[i] * old2) + idle.b1[i] * h;
            s2[i] = (idle.a21[i] * old1 + idle.a22[i] * old2) + idle.b2[i] * h;
        }
    }
    return y;
}
} // namespace

float OberheimFilter::processSample (float input)
{
    // A sample processed on its own uses the settings as they stand, so a waiting ramp is dropped.
    rampPending = false;
    double y = 0.0;
    withSectionCount (activeSections, [&] (auto sections)
    {
        y = runOberheim<decltype (sections)::value> (input, g, driveGain, inverseLoopGain, *this, sectionKappa,
                                                     stageInverseDenominator, true, s1, s2, idleStep);
    });

    solveTables.tick (activeSections);

    if (! std::isfinite (y))
    {
        // One bad value would stay in the recursive states, so all of them are cleared and this
        // sample is silent.
        reset();
        return 0.0f;
    }
    return (float) y;
}

// Has to run before the new parameters are applied, since runSections reads the end point from the
// then current values. Only cutoff and drive are recorded; damping, gains and weights take their
// new values at once.
bool OberheimFilter::beginRamp() noexcept
{
    rampFrom = { normalisedCutoff, driveGain };
    rampSections = activeSections;
    return sampleRate > 0.0;
}

template <int numActive, bool ramping, int channels>
void OberheimFilter::runSections (OberheimFilter* const* models, float* const* samples, int numSamples) noexcept
{
    // States live in locals during the block and are written back after the last sample. Every
    // model must have exactly numActive active sections.
    double ls1[channels][8], ls2[channels][8];
    double G[channels], D[channels], inverseLoop[channels];
    double kappa[channels][8], inverseDenominator[channels][8];
    RampPoint to[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& m = *models[ch];
        std::copy (std::begin (m.s1), std::end (m.s1), ls1[ch]);
        std::copy (std::begin (m.s2), std::end (m.s2), ls2[ch]);
        G[ch] = m.g;
        D[ch] = m.driveGain;
        inverseLoop[ch] = m.inverseLoopGain;
        std::copy (std::begin (m.sectionKappa), std::end (m.sectionKappa), kappa[ch]);
        std::copy (std::begin (m.stageInverseDenominator), std::end (m.stageInverseDenominator), inverseDenominator[ch]);
        to[ch] = { m.normalisedCutoff, m.driveGain };
    }

    // The channels' chains do not depend on each other: interleaved, one runs while the other waits.
    for (int j = 0; j < numSamples; ++j)
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& m = *models[ch];
            if (ramping)
            {
                // The cutoff and drive move linearly; g and what follows from it are worked out every sample, and
                // the sections iterate (their tables hold for settings that stay).
                const auto& from = m.rampFrom;
                // Over 64 samples t runs from 1/64 to 1, so the last sample reaches the target
                // settings and the next block continues from there.
                const float t = (float) (j + 1) / (float) numSamples;
                const double Gj = std::min (tanApprox (from.cutoff + (to[ch].cutoff - from.cutoff) * t), 0.97f);
                G[ch] = Gj;
                D[ch] = from.drive + (to[ch].drive - from.drive) * t;
                inverseLoop[ch] = 1.0 / (Gj * Gj + 1.0);
                // Only the active sections use them: the idle ones, which do not reach the output, step with the
                // coefficients of the stretch's end.
                for (int i = 0; i < numActive; ++i)
                {
                    inverseDenominator[ch][i] = 1.0 / (m.stageDamping[i] * Gj + Gj * Gj + 1.0);
                    kappa[ch][i] = m.stageDamping[i] * Gj * inverseLoop[ch];
                }
            }

            auto& sample = samples[ch][j];
            double y = runOberheim<numActive> (sample, G[ch], D[ch], inverseLoop[ch], m, kappa[ch], inverseDenominator[ch],
                                               ! ramping, ls1[ch], ls2[ch], m.idleStep);
            m.solveTables.tick (m.activeSections);

            if (! std::isfinite (y))
            {
                // Clears only the channel that failed; the other one keeps its states.
                std::fill (ls1[ch], ls1[ch] + 8, 0.0);
                std::fill (ls2[ch], ls2[ch] + 8, 0.0);
                y = 0.0;
            }
            sample = (float) y;
        }

    for (int ch = 0; ch < channels; ++ch)
    {
        std::copy (ls1[ch], ls1[ch] + 8, models[ch]->s1);
        std::copy (ls2[ch], ls2[ch] + 8, models[ch]->s2);
    }
}

// The section count of the first model is used for all of them, so models may run together only if
// runsBeside holds.
template <bool ramping, int channels>
void OberheimFilter::run (OberheimFilter* const* models, float* const* samples, int numSamples) noexcept
{
    withSectionCount (models[0]->activeSections, [&] (auto sections)
    {
        runSections<decltype (sections)::value, ramping, channels> (models, samples, numSamples);
    });
}

void OberheimFilter::processBlock (float* samples, int numSamples)
{
    runChannelBlock (*this, samples, numSamples);
}

void OberheimFilter::processStereoBlock (FilterTopology& other, float* leftSamples, float* rightSamples, int numSamples)
{
    runStereoBlock (*this, other, leftSamples, rightSamples, numSamples);
}

float OberheimFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    // Computed from the rate passed in, which may differ from the one the audio path was prepared
    // with.
    const double G = sectionCoefficient (cutoffHz, rate);
    const double W = warpedFrequency (frequency, rate) / G;
    const double D = driveGain;
    const double inputGain = 0.75 * D;   // small-signal slope of the driven clipper
    const double makeUp = (D - 1.0) * 0.15 + 1.0;

    // The sections are in series, so their complex responses multiply; taking magnitudes per
    // section would lose the phase between dry and filtered parts.
    Complex total (1.0, 0.0);
    for (int i = 0; i < 8; ++i)
    {
        const double w = stageWeight[i];
        if (w <= 0.0)
            continue;

        const auto r = svfResponse (W, stageR[i]);
        const double S = (double) stageGain[i] - 1.0;
        // The input gain scales only the filter outputs, because the dry path bypasses the clipper
        // in runOberheim too.
        const Complex mixed = modeMix[mixDry]
                            + inputGain * ((S * modeMix[mixLowBoost] + modeMix[mixLow]) * r.low
                                           + (S * modeMix[mixBandBoost] + modeMix[mixBand]) * r.band
                                           + (S * modeMix[mixHighBoost] + modeMix[mixHigh]) * r.high);
        total *= makeUp * w * mixed + (1.0 - w);
    }
    return magnitudeOf (total);
}
