#include "core/Vornelle_AP.h"
#include "core/MySharedData.h"
#include "params/MidiParam.h"
#include "editor/AP_Editor.h"
#include "editor/VornelleUI.h"

namespace
{
juce::String noteName (int note)
{
    auto name = juce::MidiMessage::getMidiNoteName (note, false, true, 3);
    return name.isEmpty() ? juce::String ("nn") : name;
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
} // namespace

Vornelle_AP::Vornelle_AP()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginId = 28;
    playingNote.fill (-1);
    incomingMidi.ensureSize (4096);
    ledBlock.ensureSize (2 * LedQueue::capacity);

    juce::Array<MidiParam*> table;
    table.insertMultiple (0, nullptr, GenericMidiAdaptor::numNumbers);

    for (int i = 0; i < numButtons; ++i)
    {
        const auto add = [&] (juce::OwnedArray<MidiParam>& group, const char* letter, int number)
        {
            auto* p = group.add (makeButton (letter + juce::String (i), controllerTrigger (number)).release());
            p->addChangeListener (this);
            table.set (number, p);
        };
        add (topButtons, "T", 91 + i);
        add (bottomButtons, "B", 1 + i);
        add (leftButtons, "L", 80 - 10 * i);
        add (rightButtons, "R", 89 - 10 * i);
    }

    const char* shiftNames[] = { "+12", "-12", "+1", "-1" };
    for (int i = 0; i < 4; ++i)
        topButtons[i]->setLearnerId (shiftNames[i]);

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

    refreshLaunchpadLeds();

    adaptor = std::make_unique<GenericMidiAdaptor>();
    adaptor->setPadParams (table);

    sharedData->getDeviceManager().addChangeListener (this);
    startTimer (100);
    detectLaunchpad();
}

