/*
 * Runs two pitched feedback-delay resonators on a shared base that holds the delay line, DC
 * blocker, pitch period and ramp state. Applying parameters turns knob values into a period in
 * samples, a feedback gain, filter coefficients and a delay compensation that is subtracted from
 * the period when reading. The sample functions read the delay, filter what came out, add the
 * input and write the sum back. For a ramp, beginRamp must store the old point before new
 * parameters overwrite it; the block loop then moves from that point to the current one. Period
 * and coefficients depend on the sample rate, so prepare has to come before the parameters. The
 * magnitude functions evaluate the same loops as linear transfer functions.
 */
#include "filters/CombResonator.h"
#include "filters/FilterResponse.h"

namespace
{
constexpr FilterKnobSpec combKnobsA[4] = {
    { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" },
    { "Res", 0.1f, 20.0f, 1.0f, 2.0f, "" },
    { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" },
    { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" },
};

constexpr FilterKnobSpec combKnobsB[4] = {
    { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" },
    { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" },
    { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" },
    { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" },
};

constexpr FilterKnobSpec advancedKnobsA[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" },
    { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, "" },
    { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "" },
};

// The third argument of applyParameters is read as decibels when isBoostMode holds. At the default
// of 0 dB the gain is 1, so the boost terms in packSection vanish.
constexpr FilterKnobSpec advancedKnobsB[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" },
    { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" },
    { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "" },
};

// Soft saturation. The argument is narrowed to float first, so double precision ends here.
double L (double v) noexcept { return rationalTanh ((float) v); }
} // namespace

//==============================================================================
void CombDelay::setMaximumDelay (int samples)
{
    // At least 3, because AdvancedComb clamps its read position between 3 and this maximum, and
    // the upper limit must not fall below the lower one.
    maximumDelay = std::max (samples, 3);
    // Room for the four samples a read takes beyond the longest delay.
    const auto size = (size_t) juce::nextPowerOfTwo (maximumDelay + 4);
    if (buffer.size() != size)
        buffer.assign (size, 0.0f);
    // The size is a power of two, so its value less one is a mask of ones that wraps an index with
    // a single AND. A maximum of 44100 gives a size of 65536 and a mask of 65535.
    mask = (int) size - 1;
    clear();
}

// Zeroes the whole buffer and not just the part in use, so a clear in the middle of a block costs
// far more than an ordinary sample.
void CombDelay::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    position = 0;
}

namespace
{
/** The Lagrange taps of a delay (0 .. maximum), as JUCE's DelayLine with Lagrange3rd interpolation works them out
    (with its divisions by 6 written as multiplications). */
forcedinline CombDelay::Taps combTaps (float delay, float maximum) noexcept
{
    const float d = juce::jlimit (0.0f, maximum, delay);
    int whole = (int) d;   // d >= 0: the same as its floor
    float frac = d - (float) whole;
    // Shifting by one sample puts the read point between the middle two of the four taps, where a
    // cubic interpolates best. A delay of 100.25 becomes whole 99 and frac 1.25; delays below 1
    // have no earlier sample to shift to and keep their frac.
    if (whole >= 1)
    {
        frac += 1.0f;
        --whole;
    }
    const float d1 = frac - 1.0f, d2 = frac - 2.0f, d3 = frac - 3.0f;
    constexpr float sixth = 1.0f / 6.0f;
    // The last three Lagrange weights share the factor frac, which is returned beside them instead
    // of being multiplied in. With it, a frac of 1.25 gives about -0.055, 0.820, 0.273 and -0.039,
    // which add up to 1.
    return { whole, -d1 * d2 * d3 * sixth, d2 * d3 * 0.5f, -d1 * d3 * 0.5f, d1 * d2 * sixth, frac };
}
} // namespace

CombDelay::Taps CombDelay::tapsFor (float delay) const noexcept
{
    return combTaps (delay, (float) maximumDelay);
}

// Uses the same arithmetic as the single version, so a ramped read and a steady read at the same
// delay get identical taps.
void CombDelay::tapsFor (const float* delays, int count, Taps* taps) const noexcept
{
    const float maximum = (float) maximumDelay;
    for (int i = 0; i < count; ++i)
        taps[i] = combTaps (delays[i], maximum);
}

void CombDcBlocker::design (double rate)
{
    // JUCE's high-pass design, normalised as its coefficient objects normalise it.
    const auto v = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (rate, 20.0f);
    // JUCE returns b0, b1, b2, a0, a1, a2. Dividing by a0 makes it 1, so it is dropped and c holds
    // b0, b1, b2, a1, a2.
    const float inverseA0 = 1.0f / v[3];
    c[0] = v[0] * inverseA0;
    c[1] = v[1] * inverseA0;
    c[2] = v[2] * inverseA0;
    c[3] = v[4] * inverseA0;
    c[4] = v[5] * inverseA0;
    // The old state belongs to the old coefficients, so a new design starts from silence.
    clear();
}

//==============================================================================
CombModel::CombModel()
{
    delayLine.setMaximumDelay (44100);
    dcBlocker.design (44100.0);
    // Must match the length set above, or the first prepare at 44100 would size the buffer again
    // for nothing.
    preparedRate = 44100.0;
}

void CombModel::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The period is not recomputed here; it stays in samples of the former rate until
    // setTargetPitch runs again.
    sampleRate = spec.sampleRate;
    if (spec.sampleRate != preparedRate)
    {
        // One second of delay. The lowest pitch, 20 Hz, needs a twentieth of that: 2205 samples at
        // 44100.
        delayLine.setMaximumDelay ((int) spec.sampleRate);
        preparedRate = spec.sampleRate;
    }
    // Needed when the rate is unchanged, since setMaximumDelay, which also clears, is then
    // skipped.
    delayLine.clear();
    dcBlocker.design (sampleRate);
    clearFilterState();
}

// Drops the sounding signal but keeps pitch, period and coefficients, so the resonator goes on
// with the same tuning.
void CombModel::clearMemory() noexcept
{
    delayLine.clear();
    dcBlocker.clear();
    clearFilterState();
}

void CombModel::reset()
{
    clearMemory();
}

void CombModel::setTargetPitch (float frequencyHz)
{
    // A NaN or infinite pitch leaves the previous tuning in place.
    if (! std::isfinite (frequencyHz))
        return;

    // At 44100 the pitch is held to 20 .. 19845 Hz, which gives periods from 2205 down to about
    // 2.2 samples.
    const double p = frequencyHz < 20.0f ? 20.0 : std::min ((double) frequencyHz, 0.45 * sampleRate);
    const double period = sampleRate / p;
    // Old delay contents are dropped when the period changes by a jump. While a ramp is starting
    // the decision is put off, because the ramp loop or settlePitchRamp compares against
    // rampFromPeriod later. The test for a positive period guards the division.
    if (periodSamples > 0.0f && ! pitchRampStarting && isPitchJump (period / periodSamples))
        clearMemory();
    pitchHz = (float) p;
    periodSamples = (float) period;
}

// Used when a ramp was announced but samples are processed singly. The parameters then go straight
// to their targets, so the jump test that setTargetPitch skipped is made up here.
void CombModel::settlePitchRamp() noexcept
{
    rampPending = false;
    if (rampFromPeriod > 0.0f && isPitchJump ((double) periodSamples / rampFromPeriod))
        clearMemory();
}

// Leaves preparedRate and the buffer length alone, as they belong together: the next prepare still
// compares with the rate the buffer was sized for.
void CombModel::restoreCombState()
{
    filterMode = 1;
    for (int i = 0; i < 8; ++i)
    {
        stageCoefficient[i] = 0.0f;
        stageQ[i] = i == 0 ? 0.707f : 0.0f;
        stageGain[i] = i == 0 ? 1.0f : 0.0f;
    }
    for (auto& m : modeMix)
        m = 0.0;

    sampleRate = 44100.0;
    pitchHz = 440.0f;
    periodSamples = 100.0f;
    delayCompensation = 0.0f;
    pitchRampStarting = false;
    rampFromPeriod = 0.0f;
    rampPending = false;
    delayLine.clear();
    dcBlocker.design (sampleRate);
    clearFilterState();
}

// Designs the 20 Hz high-pass anew for the rate asked about, in double, with the coefficients in
// the order CombDcBlocker::design stores them.
std::complex<double> CombModel::dcBlockerResponse (double w, double rate) noexcept
{
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (rate, 20.0);
    const double n[5] = { c[0] / c[3], c[1] / c[3], c[2] / c[3], c[4] / c[3], c[5] / c[3] };
    return filterresponse::biquadResponse (n, w);
}

//==============================================================================
CombResonator::CombResonator()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = combKnobsA[i];
        knobsB[i] = combKnobsB[i];
    }
}

void CombResonator::restoreInitialState()
{
    driveGain = 1.0f;
    feedback = 0.5f;
    dampCoefficient = 1.0f;
    restoreCombState();
}

void CombResonator::applyParameters (float cutoff, float resonance, float drive, float brightness)
{
    // In this model the cutoff is the pitch of the resonator, not a filter corner.
    setTargetPitch (cutoff);
    // Maps 0.1 .. 20 linearly onto 0 .. 0.999, which keeps the gain below 1 so the loop dies away.
    // A resonance of 1 gives 0.9 * 0.999 / 19.9, about 0.045.
    feedback = (juce::jlimit (0.1f, 20.0f, resonance) - 0.1f) * 0.999f / 19.9f;
    driveGain = juce::jlimit (0.1f, 10.0f, drive);

    // Brightness 0 .. 10 sweeps the damping corner exponentially from 20 Hz to 20 kHz: 5 gives
    // about 632 Hz. The cap keeps it below Nyquist at low rates.
    const double fd = std::min (20.0 * std::pow (1000.0, juce::jlimit (0.0f, 10.0f, brightness) / 10.0),
                                0.45 * sampleRate);
    const double w = 2.0 * filterresponse::pi * fd / sampleRate;
    dampCoefficient = (float) (w / (w + 1.0));
    // This is the one-pole's delay at low frequencies and equals 1 / w. A 632 Hz corner at 44100
    // has w near 0.09, so about 11 samples come off the period. The corner is above zero, so
    // dampCoefficient is too.
    delayCompensation = (1.0f - dampCoefficient) / dampCoefficient;
}

namespace
{
/** One sample of the resonator tuned by taps: returns the output, or false (and no output) when the loop blew up. */
forcedinline bool runCombSample (float input, const CombDelay::Taps& taps, float damp, float feedback, float drive,
                                 CombDelay& delay, CombDcBlocker& dc, float& lp, float& out) noexcept
{
    const float a = delay.read (taps);
    // The DC blocker sits inside the one-pole: its output becomes the memory that the next sample
    // starts from.
    lp = dc.tick (lp + (a - lp) * damp);
    const float driven = input * drive;
    // The loop gets back what the one-pole removed (a - lp), while the output below takes lp
    // itself.
    const float pushed = (a - lp) * feedback + driven;
    // Tested before the write so that nothing non-finite enters the delay. lp and dc have already
    // changed by now, so on false the caller has to clear them along with the delay.
    if (! std::isfinite (pushed) || ! std::isfinite (lp))
        return false;
    delay.write (pushed);
    // The saturation shapes the output alone; the loop stays linear.
    out = filterresponse::finiteOrZero (L (feedback * lp + driven));
    return true;
}
} // namespace

// Has to run before the new parameters are applied, as it saves the current values as the start of
// the ramp. pitchRampStarting then stops setTargetPitch from clearing the delay.
bool CombResonator::beginRamp() noexcept
{
    rampFrom = rampPoint();
    rampFromPeriod = periodSamples;
    pitchRampStarting = true;
    return true;
}

float CombResonator::processSample (float input)
{
    if (rampPending)
        settlePitchRamp();

    // The read comes before the write, so one sample is the shortest delay. The limit matters for
    // high notes with dark damping: a period of 4.4 less a compensation of 11 would be negative.
    const auto taps = delayLine.tapsFor (juce::jlimit (1.0f, (float) delayLine.getMaximumDelay(), periodSamples - delayCompensation));
    float out;
    if (! runCombSample (input, taps, dampCoefficient, feedback, driveGain, delayLine, dcBlocker, lpState, out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

template <bool ramping>
void CombResonator::run (float* samples, int numSamples) noexcept
{
    const float maximum = (float) delayLine.getMaximumDelay();
    auto taps = delayLine.tapsFor (juce::jlimit (1.0f, maximum, periodSamples - delayCompensation));
    float damp = dampCoefficient, fb = feedback, drive = driveGain;
    // The new parameters are stored by now, so the current point is the end of the ramp.
    const auto to = rampPoint();
    const float rate = (float) sampleRate;
    float previousPeriod = rampFromPeriod;

    float lp = lpState;
    // Works on copies that are written back at the end. Recovery inside the loops must therefore
    // clear the copies; calling reset would clear members that the write-back then overwrites.
    auto dc = dcBlocker;
    if (! ramping)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float out;
            if (! runCombSample (samples[i], taps, damp, fb, drive, delayLine, dc, lp, out))
            {
                delayLine.clear();
                dc.clear();
                lp = 0.0f;
                out = 0.0f;
            }
            samples[i] = out;
        }
        lpState = lp;
        dcBlocker = dc;
        return;
    }

    CombDelay::Taps chunkTaps[rampChunk];
    float chunkDamp[rampChunk], chunkFeedback[rampChunk], chunkDrive[rampChunk];
    bool chunkJump[rampChunk];
    for (int first = 0; first < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // The pitch moves linearly (as the engine ramps the cutoff) and the period follows it sample by sample;
            // the rest moves linearly. A stretch at a time.
            float period[rampChunk], delay[rampChunk];
            // Taken over the whole block and not the stretch, so t carries on from one stretch to
            // the next. In a block of 64 it runs from 1/64 to 1, and the last sample lands on the
            // target.
            const float inverseLength = 1.0f / (float) numSamples;
            for (int j = 0; j < length; ++j)
            {
                const float t = (float) (first + j + 1) * inverseLength;
                const auto at = [t] (float from, float to) { return from + (to - from) * t; };
                // Halfway from 200 to 400 Hz at 44100 the pitch is 300 Hz and the period 147
                // samples; moving the period itself linearly would give about 165.
                period[j] = rate / at (rampFrom.pitch, to.pitch);
                delay[j] = juce::jlimit (1.0f, maximum, period[j] - at (rampFrom.compensation, to.compensation));
                chunkDamp[j] = at (rampFrom.damp, to.damp);
                chunkFeedback[j] = at (rampFrom.feedback, to.feedback);
                chunkDrive[j] = at (rampFrom.drive, to.drive);
            }
            // Kept apart from the loop above because each test needs the period before it. The
            // first compares with the period in force before the ramp, and previousPeriod carries
            // over between stretches.
            for (int j = 0; j < length; ++j)
            {
                chunkJump[j] = isPitchJump ((double) period[j] / previousPeriod);
                previousPeriod = period[j];
            }
            delayLine.tapsFor (delay, length, chunkTaps);
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
            {
                // Clears right before the sample that jumps, so samples written at the old pitch
                // are not read at the new one.
                if (chunkJump[j])
                {
                    delayLine.clear();
                    dc.clear();
                    lp = 0.0f;
                }
                taps = chunkTaps[j];
                damp = chunkDamp[j];
                fb = chunkFeedback[j];
                drive = chunkDrive[j];
            }

            auto& sample = samples[first + j];
            float out;
            if (! runCombSample (sample, taps, damp, fb, drive, delayLine, dc, lp, out))
            {
                delayLine.clear();
                dc.clear();
                lp = 0.0f;
                out = 0.0f;
            }
            sample = out;
        }
        first += length;
    }
    lpState = lp;
    dcBlocker = dc;
}

void CombResonator::processBlock (float* samples, int numSamples)
{
    runCombBlock (*this, samples, numSamples);
}

// Gives the small-signal response: the output saturation is not part of it.
float CombResonator::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double w = 2.0 * pi * std::clamp ((double) frequency, 0.0, 0.5 * rate) / rate;
    const double r = dampCoefficient;
    const double fb = feedback;
    // The same lower limit as in the audio path, so the curve and the sound agree for very short
    // periods.
    const double M = std::max ((double) periodSamples - delayCompensation, 1.0);

    // The damping one-pole's memory runs through the DC blocker: T = r Hdc / (1 - (1 - r) z^-1 Hdc).
    const Complex hdc = dcBlockerResponse (w, rate);
    const Complex T = r * hdc / (1.0 - (1.0 - r) * delay (w, 1.0) * hdc);
    const Complex zM = lagrangeDelay (w, M);

    // Output over input: drive (1 - fb (1 - 2T) z^-M) / (1 - fb (1 - T) z^-M).
    const Complex h = (double) driveGain * (1.0 - fb * (1.0 - 2.0 * T) * zM) / (1.0 - fb * (1.0 - T) * zM);
    return magnitudeOf (h);
}

//==============================================================================
AdvancedComb::AdvancedComb()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = advancedKnobsA[i];
        knobsB[i] = advancedKnobsB[i];
    }
    applySevenModeTable (1);
}

void AdvancedComb::restoreInitialState()
{
    feedbackAmount = 0.5f;
    effectiveFeedback = 0.5f;
    g = 0.0f;
    dampingR = 0.707f;
    normalisedCutoff = 0.0f;
    compensationScale = 0.0f;
    // Zeroes modeMix, so the mode table has to be applied after it, and packSection last because
    // it reads the mix, g and dampingR.
    restoreCombState();
    applySevenModeTable (1);
    packSection();
}

// Repacks at once so the new mix is heard without waiting for a parameter update. Whether the
// third knob means boost or sharpness is decided in applyParameters.
void AdvancedComb::setFilterMode (int mode)
{
    applySevenModeTable (mode);
    packSection();
}

void AdvancedComb::applyParameters (float cutoff, float tone, float shape, float tuning)
{

    // The lower limit also keeps fc above zero for the division in the delay compensation.
    const double fc = cutoff < 20.0f ? 20.0 : std::min ((double) cutoff, 0.48 * sampleRate);
    const float x = (float) (fc / sampleRate);

    double c;
    const bool boostMode = isBoostMode (filterMode);
    // A boost of 6 dB becomes a gain of about 2, and -100 dB or less becomes exactly 0.
    if (boostMode)
    {
        // The third knob is a boost in dB here; the section keeps a fixed, positive damping.
        stageGain[0] = shape > -100.0f ? std::pow (10.0f, shape / 20.0f) : 0.0f;
        dampingR = boostModeDamping;
        c = 2.0 * boostModeDamping;
    }
    else
    {
        // The floor prevents a division by zero. A shape of 2 gives a damping of 0.5 and c = 1; c
        // is twice the damping in both branches.
        const float q = std::max (shape, 0.01f);
        dampingR = 1.0f / q;
        c = 2.0 / q;
    }

    g = tanApprox (x);
    // Grows as the cutoff falls: with c = 2 at 44100 it is about 14 samples at 1000 Hz and 140 at
    // 100 Hz.
    delayCompensation = (float) (c / (2.0 * filterresponse::pi * fc / sampleRate));
    const float t = juce::jlimit (0.0f, 100.0f, tone) / 100.0f;
    // Cubing gives finer control at low settings: a tone of 66 yields 0.66^3 * 0.99, about 0.285.
    feedbackAmount = t * t * t * 0.99f;

    // Pitch comes from the tuning knob here, as a MIDI note from 24 to 108; the cutoff just moves
    // the section. A tuning of 1 is note 32.4, about 53 Hz, and 10 is note 108, about 4186 Hz.
    const float note = 24.0f + 84.0f * juce::jlimit (0.0f, 10.0f, tuning) / 10.0f;
    setTargetPitch (440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f));

