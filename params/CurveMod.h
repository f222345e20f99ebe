#pragma once
#include "params/AutoMod.h"
#include "params/Curve.h"

/** Plays a drawn curve over time, once or in a loop, restarting whenever the input rises through 0.5.
    Output is the curve's value times "Depth". */
class CurveMod : public AutoMod,
                 public juce::ChangeListener
{
public:
    CurveMod();
    ~CurveMod() override;

    void process (ModStatePtr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Array<MidiParam*> getKnobParams() override { return { &rateParam, &depthParam, &loopModeParam, &syncParam }; }
    juce::Component* createEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Time the curve takes from x = 0 to x = 1 for this block's timing, in milliseconds (> 0). */
    double getRateMs (const ModTiming& timing) const;

    MidiParam rateParam, depthParam;
    Curve curve;

private:
    void refreshUnits();
    std::atomic<bool> rateInBars { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (CurveMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveMod)
};

VN_DELETE_ON_MESSAGE_THREAD (CurveMod)
