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

    /** Audio thread: queues the detected model's message (none for models without one) when what
        it shows changed since the message queued last (entries marked with markChanged, every
        entry after markAllChanged, another model), or when resend is set. Only the marked entries'
        colours are worked out again; the rest come from the last message. Builds into storage
        reserved up front and never waits for the queue. Returns true when a message was queued. */
    bool queueModelLeds (bool resend = false) noexcept;

    /** Audio thread: the parameter at this Launchpad number changed its value. */
    void markChanged (int number) noexcept;
    /** Any thread: colours changed (or anything else): the next message works out every entry. */
    void markAllChanged() noexcept                    { allChanged.store (true, std::memory_order_release); }

    /** The LED colour of a Launchpad number (grey where no parameter sits). */
    juce::Colour getLedColour (int number) const noexcept;

    /** Writes the body bytes (no F0/F7) of a model's message; returns the length, 0 for models without one. */
    int buildLedMessage (int modelCode, juce::uint8* out, int capacity) const noexcept;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void valueChanged (juce::Value&) override {}
    void timerCallback() override {}

private:
    using Rgb = std::array<juce::uint8, 3>;

    void queueMessage (int modelCode);
    static Rgb toRgb (juce::Colour c) noexcept;
    Rgb topButtonRgb (int i) const noexcept;

    /** Writes a model's message with the entries' colours from rgbOf (Launchpad number) and, for the
        MK2 and X, topRgbOf (shift button 0..3). */
    template <typename RgbOf, typename TopRgbOf>
    static int writeLedMessage (int modelCode, juce::uint8* out, int capacity, RgbOf&& rgbOf, TopRgbOf&& topRgbOf) noexcept;

    // What every block reads lies together.
    std::atomic<int> model { proOtherPort };
    bool hasTable = false;
    std::atomic<LedQueue*> ledQueue { nullptr };
    // Audio thread: whether anything changed since the message queued last, and the model it was for.
    bool anyChanged = false, postFailed = false;
    int shownModel = none;
    std::atomic<bool> allChanged { true };

    std::shared_ptr<MySharedData> sharedData;
    std::array<MidiParam*, numNumbers> ledTable {};
    std::array<juce::uint8, maxMessageBytes> audioScratch {};

    // Audio thread: the colours of the message queued last, and which of them changed since.
    std::array<Rgb, numNumbers> shownRgb {};
    std::array<Rgb, 4> shownTopRgb {};
    std::array<bool, numNumbers> changed {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenericMidiAdaptor)
};
