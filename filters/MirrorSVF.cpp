/*
 * Runs a cascade of up to eight sections, each feeding its input to two state-variable filters
 * side by side, one at the cutoff and one at the cutoff reflected on the mel axis between 20 Hz
 * and 0.49 of the sample rate. Parameters go through applyParameters to updateCoefficients, which
 * derives gains, dampings and section weights; packSections then folds them into the few
 * coefficients that the audio loops read. MirrorSVF and SkewedMirror differ in how loudly the two
 * halves are mixed. During a ramp runSections ignores the packed values and rebuilds the
 * coefficients for each sample, so both paths and the magnitude curve have to follow the same
 * formulas.
 */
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
    // The denominator 1 + k s + s^2 at s = j omega. The numerator below uses the same
    // substitution, which is why the highpass term carries -omega^2 and the band term is
    // imaginary.
    const std::complex<double> den (1.0 - omega * omega, k * omega);
    if (std::norm (den) <= 1.0e-10)
        return 0.0;
    // v is the section gain minus one, so a boost weight contributes only what is added on top of
    // the dry signal and vanishes at unity gain.
    const double low = v * mix[FilterTopology::mixLowBoost] + mix[FilterTopology::mixLow];
    const double band = v * mix[FilterTopology::mixBandBoost] + mix[FilterTopology::mixBand];
    const double high = v * mix[FilterTopology::mixHighBoost] + mix[FilterTopology::mixHigh];
    return std::complex<double> (low - high * omega * omega, band * k * omega) / den;
}
} // namespace

// Reflects the cutoff about the middle of the mel range: the position t becomes lo + hi - t. At
// 44100 Hz the top is 21609 Hz, so a cutoff of 20 Hz maps to 21609 Hz and the reverse. The second
// clamp catches rounding in the round trip.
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
    // tableRate is a float, so the rate is compared as one too; the tables are rebuilt only when
    // it changes.
    if ((float) sampleRate != tableRate && sampleRate > 0.0)
        buildMelTables ((float) sampleRate);
    setFilterMode (filterMode);
    fillButterworthQ (butterworthQ);
    // The Butterworth table is not part of the key. Without this, an update with unchanged
    // parameters could take the shortcut in updateCoefficients and keep dampings made before the
    // table was filled.
    shapeKey = {};
    reset();
}

void MirrorSvfBase::reset()
{
    // Clears all eight slots, including those of sections not running now, so that a section
    // switched on later finds no old signal there.
    for (auto* s : { mainS1, mainS2, mirrorS1, mirrorS2 })
        std::fill (s, s + 8, 0.0);
}

void MirrorSvfBase::setFilterMode (int mode)
{
    setMirrorModeMix (mode);
    packSections();
}

// Gives the mirrored filter the opposite response of the main one: a highpass is paired with a
// lowpass, a low boost with a high boost. In the boost modes the dry weight sits in mirrorMix
// alone, because MirrorSVF takes the larger of the two as its through gain and the input must
// enter only once.
void MirrorSvfBase::setMirrorModeMix (int mode) noexcept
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
        // A mode without a case of its own runs as a main lowpass with a mirrored highpass.
        default: mainMix[mixLow] = 1; mirrorMix[mixHigh] = 1; break;
    }
}

