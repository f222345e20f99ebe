/*
 * Turns an input level into an attack-decay-sustain-release envelope, one block at a time. Unit
 * names become integer codes in refreshUnits, and updateTimes uses those codes to turn the
 * parameters into clamped stage times and a sustain level held in atomics, so units must be
 * refreshed first whenever they may have changed. process opens or releases the gate, then steps
 * through the stages per sample, with getEnvelopeValue giving each curve. Stage, gate and elapsed
 * time live in the state passed in, not in the modulator.
 */
#include "params/ADSRMod.h"
#include "params/ParameterValueObject.h"
#include "core/MySharedData.h"
#include <cmath>

namespace
{
// The lower bound keeps stage times above zero, because process and findAttackTimeFor divide by
// them.
constexpr float minStageMs = 0.1f;
constexpr float maxStageMs = 10000.0f;

void setUpTimeParam (MidiParam& p, float defaultNorm)
{
    p.setUnits ("ms");
    p.setSkew (0.3);
    p.setDefaultValue (defaultNorm, true);
}

void setUpSlopeParam (MidiParam& p, float defaultNorm)
{
    p.setUnits ("%");
    p.setDefaultValue (defaultNorm, true);
    p.setValue (0.5f);
}

float bezier (float t, float control) noexcept
{
    return t * t + 2.0f * t * (1.0f - t) * control;
}
} // namespace

ADSRMod::ADSRMod()
    : sharedData2 (sharedData),
      attackParam ("Attack", { 0.1f, 6000.0f }),
      decayParam ("Decay", { 0.1f, 5000.0f }),
      sustainParam ("Sustain", { 0.0f, 100.0f }),
      releaseParam ("Release", { 1.0f, 5000.0f }),
      attackSlopeParam ("Attack Slope", { -100.0f, 100.0f }),
      decaySlopeParam ("Decay Slope", { -100.0f, 100.0f }),
      releaseSlopeParam ("Release Slope", { -100.0f, 100.0f }),
      timeParams { &attackParam, &decayParam, &releaseParam }
{
    modType = typeADSR;

    setUpTimeParam (attackParam, 0.05f);
    attackParam.setValue (0.3f);
    setUpTimeParam (decayParam, 0.1f);
    decayParam.setValue (0.3f);

    sustainParam.setUnits ("%");
    sustainParam.setDefaultValue (0.5f, true);
    sustainParam.setValueInUnits (50.0f);

    setUpTimeParam (releaseParam, 0.3f);
    releaseParam.setValueInUnits (500.0f);

    setUpSlopeParam (attackSlopeParam, 0.3f);
    setUpSlopeParam (decaySlopeParam, 0.7f);
    setUpSlopeParam (releaseSlopeParam, 0.7f);

    // Listening starts later, on the message thread; the weak reference turns the call into a
    // no-op if the modulator is gone by then.
    juce::WeakReference<ADSRMod> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* self = weakThis.get())
            for (auto* p : { &self->attackParam, &self->decayParam, &self->sustainParam, &self->releaseParam,
                             &self->attackSlopeParam, &self->decaySlopeParam, &self->releaseSlopeParam })
                p->addChangeListener (self);
    });

    // Units and times are worked out directly here, since no listener is attached yet to do it.
    createOwnState();
    refreshUnits();
    updateTimes();
}

ADSRMod::~ADSRMod()
{
    masterReference.clear();

    for (auto* p : { &attackParam, &decayParam, &sustainParam, &releaseParam,
                     &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam })
        p->removeChangeListener (this);
}

//==============================================================================
void ADSRMod::refreshUnits()
{
    for (int i = 0; i < 3; ++i)
    {
        const auto u = timeParams[i]->getUnits();
        timeUnits[i] = u == "ms" ? unitMs : (u == "meas" ? unitBars : unitOther);
    }

    const auto su = sustainParam.getUnits();
    sustainUnit = su == "dB" ? levelDb : (su == "%" ? levelPercent : levelPlain);
}

void ADSRMod::updateTimes()
{
    updateTimes (getTiming());
}

