#pragma once
#include "params/AutoMod.h"

/** Attack-decay-sustain-release envelope that opens while the input level is above the trigger level.
    Stage times are in milliseconds or in bars of the shared transport; each stage has its own curve. */
class ADSRMod : public AutoMod,
                public juce::ChangeListener
{
public:
    enum Stage { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

    ADSRMod();
    ~ADSRMod() override;

    void trigger (ModStatePtr state, bool hard) override;
    void retrigger (bool hard) override;
    void process (ModStatePtr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Array<MidiParam*> getKnobParams() override { return { &attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam, &rangeParam, &syncParam }; }
    juce::Component* createEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Last output value of the current state, 0 when none. */
    float getLastOutput() const;

    /** Recomputes the stage times and the sustain level from the parameters. */
    void updateTimes();
    void updateTimes (const ModTiming& timing);

    /** Envelope value of a stage at normalised time t (0..1), for the given release start level. */
    float getEnvelopeValue (int stage, float t, float releaseStartLevel) const;

    std::shared_ptr<MySharedData> sharedData2;
    std::atomic<float> attackMs { 1000.0f }, decayMs { 1000.0f }, releaseMs { 1000.0f };
    std::atomic<float> lastInputLevel { 0.0f };
    std::atomic<float> triggerLevel { 0.5f };
    std::atomic<float> sustainLevel { 0.1f };

    MidiParam attackParam, decayParam, sustainParam, releaseParam;
    MidiParam attackSlopeParam, decaySlopeParam, releaseSlopeParam;

private:
    /** Unit kinds are read on the message thread so that the audio thread never touches a String. */
    enum TimeUnit { unitMs = 0, unitBars = 1, unitOther = 2 };
    enum LevelUnit { levelDb = 0, levelPercent = 1, levelPlain = 2 };
    void refreshUnits();
    MidiParam* timeParams[3];
    std::atomic<int> timeUnits[3] { { unitMs }, { unitMs }, { unitMs } };
    std::atomic<int> sustainUnit { levelPercent };

    float findAttackTimeFor (float level) const;
    void restart (ModState& s, bool hard);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ADSRMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRMod)
};

VN_DELETE_ON_MESSAGE_THREAD (ADSRMod)