// Translates the knobs, whose meaning depends on the mode, so filterMode has to be set first.
// Outside the boost modes an order of 24 gives two stages.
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
        // In the boost modes the knobs swap roles: drive sets the resonance (50 gives 5) and the
        // resonance knob sets the boost.
        resonanceValue = drive * 10.0f / 100.0f;
        if (filterMode == 7)
        {
            // The bell stays at one stage and uses the order as its width instead: order 12 gives
            // a Q of 0.707 and order 96 gives 10.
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
        // The steps are even in log frequency, from 20 Hz at j = 0 to the top at j = melTableSize,
        // so the tables hold melTableSize + 1 entries. The clamp keeps rounding in exp from
        // passing the top.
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

// Takes over another object's tables without evaluating the mel mapping again. The range values
// and tableRate must come along, since the table axis is scaled by logSpan and melMirror derives
// its upper limit from tableRate.
void MirrorSvfBase::keepMelTablesOf (const MirrorSvfBase& other) noexcept
{
    std::copy (std::begin (other.melTable), std::end (other.melTable), std::begin (melTable));
    std::copy (std::begin (other.mirrorTable), std::end (other.mirrorTable), std::begin (mirrorTable));
    tableRate = other.tableRate;
    logSpan = other.logSpan;
    melLow = other.melLow;
    melHigh = other.melHigh;
}

// Recomputes everything that follows from the parameters. The order matters: melMirror needs
// tables for the current rate, updateMixGains needs the mel position, and packSections reads the
// results of both.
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
    float t = 0.0f, mirrored = 0.0f;
    melMirror (fc, t, mirrored);
    const float lo = melLow, hi = melHigh;

    // Dividing by the stage count spreads the boost over the cascade, so each section gets its
    // share.
    const float G = gainPow (driveOrBoost / (20.0f * a));
    mixGain = G;
    updateMixGains (t, lo, hi, G);

    normalisedMain = fc / rate;
    normalisedMirror = mirrored / rate;
    const float gMain = tanApprox (normalisedMain);
    const float gMirror = tanApprox (normalisedMirror);
    for (int i = 0; i < 8; ++i)
    {
        mainG[i] = gMain;
        mirrorG[i] = gMirror;
    }

    // Dampings, gains and weights do not depend on the cutoff: a sweep leaves them alone.
    const ShapeKey key { stageCount, filterMode, resonanceValue, driveOrBoost, bellQ };
    // When only the cutoff has moved, the new g values and mix gains are enough; repacking skips
    // the power functions below.
    if (key == shapeKey)
    {
        packSections();
        return;
    }
    shapeKey = key;

    const bool boost = isBoostMode (filterMode);
    const bool unitResonance = isSkewed && (filterMode == 5 || filterMode == 6 || filterMode == 11);
    // The exponent is shared among the stages as well. With a resonance of 5 and two stages it is
    // (0.6 + 0.150515) / 2, about 0.375.
    const float resonanceFactor = unitResonance ? 1.0f
                                                : resonancePow ((resonanceValue / 10.0f * 24.0f / 20.0f + 0.150515f) / a);
    float bellScale = 1.0f;
    if (filterMode == 7 && driveOrBoost != 0.0f)
    {
        bellScale = bellPow (std::abs (driveOrBoost) * 0.025f);
        // A cut takes the reciprocal of the factor that a boost of the same size would get.
        if (driveOrBoost < 0.0f)
            bellScale = 1.0f / bellScale;
    }

    for (int i = 0; i < 8; ++i)
    {
        stageGain[i] = G;
        const float q = filterMode == 7 ? bellQ * bellScale : blendedButterworthQ (butterworthQ, i, b, frac) * resonanceFactor;
        // Despite its name, stageQ holds 1 / (2 q), half the damping k used by the filters. The
        // floor of 0.05 limits the effective q to 10, and the inner maximum prevents a division by
        // zero.
        stageQ[i] = std::max (1.0f / (2.0f * std::max (q, 1.0e-6f)), 0.05f);

        if (i < b)
            stageWeight[i] = 1.0f;
        else if (i > b)
            stageWeight[i] = 0.0f;
        else
        {
            // The partial section's gain in dB grows linearly with the fraction.
            const float V = boost ? G : q;
            // The weight w solves 1 + w (V - 1) = V^frac. With V = 4 and frac = 0.5 it is 1/3,
            // giving a gain of 2, half of 4 in dB. Near V = 1 the quotient approaches 0/0, so its
            // limit frac is used. A fraction of 0 gives a weight of 0, and packSections then
            // leaves the section out.
            stageWeight[i] = std::abs (V - 1.0f) <= 0.001f ? frac : (std::pow (V, frac) - 1.0f) / (V - 1.0f);
        }
    }
    packSections();
}

// Looks up the cutoff's mel position and its mirrored frequency in Hz by linear interpolation. It
// depends on tables already built, since logSpan is the divisor.
void MirrorSvfBase::melMirror (float cutoff, float& position, float& mirrored) const noexcept
{
    const float top = 0.49f * tableRate;
    const float fc = juce::jlimit (20.0f, top, cutoff);
    const float x = juce::jlimit (0.0f, 1.0f, std::log (fc / 20.0f) / logSpan) * (float) melTableSize;
    // At the top frequency x equals melTableSize; holding j one lower keeps j + 1 inside the
    // table, and w = 1 then selects the last entry.
    const int j = std::min ((int) x, melTableSize - 1);
    const float w = x - (float) j;
    position = melTable[j] + (melTable[j + 1] - melTable[j]) * w;
    const float y = mirrorTable[j] + (mirrorTable[j + 1] - mirrorTable[j]) * w;
    mirrored = juce::jlimit (20.0f, top, 20.0f * std::exp (y * logSpan));
}