    const float boost = stageGain[0];
    float peak = std::max (1.0f / dampingR, 1.0f);
    if (boostMode && boost > 1.0f)
        peak = (1.0f / dampingR) * (boost - 1.0f) + 1.0f;
    // Limits feedback so that feedback times the section's estimated peak stays at or below 0.99.
    // With a shape of 10 the damping is 0.1 and the peak 10, so a tone of 66 is cut from 0.285 to
    // 0.099.
    effectiveFeedback = std::min (0.99f / peak, feedbackAmount);

    // The ramp needs these two: it moves x linearly and works out g and the compensation from it
    // again for each sample.
    normalisedCutoff = x;
    compensationScale = (float) c;
    packSection();
}

// Must run after a change to g, dampingR, the stage gain or the mode mix, since the audio path
// reads just the packed section.
void AdvancedComb::packSection() noexcept
{
    const double G = g, R = dampingR, T = (double) stageGain[0] - 1.0;
    svfmath::solve (G, R, section);
    // y = low lp + dry c + band bp + high hp + T (low boost lp + band boost bp + high boost hp), hp = c - R bp - lp.
    const double low = modeMix[mixLow] + T * modeMix[mixLowBoost];
    const double band = modeMix[mixBand] + T * modeMix[mixBandBoost];
    const double high = modeMix[mixHigh] + T * modeMix[mixHighBoost];
    // Substituting hp leaves three weights, so the sample loop need not compute hp. A pure
    // high-pass (high = 1) packs to 1, -1 and -R.
    section[svfmath::inWeight] = modeMix[mixDry] + high;
    section[svfmath::lowWeight] = low - high;
    section[svfmath::bandWeight] = band - R * high;
}

