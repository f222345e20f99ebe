#include "core/Vornelle_AP.h"
#include <algorithm>
#include "core/MySharedData.h"
#include "params/MidiParam.h"
#include "editor/AP_Editor.h"
#include "editor/VornelleUI.h"

namespace
{
juce::String noteName (int note)
{
    // Each name is made once: every refresh of the layout names all pads and buttons again.
    static const auto names = []
    {
        std::array<juce::String, 128> table;
        for (int n = 0; n < 128; ++n)
        {
            auto name = juce::MidiMessage::getMidiNoteName (n, false, true, 3);
            table[(size_t) n] = name.isEmpty() ? juce::String ("nn") : name;
        }
        return table;
    }();

    return juce::isPositiveAndBelow (note, 128) ? names[(size_t) note] : juce::String ("nn");
}

std::unique_ptr<MidiParam> makeButton (const juce::String& id, const juce::MidiMessage& trigger)
{
    auto p = std::make_unique<MidiParam> (id, juce::NormalisableRange<float> (0.0f, 1.0f));
    p->addMapping (MidiMapEntry (trigger));
    return p;
}

juce::MidiMessage controllerTrigger (int number) { return juce::MidiMessage::controllerEvent (1, number, 1); }

// The seed's default when no style sheet has published colour 10021.
juce::Colour defaultSeed() { return juce::Colours::skyblue.withBrightness (0.1f).withSaturation (0.25f); }

// The seed of the pad colours: the default look-and-feel's colour 10021 (message thread).
juce::Colour vornellePadSeed()
{
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    return lf.isColourSpecified (10021) ? lf.findColour (10021) : defaultSeed();
}
} // namespace

Vornelle_AP::Vornelle_AP()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginId = 28;
    playingNote.fill (-1);
    notesOut.ensureSize (notesOutBytes);
    ledBlock.ensureSize (2 * LedQueue::capacity);

    juce::Array<MidiParam*> table;
    table.insertMultiple (0, nullptr, GenericMidiAdaptor::numNumbers);

    for (int i = 0; i < numButtons; ++i)
    {
        const auto add = [&] (juce::OwnedArray<MidiParam>& group, const char* letter, int number)
        {
            table.set (number, group.add (makeButton (letter + juce::String (i), controllerTrigger (number)).release()));
        };
        add (topButtons, "T", 91 + i);
        add (bottomButtons, "B", 1 + i);
        add (leftButtons, "L", 80 - 10 * i);
        add (rightButtons, "R", 89 - 10 * i);
    }

    // The shift buttons are momentary, as on the device: every click on screen shifts once (a
    // toggle would shift on every second click only).
    const char* shiftNames[] = { "+12", "-12", "+1", "-1" };
    for (int i = 0; i < 4; ++i)
    {
        topButtons[i]->setLearnerId (shiftNames[i]);
        topButtons[i]->buttonMode = 2;
    }

    for (int i = 0; i < numPads; ++i)
    {
        const int number = 81 + (i % 8) - 10 * (i / 8);
        auto* p = pads.add (makeButton ("P" + juce::String (i),
                                        juce::MidiMessage::noteOn (1, number, (juce::uint8) 127)).release());
        table.set (number, p);
        if (auto* vo = p->getValueObject())
            vo->setColour (juce::Colours::gold.withRotatedHue ((float) number / 100.0f * 0.3f), true);
        p->setLearnerId (noteName (number));
    }

    adaptor = std::make_unique<GenericMidiAdaptor>();
    adaptor->setPadParams (table);

    juce::Array<MidiLearner*> learners;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& group = slot < topSlot ? pads : slot < bottomSlot ? topButtons : slot < leftSlot ? bottomButtons
                    : slot < rightSlot ? leftButtons : rightButtons;
        const int first = slot < topSlot ? 0 : slot < bottomSlot ? topSlot : slot < leftSlot ? bottomSlot
                        : slot < rightSlot ? leftSlot : rightSlot;
        slotParams[(size_t) slot] = group[slot - first];
        learners.add (slotParams[(size_t) slot]);

        const int i = slot - first;
        slotNumbers[(size_t) slot] = slot < topSlot ? 81 + (i % 8) - 10 * (i / 8) : slot < bottomSlot ? 91 + i
                                   : slot < leftSlot ? 1 + i : slot < rightSlot ? 80 - 10 * i : 89 - 10 * i;
    }
    triggerIndex.setLearners (learners);

    // Nothing above listens, posts, starts a timer or touches a device: a host may build the processor
    // on its own thread while the message thread runs. The rest is message-thread work, done now when
    // this thread may do it, else as soon as the message thread gets to it.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        setUpOnMessageThread();
    else
        setUpPoster.triggerAsyncUpdate();
}

