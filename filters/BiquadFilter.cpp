/*
 * Filters audio through up to eight identical second-order sections in series and reports the
 * magnitude of that cascade. A parameter change only marks the coefficients dirty; the next
 * processSample, processBlock or beginRamp calls updateCoefficients, which copies them from a
 * linked filter or has designSection compute them. For a smooth change, beginRamp stores the
 * present state in rampFrom, and processBlock then lets runSections move from there to the current
 * settings over one block. The magnitude query designs its own coefficient set, so it leaves the
 * audio path's set and state alone.
 */
#include "filters/BiquadFilter.h"
#include "filters/FilterResponse.h"

namespace
{
constexpr FilterKnobSpec biquadKnobsA[4] = {
    { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "" },
    { "Gain", 0.0f, 1.0f, 0.0f, -1.0f, "" },       // make-up gain, 0..24 dB over the cascade
    { "Sections", 1.0f, 8.0f, 1.0f, -1.0f, "" },
};

// The range is symmetrical about 0.5: 48 * 0.5 - 24 gives 0 dB, so the middle of the Boost knob is
// flat.
constexpr FilterKnobSpec biquadKnobsB[4] = {
    { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "" },
    { "Boost", 0.0f, 1.0f, 0.5f, 0.5f, "" },       // shelf / peak gain, -24..+24 dB over the cascade
    { "Sections", 1.0f, 8.0f, 1.0f, -1.0f, "" },
};

using Design = juce::dsp::IIR::ArrayCoefficients<double>;

// These modes read the gain amount as boost or cut and ramp by interpolating coefficients; the
// others use the tangent design. designSection and runSections must agree on the split, so both
// ask here.
bool isShelfOrPeak (int mode) noexcept { return mode == 5 || mode == 6 || mode == 7; }

/** tan x for x in 0 .. pi / 2 as a ratio num / den: Lambert's continued fraction, nine levels deep, on an angle
    folded into 0 .. pi / 4 (tan x = 1 / tan (pi / 2 - x)); relative error below 1e-15. */
void tanRatio (double x, double& num, double& den) noexcept
{
    // Example: x = 0.4 pi folds to y = 0.1 pi, and swapping p and q below yields 1 / tan (0.1 pi)
    // = 3.078, which is tan (0.4 pi).
    const bool upper = x > 0.25 * filterresponse::pi;
    const double y = upper ? 0.5 * filterresponse::pi - x : x;
    const double z = y * y;
    const double p = y * (1.0 + z * (-0.13725490196078433 + z * (0.0039215686274509803
                                     + z * (-2.8729440494146376e-05 + z * 2.9019636862774119e-08))));
    const double q = 1.0 + z * (-0.47058823529411764 + z * (0.027450980392156862
                                + z * (-0.00040221216691804925 + z * 1.3058836588248353e-06)));
    // Only the ratio is meaningful: num and den are not a sine and cosine, and their squares do
    // not add up to 1. Callers have to keep both squares in their formulas.
    num = upper ? q : p;
    den = upper ? p : q;
}
} // namespace

BiquadFilter::BiquadFilter()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = biquadKnobsA[i];
        knobsB[i] = biquadKnobsB[i];
    }
    // This gives usable coefficients before prepare. The dirty flag stays set, so the first
    // processing call still designs again.
    designSection (sampleRate, 1.0 / sampleRate, 1.0 / std::max (resonanceValue, minimumQ), coefficients);
}

void BiquadFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0 / sampleRate;
    // The design itself waits for the next processing call, which finds the flag set and uses the
    // new rate.
    coefficientsDirty = true;
    reset();
}

void BiquadFilter::reset()
{
    // All eight sections are cleared, not just the running ones, so a section added later by a
    // higher count starts from rest.
    for (int i = 0; i < 8; ++i)
        z1[i] = z2[i] = 0.0;
}