void MirrorSvfBase::packSections() noexcept
{
    // Counting stops at the first weight that is not positive. This works because
    // updateCoefficients fills the weights in order: ones, at most one partial weight, then zeros.
    activeSections = 0;
    while (activeSections < 8 && stageWeight[activeSections] > 0.0f)
        ++activeSections;

    const double mainPart = mainShare(), mirrorPart = mirrorShare();
    for (int i = 0; i < activeSections; ++i)
    {
        const double k = 2.0 * stageQ[i];
        auto* c = sections[i];
        svfmath::solve ((double) mainG[i], k, c + mainA1);
        svfmath::solve ((double) mirrorG[i], k, c + mirrorA1);

        // Each filter gives band k bp + low lp + high hp with hp = in - k bp - lp; the section blends
        // (main part + mirror part - notch in + through in) by its weight into the input.
        double parts[numMixParts];
        sectionMix (i, parts);
        c[inWeight] = parts[inBase] + mainPart * parts[inMain] + mirrorPart * parts[inMirror];
        c[mainLow] = mainPart * parts[partMainLow];
        c[mainBand] = mainPart * parts[partMainBand];
        c[mirrorLow] = mirrorPart * parts[partMirrorLow];
        c[mirrorBand] = mirrorPart * parts[partMirrorBand];
    }
}

// Rewrites a section so that no highpass output has to be computed. Substituting hp = in - k bp -
// lp into L lp + B k bp + H hp leaves H in + (L - H) lp + (B - H) k bp, hence the subtractions of
// the high weight.
void MirrorSvfBase::sectionMix (int i, double* parts) const noexcept
{
    // The weights before the halves' shares: packSections and the ramp both take them from here.
    const double k = 2.0 * stageQ[i];
    const double v = (double) stageGain[i] - 1.0;
    const double w = stageWeight[i];
    // Relies on each boost weight standing three places after its plain counterpart in the mix
    // arrays; reordering those indices would break this.
    const auto mixOf = [v] (const double* mix, int index) { return v * mix[index + 3] + mix[index]; };
    const double mainHigh = mixOf (mainMix, mixHigh), mirrorHigh = mixOf (mirrorMix, mixHigh);
    // At w = 0 this is 1 and the other parts are 0, so the section passes its input unchanged; at
    // w = 1 only the through gain and the notch correction remain.
    parts[inBase] = 1.0 + w * (throughShare() - notchCorrection (v) * mirrorGain - 1.0);
    parts[inMain] = w * mainHigh;
    parts[inMirror] = w * mirrorHigh;
    parts[partMainLow] = w * (mixOf (mainMix, mixLow) - mainHigh);
    parts[partMainBand] = w * k * (mixOf (mainMix, mixBand) - mainHigh);
    parts[partMirrorLow] = w * (mixOf (mirrorMix, mixLow) - mirrorHigh);
    parts[partMirrorBand] = w * k * (mixOf (mirrorMix, mixBand) - mirrorHigh);
}

// Slot 0 holds the normalised main cutoff, followed by one group per active section: its k, then
// the mix parts in index order. The halves' shares are left out because runSections works them out
// from each sample's own cutoff.
void MirrorSvfBase::rampTargets (float* values) const noexcept
{
    values[0] = normalisedMain;
    for (int i = 0; i < activeSections; ++i)
    {
        auto* v = values + 1 + i * perSection;
        v[rampK] = 2.0f * stageQ[i];
        double parts[numMixParts];
        sectionMix (i, parts);
        for (int p = 0; p < numMixParts; ++p)
            v[1 + p] = (float) parts[p];
    }
}

// Captures the values in force as the starting point of a ramp, so it has to run before new
// parameters change them. The section count is kept too, since processBlock ramps only between
// equal counts.
bool MirrorSvfBase::beginRamp() noexcept
{
    float values[1 + 8 * perSection];
    rampTargets (values);
    rampSections = activeSections;
    ramp.capture (values, 1 + activeSections * perSection);
    return true;
}