void Vornelle_AP::setUpOnMessageThread()
{
    if (setUp.exchange (true))
        return;

    // From here on every pad and button exists and their broadcasts may refresh the layout.
    for (auto* group : { &topButtons, &bottomButtons, &leftButtons, &rightButtons })
        for (auto* p : *group)
            p->addChangeListener (this);

    refreshLaunchpadLeds();
    sharedData->getDeviceManager().addChangeListener (this);

    // Ports are looked at again only when the system says they changed: nothing polls the list.
    MidiPorts::addPortListListener (this);
    lastPortList = describePorts();
    detectLaunchpad();
}

Vornelle_AP::~Vornelle_AP()
{
    stopBackgroundWork();
    MidiPorts::removePortListListener (this);
    setUpPoster.cancelPendingUpdate();
    refreshPoster.cancelPendingUpdate();
    sharedData->getDeviceManager().removeChangeListener (this);
    adaptor.reset();
    replaceOutput (nullptr);

    // The base saves the settings once this part is gone: the pads and buttons write theirs now.
    if (isPluginActive())
        saveSlotSettings();

    triggerIndex.setLearners ({});
    slotParams.fill (nullptr);

    for (auto* group : { &rightButtons, &leftButtons, &bottomButtons, &topButtons })
        for (int i = group->size(); --i >= 0;)
        {
            group->getUnchecked (i)->removeChangeListener (this);
            group->remove (i);
        }
    for (int i = pads.size(); --i >= 0;)
        pads.remove (i);
}

//==============================================================================
Vornelle_AP::ScaleLayout::ScaleLayout (int m, int b) noexcept
    : mask (m), base (b)
{
    for (int k = 0; k < 12; ++k)
        if ((mask & (1 << k)) != 0)
            degrees[n++] = k;

    // Root only, or no degree at all (which has no layout): the chromatic straight layout.
    if (mask == 1 || n == 0)
        return;

    int c = n - 1, d = -1, e = -1;
    for (int i = 0; i < n; ++i)
    {
        if (degrees[i] <= 7) d = i;
        if (degrees[i] <= 4) e = i;
    }

    const int starts[8] = { c + n, n + d, n + e, n, c, d, e, 0 };
    std::copy (std::begin (starts), std::end (starts), rowStarts);
}

int Vornelle_AP::ScaleLayout::padNote (int pad) const noexcept
{
    if (mask == 1 || n == 0)
        return base + pad;

    const int row = pad / 8, column = pad % 8;
    const int start = juce::isPositiveAndBelow (row, 8) ? rowStarts[row] : 0;
    const int k = start + column;
    const int degree = (k % n) < 0 ? 0 : degrees[k % n];
    return base + 12 * (k / n) + degree;
}

int Vornelle_AP::padToNote (int pad) const noexcept
{
    return ScaleLayout (scaleMask.load(), baseNote.load()).padNote (pad);
}

const Vornelle_AP::ScaleLayout& Vornelle_AP::currentLayout() noexcept
{
    const int mask = scaleMask.load (std::memory_order_relaxed);
    const int base = baseNote.load (std::memory_order_relaxed);
    if (mask != audioLayout.mask || base != audioLayout.base)
        audioLayout = ScaleLayout (mask, base);
    return audioLayout;
}

