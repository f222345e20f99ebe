#include "SimpleLimiter.h"
#include <cmath>

SimpleLimiter::SimpleLimiter()
{
    gainRamp.setCurrentAndTargetValue (0.0f);
}

void SimpleLimiter::setAttack (float samples)
{
    attack.store (samples);
    holdLength.store ((int) (samples * 0.5f));
}

void SimpleLimiter::setRelease (float samples)    { release.store (samples); }
void SimpleLimiter::setThreshold (float decibels) { threshold.store (decibels); }

void SimpleLimiter::restartRamp (float lengthInSamples) noexcept
{
    gainRamp.reset (juce::jmax (0, (int) lengthInSamples));
    // reset() snaps to the old target; the new ramp must start where the gain is now.
    gainRamp.setCurrentAndTargetValue (gain);
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! enabled.load())
        return;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const float thresh = threshold.load();
    const int hold = holdLength.load();
    auto* const* channels = buffer.getArrayOfWritePointers();

    // The first sample ramps like any other attack instead of jumping.
    if (! rampPrimed)
    {
        rampPrimed = true;
        restartRamp (attack.load());
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            peak = juce::jmax (peak, std::abs (channels[ch][i]));

        const float level = (numChannels == 0 || ! (peak > 1.0e-7f)) ? -100.0f : 20.0f * std::log10 (peak);

        if (++holdCounter >= hold || level > heldPeak)
        {
            heldPeak = level;
            holdCounter = 0;
        }

        const float wanted = heldPeak > thresh ? std::pow (10.0f, (thresh - heldPeak) / 20.0f) : 1.0f;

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

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= gain;
    }
}
