#include "ChannelStrip.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>
#include "core/MySharedData.h"
#include "params/LookAndFeelIcons.h"

namespace
{
std::atomic<int> stripCounter { 0 };

/** Meters hold rings for windows up to this (100 ms at 384 kHz), so no rate change allocates. */
constexpr int reservedMeterWindow = 38400;

void setStyleColour (MidiParam& p, int colourId)
{
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    if (lf.isColourSpecified (colourId))
        if (auto* vo = p.getValueObject())
            vo->setColour (lf.findColour (colourId), true);
}
} // namespace

std::atomic<int> ChannelStrip::numSoloedStrips { 0 };

ChannelStrip::ChannelStrip (const juce::String& stripName)
    : sharedData (getSharedData()),
      meters { LevelMeter (1024, reservedMeterWindow), LevelMeter (1024, reservedMeterWindow) },
      name (stripName)
{
    for (auto& q : sampleQueues)
    {
        q = new LockFreeQueue();
        q->setSize (10000);
    }

    if (sharedData != nullptr)
        sharedData->prepareStyleSheet();

    leftGain.setCurrentAndTargetValue (0.0f);
    rightGain.setCurrentAndTargetValue (0.0f);

    volume.setRange (-80.0f, 6.0f);
    volume.setSkewForCentre (-12.0);
    volume.setUnits ("dB");
    volume.setDefaultValue (0.0f, false);
    volume.setValueInUnits (0.0f);

    pan.setRange (-100.0f, 100.0f);
    pan.setUnits ("%");
    pan.setDefaultValue (0.5f, true);
    pan.setValueInUnits (0.0f);

    instanceNumber = ++stripCounter;

    mute.buttonMode = 1;
    mute.setDefaultValue (0.0f, false);
    mute.setValueInUnits (0.0f);
    setStyleColour (mute, 10028);
    if (auto* vo = mute.getValueObject())
        vo->setIconPath (getDefaultIconPath (32));

    solo.setLearnerId ("S");
    solo.buttonMode = 1;
    solo.setDefaultValue (0.0f, false);
    solo.setValueInUnits (0.0f);
    setStyleColour (solo, 10029);

    for (auto* p : { &volume, &pan, &mute, &solo })
        p->setFollowedByBlocks();   // process() reads them only when a change was counted
}

ChannelStrip::~ChannelStrip() = default;

void ChannelStrip::prepare (double sampleRate)
{
    for (auto& m : meters)
        m.reserve ((int) sampleRate / 10);

    // The meters and ramps take the current format now: a window change clears the meters' rings
    // (megabytes at high rates), which would otherwise fall to the first block on the audio thread.
    update();
}

float ChannelStrip::decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

std::pair<float, float> ChannelStrip::panGains (float normalisedPan) noexcept
{
    const float p = juce::jlimit (0.01f, 0.99f, std::isfinite (normalisedPan) ? normalisedPan : 0.5f);
    return { decibelsToGain (6.0f - 3.0f / (1.0f - p)), decibelsToGain (6.0f - 3.0f / p) };
}

void ChannelStrip::update() noexcept
{
    if (sharedData == nullptr)
        return;

    const int rate = (int) sharedData->getCurrentSampleRate();
    const int blockSize = sharedData->getCurrentBlockSize();
    if (blockSize == blockSizeSeen && rate / 10 == meters[0].getWindow() && rampLength >= 0)
        return;

    blockSizeSeen = blockSize;
    for (auto& m : meters)
        m.setWindow (rate / 10);

    const int length = (int) std::floor (rampTime.load() / 1000.0f * (float) rate);
    if (length != rampLength)
    {
        rampLength = length;
        // A new ramp length must not make the gain jump: keep ramping from where it is.
        for (auto* g : { &leftGain, &rightGain })
        {
            const float current = g->getCurrentValue(), target = g->getTargetValue();
            g->reset (juce::jmax (0, length));
            g->setCurrentAndTargetValue (current);
            g->setTargetValue (target);
        }
    }
}