juce::Colour Vornelle_AP::getPadColour (int note) const
{
    return padColourFromSeed (note, vornellePadSeed(), baseNote.load());
}

juce::Colour Vornelle_AP::padColourFromSeed (int note, juce::Colour seed, int base) noexcept
{
    auto colour = seed.withRotatedHue ((float) note / 20.0f * 0.3f).withBrightness (0.7f);
    const int s = (note - base) % 12;
    if (s == 0)
        return colour.withSaturation (0.95f).withBrightness (1.0f).withRotatedHue (0.1f);
    return colour.withSaturation (0.6f - (float) s * 0.2f / 12.0f).withBrightness (0.5f - (float) s * 0.1f / 12.0f);
}

int Vornelle_AP::noteForSlot (const ScaleLayout& layout, int slot) noexcept
{
    if (slot < numPads)
        return layout.padNote (slot);
    if (slot < bottomSlot)
    {
        const int i = slot - topSlot;
        return i < 4 ? -1 : layout.padNote (i - 3) + 12;
    }
    if (slot < leftSlot)  return layout.padNote (56 + (slot - bottomSlot)) - 12;
    if (slot < rightSlot) return layout.padNote (8 * (slot - leftSlot) + 6) - 12;
    return layout.padNote (8 * (slot - rightSlot) + 1) + 12;
}

MidiParam* Vornelle_AP::paramForSlot (int slot) const noexcept
{
    return slotParams[(size_t) slot];
}

//==============================================================================
const Vornelle_AP::PadColourTable& Vornelle_AP::padColoursFor (juce::Colour seed, int base)
{
    auto& table = padColourTable;
    if (! table.made || table.seed != seed || table.base != base)
    {
        for (int note = 0; note < 128; ++note)
            table.colours[(size_t) note] = padColourFromSeed (note, seed, base);
        table.seed = seed;
        table.base = base;
        table.made = true;
    }
    return table;
}

void Vornelle_AP::applyNoteLook (MidiParam& param, int note, const PadColourTable& table)
{
    if (auto* vo = param.getValueObject())
        vo->setColour (juce::isPositiveAndBelow (note, 128) ? table.colours[(size_t) note]
                                                            : padColourFromSeed (note, table.seed, table.base), true);

    // An unchanged name broadcasts nothing, so the refresh this rename leads to ends here.
    param.setLearnerId (noteName (note));
}

void Vornelle_AP::refreshLaunchpadLeds()
{
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        refreshPoster.triggerAsyncUpdate();
        return;
    }
    refreshOnMessageThread();
}

void Vornelle_AP::refreshOnMessageThread()
{
    // The layout is drawn once every pad and button exists (a refresh posted earlier comes to nothing).
    if (! setUp)
        return;

    const int base = baseNote.load();
    const ScaleLayout layout (scaleMask.load(), base);
    const auto& colours = padColoursFor (vornellePadSeed(), base);
    for (int i = 0; i < numPads; ++i)
        applyNoteLook (*pads[i], layout.padNote (i), colours);

    for (int i = 0; i < numButtons; ++i)
    {
        const auto setUp = [this, &layout, &colours] (MidiParam& p, int slot)
        {
            applyNoteLook (p, noteForSlot (layout, slot), colours);
            p.buttonMode = 2; // momentary
        };
        setUp (*bottomButtons[i], bottomSlot + i);
        setUp (*leftButtons[i], leftSlot + i);
        setUp (*rightButtons[i], rightSlot + i);
        if (i >= 4)
            setUp (*topButtons[i], topSlot + i);
    }

    // The colours reach the device with the next block's LED message.
    adaptor->markAllChanged();
}

//==============================================================================
juce::AudioProcessorEditor* Vornelle_AP::createEditor()
{
    auto* editor = new AP_Editor (createProductPage(), this);
    editor->setPresetControlsVisible (false);
    return editor;
}