void ADSRMod::updateTimes (const ModTiming& timing)
{
    // Same order as timeParams: attack, decay, release.
    std::atomic<float>* times[3] = { &attackMs, &decayMs, &releaseMs };

    for (int i = 0; i < 3; ++i)
    {
        const float v = timeParams[i]->getCurrentValue();
        float ms;

        switch (timeUnits[i].load (std::memory_order_relaxed))
        {
            case unitMs:   ms = v; break;
            case unitBars: ms = (float) timing.barsToMs (v); break;
            // A unit that is neither ms nor bars leaves the previously stored time in force.
            default:       continue;
        }

        if (std::isfinite (ms))
            times[i]->store (juce::jlimit (minStageMs, maxStageMs, ms), std::memory_order_relaxed);
    }

    const float sv = sustainParam.getCurrentValue();
    float level;

    switch (sustainUnit.load (std::memory_order_relaxed))
    {
        // -6 dB gives about 0.5 and 0 dB gives 1; -100 dB and below counts as silence.
        case levelDb:      level = sv > -100.0f ? std::pow (10.0f, sv * 0.05f) : 0.0f; break;
        case levelPercent: level = sv / 100.0f; break;
        default:           level = sv; break;
    }

    sustainLevel.store (std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f, std::memory_order_relaxed);
}

float ADSRMod::getEnvelopeValue (int stage, float t, float releaseStartLevel) const
{
    t = juce::jlimit (0.0f, 1.0f, t);
    const float sus = sustainLevel.load (std::memory_order_relaxed);

    switch (stage)
    {
        // The slope is mirrored for the attack: a higher value makes the rise start slower,
        // whereas in decay and release it makes the fall start faster.
        case attack:  return bezier (t, 1.0f - attackSlopeParam.getValue());
        case decay:   return sus + (1.0f - sus) * (1.0f - bezier (t, decaySlopeParam.getValue()));
        case sustain: return sus;
        case release: return (1.0f - bezier (t, releaseSlopeParam.getValue())) * releaseStartLevel;
        default:      return 0.0f;
    }
}

//==============================================================================
void ADSRMod::process (ModStatePtr statePtr)
{
    if (statePtr == nullptr || ! isEnabled() || getModType() == typeEmpty)
        return;

    const auto timing = getTiming();
    updateTimes (timing);

    auto& s = *statePtr;
    const float in = s.inputLevel;
    const float tl = triggerLevel.load (std::memory_order_relaxed);
    lastInputLevel.store (in, std::memory_order_relaxed);

    // Opens the envelope from zero. The state is made current without waiting for the lock; if the
    // lock is busy, postProcess tries again.
    auto start = [&]
    {
        s.stage = attack;
        s.gate = true;
        s.output.setLast (0.0f);
        s.stageTime = 0.0f;
        makeCurrentState (statePtr, false);
    };

    // Opening needs an input strictly above the trigger level and releasing one strictly below it,
    // so an equal level changes nothing.
    if (! s.gate)
    {
        if (in > tl)
            start();
    }
    else if (s.stage == release || s.stage == idle)
    {
        if (in > tl)
            start();
    }
    else if (tl > in)
    {
        // The release falls from the last output, so letting go halfway up the attack, say at 0.4,
        // starts at 0.4 instead of jumping to full level.
        s.stage = release;
        s.releaseLevel = s.output.getLast();
        s.stageTime = 0.0f;
    }

    if (s.gate)
    {
        // ModTiming gives 0 for an unknown sample rate, which must not reach the division. At
        // 48000 Hz a step is about 0.0208 ms.
        const double sr = timing.sampleRate > 0.0 ? timing.sampleRate : 44100.0;
        const double step = 1000.0 / sr;
        const float aMs = attackMs.load (std::memory_order_relaxed);
        const float dMs = decayMs.load (std::memory_order_relaxed);
        const float rMs = releaseMs.load (std::memory_order_relaxed);

        auto* out = s.prepareOutput();
        double t = s.stageTime.load (std::memory_order_relaxed);

        for (int i = 0; i < s.numSamples; ++i)
        {
            t += step;

            // The time left over is carried into the next stage. The checks follow stage order, so
            // one sample can cross two stages: at t = 500 with attack cut to 100 and decay to 200,
            // it lands in sustain.
            if (s.stage == attack && t >= aMs)   { t -= aMs; s.stage = decay; }
            if (s.stage == decay && t >= dMs)    { t -= dMs; s.stage = sustain; }
            // Closing the gate here makes the rest of the block zero.
            if (s.stage == release && t >= rMs)  { s.stage = idle; s.gate = false; }
            if (s.stage == idle)                 s.gate = false;

            if (s.gate)
            {
                const float len = s.stage == attack ? aMs : (s.stage == decay ? dMs : rMs);
                out[i] = getEnvelopeValue (s.stage, (float) (t / len), s.releaseLevel);
            }
            else
            {
                out[i] = 0.0f;
            }
        }

        if (! s.gate)
            s.output.setLast (0.0f);

        s.stageTime.store ((float) t, std::memory_order_relaxed);
    }

    if (! s.gate && s.stage != idle)
        s.stage = idle;

    postProcess (statePtr);
}