void BiquadFilter::applyParameters (float frequency, float q, float gain, float order)
{
    const float newCutoff = frequency;
    const float newQ = q;
    const float newGain = juce::jlimit (0.0f, 1.0f, gain);
    // The upper limit matches the eight state slots in z1 and z2. Frequency and Q are stored as
    // given and limited only when a design uses them.
    const float newCount = order < 1.0f ? 1.0f : std::min (order, 8.0f);

    if (newCutoff != cutoffHz || newQ != resonanceValue || newGain != gainAmount || newCount != sectionCount)
    {
        cutoffHz = newCutoff;
        resonanceValue = newQ;
        gainAmount = newGain;
        sectionCount = newCount;
        coefficientsDirty = true;
    }
}

// Writes to out alone, so it can design for a rate other than the prepared one. The caller must
// pass inverses that belong to the same rate and to the Q after its lower limit, because the shelf
// and peak branch uses rate and q directly while the rest uses the inverses.
void BiquadFilter::designSection (double rate, double inverseRate, double inverseQ, double* out) const
{
    // At 48000 Hz the upper limit is 23040 Hz. It keeps the angle at or below 0.48 pi, short of pi
    // / 2 where the tangent has its pole.
    const double f = cutoffHz < 20.0f ? 20.0 : std::min ((double) cutoffHz, 0.48 * rate);
    const double q = std::max (resonanceValue, minimumQ);
    const double n = std::max (sectionCount, 1.0f);
    // Splits a total in dB evenly over the sections, fractional counts included: 24 dB over 3
    // sections is 8 dB each, a factor of 2.512.
    const auto perSection = [n] (double db) { return db == 0.0 ? 1.0 : std::pow (10.0, db / n / 20.0); };

    const int mode = filterMode;
    const double shelfDb = isShelfOrPeak (mode) ? 48.0 * gainAmount - 24.0 : 0.0;
    double makeUpDb = isShelfOrPeak (mode) ? 0.0 : 24.0 * gainAmount;

    if (isShelfOrPeak (mode))
    {
        std::array<double, 6> c;
        switch (mode)
        {
            case 5: c = Design::makeLowShelf (rate, f, q, perSection (shelfDb)); break;
            case 6: c = Design::makeHighShelf (rate, f, q, perSection (shelfDb)); break;
            default: c = Design::makePeakFilter (rate, f, q, perSection (shelfDb)); break;
        }
        // JUCE's array is ordered b0, b1, b2, a0, a1, a2, so index 3 is the divisor and is left
        // out of the five stored values.
        const double inverseA0 = 1.0 / c[3];
        out[0] = c[0] * inverseA0;
        out[1] = c[1] * inverseA0;
        out[2] = c[2] * inverseA0;
        out[3] = c[4] * inverseA0;
        out[4] = c[5] * inverseA0;
        return;
    }

    // The cookbook low-pass, high-pass, band-pass and notch written with tan (w / 2) = s / c, so that one
    // division normalises the whole set.
    double sn, cs;
    tanRatio (filterresponse::pi * f * inverseRate, sn, cs);
    // Multiplying through by cs squared removes the tangent's division. At a quarter of the sample
    // rate sn equals cs, so with a Q of 0.7071 a1 is 0 and a2 is (2 - 1.4142) / (2 + 1.4142) =
    // 0.1716.
    const double s2 = sn * sn, c2 = cs * cs, sc = sn * cs * inverseQ;
    const double r = 1.0 / (s2 + sc + c2);
    const double a1 = 2.0 * (s2 - c2) * r, a2 = (s2 - sc + c2) * r;

    double b[3];
    // Mode numbers without a case of their own get the low-pass. Its b values sum to 1 + a1 + a2,
    // which gives unity gain at 0 Hz before the output factor.
    switch (mode)
    {
        case 2: b[0] = c2 * r; b[1] = -2.0 * b[0]; b[2] = b[0]; break;
        case 3: b[0] = sc * r; b[1] = 0.0; b[2] = -b[0]; break;
        case 4: b[0] = (s2 + c2) * r; b[1] = a1; b[2] = b[0]; break;
        default: b[0] = s2 * r; b[1] = 2.0 * b[0]; b[2] = b[0]; break;
    }

    double factor = 1.0;
    if (mode == 1 || mode == 2)
    {
        // The summed resonance peak and the make-up gain together stay within 24 dB.
        // (A Q up to 1 has no peak above the passband, so only larger ones can reach the cap.)
        if (q > 1.0)
        {
            // Example: Q 2 over 2 sections peaks at 12.04 dB, so a full make-up of 24 dB is cut to
            // 11.96. With Q 10 the peak is 40 dB and the make-up becomes -16 dB, turning the
            // sections down.
            const double peakDb = 20.0 * sectionCount * std::log10 (q);
            if (peakDb + makeUpDb > 24.0)
                makeUpDb = 24.0 - peakDb;
        }
        factor = perSection (makeUpDb);
    }
    else if (mode == 3 || mode == 4)
    {
        factor = perSection (makeUpDb);
    }

    // The factor scales the feed-forward terms only; a1 and a2 stay as designed, so gain does not
    // move the poles.
    out[0] = b[0] * factor;
    out[1] = b[1] * factor;
    out[2] = b[2] * factor;
    out[3] = a1;
    out[4] = a2;
}