juce::Array<MidiParam*> Vornelle_AP::getKeyMappableParams() const
{
    auto list = InternalPlugin::getKeyMappableParams();
    for (auto* p : slotParams)
        list.addIfNotAlreadyThere (p);
    return list;
}

void Vornelle_AP::onSettingsLoaded (juce::ValueTree settings)
{
    for (auto* p : slotParams)
        if (p != nullptr)
            p->loadSettings (settings);
}

void Vornelle_AP::saveSlotSettings()
{
    for (auto* p : slotParams)
        if (p != nullptr)
            p->saveSettings (settingsTree);
}

void Vornelle_AP::saveSettings()
{
    saveSlotSettings();
    InternalPlugin::saveSettings();
}

juce::Component* Vornelle_AP::createProductPage()
{
    return new VornelleUI (this);
}

void Vornelle_AP::prepareExtras (double sampleRate, int blockSize)
{
    sharedData->setCurrentFormat (sampleRate, blockSize);
    setPluginActive (true);
    ledQueue.reset();
    adaptor->sendLeds (&ledQueue);

    followAllValues = true;
    started = false;
    ledResendSamples = sampleRate > 0.0 ? sampleRate : 48000.0;
    samplesSinceLeds = 0.0;
}

void Vornelle_AP::processExtras (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    if (! audio.hasBeenCleared())
        audio.clear();

    notesOut.clear();
    lastNotePosition = 0;

    if (audio.getNumSamples() > 0)
    {
        // Presses made elsewhere (a pad clicked on screen, a key) sound at the start of the block;
        // then every pad and button event plays at its own sample position, in order.
        followChangedValues (notesOut);
        playPadEvents (midi, notesOut);

        // LEDs: the detected model's message, handed to the Launchpad's output in the block where
        // anything it shows changed, and again about once a second (a device that lost its lights
        // gets them back).
        samplesSinceLeds += audio.getNumSamples();
        if (adaptor->queueModelLeds (samplesSinceLeds >= ledResendSamples))
            samplesSinceLeds = 0.0;
        ledBlock.clear();
        if (ledQueue.takeInto (ledBlock))
        {
            const juce::SpinLock::ScopedTryLockType sl (outputLock);
            if (sl.isLocked() && launchpadOutput != nullptr && launchpadOutput->isBackgroundThreadRunning())
                launchpadOutput->sendBlock (ledBlock);
        }
    }

    // Only the notes leave: incoming MIDI never passes through. Both buffers keep their storage.
    midi.swapWith (notesOut);
}

void Vornelle_AP::followChangedValues (juce::MidiBuffer& out) noexcept
{
    // A pad pressed on screen plays in the next block. Values changed outside the audio thread are
    // counted for the whole process, each press after its count: the slots are looked at only in a
    // block where that count moved, or where a tap is still to be let go (the presses this thread
    // makes from MIDI are followed where they are made).
    const auto outsideChanges = ParameterValueObject::getOutsideChangeCount();
    if (! followAllValues && outsideChanges == outsideChangesSeen)
        return;

    followAllValues = false;
    outsideChangesSeen = outsideChanges;
    const auto how = std::exchange (started, true) ? Follow::atBlockStart : Follow::afterStart;

    for (int slot = 0; slot < numSlots; ++slot)
        if (followSlot (slot, out, 0, how))
            followAllValues = true;
}