Vornelle_AP::~Vornelle_AP()
{
    stopTimer();
    refreshPoster.cancelPendingUpdate();
    sharedData->getDeviceManager().removeChangeListener (this);
    adaptor.reset();
    replaceOutput (nullptr);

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
int Vornelle_AP::padToNote (int pad) const noexcept
{
    const int mask = scaleMask.load();
    const int base = baseNote.load();

    int degrees[12];
    int n = 0;
    for (int k = 0; k < 12; ++k)
        if ((mask & (1 << k)) != 0)
            degrees[n++] = k;

    // Root only, or no degree at all (which has no layout): the chromatic straight layout.
    if (mask == 1 || n == 0)
        return base + pad;

    int c = n - 1, d = -1, e = -1;
    for (int i = 0; i < n; ++i)
    {
        if (degrees[i] <= 7) d = i;
        if (degrees[i] <= 4) e = i;
    }

    const int row = pad / 8, column = pad % 8;
    int start = 0;
    switch (row)
    {
        case 0: start = c + n; break;
        case 1: start = n + d; break;
        case 2: start = n + e; break;
        case 3: start = n; break;
        case 4: start = c; break;
        case 5: start = d; break;
        case 6: start = e; break;
        default: break;
    }

    const int k = start + column;
    const int degree = (k % n) < 0 ? 0 : degrees[k % n];
    return base + 12 * (k / n) + degree;
}

juce::Colour Vornelle_AP::getPadColour (int note) const
{
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto seed = lf.isColourSpecified (10021) ? lf.findColour (10021) : defaultSeed();

    auto colour = seed.withRotatedHue ((float) note / 20.0f * 0.3f).withBrightness (0.7f);
    const int s = (note - baseNote.load()) % 12;
    if (s == 0)
        return colour.withSaturation (0.95f).withBrightness (1.0f).withRotatedHue (0.1f);
    return colour.withSaturation (0.6f - (float) s * 0.2f / 12.0f).withBrightness (0.5f - (float) s * 0.1f / 12.0f);
}

int Vornelle_AP::noteForSlot (int slot) const noexcept
{
    if (slot < numPads)
        return padToNote (slot);
    if (slot < bottomSlot)
    {
        const int i = slot - topSlot;
        return i < 4 ? -1 : padToNote (i - 3) + 12;
    }
    if (slot < leftSlot)  return padToNote (56 + (slot - bottomSlot)) - 12;
    if (slot < rightSlot) return padToNote (8 * (slot - leftSlot) + 6) - 12;
    return padToNote (8 * (slot - rightSlot) + 1) + 12;
}

MidiParam* Vornelle_AP::paramForSlot (int slot) const noexcept
{
    if (slot < numPads)    return pads.getUnchecked (slot);
    if (slot < bottomSlot) return topButtons.getUnchecked (slot - topSlot);
    if (slot < leftSlot)   return bottomButtons.getUnchecked (slot - bottomSlot);
    if (slot < rightSlot)  return leftButtons.getUnchecked (slot - leftSlot);
    return rightButtons.getUnchecked (slot - rightSlot);
}

//==============================================================================
void Vornelle_AP::applyNoteLook (MidiParam& param, int note)
{
    if (auto* vo = param.getValueObject())
        vo->setColour (getPadColour (note), true);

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
    for (int i = 0; i < numPads; ++i)
        applyNoteLook (*pads[i], padToNote (i));

    for (int i = 0; i < numButtons; ++i)
    {
        const auto setUp = [this] (MidiParam& p, int slot)
        {
            applyNoteLook (p, noteForSlot (slot));
            p.buttonMode = 2; // momentary
        };
        setUp (*bottomButtons[i], bottomSlot + i);
        setUp (*leftButtons[i], leftSlot + i);
        setUp (*rightButtons[i], rightSlot + i);
        if (i >= 4)
            setUp (*topButtons[i], topSlot + i);
    }
}

//==============================================================================
juce::AudioProcessorEditor* Vornelle_AP::createEditor()
{
    auto* editor = new AP_Editor (createProductPage(), this);
    editor->setPresetControlsVisible (false);
    return editor;
}

juce::Component* Vornelle_AP::createProductPage()
{
    return new VornelleUI (this);
}

void Vornelle_AP::prepareExtras (double sampleRate, int blockSize)
{
    sharedData->deviceSetup.sampleRate = sampleRate;
    sharedData->deviceSetup.bufferSize = blockSize;
    setPluginActive (true);
    ledQueue.reset();
    adaptor->sendLeds (&ledQueue);
}

void Vornelle_AP::processExtras (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    if (! audio.hasBeenCleared())
        audio.clear();

    const int numSamples = audio.getNumSamples();
    if (sharedData->deviceSetup.sampleRate <= 0 || numSamples == 0)
        return;

    // Every parameter is offered the whole incoming MIDI, so no press or release is lost.
    incomingMidi.clear();
    incomingMidi.addEvents (midi, 0, -1, 0);
    const juce::String anyDevice;
    for (int slot = 0; slot < numSlots; ++slot)
        paramForSlot (slot)->processMidi (incomingMidi, anyDevice, -1.0f);

    midi.clear();
    playHeldNotes (midi);

    // LEDs: the detected model's message, handed to the Launchpad's output in this block.
    adaptor->queueModelLeds();
    ledBlock.clear();
    if (ledQueue.takeInto (ledBlock))
    {
        const juce::SpinLock::ScopedTryLockType sl (outputLock);
        if (sl.isLocked() && launchpadOutput != nullptr && launchpadOutput->isBackgroundThreadRunning())
            launchpadOutput->sendBlock (ledBlock);
    }
}

void Vornelle_AP::playHeldNotes (juce::MidiBuffer& out) noexcept
{
    // Notes follow the parameters' values, so a pad pressed on screen plays as a Launchpad press does.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const bool on = paramForSlot (slot)->getCurrentValue() != 0.0f;
        auto& playing = playingNote[(size_t) slot];

        if (on && playing < 0)
        {
            const int note = noteForSlot (slot);
            if (! juce::isPositiveAndBelow (note, 128))
                continue; // buttons without a note, and notes outside MIDI, play nothing
            playing = note;
            if (noteHolders[(size_t) note]++ == 0)
                out.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        }
        else if (! on && playing >= 0)
        {
            // The release ends the note this press started, whatever the layout is now.
            const int note = std::exchange (playing, -1);
            if (--noteHolders[(size_t) note] == 0)
                out.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), 0);
        }
    }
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
    auto* deviceManager = &sharedData->getDeviceManager();
    if (source != deviceManager && ! isOwnButton (source))
        InternalPlugin::changeListenerCallback (source);

    if (getPlayHead() == nullptr || sharedData->deviceSetup.sampleRate == 0)
        return;

    if (source == deviceManager)
        detectLaunchpad();

    static constexpr int shifts[] = { 12, -12, 1, -1 };
    for (int i = 0; i < 4; ++i)
        if (source == topButtons[i] && topButtons[i]->getCurrentValue() != 0.0f)
            baseNote.store (juce::jlimit (0, 115, baseNote.load() + shifts[i]));

    refreshLaunchpadLeds();
    sendChangeMessage();
}

void Vornelle_AP::timerCallback()
{
    const int count = MidiPorts::get().getAvailableInputs().size();
    if (count != midiInputCount)
    {
        midiInputCount = count;
        detectLaunchpad();
    }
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