// Has to apply the same limits as designSection, or a ramp would end on a different frequency from
// the one the coefficients were designed for.
double BiquadFilter::designFrequency (double rate) const noexcept
{
    return cutoffHz < 20.0f ? 20.0 : std::min ((double) cutoffHz, 0.48 * rate);
}

// The same per-section split as designSection makes, but without the resonance cap, which
// runSections applies for each sample as Q moves.
double BiquadFilter::gainFactor() const
{
    const double makeUpDb = 24.0 * gainAmount;
    return makeUpDb == 0.0 ? 1.0 : std::pow (10.0, makeUpDb / std::max (sectionCount, 1.0f) / 20.0);
}

// Copies the coefficients as they stand, so callers bring them up to date first.
BiquadFilter::RampPoint BiquadFilter::rampPoint() const noexcept
{
    RampPoint p;
    std::copy (std::begin (coefficients), std::end (coefficients), p.coefficients);
    p.frequency = designFrequency (sampleRate);
    p.q = std::max (resonanceValue, minimumQ);
    p.gainFactor = gainFactor();
    p.mode = filterMode;
    p.sections = sectionCount;
    return p;
}

bool BiquadFilter::beginRamp() noexcept
{
    // A pending change is designed first, so that the stored coefficients and the stored
    // frequency, Q and gain describe the same filter.
    if (coefficientsDirty)
        updateCoefficients();
    rampFrom = rampPoint();
    return true;
}

// A dirty source is refused because its coefficients still belong to older settings. The copy
// therefore saves work only when the source has updated first; otherwise this filter designs the
// same values itself.
bool BiquadFilter::canCopyDesign() const noexcept
{
    const auto* d = designSource;
    return d != nullptr && ! d->coefficientsDirty && d->sampleRate == sampleRate && d->filterMode == filterMode
        && d->cutoffHz == cutoffHz && d->resonanceValue == resonanceValue && d->gainAmount == gainAmount
        && d->sectionCount == sectionCount;
}

void BiquadFilter::updateCoefficients()
{
    coefficientsDirty = false;
    if (canCopyDesign())
    {
        std::copy (std::begin (designSource->coefficients), std::end (designSource->coefficients), coefficients);
    }
    else if (sampleRate > 0.0)
    {
        const double q = std::max (resonanceValue, minimumQ);
        // designedQ starts at 0, below the smallest permitted Q, so the first design always
        // computes the inverse.
        if (q != designedQ)
        {
            designedQ = q;
            inverseQ = 1.0 / q;
        }
        designSection (sampleRate, inverseSampleRate, inverseQ, coefficients);
    }
}

namespace
{
/** One section, transposed direct form II: c = {b0, b1, b2, a1, a2}. */
forcedinline double runBiquadSection (double x, const double* c, double& z1, double& z2) noexcept
{
    const double y = c[0] * x + z1;
    // The order matters: y needs the old z1, and z1 needs the old z2 before the next line
    // overwrites it.
    z1 = (c[1] * x + z2) - c[3] * y;
    z2 = c[2] * x - c[4] * y;
    return y;
}
} // namespace