void Vornelle_AP::playPadEvents (const juce::MidiBuffer& in, juce::MidiBuffer& out) noexcept
{
    const auto* table = triggerIndex.getAudioTable();
    if (table == nullptr || in.isEmpty())
        return;

    // Learners waiting to learn take the next note or controller, whatever it is (each is looked
    // at only while some learner of the process learns).
    std::array<MidiParam*, numSlots> learning;
    int numLearning = 0;
    if (MidiLearner::LearningFlag::anyLearning())
        for (int slot = 0; slot < numSlots; ++slot)
            if (paramForSlot (slot)->midiLearning.load (std::memory_order_relaxed))
                learning[(size_t) numLearning++] = paramForSlot (slot);

    const bool mk2 = adaptor->getModel() == GenericMidiAdaptor::mk2;
    const juce::String anyDevice;

    // In a host, what the block's events touch (each pad's parameter, then its value and triggers)
    // has usually left the caches since the last block: it is asked for in two rounds first, so the
    // waits overlap instead of adding up event by event.
    const auto forEachTarget = [&] (auto&& use)
    {
        for (const auto meta : in)
            if (const int key = MidiTriggerIndex::Table::keyOf (meta.data, meta.numBytes); key >= 0)
                for (const int slot : table->targetsOf (key))
                    use (*paramForSlot (slot));
    };
    forEachTarget ([] (const MidiParam& p) { p.prefetchMidiState(); });
    forEachTarget ([] (const MidiParam& p) { p.prefetchMidiTargets(); });

    const auto offer = [&] (int key, const juce::uint8* bytes, int samplePosition)
    {
        for (const int slot : table->targetsOf (key))
        {
            auto* param = paramForSlot (slot);
            if (std::find (learning.begin(), learning.begin() + numLearning, param) != learning.begin() + numLearning)
                continue; // it learned this event instead

            if (param->processMidiEvent (bytes, 3, samplePosition, anyDevice))
                followSlot (slot, out, samplePosition, Follow::atEvent);
        }
    };

    for (const auto meta : in)
    {
        const int key = MidiTriggerIndex::Table::keyOf (meta.data, meta.numBytes);
        if (key < 0)
            continue;

        for (int i = 0; i < numLearning; ++i)
            learning[(size_t) i]->processMidiEvent (meta.data, meta.numBytes, meta.samplePosition, anyDevice);

        offer (key, meta.data, meta.samplePosition);

        // The MK2's top row sends controllers 104 to 111: the top buttons also answer to them as to
        // their own 91 to 98.
        if (mk2 && meta.data[0] == 0xb0 && meta.data[1] >= 104 && meta.data[1] <= 111)
        {
            const juce::uint8 alias[3] = { meta.data[0], (juce::uint8) (meta.data[1] - 104 + 91), meta.data[2] };
            offer (MidiTriggerIndex::Table::keyOf (alias, 3), alias, meta.samplePosition);
        }
    }
}

bool Vornelle_AP::followSlot (int slot, juce::MidiBuffer& out, int samplePosition, Follow how) noexcept
{
    const auto now = paramForSlot (slot)->getPressCount();
    auto& followed = followedPresses[(size_t) slot];
    if (now == followed)
        return false;

    adaptor->markChanged (slotNumbers[(size_t) slot]);

    if (slot >= topSlot && slot < topSlot + 4)
    {
        followed = now;
        if (takeShiftPresses (slot - topSlot))
        {
            layoutMoved.store (true);
            layoutWake.wake();   // the page and the LEDs follow on the message thread
        }
        return false;
    }

    // Far more taps than a hand makes between two blocks (or any made while no block ran) are
    // passed over in whole press-and-release pairs, oldest first: a block's work stays bounded, no
    // tap plays long after it was made, and the slot ends as it is now.
    constexpr juce::uint64 maxFollowedAtOnce = 64;
    const auto waiting = (juce::uint64) (juce::uint32) (now.presses - followed.presses)
                       + (juce::uint32) (now.releases - followed.releases);
    const auto limit = how == Follow::afterStart ? 1 : maxFollowedAtOnce;
    if (waiting > limit)
    {
        const auto pairs = (juce::uint32) ((waiting - limit + 1) / 2);
        followed.presses += pairs;
        followed.releases += pairs;
    }

    bool pressed = false;
    while (followed != now)
    {
        const bool press = ! followed.isOn();
        if (! press && pressed && how == Follow::atBlockStart)
            return true;   // a tap plays for at least this block; its release goes in the next

        ++(press ? followed.presses : followed.releases);
        pressed = pressed || press;
        playPressOrRelease (slot, press, out, samplePosition);
    }
    return false;
}

