#include "SimpleLimiter.h"
#include "params/ParameterValueObject.h"
#include <cmath>
#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace
{
/** Relative distance below which two magnitudes are compared through their decibel values: far
    wider than the rounding of 20 log10, so a comparison decided on magnitudes alone is the one the
    decibel values would give. */
constexpr float limiterTieMargin = 1.0e-4f;

/** Silence and magnitudes up to 1e-7 read as -100 dB. */
constexpr float limiterFloorMagnitude = 1.0e-7f;
constexpr float limiterFloorDecibels = -100.0f;
constexpr float limiterFloorAsMagnitude = 1.0e-5f;    // the magnitude of -100 dB

/** The magnitude whose level the decibel value stands for, for comparisons. */
inline float limiterComparable (float magnitude) noexcept
{
    return magnitude > limiterFloorMagnitude ? magnitude : limiterFloorAsMagnitude;
}

/** -1, 0 or 1 when the level of a is surely below, too close to tell, or surely above that of b. */
inline int limiterCompare (float a, float b) noexcept
{
    if (a > b * (1.0f + limiterTieMargin)) return 1;
    if (a < b * (1.0f - limiterTieMargin)) return -1;
    return 0;
}

/** The first index from start to end (or end) whose magnitude does not read surely below `below`. */
inline int limiterFindNotBelow (const float* peaks, int start, int end, float below) noexcept
{
    int j = start;
   #if JUCE_USE_SSE_INTRINSICS
    const __m128 floorMagnitude = _mm_set1_ps (limiterFloorMagnitude);
    const __m128 floorAsMagnitude = _mm_set1_ps (limiterFloorAsMagnitude);
    const __m128 limit = _mm_set1_ps (below);
    for (; j + 4 <= end; j += 4)
    {
        const __m128 p = _mm_loadu_ps (peaks + j);
        const __m128 aboveFloor = _mm_cmpgt_ps (p, floorMagnitude);
        const __m128 c = _mm_or_ps (_mm_and_ps (aboveFloor, p), _mm_andnot_ps (aboveFloor, floorAsMagnitude));
        if (const int mask = _mm_movemask_ps (_mm_cmpnlt_ps (c, limit)); mask != 0)
            return j + (mask & 1 ? 0 : (mask & 2 ? 1 : (mask & 4 ? 2 : 3)));
    }
   #endif
    while (j < end && limiterComparable (peaks[j]) < below)
        ++j;
    return j;
}
} // namespace

SimpleLimiter::SimpleLimiter()
{
    gainRamp.setCurrentAndTargetValue (0.0f);
    setHeld (1.0f);
}

// Each setting's change is counted as an outside change: the processor follows that count to know
// when a limiter resting in silence may have to run again.
void SimpleLimiter::setAttack (float samples)
{
    attack.store (samples);
    holdLength.store ((int) (samples * 0.5f));
    ParameterValueObject::noteOutsideChange();
}

void SimpleLimiter::setRelease (float samples)          { release.store (samples); ParameterValueObject::noteOutsideChange(); }
void SimpleLimiter::setThreshold (float decibels)       { threshold.store (decibels); ParameterValueObject::noteOutsideChange(); }
void SimpleLimiter::setEnabled (bool shouldBeEnabled) noexcept { enabled.store (shouldBeEnabled); ParameterValueObject::noteOutsideChange(); }

float SimpleLimiter::levelOf (float magnitude) noexcept
{
    return magnitude > limiterFloorMagnitude ? 20.0f * std::log10 (magnitude) : limiterFloorDecibels;
}

bool SimpleLimiter::isLouder (float magnitude, float heldMagnitude) noexcept
{
    if (const int c = limiterCompare (limiterComparable (magnitude), limiterComparable (heldMagnitude)); c != 0)
        return c > 0;
    return levelOf (magnitude) > levelOf (heldMagnitude);
}

bool SimpleLimiter::heldAboveThreshold (float thresholdDecibels) noexcept
{
    if (const int c = limiterCompare (limiterComparable (heldMagnitude), thresholdMagnitude); c != 0)
        return c > 0;
    return levelOf (heldMagnitude) > thresholdDecibels;
}

void SimpleLimiter::restartRamp (float lengthInSamples) noexcept
{
    gainRamp.reset (juce::jmax (0, (int) lengthInSamples));
    // reset() snaps to the old target; the new ramp must start where the gain is now.
    gainRamp.setCurrentAndTargetValue (gain);
}

bool SimpleLimiter::isAtRest() const noexcept
{
    return gain == 1.0f && ! attacking && ! heldAbove && ! gainRamp.isSmoothing() && gainRamp.getTargetValue() == 1.0f;
}

void SimpleLimiter::holdThroughSilence (int numSamples, int hold) noexcept
{
    // What numSamples silent samples do to the peak hold, without visiting them: the first one
    // takes over when it reads louder than the held peak, then the hold restarts every `hold`
    // samples with the same -100 dB.
    if (numSamples <= 0)
        return;

    if (isLouder (0.0f, heldMagnitude))
    {
        setHeld (0.0f);
        holdCounter = 0;
        --numSamples;
    }
    else
    {
        const int untilExpiry = juce::jmax (1, hold - holdCounter);
        if (numSamples < untilExpiry)
        {
            holdCounter += numSamples;
            return;
        }
        setHeld (0.0f);
        holdCounter = 0;
        numSamples -= untilExpiry;
    }

    holdCounter = hold > 1 ? numSamples % hold : 0;
}

