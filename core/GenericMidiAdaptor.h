#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <array>
#include <atomic>
#include <memory>
#include "core/LedQueue.h"

class MidiParam;
class MySharedData;

/** Knows the Launchpad models: tells the model from a MIDI port name and turns the colours and
    values of the player's pads and buttons into the model's LED SysEx message. */
class GenericMidiAdaptor : public juce::ChangeListener,
                           public juce::ChangeBroadcaster,
                           public juce::Value::Listener,
                           public juce::Timer
{
public:
    enum Model { none = 0, proOtherPort = 1, mk2 = 2, pro = 3, x = 4, proMk3 = 5, mini = 6 };

    static constexpr int numNumbers = 100;
    static constexpr int maxMessageBytes = 512; // longest body (Pro MK3) is 501 bytes

    GenericMidiAdaptor();
    ~GenericMidiAdaptor() override;

    static int identifyModel (const juce::String& portName);

    void setModel (int modelCode) noexcept { model.store (modelCode); }
    int getModel() const noexcept { return model.load(); }

    /** Takes over the table from Launchpad number (0..99) to parameter; empties the caller's array. */
    void setPadParams (juce::Array<MidiParam*>& params);

    /** Message thread: resets the queue, stores it and queues the current model's message. Does
        nothing without a queue or while the shared sample rate is not known. */
    void sendLeds (LedQueue* queue);

    void sendLedsMk2()    { queueMessage (mk2); }
    void sendLedsPro()    { queueMessage (pro); }
    void sendLedsX()      { queueMessage (x); }
    void sendLedsProMk3() { queueMessage (proMk3); }

    /** Audio thread: queues the detected model's message (none for models without one).
        Builds into storage reserved up front and never waits for the queue. */
    void queueModelLeds() noexcept;

    /** The LED colour of a Launchpad number (grey where no parameter sits). */
    juce::Colour getLedColour (int number) const noexcept;

    /** Writes the body bytes (no F0/F7) of a model's message; returns the length, 0 for models without one. */
    int buildLedMessage (int modelCode, juce::uint8* out, int capacity) const noexcept;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void valueChanged (juce::Value&) override {}
    void timerCallback() override {}

private:
    void queueMessage (int modelCode);
    void appendRgb (juce::uint8*& p, juce::Colour c) const noexcept;

    std::shared_ptr<MySharedData> sharedData;
    std::atomic<int> model { proOtherPort };
    std::array<MidiParam*, numNumbers> ledTable {};
    bool hasTable = false;
    std::atomic<LedQueue*> ledQueue { nullptr };
    std::array<juce::uint8, maxMessageBytes> audioScratch {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenericMidiAdaptor)
};