void MirrorSVF::updateMixGains (float t, float lo, float hi, float G)
{
    if (filterMode == 4 || filterMode == 10)
    {
        throughGain = 1.0;
        // The notch depth grows with resonance: 0 gives a gain of 0, which leaves the input
        // untouched, and 5 gives 1 - 10^-0.6, about 0.75.
        mirrorGain = 1.0f - std::pow (10.0f, -0.12f * resonanceValue);
        return;
    }

    throughGain = std::max (mainMix[mixDry], mirrorMix[mixDry]);
    mirrorGain = mirrorGainAt (t, lo, hi, G);
}

// Lowers both halves as the cutoff nears the middle of the mel range, where the two filters meet
// and their boosts would add up. p is 1 at the midpoint and falls to 0 at a distance of 400.
float MirrorSVF::mirrorGainAt (float t, float lo, float hi, float G) const noexcept
{
    const float p = std::max (0.0f, 1.0f - std::abs (t - (hi + lo) / 2.0f) / 400.0f);
    // At the midpoint each bell gets 1/2, so two coinciding bells together add as much as one.
    if (filterMode == 7)
        return 1.0f / (p + 1.0f);
    // Only boosts are reduced; a cut keeps 1. With G = 2 at the midpoint the factor is 2 / (1.414
    // + 1), about 0.83.
    if ((filterMode == 5 || filterMode == 6 || filterMode == 11) && G > 1.0f)
        return (G / ((G - 1.0f) * std::sqrt (2.0f) + 1.0f) - 1.0f) * p + 1.0f;
    return 1.0f;
}

// Gives the ramp its shares for any position without touching the stored gains. In modes 4 and 10
// the gain depends on resonance alone, so the stored value serves.
void MirrorSVF::sharesAt (float t, float lo, float hi, float G, float& mainPart, float& mirrorPart) const noexcept
{
    mainPart = mirrorPart = filterMode == 4 || filterMode == 10 ? mirrorGain : mirrorGainAt (t, lo, hi, G);
}

// In modes 4 and 10 both low weights are 1, so this is 2: the level of two notches far from their
// centres. A section then outputs in + gain (main + mirror - 2 in), which passes distant
// frequencies at unity. With a gain of 0.75, a frequency at one notch's centre and far from the
// other's comes out at 0.25.
double MirrorSVF::notchCorrection (double v) const noexcept
{
    if (filterMode != 4 && filterMode != 10)
        return 0.0;
    return (v * mirrorMix[mixLowBoost] + mirrorMix[mixLow]) + (v * mainMix[mixLowBoost] + mainMix[mixLow]);
}

void SkewedMirror::updateMixGains (float t, float lo, float hi, float)
{
    mirrorGain = 1.0f;
    mainWeight = mainWeightAt (t, lo, hi);
    mirrorWeight = 1.0f - mainWeight;
}

// Crossfades the halves by position: 1 at lo, 0 at hi, and 0.75 a quarter of the way up, the
// mirrored half taking the rest. An empty range gives the main filter everything and avoids
// dividing by zero.
float SkewedMirror::mainWeightAt (float t, float lo, float hi) noexcept
{
    return hi > lo ? (hi - t) / (hi - lo) : 1.0f;
}

void SkewedMirror::sharesAt (float t, float lo, float hi, float, float& mainPart, float& mirrorPart) const noexcept
{
    const float main = mainWeightAt (t, lo, hi);
    mainPart = main * mirrorGain;
    mirrorPart = (1.0f - main) * mirrorGain;
}