AdvancedComb::RampPoint AdvancedComb::rampPoint() const noexcept
{
    return { normalisedCutoff, dampingR, effectiveFeedback, periodSamples,
             (float) section[svfmath::inWeight], (float) section[svfmath::lowWeight], (float) section[svfmath::bandWeight] };
}

bool AdvancedComb::beginRamp() noexcept
{
    rampFrom = rampPoint();
    rampFromPeriod = periodSamples;
    pitchRampStarting = true;
    return true;
}

namespace
{
// Pulls the section states slightly towards zero at each sample, so leftovers fade.
constexpr double advancedCombLeak = 0.9999;

/** A section state that is not finite or beyond +-10 becomes 0. */
forcedinline void limitAdvancedCombState (double& s) noexcept
{
    // The negated form matters: a comparison with NaN is false, so NaN lands in the reset branch.
    // Written as > 10 it would slip through.
    if (! (std::abs (s) <= 10.0))
        s = 0.0;
}

/** One sample of the resonator tuned by taps, with section coefficients c: returns false (and no output) when the
    loop blew up. */
forcedinline bool runAdvancedCombSample (float input, const CombDelay::Taps& taps, const double* c, float feedback,
                                         CombDelay& delay, CombDcBlocker& dc, double& s1, double& s2, float& out) noexcept
{
    const double x = delay.read (taps);
    const double v = x - s2;
    // bp and lp are both worked out from the old states; s1 and s2 may be updated after that and
    // not before.
    const double bp = c[svfmath::a1] * s1 + c[svfmath::a2] * v;
    const double lp = (s2 + c[svfmath::a2] * s1) + c[svfmath::a3] * v;
    s1 = bp * (2.0 * advancedCombLeak) - s1 * advancedCombLeak;
    s2 = lp * (2.0 * advancedCombLeak) - s2 * advancedCombLeak;
    limitAdvancedCombState (s1);
    limitAdvancedCombState (s2);

    const double y = c[svfmath::inWeight] * x + c[svfmath::lowWeight] * lp + c[svfmath::bandWeight] * bp;
    // NaN is replaced before the clamp, because std::clamp would pass it on.
    float b = dc.tick ((float) std::clamp (std::isfinite (y) ? y : 0.0, -2.0, 2.0));
    if (! std::isfinite (b))
    {
        dc.clear();
        b = 0.0f;
    }

    // Here the saturation is inside the loop, unlike in runCombSample, and so bounds what
    // circulates.
    const float pushed = (float) L ((double) input + b * feedback);
    if (! std::isfinite (pushed))
        return false;
    delay.write (pushed);
    out = b;
    return true;
}
} // namespace