void SimpleLimiter::setHeld (float magnitude) noexcept
{
    heldMagnitude = magnitude;
    const float c = limiterComparable (magnitude);
    heldLouderAbove = c * (1.0f + limiterTieMargin);
    heldQuieterBelow = c * (1.0f - limiterTieMargin);
}

int SimpleLimiter::holdWhileQuiet (float* const* channels, int numChannels, int i, int numSamples, int hold) noexcept
{
    // At rest, samples that read surely below the threshold leave the gain at 1: only the peak hold
    // follows them, and a reset there keeps the held peak below the threshold. Between resets the
    // hold only counts, so the samples are scanned for the next one that does more (runs out the
    // hold, reads louder than the held peak or too close to tell, or is not quiet any more).
    constexpr int stretch = 64;
    float peaks[stretch];
    float held = heldMagnitude, louderAbove = heldLouderAbove, quieterBelow = heldQuieterBelow;
    int counter = holdCounter;

    const auto finish = [&] (int position) {
        heldMagnitude = held;
        heldLouderAbove = louderAbove;
        heldQuieterBelow = quieterBelow;
        holdCounter = counter;
        return position;
    };

    while (i < numSamples)
    {
        const int count = juce::jmin (stretch, numSamples - i);

        // The largest magnitude over the channels, taken in the same order as sample by sample.
        std::fill (peaks, peaks + count, 0.0f);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* const x = channels[ch] + i;
            for (int k = 0; k < count; ++k)
                peaks[k] = juce::jmax (peaks[k], std::abs (x[k]));
        }

        int k = 0;
        while (k < count)
        {
            const int end = juce::jmin (count, k + juce::jmax (0, hold - counter - 1));
            const float plainBelow = juce::jmin (quieterBelow, quietBelow);
            int j = limiterFindNotBelow (peaks, k, end, plainBelow);
            counter += j - k;
            k = j;
            if (k == count)
                break;

            const float peak = peaks[k];
            const float c = limiterComparable (peak);
            if (! (c < quietBelow))
                return finish (i + k);

            bool reset = ++counter >= hold || c > louderAbove;
            if (! reset && ! (c < quieterBelow))
                reset = levelOf (peak) > levelOf (held);    // a near tie

            if (reset)
            {
                held = peak;
                louderAbove = c * (1.0f + limiterTieMargin);
                quieterBelow = c * (1.0f - limiterTieMargin);
                counter = 0;
            }
            ++k;
        }

        i += count;
    }

    return finish (i);
}

bool SimpleLimiter::restsInSilence() const noexcept
{
    return ! processedEnabled || (rampPrimed && isAtRest() && heldMagnitude == 0.0f && ! (limiterFloorDecibels > thresholdSeen));
}

void SimpleLimiter::passSilence (int numSamples) noexcept
{
    if (processedEnabled)
        holdThroughSilence (numSamples, processedHold);
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer, bool isSilent) noexcept
{
    processedEnabled = enabled.load();
    if (! processedEnabled)
        return;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const float thresh = threshold.load();
    const int hold = holdLength.load();
    processedHold = hold;

    // The first sample ramps like any other attack instead of jumping.
    if (! rampPrimed)
    {
        rampPrimed = true;
        restartRamp (attack.load());
    }

    if (! (thresh == thresholdSeen))
    {
        thresholdSeen = thresh;
        thresholdMagnitude = std::pow (10.0f, thresh / 20.0f);
        quietBelow = thresholdMagnitude * (1.0f - limiterTieMargin);
        heldAbove = heldAboveThreshold (thresh);
        wantedStale = true;
    }

    // At rest a silent block reads -100 dB throughout: while that is not above the threshold the
    // gain stays 1 and only the hold counter moves.
    isSilent = isSilent || numChannels == 0;
    if (isSilent && isAtRest() && ! (limiterFloorDecibels > thresh))
    {
        holdThroughSilence (numSamples, hold);
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        if (isAtRest())
        {
            i = holdWhileQuiet (channels, numChannels, i, numSamples, hold);
            if (i >= numSamples)
                break;
        }

        float peak = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            peak = juce::jmax (peak, std::abs (channels[ch][i]));

        // The levels are compared on magnitudes; a decibel value is worked out only for a near tie
        // and a gain only when the held peak changes above the threshold.
        if (++holdCounter >= hold || isLouder (peak, heldMagnitude))
        {
            setHeld (peak);
            holdCounter = 0;
            heldAbove = heldAboveThreshold (thresh);
            wantedStale = true;
        }

        if (wantedStale)
        {
            wantedStale = false;
            wanted = heldAbove ? std::pow (10.0f, (thresh - levelOf (heldMagnitude)) / 20.0f) : 1.0f;
        }

        if (wanted < gain && ! attacking)
        {
            attacking = true;
            restartRamp (attack.load());
        }
        else if (wanted >= gain && attacking)
        {
            attacking = false;
            restartRamp (release.load());
        }

        gainRamp.setTargetValue (wanted);
        gain = gainRamp.getNextValue();

        if (gain != 1.0f)
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= gain;
    }
}
