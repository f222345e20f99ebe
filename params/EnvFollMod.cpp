/*
 * Turns one input level per block into a smoothed control signal. process scales the level to 0..1
 * with levelFor, lets a held peak follow it and moves the envelope a fraction of the way to that
 * peak on each sample. Envelope, peak and hold count live in the state between blocks, while the
 * dB window sits in two atomics.
 */
#include "params/EnvFollMod.h"
#include <cmath>

EnvFollMod::EnvFollMod()
    : attackParam ("Attack", { 0.1f, 6000.0f }),
      releaseParam ("Release", { 1.0f, 5000.0f }),
      attackSlopeParam ("Attack Slope", { -100.0f, 100.0f }),
      releaseSlopeParam ("Release Slope", { -100.0f, 100.0f }),
      holdParam ("Hold", { 0.1f, 100.0f })
{
    attackParam.setUnits ("ms");
    attackParam.setSkew (0.3);
    attackParam.setDefaultValue (0.05f, true);
    attackParam.setValue (0.3f);
    attackParam.setLearnerId ("A");

    releaseParam.setUnits ("ms");
    releaseParam.setSkew (0.3);
    releaseParam.setDefaultValue (0.3f, true);
    releaseParam.setValueInUnits (500.0f);
    releaseParam.setLearnerId ("R");

    attackSlopeParam.setUnits ("%");
    attackSlopeParam.setDefaultValue (0.3f, true);
    attackSlopeParam.setValue (0.5f);
    attackSlopeParam.setLearnerId ("slope");

    releaseSlopeParam.setUnits ("%");
    releaseSlopeParam.setDefaultValue (0.7f, true);
    releaseSlopeParam.setValue (0.5f);
    releaseSlopeParam.setLearnerId ("slope");

    holdParam.setUnits ("ms");
    holdParam.setSkew (0.3);
    holdParam.setDefaultValue (0.05f, true);
    holdParam.setValue (0.3f);
    holdParam.setLearnerId ("hold");

    modType = typeEnvFollower;
    createOwnState();
}

EnvFollMod::~EnvFollMod() = default;

float EnvFollMod::levelFor (float x) const noexcept
{
    const float ax = std::abs (x);
    // Silence and non-finite input count as -100 dB. An amplitude of 0.1 is -20 dB, which in a
    // window of -60 to 0 gives 40 / 60, about 0.67.
    const float db = (ax > 0.0f && std::isfinite (ax)) ? juce::jmax (20.0f * std::log10 (ax), -100.0f) : -100.0f;
    const float lo = rangeMinDb.load (std::memory_order_relaxed);
    const float hi = rangeMaxDb.load (std::memory_order_relaxed);

    // A window of no width (a loaded state can make the ends equal) acts as a threshold.
    if (! (hi > lo))
        return db >= hi ? 1.0f : 0.0f;

    return juce::jlimit (0.0f, 1.0f, (db - lo) / (hi - lo));
}

void EnvFollMod::process (ModStatePtr statePtr)
{
    if (statePtr == nullptr || ! isEnabled() || getModType() == typeEmpty)
        return;

    auto& s = *statePtr;
    float env = s.runValue, peak = s.peak, hold = s.holdCount;

    const double sr = getTiming().sampleRate;

    // Without a sample rate no coefficient can be computed, so the state and its output stay
    // untouched.
    if (! (sr > 0.0))
        return;

    auto coefFor = [sr] (float ms)
    {
        // One-pole coefficient: 10 ms at 48000 Hz is 480 samples, giving about 0.0021 per sample
        // and some 63% of the distance after those 480.
        return ms <= 0.01f ? 1.0f : (float) (1.0 - std::exp (-1.0 / (ms * sr * 0.001)));
    };

    const float attackCoef = coefFor (attackParam.getCurrentValue());
    const float releaseCoef = coefFor (releaseParam.getCurrentValue());
    const auto holdSamples = (float) (juce::int64) (holdParam.getCurrentValue() * sr * 0.001);
    const float level = levelFor (s.inputLevel);

    // The envelope feeds back into itself, so a NaN left here would carry on from sample to
    // sample.
    if (! std::isfinite (env))  env = 0.0f;
    if (! std::isfinite (peak)) peak = 0.0f;

    auto* out = s.prepareOutput();

    for (int i = 0; i < s.numSamples; ++i)
    {
        // Equality also refills the hold, so a steady level keeps it full. Once a lower level has
        // used it up, the peak drops in one step and the release smooths the fall.
        if (level >= peak)      { peak = level; hold = holdSamples; }
        else if (hold > 0.0f)   hold -= 1.0f;
        else                    peak = level;

        const float coef = peak > env ? attackCoef : releaseCoef;
        // With env 0.2, peak 0.8 and a coefficient of 0.1, the next value is 0.26.
        env = juce::jlimit (0.0f, 1.0f, env + (peak - env) * coef);
        out[i] = env;
    }

    s.runValue = env;
    s.peak = peak;
    s.holdCount = hold;
    postProcess (statePtr);
}

void EnvFollMod::loadState (juce::ValueTree tree)
{
    clearAndFreeLinks();

    for (auto* p : { &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam })
        p->loadState (tree);

    auto readDb = [&tree] (const char* key, float fallback)
    {
        const auto v = (float) (double) tree.getProperty (key, (double) fallback);
        return std::isfinite (v) ? v : fallback;
    };

    float lo = readDb ("envRange_min", -60.0f);
    float hi = rangeMaxDb.load();
    if (lo > hi) hi = lo;

    hi = readDb ("envRange_max", 0.0f);
    // Crossed ends meet at the maximum: -10 and -30 load as -30 and -30, which levelFor treats as
    // a threshold.
    if (lo > hi) lo = hi;

    rangeMinDb = lo;
    rangeMaxDb = hi;
}

void EnvFollMod::saveState (juce::ValueTree tree)
{
    for (auto* p : { &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam })
        p->saveState (tree);

    tree.setProperty ("envRange_min", (double) rangeMinDb.load(), nullptr);
    tree.setProperty ("envRange_max", (double) rangeMaxDb.load(), nullptr);
}
