#pragma once
#include "params/AutoMod.h"

/** Envelope follower: maps the block's input level in dB onto 0..1 over a window of dB values, holds the
    peak for a while and smooths it with separate attack and release times. */
class EnvFollMod : public AutoMod
{
public:
    EnvFollMod();
    ~EnvFollMod() override;

    void process (ModStatePtr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Array<MidiParam*> getKnobParams() override { return { &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam }; }
    juce::Component* createEditor() override;

    /** Level 0..1 of a linear input amplitude within the current dB window. */
    float levelFor (float inputAmplitude) const noexcept;

    /** dB window; written by the editor on the message thread. */
    std::atomic<float> rangeMinDb { -60.0f };
    std::atomic<float> rangeMaxDb { 0.0f };

    MidiParam attackParam, releaseParam, attackSlopeParam, releaseSlopeParam, holdParam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollMod)
};

VN_DELETE_ON_MESSAGE_THREAD (EnvFollMod)