namespace
{
// Applied to the second state of each filter at every sample, so that a leftover constant slowly
// fades instead of being held.
constexpr double mirrorLeak = 0.999999;

/** One sample through a section: both filters side by side, then their weighted sum. */
forcedinline double runMirrorSection (double in, const double* c, double* s) noexcept
{
    using M = MirrorSvfBase;
    // s: main s1, main s2, mirror s1, mirror s2.
    const double vMain = in - s[1], vMirror = in - s[3];
    // Both filters solve their implicit equations directly from the old states, so all four
    // outputs must be computed before any state is overwritten below.
    const double bpMain = c[M::mainA1] * s[0] + c[M::mainA2] * vMain;
    const double lpMain = (s[1] + c[M::mainA2] * s[0]) + c[M::mainA3] * vMain;
    const double bpMirror = c[M::mirrorA1] * s[2] + c[M::mirrorA2] * vMirror;
    const double lpMirror = (s[3] + c[M::mirrorA2] * s[2]) + c[M::mirrorA3] * vMirror;
    s[0] = (bpMain + bpMain) - s[0];
    s[1] = lpMain * (2.0 * mirrorLeak) - s[1] * mirrorLeak;
    s[2] = (bpMirror + bpMirror) - s[2];
    s[3] = lpMirror * (2.0 * mirrorLeak) - s[3] * mirrorLeak;
    return c[M::inWeight] * in + (c[M::mainLow] * lpMain + c[M::mainBand] * bpMain)
                               + (c[M::mirrorLow] * lpMirror + c[M::mirrorBand] * bpMirror);
}
} // namespace

float MirrorSvfBase::processSample (float input)
{
    // Single samples use the packed coefficients at once, so a waiting ramp is dropped; otherwise
    // a later block would glide from values already left behind.
    rampPending = false;
    double y = input;
    for (int i = 0; i < activeSections; ++i)
    {
        double s[4] = { mainS1[i], mainS2[i], mirrorS1[i], mirrorS2[i] };
        y = runMirrorSection (y, sections[i], s);
        mainS1[i] = s[0];
        mainS2[i] = s[1];
        mirrorS1[i] = s[2];
        mirrorS2[i] = s[3];
    }

    // The states feed back into themselves, so one non-finite value would persist. All sections
    // are cleared and this sample becomes silence.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

// Runs a block with the section count and the ramp choice fixed at compile time. States and
// coefficients live in local copies during the loop, and the states are written back at the end.
template <int numSections, bool ramping>
void MirrorSvfBase::runSections (float* samples, int numSamples) noexcept
{
    double s[numSections][4], c[numSections][numSectionCoefficients];
    for (int i = 0; i < numSections; ++i)
    {
        s[i][0] = mainS1[i];
        s[i][1] = mainS2[i];
        s[i][2] = mirrorS1[i];
        s[i][3] = mirrorS2[i];
        std::copy (std::begin (sections[i]), std::end (sections[i]), c[i]);
    }

    if (ramping)
    {
        float targets[1 + 8 * perSection];
        rampTargets (targets);
        ramp.start (targets, numSamples);
    }

    bool cleared = false;
    float chunk[ramping ? numSections : 1][numSectionCoefficients][rampChunk];
    for (int first = 0; first < numSamples;)
    {
        // Ramped blocks advance in pieces that fit the chunk arrays; without a ramp the whole
        // block is a single pass.
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // A stretch of coefficients at once: g = n / d (tanApprox's two factors) for both frequencies;
            // a1 = d^2 / (d^2 + n (k d + n)), a2 = n d / (...), a3 = n^2 / (...). The mirrored frequency and
            // the shares come from each sample's own main frequency.
            const auto at = [&] (int v, int j) { return ramp.from[v] + ramp.step[v] * (float) (first + j + 1); };
            const float rate = (float) sampleRate;
            float nMain[rampChunk], dMain[rampChunk], nMirror[rampChunk], dMirror[rampChunk];
            float mainPart[rampChunk], mirrorPart[rampChunk];
            for (int j = 0; j < length; ++j)
            {
                // The step count begins at 1, so the first sample has already moved one step from
                // the old value and the block's last sample is numSamples steps along.
                const float main = at (0, j);
                float position = 0.0f, mirrored = 0.0f;
                melMirror (main * rate, position, mirrored);
                sharesAt (position, melLow, melHigh, mixGain, mainPart[j], mirrorPart[j]);
                tanApproxRatio (main, nMain[j], dMain[j]);
                tanApproxRatio (mirrored / rate, nMirror[j], dMirror[j]);
            }
            for (int i = 0; i < numSections; ++i)
            {
                const int base = 1 + i * perSection;
                for (int j = 0; j < length; ++j)
                {
                    const float k = at (base + rampK, j);
                    const float n1 = nMain[j], d1 = dMain[j], n2 = nMirror[j], d2 = dMirror[j];
                    // One division serves all three coefficients. With n = 1, d = 2 and k = 1 it
                    // is 1/7, giving 4/7, 2/7 and 1/7, the same as solving with g = 0.5.
                    const float inverse1 = 1.0f / (d1 * d1 + n1 * (k * d1 + n1));
                    const float inverse2 = 1.0f / (d2 * d2 + n2 * (k * d2 + n2));
                    const float p1 = mainPart[j], p2 = mirrorPart[j];
                    chunk[i][mainA1][j] = d1 * d1 * inverse1;
                    chunk[i][mainA2][j] = n1 * d1 * inverse1;
                    chunk[i][mainA3][j] = n1 * n1 * inverse1;
                    chunk[i][mirrorA1][j] = d2 * d2 * inverse2;
                    chunk[i][mirrorA2][j] = n2 * d2 * inverse2;
                    chunk[i][mirrorA3][j] = n2 * n2 * inverse2;
                    // Must combine the parts exactly as packSections does, or the sound would jump
                    // when a ramp ends and the packed coefficients take over.
                    chunk[i][inWeight][j] = at (base + 1 + inBase, j) + p1 * at (base + 1 + inMain, j) + p2 * at (base + 1 + inMirror, j);
                    chunk[i][mainLow][j] = p1 * at (base + 1 + partMainLow, j);
                    chunk[i][mainBand][j] = p1 * at (base + 1 + partMainBand, j);
                    chunk[i][mirrorLow][j] = p2 * at (base + 1 + partMirrorLow, j);
                    chunk[i][mirrorBand][j] = p2 * at (base + 1 + partMirrorBand, j);
                }
            }
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
                for (int i = 0; i < numSections; ++i)
                    for (int k = 0; k < numSectionCoefficients; ++k)
                        c[i][k] = chunk[i][k][j];

            double y = samples[first + j];
            for (int i = 0; i < numSections; ++i)
                y = runMirrorSection (y, c[i], s[i]);

            if (! std::isfinite (y))
            {
                // Only the local states are cleared here, so the rest of the block carries on from
                // silence.
                for (auto& section : s)
                    for (auto& state : section)
                        state = 0.0;
                cleared = true;
                y = 0.0;
            }
            samples[first + j] = (float) y;
        }
        first += length;
    }

    // Comes before the write-back: reset also clears the sections outside this run, while the
    // states built up since the clearing must survive in the active ones.
    if (cleared)
        reset();
    for (int i = 0; i < numSections; ++i)
    {
        mainS1[i] = s[i][0];
        mainS2[i] = s[i][1];
        mirrorS1[i] = s[i][2];
        mirrorS2[i] = s[i][3];
    }
}