//==============================================================================
float ADSRMod::findAttackTimeFor (float level) const
{
    // Inverts the attack curve by bisection, which works because the curve rises with time. Twelve
    // halvings narrow a 1000 ms attack to about 0.24 ms, and a straight line between the two ends
    // gives the rest.
    const float aMs = attackMs.load (std::memory_order_relaxed);

    if (level <= 0.001f)
        return 0.0f;
    if (level >= 0.999f)
        return aMs;

    float lo = 0.0f, hi = aMs;

    for (int i = 0; i < 12; ++i)
    {
        const float mid = (lo + hi) * 0.5f;

        if (getEnvelopeValue (attack, mid / aMs, 0.0f) > level)
            hi = mid;
        else
            lo = mid;
    }

    const float a = getEnvelopeValue (attack, lo / aMs, 0.0f);
    const float b = getEnvelopeValue (attack, hi / aMs, 0.0f);

    // A flat interval would make the interpolation divide by zero.
    if (a >= b)
        return lo;

    return lo + (hi - lo) * (level - a) / (b - a);
}

void ADSRMod::restart (ModState& s, bool hard)
{
    s.stage = attack;
    s.gate = true;

    if (hard)
    {
        s.sampleClock = 0;
        s.stageTime = 0.0f;
        s.output.setLast (0.0f);
    }
    else
    {
        // A soft restart joins the attack where it already has the current output, avoiding a
        // jump: with a straight 100 ms attack and an output of 0.5 it starts at 50 ms.
        s.stageTime = findAttackTimeFor (s.output.getLast());
    }
}

void ADSRMod::trigger (ModStatePtr state, bool hard)
{
    // The base makes the state current and then calls retrigger.
    AutoMod::trigger (state, hard);
}

void ADSRMod::retrigger (bool hard)
{
    if (auto s = getCurrentState())
        restart (*s, hard);
}

float ADSRMod::getLastOutput() const
{
    if (auto s = getCurrentState())
        return s->lastValue.load (std::memory_order_relaxed);

    return 0.0f;
}

//==============================================================================
void ADSRMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The message goes out last, so listeners find the new times and sustain level.
    refreshUnits();
    updateTimes();
    sendChangeMessage();
}

void ADSRMod::loadState (juce::ValueTree tree)
{
    clearAndFreeLinks();

    for (auto* p : { &attackParam, &decayParam, &releaseParam, &attackSlopeParam, &decaySlopeParam,
                     &releaseSlopeParam, &rangeParam, &syncParam, &sustainParam })
        p->loadState (tree);

    // Sustain is always edited in percent, whatever an older state stored.
    sustainParam.setUnits ("%");
    sustainParam.setFullRange (0.0f, 100.0f);
    sustainParam.setRange (0.0f, 100.0f);

    // A missing property keeps the present trigger level, and a value that is not finite is
    // ignored.
    const double tlv = tree.getProperty ("triggerLevel", (double) triggerLevel.load());
    if (std::isfinite (tlv))
        triggerLevel = (float) tlv;

    refreshUnits();
    updateTimes();
}

void ADSRMod::saveState (juce::ValueTree tree)
{
    for (auto* p : { &attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam,
                     &decaySlopeParam, &releaseSlopeParam, &rangeParam, &syncParam })
        p->saveState (tree);

    tree.setProperty ("triggerLevel", (double) triggerLevel.load(), nullptr);
}
