#pragma once
#include "params/AutoMod.h"
#include "params/Curve.h"

/** The MIDI modulator (type 7): a curve that shapes the value of one MIDI source. The processor
    keeps MIDI modulators in their own list and shows them in the rack's MIDI panel, not in a frame. */
class MidiMod : public AutoMod
{
public:
    /** The sources, in the order of the MIDI panel's buttons. */
    enum Source { velocity = 0, aftertouch = 1, mpeX = 2, mpeY = 3, note = 4, noteRelease = 5, numSources = 6 };

    MidiMod()                                     { modType = typeMidi; }
    juce::Component* createEditor() override      { return nullptr; }

    int getSourceIndex() const noexcept           { return sourceIndex.load (std::memory_order_relaxed); }
    void setSourceIndex (int index) noexcept      { sourceIndex.store (juce::jlimit (0, numSources - 1, index)); }

    Curve curve;

private:
    std::atomic<int> sourceIndex { velocity };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMod)
};

VN_DELETE_ON_MESSAGE_THREAD (MidiMod)
