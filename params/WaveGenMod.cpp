/*
 * Produces a periodic modulation wave, either free-running or locked to the transport. For each
 * block process() hands the parameters to the generator, fills the output buffer with phases, lets
 * the generator turn them into samples in place and scales those by amplitude and range. The
 * free-running phase carries over between blocks in the state's runValue, while a synced one is
 * worked out anew from the beat position. Loading and saving also push the parameters into the
 * generator, so the two agree without a block having run.
 */
#include "params/WaveGenMod.h"
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Brings a phase into one turn: -pi/2 becomes 3pi/2. A value that is not finite becomes 0, so it
// cannot stick in the running phase.
double wrapPhase (double p) noexcept
{
    if (! std::isfinite (p))
        return 0.0;
    p = std::fmod (p, twoPi);
    return p < 0.0 ? p + twoPi : p;
}
} // namespace

WaveGenMod::WaveGenMod()
    : generator (std::make_shared<WaveGenerator>()),
      freqParam ("Freq", { 0.1f, 10.0f }),
      ampParam ("Amp", { 0.0f, 100.0f }),
      offsetParam ("Offset", { 0.0f, 1.0f }),
      phaseParam ("Phase", { -180.0f, 180.0f }),
      skewParam ("Skew", { -100.0f, 100.0f })
{
    generator->requestTable();

    freqParam.setUnits ("Hz");
    freqParam.setSkew (0.5);
    freqParam.setDefaultValue (0.5f, true);
    juce::NormalisableRange<float> bars (1.0f / 64.0f, 2.0f);
    bars.setSkewForCentre (0.5f);
    // A second range for the same parameter, counted in bars per cycle. getFrequency checks which
    // set is active before it reads the value.
    freqParam.setRangeSet (ParameterValueObject::beatSet, bars);
    freqParam.setValueInUnits (1.0f);

    ampParam.setUnits ("%");
    ampParam.setDefaultValue (50.0f, false);
    ampParam.setValueInUnits (50.0f);

    offsetParam.setValueInUnits (0.0f);

    phaseParam.setUnits (juce::String::fromUTF8 ("\xc2\xb0"));
    phaseParam.setDefaultValue (0.0f, false);
    phaseParam.setValueInUnits (0.0f);

    skewParam.setUnits ("%");
    skewParam.setDefaultValue (0.0f, false);
    skewParam.setValueInUnits (0.0f);

    modType = typeLFO;
    applySettingsToGenerator();
    createOwnState();
}

WaveGenMod::~WaveGenMod() = default;

void WaveGenMod::refreshUnits()
{
    auto* vo = freqParam.getValueObject();
    if (vo != nullptr && vo->getActiveRangeSet() != ParameterValueObject::beatSet && freqParam.getUnits() != "Hz")
        freqParam.setUnits ("Hz");
}

// Cycles per second from either range set. In the beat set, 120 bpm with 4 beats is 0.5 bars per
// second, so a value of 0.5 bars gives 1 Hz.
double WaveGenMod::getFrequency (const ModTiming& timing) const noexcept
{
    const double value = freqParam.getCurrentValue();
    auto* vo = freqParam.getValueObject();

    if (vo != nullptr && vo->getActiveRangeSet() == ParameterValueObject::beatSet)
    {
        // Written as a negated test so that NaN is caught too, along with values too small to
        // divide by.
        if (! (value >= 1.0 / 256.0))
            return 1.0 / 256.0;
        return timing.bpm / (timing.numerator * 60.0) / value;
    }

    return std::isfinite (value) ? value : 0.0;
}

double WaveGenMod::phaseOffsetRadians() const noexcept
{
    return phaseParam.getCurrentValue() * juce::MathConstants<double>::pi / 180.0;
}

void WaveGenMod::applySettingsToGenerator() noexcept
{
    generator->setVolume (juce::jlimit (0.0f, 1.0f, ampParam.getCurrentValue() / 100.0f));
    generator->setSkew (skewParam.getCurrentValue() / 100.0f);
    generator->setPhaseAngleTarget ((float) phaseOffsetRadians());
}

