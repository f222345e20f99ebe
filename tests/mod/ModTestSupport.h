#pragma once
#include <gtest/gtest.h>
#include "params/AutoMod.h"
#include "core/MySharedData.h"
#include "TestSupport.h"

namespace vntest
{
/** Host transport with a position the test sets. */
struct FakeHostPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override   { return info; }
    PositionInfo info;
};

/** Sets the shared data's rate and transport for a test and puts them back afterwards. */
struct ModTimingScope
{
    explicit ModTimingScope (double sampleRate, double bpm = 120.0, int numerator = 4, double ppq = 0.0)
        : shared (getSharedData())
    {
        oldRate = shared->getCurrentSampleRate();
        set (sampleRate, bpm, numerator, ppq);
    }

    ~ModTimingScope()
    {
        set (oldRate, 120.0, 4, 0.0);
    }

    void set (double sampleRate, double bpm, int numerator, double ppq)
    {
        shared->setCurrentFormat (sampleRate, shared->getCurrentBlockSize());
        FakeHostPlayHead host;
        host.info.setBpm (bpm);
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
        host.info.setPpqPosition (ppq);
        shared->playHead.syncFromHost (&host);
    }

    std::shared_ptr<MySharedData> shared;
    double oldRate = 44100.0;
};

/** One block through a modulator with its own fresh state. */
inline AutoMod::ModStatePtr makeState (int numSamples, float inputLevel = 0.0f)
{
    AutoMod::ModStatePtr s (new AutoMod::ModState());
    s->numSamples = numSamples;
    s->inputLevel = inputLevel;
    return s;
}

inline void runBlock (AutoMod& mod, const AutoMod::ModStatePtr& state, int numSamples, float inputLevel)
{
    state->numSamples = numSamples;
    state->inputLevel = inputLevel;
    mod.process (state);
}
} // namespace vntest