void Vornelle_AP::playPressOrRelease (int slot, bool on, juce::MidiBuffer& out, int samplePosition) noexcept
{
    auto& playing = playingNote[(size_t) slot];

    if (on && playing < 0)
    {
        const int note = noteForSlot (currentLayout(), slot);
        if (! juce::isPositiveAndBelow (note, 128))
            return; // notes outside MIDI play nothing
        playing = note;
        if (noteHolders[(size_t) note]++ == 0)
            addNoteEvent (out, 0x90, note, 127, samplePosition);
    }
    else if (! on && playing >= 0)
    {
        // The release ends the note this press started, whatever the layout is now.
        const int note = std::exchange (playing, -1);
        if (--noteHolders[(size_t) note] == 0)
            addNoteEvent (out, 0x80, note, 0, samplePosition);
    }
}

void Vornelle_AP::addNoteEvent (juce::MidiBuffer& out, juce::uint8 status, int note, juce::uint8 velocity, int samplePosition) noexcept
{
    const juce::uint8 message[3] = { status, (juce::uint8) note, velocity };

    // Not before the last event: it belongs at the end, where the buffer's own search would also
    // put it after walking every event. The storage kept in the constructor holds a block's notes.
    if (samplePosition >= lastNotePosition && out.data.size() + 9 <= notesOutBytes)
    {
        juce::uint8 event[9];
        const auto position = (juce::int32) samplePosition;
        const auto size = (juce::uint16) 3;
        std::memcpy (event, &position, 4);
        std::memcpy (event + 4, &size, 2);
        std::memcpy (event + 6, message, 3);
        out.data.addArray (static_cast<const juce::uint8*> (event), 9);
    }
    else
    {
        out.addEvent (message, 3, samplePosition);
    }

    lastNotePosition = juce::jmax (lastNotePosition, samplePosition);
}

bool Vornelle_AP::takeShiftPresses (int topButton) noexcept
{
    const auto presses = paramForSlot (topSlot + topButton)->getPressCount().presses;
    auto& taken = shiftPressesTaken[(size_t) topButton];

    auto before = taken.load();
    do
    {
        if ((juce::int32) (presses - before) <= 0)
            return false;   // taken already (the count wraps: compared as a difference)
    }
    while (! taken.compare_exchange_weak (before, presses));

    // Each press shifts once, kept within the notes a layout can start on; more presses than the
    // whole range holds shift no further.
    const int steps = (int) juce::jmin<juce::uint32> (presses - before, 128);
    const int shift = shiftOf (topButton) * steps;
    int base = baseNote.load();
    while (! baseNote.compare_exchange_weak (base, juce::jlimit (0, 115, base + shift))) {}
    return true;
}

void Vornelle_AP::refreshAndBroadcast()
{
    layoutMoved.store (false);
    refreshLaunchpadLeds();
    sendChangeMessage();
}

//==============================================================================
bool Vornelle_AP::isOwnButton (juce::ChangeBroadcaster* source) const
{
    for (auto* group : { &topButtons, &bottomButtons, &leftButtons, &rightButtons })
        for (auto* p : *group)
            if (static_cast<juce::ChangeBroadcaster*> (p) == source)
                return true;
    return false;
}

