/*
 * Turns the parameters behind a Launchpad's numbers into LED messages and queues them along two
 * paths that share the parameter table, the model code and the queue pointer. sendLeds installs
 * the queue and posts a freshly worked-out message; queueModelLeds, on the audio thread, keeps the
 * colours it worked out last and renews only the marked ones. Both end in writeLedMessage, which
 * lays out a model's bytes and gets the colours through callables. Until setPadParams has supplied
 * a table and sendLeds a queue, queueModelLeds does nothing.
 */
#include "core/GenericMidiAdaptor.h"
#include "core/MySharedData.h"
#include "params/MidiParam.h"

GenericMidiAdaptor::GenericMidiAdaptor() : sharedData (getSharedData()) {}

GenericMidiAdaptor::~GenericMidiAdaptor()
{
    ledTable.fill (nullptr);
    sharedData.reset();
}

// The match is case-sensitive and the order of the tests counts: MK3 comes before the plain Pro,
// whose condition such a name meets as well. "MIDIOUT2 (Launchpad Pro)" gives pro, and the same
// name with MK3 added gives proMk3.
int GenericMidiAdaptor::identifyModel (const juce::String& name)
{
    const auto has = [&name] (const char* s) { return name.contains (s); };

    if (has ("Launchpad Pro") && (has ("Live") || has ("Midi Port")))
        return proOtherPort;
    const bool proPort = has ("Launchpad") && has ("Pro") && (has ("standalone") || has ("MIDIOUT2"));
    if (proPort && has ("MK3"))
        return proMk3;
    if (proPort)
        return pro;
    if (has ("Launchpad") && has ("MK2"))
        return mk2;
    if (has ("Launchpad") && has ("X"))
        return x;
    if (has ("Launchpad") && has ("mini"))
        return mini;
    return none;
}

// Numbers past the end of the array get no parameter, and entries after the first hundred are
// dropped. Nothing is marked as changed here, so after a later swap queueModelLeds goes on using
// its kept colours until markAllChanged, markChanged for the number or another model.
void GenericMidiAdaptor::setPadParams (juce::Array<MidiParam*>& params)
{
    ledTable.fill (nullptr);
    for (int i = 0; i < juce::jmin (numNumbers, params.size()); ++i)
        ledTable[(size_t) i] = params.getUnchecked (i);
    hasTable = ! params.isEmpty();
    params.clear();
}

void GenericMidiAdaptor::sendLeds (LedQueue* queue)
{
    if (queue == nullptr || sharedData == nullptr || sharedData->getCurrentSampleRate() <= 0)
        return;

    // Reset before it is published, so that the audio thread does not pick up a new queue in its
    // old state.
    queue->reset();
    ledQueue.store (queue);

    if (hasTable)
        queueMessage (model.load());
}

void GenericMidiAdaptor::queueMessage (int modelCode)
{
    auto* queue = ledQueue.load();
    if (queue == nullptr)
        return;

    std::array<juce::uint8, maxMessageBytes> body;
    if (const int n = buildLedMessage (modelCode, body.data(), (int) body.size()); n > 0)
        queue->post (body.data(), n);
}

bool GenericMidiAdaptor::queueModelLeds (bool resend) noexcept
{
    auto* queue = ledQueue.load();
    if (queue == nullptr || ! hasTable)
        return false;

    const int modelCode = model.load();
    // Read before it is taken: in most blocks a plain read, not a locked exchange that holds up
    // every memory access after it.
    const bool all = (allChanged.load (std::memory_order_acquire) && allChanged.exchange (false, std::memory_order_acq_rel))
                     || modelCode != shownModel;
    // Remembered even for a model without a message, where the all-changed flag may just have been
    // used up: going back to a model with one then counts as a change and works out every entry.
    shownModel = modelCode;

    if (modelCode != mk2 && modelCode != pro && modelCode != x && modelCode != proMk3)
        return false; // a model without a message: nothing to work out either

    if (! (all || anyChanged || resend || postFailed))
        return false;

    // Only what changed is worked out again (a colour costs two conversions to and from HSB).
    for (int n = 0; n < numNumbers; ++n)
        if (all || changed[(size_t) n])
            shownRgb[(size_t) n] = toRgb (getLedColour (n));
    for (int i = 0; i < 4; ++i)
        if (all || changed[(size_t) (91 + i)])
            shownTopRgb[(size_t) i] = topButtonRgb (i);

    // Cleared even if the post below fails: the new colours are already kept, and postFailed alone
    // makes the next block try again.
    changed.fill (false);
    anyChanged = false;

    const int n = writeLedMessage (modelCode, audioScratch.data(), (int) audioScratch.size(),
                                   [this] (int number) { return shownRgb[(size_t) number]; },
                                   [this] (int i) { return shownTopRgb[(size_t) i]; });
    // A queue found busy gets the message in the next block.
    postFailed = n <= 0 || ! queue->tryPost (audioScratch.data(), n);
    return ! postFailed;
}