void ChannelStrip::updateGainTargets() noexcept
{
    // The parameters' values, ranges and value objects only change where the process's change
    // count moves: while it stays, they are not read again (in a host each of them is a cache miss
    // per block). The count is taken before them, so a change made meanwhile shows in the next block;
    // the strip's own inputs and the solo count are compared as they are.
    const bool valuesMoved = followedValues.moved();
    const float extra = extraGain.load();
    const bool soloing = soloGroup.load() && numSoloedStrips.load() > 0;
    if (! valuesMoved && extra == gainInputs.extra && soloing == soloingSeen)
        return;
    soloingSeen = soloing;

    // The pan position is worked out from its value through its ranges: the ranges' stamp is taken
    // before them, so a change made meanwhile shows in the next block.
    GainInputs in;
    in.soloMuted = soloing && solo.getCurrentValue() == 0.0f;
    in.mute = mute.getCurrentValue();
    in.volume = volume.getCurrentValue();
    in.pan = pan.getCurrentValue();
    in.extra = extra;
    if (auto* vo = pan.getValueObject())
    {
        in.panValue = vo;
        in.panRanges = vo->getRangesStamp();
    }

    // Same inputs, same targets: the decibel and pan laws are not worked out again.
    if (gainInputsKnown && in == gainInputs)
        return;
    gainInputs = in;
    gainInputsKnown = true;

    float left = 0.0f, right = 0.0f;

    if (in.mute == 0.0f && ! in.soloMuted)
    {
        // As pan.getNormalisedValue() gives it, from the value the inputs hold.
        const auto [l, r] = panGains (in.panValue != nullptr ? pan.convertTo0to1 (in.pan) : 0.0f);
        const float v = decibelsToGain (in.volume) * in.extra;
        left = v * l;
        right = v * r;
    }

    const auto setTarget = [] (auto& ramp, float target) {
        if (std::abs (target - ramp.getTargetValue()) > std::numeric_limits<float>::epsilon() * juce::jmax (1.0f, std::abs (target)))
            ramp.setTargetValue (target);
    };
    setTarget (leftGain, left);
    setTarget (rightGain, right);
}

void ChannelStrip::process (juce::AudioBuffer<float>& buffer, bool isSilent) noexcept
{
    update();
    updateGainTargets();

    if (! isRunning())
        return;

    const int n = buffer.getNumSamples();
    const float sL = leftGain.getCurrentValue();
    const float eL = leftGain.skip (n);
    const float sR = rightGain.getCurrentValue();
    const float eR = rightGain.skip (n);

    for (int j = 0; j < 2 && j < buffer.getNumChannels(); ++j)
    {
        // Zeros stay zeros under any gain.
        if (! isSilent)
            buffer.applyGainRamp (j, 0, n, j == 0 ? sL : sR, j == 0 ? eL : eR);

        const float* data = buffer.getReadPointer (j);
        if (isSilent)
            meters[j].processSilence (n);
        else
            meters[j].process (data, n);

        auto& q = *sampleQueues[j];
        const int room = q.getSize() - 1;
        if (n > room)
            q.write (data + (n - room), room);
        else
            q.write (data, n);
    }
}

bool ChannelStrip::isRunning() const noexcept
{
    return sharedData != nullptr && sharedData->getCurrentSampleRate() > 0.0;
}

bool ChannelStrip::restsInSilence() const noexcept
{
    return ! leftGain.isSmoothing() && ! rightGain.isSmoothing() && meters[0].isAtFloor() && meters[1].isAtFloor();
}

void ChannelStrip::passSilence (int numSamples, int numChannels) noexcept
{
    if (! isRunning() || numSamples <= 0)
        return;

    leftGain.skip (numSamples);
    rightGain.skip (numSamples);

    static constexpr float zeros[256] = {};
    for (int j = 0; j < 2 && j < numChannels; ++j)
    {
        meters[j].processSilence (numSamples);

        // As process() writes them block by block: a queue nobody empties takes what fits.
        auto& q = *sampleQueues[j];
        for (int left = juce::jmin (numSamples, q.getSize() - 1); left > 0;)
        {
            const int chunk = juce::jmin (left, (int) std::size (zeros));
            if (q.write (zeros, chunk) < chunk)
                break;
            left -= chunk;
        }
    }
}

void ChannelStrip::processMidi (const juce::MidiBuffer& midiIn, juce::MidiBuffer&)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->processMidi (midiIn, {}, -1.0f);
}

float ChannelStrip::getRmsLevel (int channel) const noexcept
{
    switch (channel)
    {
        case 0:  return meters[0].getRms();
        case 1:  return meters[1].getRms();
        case -1: return 0.5f * (meters[0].getRms() + meters[1].getRms());
        default: return 0.0f;
    }
}

void ChannelStrip::loadState (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->loadState (tree);
}

void ChannelStrip::saveState (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->saveState (tree);
}