void WaveGenMod::updateRate()
{
    // Changing the units may notify listeners, so the audio thread skips it.
    if (canNotifyDirectly())
        refreshUnits();

    const auto timing = getTiming();
    if (! (timing.sampleRate > 0.0))
        return;

    generator->setPhaseIncrement ((float) (getFrequency (timing) / timing.sampleRate * twoPi));
}

void WaveGenMod::process (ModStatePtr statePtr)
{
    if (statePtr == nullptr || ! isEnabled() || getModType() == typeEmpty)
        return;

    updateRate();

    const float amp = ampParam.getCurrentValue() / 100.0f;
    const double phaseOffset = phaseOffsetRadians();
    applySettingsToGenerator();
    generator->requestTableIfMissing();

    const auto timing = getTiming();
    if (! (timing.sampleRate > 0.0))
        return;

    auto& s = *statePtr;
    auto* out = s.prepareOutput();
    const int n = juce::jmax (0, s.numSamples);

    const double f = getFrequency (timing);
    const double increment = f / timing.sampleRate * twoPi;
    // Unipolar output lifts a wave of -1..1 before halving it: at 50 % it spans 0..0.5, while
    // bipolar output spans -0.25..0.25.
    const float bias = rangeParam.getCurrentValue() == 0.0f ? 1.0f : 0.0f;

    double phase;
    if (syncParam.getCurrentValue() != 0.0f)
    {
        const double q = timing.hasPpqPosition ? timing.ppqPosition : 0.0;
        // At 120 bpm and 1 Hz a cycle lasts 2 beats, so ppq 5 is 2.5 cycles and the phase is pi. A
        // frequency of 0 falls back to one beat per cycle to avoid dividing by zero.
        const double beatsPerCycle = f > 0.0 ? (timing.bpm / 60.0) / f : 1.0;
        double cycles = std::fmod (q / beatsPerCycle, 1.0);
        if (cycles < 0.0)
            cycles += 1.0;
        phase = wrapPhase (cycles * twoPi);
    }
    else
    {
        phase = wrapPhase (s.runValue);
    }

    const double offset = wrapPhase (phaseOffset);

    // The phases of the block first, then the wave at all of them in one go.
    for (int i = 0; i < n; ++i)
    {
        // The offset goes into a copy, so phase stays free of it and turning the Phase knob does
        // not add up over blocks. One subtraction is enough for two values within a turn.
        double p = phase + offset; // both in 0..2pi
        if (p >= twoPi)
            p -= twoPi;
        out[i] = (float) p;

        phase += increment;
        if (phase >= twoPi)
            phase = std::fmod (phase, twoPi);
    }

    // The generator applies the skew once (through its table frame or its formula).
    generator->getSamples (out, n, 1.0f);

    for (int i = 0; i < n; ++i)
        out[i] = (out[i] + bias) * 0.5f * amp;

    // Kept when synced as well, so switching to free running goes on from the current phase.
    s.runValue = (float) phase;
    s.sampleClock.fetch_add ((juce::uint64) n, std::memory_order_relaxed);
    generator->advancePhaseAngle (n);
    generator->setDisplayPhase ((float) wrapPhase (phase + phaseOffset + twoPi));
    postProcess (statePtr);
}

void WaveGenMod::loadState (juce::ValueTree tree)
{
    clearAndFreeLinks();

    for (auto* p : { &freqParam, &ampParam, &offsetParam, &phaseParam, &skewParam, &rangeParam, &syncParam })
        p->loadState (tree);

    // Without a child of its own, the generator reads its settings from the modulator's tree.
    auto generatorTree = tree.getChildWithName ("WaveGenProcessor");
    generator->loadState (generatorTree.isValid() ? generatorTree : tree);

    // The generator's level, skew and phase target follow the parameters (every block sets them):
    // taken now, a state saved before the next block says the same as one saved after it.
    applySettingsToGenerator();
    // Needs the loaded frequency, so it follows the parameters.
    updateRate();
}

void WaveGenMod::saveState (juce::ValueTree tree)
{
    for (auto* p : { &freqParam, &ampParam, &skewParam, &phaseParam, &offsetParam, &rangeParam, &syncParam })
        p->saveState (tree);

    // The audio thread keeps the generator's volume, skew and phase target in step with the parameters,
    // but only from its next block on: a state saved before that block must not hold older values.
    applySettingsToGenerator();
    generator->saveState (tree);
}
