#include "HeldMidiStates.h"

static_assert (HeldMidiStates::numPlaces <= 32767, "places are linked by 16-bit indices");

HeldMidiStates::HeldMidiStates()
    : places (std::make_unique<Place[]> ((size_t) numPlaces))
{
    // A MidiBuffer keeps a sample position and a size beside each message; 16 bytes an event leaves
    // room for both whatever their width.
    batch.ensureSize ((size_t) (placesPerBatch * maxEventsPerPlace * 16));
}

void HeldMidiStates::keep (const juce::MidiBuffer& midi) noexcept
{
    for (const auto meta : midi)
        keep (meta.data, meta.numBytes);
}

void HeldMidiStates::keep (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes != 3)
        return;

    const int kind = data[0] & 0xf0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xb0)
        return;
    if ((data[1] & 0x80) != 0)
        return;    // not a note or controller number: no trigger is learned from it

    const int index = (kind == 0xb0 ? numChannels * numNumbers : 0) + (data[0] & 0x0f) * numNumbers + data[1];
    auto& place = places[(size_t) index];

    if (place.status != 0)
        unlink (index);
    else
        ++numKept;
    append (index);

    place.status = data[0];
    place.value = data[2];
    if (isPress (data[0], data[2]))
    {
        place.pressValue = data[2];
        place.oddPresses = ! place.oddPresses;
    }
}

const juce::MidiBuffer& HeldMidiStates::handOnNext() noexcept
{
    batch.clear();

    for (int n = 0; n < placesPerBatch && first >= 0; ++n)
    {
        const int index = first;
        const auto place = places[(size_t) index];
        unlink (index);
        places[(size_t) index] = {};
        --numKept;

        const bool controller = index >= numChannels * numNumbers;
        const auto channel = (juce::uint8) (place.status & 0x0f);
        const auto pressStatus = (juce::uint8) ((controller ? 0xb0 : 0x90) | channel);
        const auto releaseStatus = (juce::uint8) ((controller ? 0xb0 : 0x80) | channel);

        // The presses before the latest state, in pairs: an odd number of them is one press that came
        // and went (when the latest is a release, that press is the one it ends).
        const bool latestIsPress = isPress (place.status, place.value);
        if (latestIsPress != place.oddPresses)
        {
            add (pressStatus, index, place.pressValue);
            if (latestIsPress)
                add (releaseStatus, index, 0);
        }
        add (place.status, index, place.value);
    }

    return batch;
}

void HeldMidiStates::add (juce::uint8 status, int index, juce::uint8 value) noexcept
{
    const juce::uint8 bytes[3] { status, (juce::uint8) (index % numNumbers), value };
    batch.addEvent (bytes, 3, 0);    // after the events already at 0, within the reserved room
}

void HeldMidiStates::unlink (int index) noexcept
{
    auto& place = places[(size_t) index];
    if (place.previous >= 0) places[(size_t) place.previous].next = place.next;
    else                     first = place.next;
    if (place.next >= 0)     places[(size_t) place.next].previous = place.previous;
    else                     last = place.previous;
    place.previous = place.next = -1;
}

void HeldMidiStates::append (int index) noexcept
{
    auto& place = places[(size_t) index];
    place.previous = (juce::int16) last;
    place.next = -1;
    if (last >= 0) places[(size_t) last].next = (juce::int16) index;
    else           first = index;
    last = index;
}
