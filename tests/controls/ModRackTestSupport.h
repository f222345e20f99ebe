#pragma once
#include "controls/ControlsTestSupport.h"
#include "controls/ModRow.h"
#include "core/ProcessorTestSupport.h"
#include "core/MySharedData.h"
#include "params/ParameterValueObject.h"
#include "params/MidiMod.h"

namespace vntest
{
/** Link count of a parameter's value object. */
inline int linkCountOf (MidiParam& p)
{
    return p.getValueObject() != nullptr ? p.getValueObject()->linkCount : -1;
}

/** Puts the module's link mode and selection back as they were at start. */
struct LinkStateReset
{
    LinkStateReset()  { reset(); }
    ~LinkStateReset() { reset(); }

    void reset()
    {
        shared->modHighlight = false;
        shared->selectedMod = nullptr;
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
};

/** A processor with its rack built (the rack's first rebuild is posted to the message loop). */
struct RackRig : LinkStateReset
{
    explicit RackRig (int width = 900, int height = 150)
    {
        row = std::make_unique<ModRow> (&processor);
        row->setSize (width, height);
        pumpUntil ([this] { return row->getNumContainers() == 1 && row->getMetaPanel().getNumKnobs() > 0; });
    }

    ~RackRig()
    {
        row.reset();
        pumpMessages (10);
    }

    /** Adds a modulator of a type and waits for the rack to show it. */
    AutoMod::Ptr add (int type)
    {
        auto m = processor.addMod (type);
        const int wanted = processor.mods.size() - processor.midiMods.size();
        pumpUntil ([this, wanted] { return row->getNumContainers() == wanted; });
        return m;
    }

    /** Adds a MIDI modulator as the processor keeps one: in the MIDI-modulator list and at the end
        of the modulator list (where the rack gives it no frame). */
    AutoMod::Ptr addMidiMod()
    {
        AutoMod::Ptr m (new MidiMod());
        processor.mods.add (m);
        processor.midiMods.add (m);
        row->rebuildContainers();
        return m;
    }

    /** Waits for the frames' width animations to end. */
    void settle()
    {
        pumpUntil ([this]
        {
            for (int i = 0; i < row->getNumContainers(); ++i)
                if (juce::Desktop::getInstance().getAnimator().isAnimating (row->getContainer (i)))
                    return false;
            return true;
        });
    }

    TestProduct processor;
    std::unique_ptr<ModRow> row;
};

/** A window holding components, pressed through its peer as a user's clicks are delivered (so that
    the desktop's mouse listeners see them too). */
struct PressWindow
{
    PressWindow (int w, int h)
    {
        window.setSize (w, h);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    ~PressWindow() { window.removeFromDesktop(); }

    void press (juce::Component& target, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        const auto centre = target.getLocalBounds().getCentre();
        send (target, centre, mods);
        send (target, centre, mods.withoutMouseButtons());
        pumpMessages (20);
    }

    /** Delivers one mouse event at a position of target (buttons in mods: a press or a drag). */
    void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto where = window.getLocalPoint (&target, local).toFloat();

        // A mouse event takes its buttons from the peer's call and its keys from the keyboard state.
        const auto keysBefore = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, mods, 0.0f, 0.0f,
                                juce::Time::currentTimeMillis() + (stamp += 1000));
        juce::ModifierKeys::currentModifiers = keysBefore;
    }

    DarkPanel window;
    juce::int64 stamp = 0;
};
} // namespace vntest