float AdvancedComb::processSample (float input)
{
    if (rampPending)
        settlePitchRamp();

    // Three samples is the shortest read here, against one in CombResonator; the ramp and the
    // magnitude use the same limit.
    const auto taps = delayLine.tapsFor (juce::jlimit (3.0f, (float) delayLine.getMaximumDelay(), periodSamples - delayCompensation));
    float out;
    if (! runAdvancedCombSample (input, taps, section, effectiveFeedback, delayLine, dcBlocker, s1, s2, out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

template <bool ramping>
void AdvancedComb::run (float* samples, int numSamples) noexcept
{
    const float maximum = (float) delayLine.getMaximumDelay();
    auto taps = delayLine.tapsFor (juce::jlimit (3.0f, maximum, periodSamples - delayCompensation));
    // A copy, because the ramp overwrites c at each sample while section keeps the target values.
    double c[6];
    std::copy (std::begin (section), std::end (section), c);
    float fb = effectiveFeedback;
    const auto to = rampPoint();
    float previousPeriod = rampFromPeriod;

    double ls1 = s1, ls2 = s2;
    auto dc = dcBlocker;
    if (! ramping)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float out;
            if (! runAdvancedCombSample (samples[i], taps, c, fb, delayLine, dc, ls1, ls2, out))
            {
                delayLine.clear();
                dc.clear();
                ls1 = ls2 = 0.0;
                out = 0.0f;
            }
            samples[i] = out;
        }
        s1 = ls1;
        s2 = ls2;
        dcBlocker = dc;
        return;
    }

    CombDelay::Taps chunkTaps[rampChunk];
    // Rows 0 .. 5 are indexed by the svfmath coefficient names and row 6 holds the feedback, so
    // those names must stay below 6.
    double chunk[7][rampChunk];
    bool chunkJump[rampChunk];
    for (int first = 0; first < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // The cutoff moves linearly, and g and the delay compensation follow it sample by sample; the rest moves
            // linearly. g = n / d (tanApprox's two factors): a1 = d^2 / (d^2 + n (R d + n)), a2 = n d / (...), ...
            // A stretch at a time.
            float period[rampChunk], delay[rampChunk];
            const float inverseLength = 1.0f / (float) numSamples;
            for (int j = 0; j < length; ++j)
            {
                const float t = (float) (first + j + 1) * inverseLength;
                const auto at = [t] (float from, float to) { return from + (to - from) * t; };
                const float x = at (rampFrom.cutoff, to.cutoff);
                const double R = at (rampFrom.damping, to.damping);
                // (In double: the section may be sharp enough for float coefficients to be heard.)
                float nf, df;
                tanApproxRatio (x, nf, df);
                const double n = nf, d = df;
                // One division serves the three coefficients. With n = 1, d = 2 (g = 0.5) and R =
                // 1 it is 1/7, giving a1 = 4/7, a2 = 2/7 and a3 = 1/7, as 1 / (1 + g (R + g)) does
                // for a1.
                const double inverse = 1.0 / (d * d + n * (R * d + n));
                chunk[svfmath::a1][j] = d * d * inverse;
                chunk[svfmath::a2][j] = n * d * inverse;
                chunk[svfmath::a3][j] = n * n * inverse;
                chunk[svfmath::inWeight][j] = at (rampFrom.inWeight, to.inWeight);
                chunk[svfmath::lowWeight][j] = at (rampFrom.lowWeight, to.lowWeight);
                chunk[svfmath::bandWeight][j] = at (rampFrom.bandWeight, to.bandWeight);
                chunk[6][j] = at (rampFrom.feedback, to.feedback);
                // The period itself moves linearly here, whereas CombResonator moves the pitch.
                period[j] = at (rampFrom.period, to.period);
                const float compensation = compensationScale / (2.0f * juce::MathConstants<float>::pi * x);
                delay[j] = juce::jlimit (3.0f, maximum, period[j] - compensation);
            }
            for (int j = 0; j < length; ++j)
            {
                chunkJump[j] = isPitchJump ((double) period[j] / previousPeriod);
                previousPeriod = period[j];
            }
            delayLine.tapsFor (delay, length, chunkTaps);
        }

        for (int j = 0; j < length; ++j)
        {
            if (ramping)
            {
                if (chunkJump[j])
                {
                    delayLine.clear();
                    dc.clear();
                    ls1 = ls2 = 0.0;
                }
                taps = chunkTaps[j];
                for (int k = 0; k < 6; ++k)
                    c[k] = chunk[k][j];
                fb = chunk[6][j];
            }

            auto& sample = samples[first + j];
            float out;
            if (! runAdvancedCombSample (sample, taps, c, fb, delayLine, dc, ls1, ls2, out))
            {
                delayLine.clear();
                dc.clear();
                ls1 = ls2 = 0.0;
                out = 0.0f;
            }
            sample = out;
        }
        first += length;
    }
    s1 = ls1;
    s2 = ls2;
    dcBlocker = dc;
}

