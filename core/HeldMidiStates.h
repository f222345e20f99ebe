#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

/** The notes and controllers of blocks that could not match them (the parameter list was held),
    kept for the next block that can.

    A learned parameter only needs the state each note or controller was left in, and for toggles
    whether it was pressed an odd or an even number of times. So there is one place per note and per
    controller of every channel, each keeping the latest message that arrived for it and the parity of
    its presses (a note-on with a velocity, a controller above 0). However many messages arrive, nothing
    is dropped: a release always reaches the parameters, and a knob turned a thousand times takes no
    more room than one turned once.

    handOnNext gives the places back in the order their latest messages came, oldest first, each as at
    most three messages: a press and release pair when the presses before the latest state were odd in
    number (a press that came and went still flips a toggle), then the latest message. Each place is
    handed on once and is empty afterwards.

    All room is reserved at construction: keeping and handing on allocate nothing and take no lock.
    One thread (the audio thread) does both. */
class HeldMidiStates
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numNumbers = 128;
    static constexpr int numPlaces = 2 * numChannels * numNumbers;    // notes, then controllers
    static constexpr int maxEventsPerPlace = 3;
    static constexpr int placesPerBatch = 128;

    HeldMidiStates();

    /** True when nothing is kept. */
    bool isEmpty() const noexcept                  { return first < 0; }
    /** The notes and controllers that have a state kept. */
    int getNumKept() const noexcept                { return numKept; }

    /** Keeps the block's notes and controllers; anything else is left out. */
    void keep (const juce::MidiBuffer& midi) noexcept;
    /** Keeps one message given as raw bytes (ignored unless it is a note or a controller). */
    void keep (const juce::uint8* data, int numBytes) noexcept;

    /** Empties up to placesPerBatch places, oldest first, into a buffer of their messages, all at
        sample 0, and returns it; the buffer is empty once nothing is kept. It stays valid until the
        next call. */
    const juce::MidiBuffer& handOnNext() noexcept;

private:
    struct Place
    {
        juce::uint8 status = 0;        // the latest message's status byte; 0 while nothing is kept
        juce::uint8 value = 0;         // the latest message's last byte
        juce::uint8 pressValue = 0;    // the last byte of the latest press
        bool oddPresses = false;       // an odd number of presses came since the place was empty
        juce::int16 previous = -1;     // neighbours in the order the latest messages came
        juce::int16 next = -1;
    };

    static bool isPress (juce::uint8 status, juce::uint8 value) noexcept
    {
        const int kind = status & 0xf0;
        return (kind == 0x90 || kind == 0xb0) && value != 0;
    }

    void unlink (int index) noexcept;
    void append (int index) noexcept;
    void add (juce::uint8 status, int index, juce::uint8 value) noexcept;

    std::unique_ptr<Place[]> places;
    int first = -1, last = -1;
    int numKept = 0;
    juce::MidiBuffer batch;

    JUCE_DECLARE_NON_COPYABLE (HeldMidiStates)
};