void Vornelle_AP::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (MidiPorts::isPortListBroadcaster (source))
    {
        // The system's MIDI ports may have changed: the Launchpad is looked for again when they did
        // (opening its output adds a port of this program's own, which the list does not show).
        auto ports = describePorts();
        if (ports != lastPortList)
        {
            lastPortList = std::move (ports);
            detectLaunchpad();
        }
        return;
    }

    auto* deviceManager = &sharedData->getDeviceManager();
    const bool ownButton = isOwnButton (source);

    if (source != deviceManager && ! ownButton)
        InternalPlugin::changeListenerCallback (source);

    // The octave and transpose buttons work whether or not audio runs: their presses are taken here
    // unless a block took them first.
    for (int i = 0; i < 4; ++i)
        if (source == topButtons[i])
            takeShiftPresses (i);

    if (! ownButton && (getPlayHead() == nullptr || sharedData->getCurrentSampleRate() <= 0))
        return;

    if (source == deviceManager)
        detectLaunchpad();

    refreshAndBroadcast();
}

juce::String Vornelle_AP::describePorts()
{
    juce::String text;
    for (auto& d : MidiPorts::get().getAvailableInputs())   text << "in " << d.identifier << " " << d.name << "\n";
    for (auto& d : MidiPorts::get().getAvailableOutputs())  text << "out " << d.identifier << " " << d.name << "\n";
    return text;
}

void Vornelle_AP::replaceOutput (std::unique_ptr<MidiPortOutput> newOutput)
{
    {
        const juce::SpinLock::ScopedLockType sl (outputLock);
        std::swap (launchpadOutput, newOutput);
    }
    newOutput.reset(); // the old output is closed outside the lock, after the audio thread let go
}

void Vornelle_AP::detectLaunchpad()
{
    replaceOutput (nullptr);

    std::unique_ptr<MidiPortOutput> found;
    juce::String foundName;
    for (auto& device : MidiPorts::get().getAvailableOutputs())
    {
        const int model = GenericMidiAdaptor::identifyModel (device.name);
        if (model < GenericMidiAdaptor::mk2)
            continue;

        found = MidiPorts::get().openOutput (device.identifier); // a later match replaces an earlier one
        foundName = device.name;
        adaptor->setModel (model);
    }

    if (found != nullptr)
    {
        found->startBackgroundThread();
        replaceOutput (std::move (found));

        // The standalone program plays the pads through its own device manager: make sure the
        // Launchpad's input (same port name as its output) is enabled there.
        if (wrapperType == wrapperType_Standalone)
            for (auto& input : MidiPorts::get().getAvailableInputs())
                if (input.name == foundName && ! sharedData->getDeviceManager().isMidiInputDeviceEnabled (input.identifier))
                    sharedData->getDeviceManager().setMidiInputDeviceEnabled (input.identifier, true);
    }

    adaptor->sendLeds (&ledQueue);
    sendChangeMessage();
}

juce::String Vornelle_AP::getLaunchpadStatusText() const
{
    {
        const juce::SpinLock::ScopedLockType sl (outputLock);
        if (launchpadOutput == nullptr)
            return "not found";
    }

    switch (adaptor->getModel())
    {
        case GenericMidiAdaptor::mk2:    return "LaunchPad MK2 Found";
        case GenericMidiAdaptor::pro:    return "LaunchPad Pro Found";
        case GenericMidiAdaptor::x:      return "LaunchPad X Found";
        case GenericMidiAdaptor::proMk3: return "LaunchPad Pro MK3 Found";
        default:                         return "not found";
    }
}

//==============================================================================
void Vornelle_AP::loadPlayerState (juce::ValueTree session)
{
    auto player = session.getOrCreateChildWithName ("LPPlayer", nullptr);
    scaleMask.store ((int) player.getProperty ("scale", defaultScaleMask));
    // Kept as stored, only bounded so that note arithmetic cannot overflow.
    baseNote.store (juce::jlimit (-1000, 1000, (int) player.getProperty ("baseNote", defaultBaseNote)));
    refreshLaunchpadLeds();
}

void Vornelle_AP::savePlayerState (juce::ValueTree session)
{
    auto player = session.getOrCreateChildWithName ("LPPlayer", nullptr);
    player.setProperty ("scale", juce::String (scaleMask.load()), nullptr);
    player.setProperty ("baseNote", baseNote.load(), nullptr);
}