float BiquadFilter::processSample (float input)
{
    rampPending = false;
    if (coefficientsDirty)
        updateCoefficients();

    // A count of 2.3 runs two full sections, then moves the output 0.3 of the way towards that of
    // a third.
    const int whole = (int) sectionCount;
    const double frac = (double) sectionCount - whole;

    double y = input;
    for (int i = 0; i < whole; ++i)
        y = runBiquadSection (y, coefficients, z1[i], z2[i]);

    if (frac > 1.0e-6 && whole < 8)
        y += (runBiquadSection (y, coefficients, z1[whole], z2[whole]) - y) * frac;

    // Feedback would keep a NaN or infinity in the state for good, so the state is cleared and
    // this sample is silent.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return (float) y;
}

// Processes a block with the section count and both options fixed at compile time. Coefficients
// must be current and numSamples above zero, since the ramp divides by it; whole plus the
// fractional section may not exceed eight.
template <int whole, bool fraction, bool ramping>
void BiquadFilter::runSections (float* samples, int numSamples) noexcept
{
    constexpr int n = whole + (fraction ? 1 : 0);
    double lz1[n], lz2[n], c[5];
    // The states are worked on in locals and written back after the loop, so the members are out
    // of date in between.
    for (int i = 0; i < n; ++i)
    {
        lz1[i] = z1[i];
        lz2[i] = z2[i];
    }
    std::copy (std::begin (coefficients), std::end (coefficients), c);
    const double frac = (double) sectionCount - whole;

    const auto to = rampPoint();
    const bool design = ramping && ! isShelfOrPeak (filterMode);
    const int mode = filterMode;

    // The make-up factor as designSection gives it: in modes 1 and 2, with the summed resonance peak
    // 20 n log10 (Q) capping the make-up at 24 dB, it is min (gain factor, 10^(1.2 / n) / Q) for Q above 1.
    // The gain factor moves geometrically (its dB linearly).
    const double sectionsNow = std::max (sectionCount, 1.0f);
    // The 24 dB cap divided by 20 is 1.2. For 2 sections this is 3.981; at Q 2 the cap per section
    // is 1.991, or 5.98 dB, which matches the 11.96 dB total of designSection.
    const double capFactor = std::pow (10.0, 1.2 / sectionsNow);
    const double gainStep = ramping && rampFrom.gainFactor > 0.0 ? std::pow (to.gainFactor / rampFrom.gainFactor, 1.0 / numSamples) : 1.0;
    double gainNow = ramping ? rampFrom.gainFactor : to.gainFactor;

    bool cleared = false;
    double chunk[rampChunk][5];
    for (int first = 0; first < numSamples;)
    {
        // A ramp computes the coefficients for a short run of samples, then filters that run.
        // Without a ramp a single pass covers the block and the chunk array stays unused.
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            const double step = 1.0 / numSamples;
            for (int j = 0; j < length; ++j)
            {
                // The + 1 makes the last sample land exactly on the target: four samples use 0.25,
                // 0.5, 0.75 and 1.
                const double t = (first + j + 1) * step;
                if (! design)
                {
                    // The stable values of a1 and a2 form a triangle, so a straight line between
                    // two stable sets passes through stable sets only.
                    for (int k = 0; k < 5; ++k)
                        chunk[j][k] = rampFrom.coefficients[k] + (to.coefficients[k] - rampFrom.coefficients[k]) * t;
                    continue;
                }
                // The pass modes designed again from the moving frequency and Q, as designSection designs them.
                const double f = rampFrom.frequency + (to.frequency - rampFrom.frequency) * t;
                // Both ends are at least minimumQ, so the moving Q cannot reach zero before the
                // division.
                const double q = rampFrom.q + (to.q - rampFrom.q) * t;
                const double inverseQ = 1.0 / q;
                gainNow *= gainStep;
                const double factor = mode == 1 || mode == 2 ? (q > 1.0 ? std::min (gainNow, capFactor * inverseQ) : gainNow)
                                    : mode == 3 || mode == 4 ? gainNow : 1.0;
                double sn, cs;
                tanRatio (filterresponse::pi * f * inverseSampleRate, sn, cs);
                const double s2 = sn * sn, c2 = cs * cs, sc = sn * cs * inverseQ;
                const double r = 1.0 / (s2 + sc + c2);
                const double a1 = 2.0 * (s2 - c2) * r, a2 = (s2 - sc + c2) * r;
                double b0, b1, b2;
                // These formulas must match the ones in designSection; otherwise the last ramp
                // sample would differ from the stored coefficients and the next block would start
                // with a jump.
                switch (mode)
                {
                    case 2: b0 = c2 * r; b1 = -2.0 * b0; b2 = b0; break;
                    case 3: b0 = sc * r; b1 = 0.0; b2 = -b0; break;
                    case 4: b0 = (s2 + c2) * r; b1 = a1; b2 = b0; break;
                    default: b0 = s2 * r; b1 = 2.0 * b0; b2 = b0; break;
                }
                chunk[j][0] = b0 * factor;
                chunk[j][1] = b1 * factor;
                chunk[j][2] = b2 * factor;
                chunk[j][3] = a1;
                chunk[j][4] = a2;
            }
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
                std::copy (chunk[j], chunk[j] + 5, c);

            double y = samples[first + j];
            for (int i = 0; i < whole; ++i)
                y = runBiquadSection (y, c, lz1[i], lz2[i]);
            if (fraction)
                y += (runBiquadSection (y, c, lz1[whole], lz2[whole]) - y) * frac;

            if (! std::isfinite (y))
            {
                for (int i = 0; i < n; ++i)
                    lz1[i] = lz2[i] = 0.0;
                cleared = true;
                y = 0.0;
            }
            samples[first + j] = (float) y;
        }
        first += length;
    }

    // reset also clears the sections that did not run. It has to come before the write-back, which
    // then restores what the running sections built up after the bad sample.
    if (cleared)
        reset();
    for (int i = 0; i < n; ++i)
    {
        z1[i] = lz1[i];
        z2[i] = lz2[i];
    }
}