void GenericMidiAdaptor::markChanged (int number) noexcept
{
    if (juce::isPositiveAndBelow (number, numNumbers))
    {
        changed[(size_t) number] = true;
        anyChanged = true;
    }
}

juce::Colour GenericMidiAdaptor::getLedColour (int number) const noexcept
{
    auto* param = juce::isPositiveAndBelow (number, numNumbers) ? ledTable[(size_t) number] : nullptr;
    auto* valueObject = param != nullptr ? param->getValueObject() : nullptr;
    if (valueObject == nullptr)
        return juce::Colours::grey;

    const auto colour = valueObject->getColour();
    if (param->getNormalisedValue() > 0.0f)
        return colour.withBrightness (1.0f).withRotatedHue (0.1f);
    return colour.withBrightness (0.3f);
}

// Scales to 0..63, which keeps each byte under 128 as SysEx data must be. The cast drops the
// fraction: a channel of 128 gives 0.502 * 63 = 31.6 and becomes 31.
GenericMidiAdaptor::Rgb GenericMidiAdaptor::toRgb (juce::Colour c) noexcept
{
    return { (juce::uint8) (int) (c.getFloatRed() * 63.0f),
             (juce::uint8) (int) (c.getFloatGreen() * 63.0f),
             (juce::uint8) (int) (c.getFloatBlue() * 63.0f) };
}

// Takes the plain colour, without the brightness and hue change getLedColour makes for the value.
GenericMidiAdaptor::Rgb GenericMidiAdaptor::topButtonRgb (int i) const noexcept
{
    auto* param = ledTable[(size_t) (91 + i)];
    auto* vo = param != nullptr ? param->getValueObject() : nullptr;
    return toRgb (vo != nullptr ? vo->getColour() : juce::Colours::grey);
}

int GenericMidiAdaptor::buildLedMessage (int modelCode, juce::uint8* out, int capacity) const noexcept
{
    return writeLedMessage (modelCode, out, capacity,
                            [this] (int number) { return toRgb (getLedColour (number)); },
                            [this] (int i) { return topButtonRgb (i); });
}

template <typename RgbOf, typename TopRgbOf>
int GenericMidiAdaptor::writeLedMessage (int modelCode, juce::uint8* out, int capacity, RgbOf&& rgbOf, TopRgbOf&& topRgbOf) noexcept
{
    // One check against the longest message covers every model, so the writes below need no bounds
    // test.
    if (capacity < maxMessageBytes)
        return 0;

    auto* p = out;
    const auto header = [&p] (std::initializer_list<juce::uint8> bytes) { for (auto b : bytes) *p++ = b; };
    const auto isGridNumber = [] (int n) { return n % 10 != 0; };
    const auto append = [&p] (const Rgb& c) { *p++ = c[0]; *p++ = c[1]; *p++ = c[2]; };

    switch (modelCode)
    {
        case mk2:
            header ({ 0x00, 0x20, 0x29, 0x02, 0x18, 0x0b });
            // Leaving out the multiples of ten gives 72 numbers, so the message has 6 + 72 * 4 + 4
            // * 4 = 310 bytes.
            for (int n = 11; n <= 89; ++n)
                if (isGridNumber (n)) { *p++ = (juce::uint8) n; append (rgbOf (n)); }
            for (int i = 0; i < 4; ++i) { *p++ = (juce::uint8) (104 + i); append (topRgbOf (i)); }
            break;

        case pro:
            header ({ 0x00, 0x20, 0x29, 0x02, 0x10, 0x0f, 0x00 });
            // The colours go out without their numbers, so position alone tells them apart and no
            // entry may be skipped.
            for (int n = 0; n < numNumbers; ++n)
                append (rgbOf (n));
            break;

        case x:
            header ({ 0x00, 0x20, 0x29, 0x02, 0x0c, 0x03 });
            for (int n = 11; n <= 89; ++n)
                if (isGridNumber (n)) { *p++ = 0x03; *p++ = (juce::uint8) n; append (rgbOf (n)); }
            for (int i = 0; i < 4; ++i) { *p++ = 0x03; *p++ = (juce::uint8) (91 + i); append (topRgbOf (i)); }
            break;

        case proMk3:
            header ({ 0x00, 0x20, 0x29, 0x02, 0x0e, 0x03 });
            for (int n = 1; n < numNumbers; ++n) { *p++ = 0x03; *p++ = (juce::uint8) n; append (rgbOf (n)); }
            break;

        default:
            return 0;
    }

    return (int) (p - out);
}
