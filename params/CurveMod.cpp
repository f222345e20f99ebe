/*
 * Plays the curve in two passes per block: positions along the curve go into the output buffer,
 * then the curve replaces them with its values, which depth scales. Play time in milliseconds and
 * the gate carry over between blocks in the state. Parameter and curve changes arrive through one
 * listener callback, which refreshes the cached unit flag that process reads by way of getRateMs.
 */
#include "params/CurveMod.h"
#include <cmath>

CurveMod::CurveMod()
    : rateParam ("Rate", { 0.1f, 10000.0f }),
      depthParam ("Depth", { 0.0f, 1.0f })
{
    rateParam.setUnits ("ms");
    rateParam.setValueInUnits (1000.0f);
    depthParam.setValueInUnits (1.0f);

    modType = typeCurve;

    for (auto* b : std::initializer_list<juce::ChangeBroadcaster*> { &rateParam, &depthParam, &loopModeParam, &syncParam, &curve })
        b->addChangeListener (this);

    createOwnState();
    // The units were set before this object listened to the parameter, so the flag is computed
    // once by hand.
    refreshUnits();
}

CurveMod::~CurveMod()
{
    masterReference.clear();

    for (auto* b : std::initializer_list<juce::ChangeBroadcaster*> { &rateParam, &depthParam, &loopModeParam, &syncParam, &curve })
        b->removeChangeListener (this);
}

void CurveMod::refreshUnits()
{
    // Comparing strings here leaves getRateMs with a single atomic load per block.
    rateInBars = rateParam.getUnits() == "meas";
}

void CurveMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUnits();
    sendChangeMessage();
}

double CurveMod::getRateMs (const ModTiming& timing) const
{
    double rate = rateParam.getCurrentValue();

    if (syncParam.getValue() == 1.0f || rateInBars.load (std::memory_order_relaxed))
        rate = timing.barsToMs (rate);

    // process divides by this result, so a NaN, infinite, zero or negative rate becomes 1000 ms,
    // and 0.02 becomes 0.1.
    return (std::isfinite (rate) && rate > 0.0) ? juce::jmax (0.1, rate) : 1000.0;
}

void CurveMod::process (ModStatePtr statePtr)
{
    if (statePtr == nullptr || ! isEnabled() || getModType() == typeEmpty)
        return;

    auto& s = *statePtr;

    // runValue holds the previous block's level: 0.2 then 0.8 restarts the curve, 0.8 then 0.8
    // does not.
    if (s.inputLevel > 0.5f && s.runValue <= 0.5f)
    {
        s.stageTime = 0.0f;
        s.gate = true;
        makeCurrentState (statePtr, false);
    }

    s.runValue = s.inputLevel;

    const auto timing = getTiming();
    const double sr = timing.sampleRate > 0.0 ? timing.sampleRate : 44100.0;
    const double step = 1000.0 / sr;
    const double rateMs = getRateMs (timing);
    const bool looping = loopModeParam.getValue() > 0.5f;
    const float depth = depthParam.getValue();

    // Play time is kept within one period while looping, so precision never runs out.
    double t = s.stageTime.load (std::memory_order_relaxed);
    if (! std::isfinite (t) || t < 0.0)
        t = 0.0;
    // The rate may have shrunk since the last block: 1500 ms into a period of now 1000 ms
    // continues at 500.
    if (looping)
        t = std::fmod (t, rateMs);

    auto* out = s.prepareOutput();
    const int n = s.numSamples;
    bool gate = s.gate;

    // First the play positions of the block, then the curve at all of them in one go.
    for (int i = 0; i < n; ++i)
    {
        double x = t / rateMs;

        if (looping)
        {
            if (x >= 1.0) // play time never goes below 0, so only x >= 1 has a whole part
                x -= std::floor (x);
        }
        else if (x >= 1.0)
        {
            // A single pass stops on the curve's end: with the gate shut, t no longer advances and
            // x stays at 1.
            x = 1.0;
            gate = false;
        }

        out[i] = (float) x;

        if (gate || looping)
        {
            t += step;

            // One subtraction suffices while step is no longer than the period; otherwise the
            // floor above folds what remains.
            if (looping && t >= rateMs)
                t -= rateMs;
        }
    }

    s.gate = gate;
    curve.playBlock (out, out, n);

    for (int i = 0; i < n; ++i)
    {
        const float v = out[i] * depth;
        out[i] = std::isfinite (v) ? v : 0.0f;
    }

    s.stageTime.store ((float) t, std::memory_order_relaxed);
    postProcess (statePtr);
}

void CurveMod::loadState (juce::ValueTree tree)
{
    clearAndFreeLinks();

    for (auto* p : { &rateParam, &depthParam, &loopModeParam, &syncParam })
        p->loadState (tree);

    curve.loadState (tree.getChildWithName ("curve"));
    refreshUnits();
}

void CurveMod::saveState (juce::ValueTree tree)
{
    for (auto* p : { &rateParam, &depthParam, &loopModeParam, &syncParam })
        p->saveState (tree);

    juce::ValueTree child ("curve");
    curve.saveState (child);
    tree.appendChild (child, nullptr);
}