void BiquadFilter::processBlock (float* samples, int numSamples)
{
    if (coefficientsDirty)
        updateCoefficients();
    // takeRamp comes first in the condition and before the empty-block return, so it is called for
    // every block. A changed mode or section count drops the ramp and the new coefficients apply
    // at once.
    const bool ramping = takeRamp() && rampFrom.mode == filterMode && rampFrom.sections == sectionCount;
    if (numSamples <= 0)
        return;

    const int whole = (int) sectionCount;
    const bool fraction = (double) sectionCount - whole > 1.0e-6 && whole < 8;
    // Eight whole sections leave no room for a fraction of a ninth.
    withSectionCount (whole, [&] (auto sections)
    {
        constexpr int n = decltype (sections)::value;
        // With eight whole sections the fractional variant would need a ninth state slot, so it is
        // not even instantiated.
        if constexpr (n < 8)
            if (fraction)
                return ramping ? runSections<n, true, true> (samples, numSamples) : runSections<n, true, false> (samples, numSamples);
        ramping ? runSections<n, false, true> (samples, numSamples) : runSections<n, false, false> (samples, numSamples);
    });
}

float BiquadFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    // The stored set may be dirty or belong to another rate, so a separate one is designed here.
    double c[5];
    designSection (rate, 1.0 / rate, 1.0 / std::max (resonanceValue, minimumQ), c);

    const double w = 2.0 * filterresponse::pi * std::clamp ((double) frequency, 0.0, 0.5 * rate) / rate;
    const auto h = filterresponse::biquadResponse (c, w);

    const int whole = (int) sectionCount;
    const double frac = (double) sectionCount - whole;
    // The blend is done on complex values because phase affects the sum: for 2.3 sections the
    // total is h squared times (0.7 + 0.3 h).
    auto total = std::pow (h, whole);
    if (frac > 1.0e-6 && whole < 8)
        total *= (1.0 - frac) + frac * h;

    return filterresponse::magnitudeOf (total);
}