void MirrorSvfBase::processBlock (float* samples, int numSamples)
{
    // takeRamp stands first so that the pending ramp is used up even when the section counts
    // differ. In that case there are no matching start values, and the block switches straight to
    // the new coefficients.
    const bool ramping = takeRamp() && rampSections == activeSections;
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

    // Turns the run-time section count into a compile-time constant, which runSections needs for
    // its array sizes.
    withSectionCount (activeSections, [&] (auto sections)
    {
        constexpr int n = decltype (sections)::value;
        ramping ? runSections<n, true> (samples, numSamples) : runSections<n, false> (samples, numSamples);
    });
}

// Computes the cascade's gain at one frequency from the stage values rather than the packed
// coefficients. Section gains multiply; the small leak in the states is not included.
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
        // A section with almost no weight passes its input and counts as a factor of 1. The checks
        // on g protect the divisions below.
        if (w < 0.001 || mainG[i] <= 0.0f || mirrorG[i] <= 0.0f)
            continue;

        const double k = 2.0 * stageQ[i];
        const double v = (double) stageGain[i] - 1.0;
        // Dividing by the filter's own g puts its cutoff at omega = 1, using the same tangent
        // approximation as the audio path.
        const auto main = filterResponse (mainMix, v, t / mainG[i], k);
        const auto mirror = filterResponse (mirrorMix, v, t / mirrorG[i], k);
        // The halves are added as complex numbers, so their phase difference counts; the magnitude
        // is taken only after the dry share 1 - w has been added.
        const auto combined = main * mainPart + mirror * mirrorPart - notchCorrection (v) * (double) mirrorGain + through;
        product *= std::abs (w * combined + (1.0 - w));
    }
    return (float) product;
}