void AdvancedComb::processBlock (float* samples, int numSamples)
{
    runCombBlock (*this, samples, numSamples);
}

float AdvancedComb::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    // g is 0 after restoreInitialState until parameters are applied; returning a flat 1 avoids
    // dividing by it.
    if (rate <= 0.0f || g <= 0.0f)
        return 1.0f;

    const double w = 2.0 * pi * std::clamp ((double) frequency, 0.0, 0.5 * rate) / rate;
    // Frequency relative to the cutoff after bilinear warping, so W is 1 at the cutoff.
    const double W = warpedFrequency (frequency, rate) / g;
    const auto r = svfResponse (W, dampingR);
    const double T = (double) stageGain[0] - 1.0;
    const Complex section = modeMix[mixLow] * r.low + modeMix[mixDry] + modeMix[mixBand] * r.band + modeMix[mixHigh] * r.high
                          + T * (modeMix[mixLowBoost] * r.low + modeMix[mixBandBoost] * r.band + modeMix[mixHighBoost] * r.high);

    const double M = std::max ((double) periodSamples - delayCompensation, 3.0);
    // One trip round the loop, treated as linear: the state leak, the clamp and the saturation are
    // left out.
    const Complex loop = dcBlockerResponse (w, rate) * section * lagrangeDelay (w, M);

    // The input reaches the output only through the delay: loop / (1 - feedback * loop).
    return magnitudeOf (loop / (1.0 - (double) effectiveFeedback * loop));
}
