#pragma once
#include <memory>
#include "params/AutoMod.h"
#include "params/WaveGenerator.h"

/** The LFO: a band-limited WaveGenerator run free at a rate in Hz or bars, or locked to the
    transport's musical position. Output spans 0..amplitude (unipolar) or -amplitude/2..amplitude/2
    (bipolar). The generator is shared with the editor graph and the waveform chooser. */
class WaveGenMod : public AutoMod
{
public:
    WaveGenMod();
    ~WaveGenMod() override;

    void process (ModStatePtr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Array<MidiParam*> getKnobParams() override { return { &freqParam, &ampParam, &skewParam, &phaseParam, &offsetParam, &rangeParam, &syncParam }; }
    juce::Component* createEditor() override;

    /** Sets the generator's phase increment from "Freq" for the present rate and tempo. */
    void updateRate();

    /** The LFO frequency in Hz for a block's timing ("Freq" in Hz, or in bars while beat-quantised). */
    double getFrequency (const ModTiming& timing) const noexcept;

    std::shared_ptr<WaveGenerator> generator;
    MidiParam freqParam, ampParam, offsetParam, phaseParam, skewParam;

private:
    /** Message thread: any unit text of "Freq" other than bars goes back to "Hz". */
    void refreshUnits();
    /** Sets the generator's level, skew and phase target from "Amp", "Skew" and "Phase". */
    void applySettingsToGenerator() noexcept;
    double phaseOffsetRadians() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenMod)
};

VN_DELETE_ON_MESSAGE_THREAD (WaveGenMod)
