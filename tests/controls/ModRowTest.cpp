/*
 * Drives the modulator rack through its user-facing paths and checks both what the row shows and
 * what the processor holds. A test builds a rig, acts on it by button clicks, peer mouse events or
 * direct calls, and pumps the message loop until the rack has caught up. Clicks made with
 * triggerClick arrive as posted messages, so results can't be read straight after them. Tests that
 * need real mouse delivery put the row or a knob in a PressWindow, and take the row out again at
 * the end. Link mode and selection live in shared data, which the rig's base clears when it is
 * built and again when it is destroyed.
 */
#include "controls/ModRackTestSupport.h"
#include "controls/ModEditors.h"
#include "params/MidiMod.h"
#include "params/SeqMod.h"
#include "params/ADSRMod.h"
#include <typeinfo>

using namespace vntest;
using ModRack = StyleSheetTest;

TEST_F (ModRack, FirstRebuildAddsTwoMetaModulatorsAndHidesTheMidiPanel)
{
    // The constructor returns after waiting for the posted first rebuild, so the counts below
    // describe a finished rack.
    RackRig rig (900, 150);

    EXPECT_EQ (rig.processor.metaMods.size(), 2);
    auto& meta = rig.row->getMetaPanel();
    EXPECT_TRUE (meta.isVisible());
    EXPECT_EQ (meta.getBounds(), juce::Rectangle<int> (0, 0, 120, 150));
    ASSERT_EQ (meta.getNumKnobs(), 2);
    EXPECT_EQ (meta.getKnob (0)->getName(), "Meta 1");
    EXPECT_EQ (meta.getKnob (0)->getY(), meta.getKnob (1)->getY()) << "two knobs share one row";

    EXPECT_FALSE (rig.row->getMidiPanel().isVisible());
    // With no MIDI panel beside it, the viewport runs to 4 px short of the row's right edge, here
    // x = 896.
    EXPECT_EQ (rig.row->getViewport().getRight(), 900 - 4);
}

TEST_F (ModRack, TheRowIsCentredAndOpenFramesAreWider)
{
    RackRig rig (1200, 150);
    auto lfo = rig.add (AutoMod::typeLFO);
    rig.settle();

    // Both frames start pinned, so open: 250 px each, the row centred in the viewport.
    const int vw = rig.row->getViewport().getWidth();
    // A frame takes 250 px plus a 2 px gap, so two take 504 px; the last 20 px begin at the add
    // button's left edge. The total of 524 puts the first frame 262 px left of the viewport's
    // centre.
    const int total = 2 * 252 + 20;
    auto* first = rig.row->getContainer (0);
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (vw / 2 - total / 2, 0, 250, 150));
    EXPECT_EQ (rig.row->getContainer (1)->getX(), first->getRight() + 2);
    EXPECT_EQ (rig.row->getAddButton().getX(), rig.row->getContainer (1)->getRight() + 2);

    // Unpinned and not selected, a frame closes to 100 px and shows its history instead of its editor.
    auto* frame = rig.row->getContainer (1);
    frame->pinButton.triggerClick();
    // The width is animated after the click, so it is polled. The expectation below repeats the
    // condition so that the result doesn't rest on how the wait ended.
    pumpUntil ([&] { return frame->getWidth() == 100; });
    EXPECT_EQ (frame->getWidth(), 100);
    EXPECT_FALSE (frame->getEditor()->isVisible());

    // The frame is still unpinned here: selecting its modulator is enough to open it again.
    rig.shared->setSelectedMod (lfo.get());
    pumpUntil ([&] { return frame->getWidth() == 250; });
    EXPECT_TRUE (frame->getEditor()->isVisible());
}

// The same button has three effects, taken in turn: a typed modulator becomes an empty slot, an
// empty slot is removed, and the sole remaining slot keeps its modulator.
TEST_F (ModRack, ClearingReplacesThenRemovesThenResets)
{
    RackRig rig;
    rig.add (AutoMod::typeLFO);
    ASSERT_EQ (rig.processor.mods[1]->getModType(), AutoMod::typeLFO);

    rig.row->getContainer (1)->clearButton.triggerClick();
    // The slot is read afresh on every poll because clearing puts another modulator in it, and the
    // null test guards the type query.
    pumpUntil ([&] { auto m = rig.processor.mods[1]; return m != nullptr && m->getModType() == AutoMod::typeEmpty; });
    EXPECT_EQ (rig.processor.mods.size(), 2);
    EXPECT_NE (dynamic_cast<BlankModUI*> (rig.row->getContainer (1)->getEditor()), nullptr);

    rig.row->getContainer (1)->clearButton.triggerClick();
    pumpUntil ([&] { return rig.row->getNumContainers() == 1; });
    EXPECT_EQ (rig.processor.mods.size(), 1);

    // Kept to compare identity: an equal count alone would not show whether the modulator had been
    // exchanged for a new one.
    auto only = rig.processor.mods[0];
    rig.row->getContainer (0)->clearButton.triggerClick();
    // Neither the list nor the frame count should change, so there is no condition to wait for and
    // the loop is pumped for a fixed time.
    pumpMessages (50);
    EXPECT_EQ (rig.processor.mods.size(), 1);
    EXPECT_EQ (rig.processor.mods[0], only) << "the last modulator is reset, not removed";
}

TEST_F (ModRack, BlankSlotButtonsReplaceTheSlot)
{
    RackRig rig;
    auto* blank = dynamic_cast<BlankModUI*> (rig.row->getContainer (0)->getEditor());
    ASSERT_NE (blank, nullptr);

    // The size makes the grid easy to work out: three 48 px buttons with 4 px gaps are 152 px
    // wide, so centring in 200 px leaves 24 px at the left. Button 3 starts the second row at y =
    // 48 + 4 = 52.
    blank->setSize (200, 100);
    ASSERT_EQ (blank->buttons.size(), 6);
    EXPECT_EQ (blank->buttons[0]->getBounds(), juce::Rectangle<int> (24, 0, 48, 48));
    EXPECT_EQ (blank->buttons[3]->getBounds(), juce::Rectangle<int> (24, 52, 48, 48));

    // "meta" asks for type 5, which the slot answers with a plain modulator: the buttons stay.
    blank->buttons[0]->triggerClick();
    pumpMessages (50);
    EXPECT_NE (dynamic_cast<BlankModUI*> (rig.row->getContainer (0)->getEditor()), nullptr);

    // Looked up again because the click may have replaced the slot's editor, which would leave the
    // earlier pointer dangling.
    blank = dynamic_cast<BlankModUI*> (rig.row->getContainer (0)->getEditor());
    blank->buttons[4]->triggerClick();   // "Seq"
    pumpUntil ([&] { return dynamic_cast<SeqModUI*> (rig.row->getContainer (0)->getEditor()) != nullptr; });
    EXPECT_EQ (rig.processor.mods[0]->getModType(), AutoMod::typeStepSeq);
    EXPECT_NE (dynamic_cast<SeqModUI*> (rig.row->getContainer (0)->getEditor()), nullptr);
}

TEST_F (ModRack, ATriggerLevelDragTellsTheHostOnceWhenItEnds)
{
    // The trigger level is a saved setting, not a host parameter: a drag has no gesture to open,
    // so its end tells the host once that the plug-in's state changed.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (d.nonParameterStateChanged)
                ++stateChanges;
        }
        int stateChanges = 0;
    } host;

    RackRig rig (900, 150);
    auto adsr = rig.add (AutoMod::typeADSR);
    PressWindow window (900, 150);
    window.window.addAndMakeVisible (*rig.row);
    rig.row->setBounds (0, 0, 900, 150);
    rig.settle();
    auto* ui = dynamic_cast<ADSRModUI*> (rig.row->getContainer (1)->getEditor());
    ASSERT_NE (ui, nullptr);
    auto& trigger = ui->trigger;
    ASSERT_TRUE (trigger.isShowing());
    // Attached only now, so that state changes reported while the rack was being built and the
    // modulator added are not counted.
    rig.processor.addListener (&host);

    const int x = trigger.getWidth() / 2;
    window.send (trigger, { x, trigger.getHeight() / 2 }, leftButton);
    // With the button still held this continues the drag, to 40 px above the control; the level
    // stops at its upper end instead of running past it.
    window.send (trigger, { x, -40 }, leftButton);
    EXPECT_FLOAT_EQ (static_cast<ADSRMod*> (adsr.get())->triggerLevel.load(), 1.0f) << "the top is 0 dB";
    EXPECT_EQ (host.stateChanges, 0) << "nothing is reported while the drag goes on";

    window.send (trigger, { x, trigger.getHeight() + 40 }, leftButton);
    // As a gain, -60 dB is 10^(-60/20) = 0.001, the lower end of the range, even though the
    // pointer is 40 px below the control.
    EXPECT_NEAR (static_cast<ADSRMod*> (adsr.get())->triggerLevel.load(), 0.001f, 1e-6f) << "the bottom is -60 dB";
    // No buttons in the modifiers means a release. Only this event ends the drag, and the count
    // goes from 0 to 1 for the whole gesture.
    window.send (trigger, { x, trigger.getHeight() + 40 }, {});
    EXPECT_EQ (host.stateChanges, 1);

    rig.processor.removeListener (&host);
    window.window.removeChildComponent (rig.row.get());
}

TEST_F (ModRack, TheWheelScrollsTheRowFromAnywhereOverTheRack)
{
    RackRig rig (900, 150);
    auto adsr = rig.add (AutoMod::typeADSR);
    // With the blank slot and the ADSR frame this makes five frames, more than the row can show at
    // once, so there is something to scroll.
    for (int type : { AutoMod::typeLFO, AutoMod::typeEnvFollower, AutoMod::typeCurve })
        rig.add (type);
    PressWindow window (900, 150);
    window.window.addAndMakeVisible (*rig.row);
    rig.row->setBounds (0, 0, 900, 150);
    rig.settle();

    auto& viewport = rig.row->getViewport();
    ASSERT_TRUE (viewport.getHorizontalScrollBar().isVisible());
    auto* adsrUI = dynamic_cast<ADSRModUI*> (rig.row->getContainer (1)->getEditor());
    ASSERT_NE (adsrUI, nullptr);
    auto& adsrMod = *static_cast<ADSRMod*> (adsr.get());
    const float triggerLevel = adsrMod.triggerLevel.load();

    // A plain wheel turned down, as a mouse sends it, at points all over the rack.
    auto wheelAt = [&] (juce::Point<int> inRow)
    {
        // Value-initialised so that the horizontal delta and the flags are zero and the vertical
        // delta alone has to move the row.
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = -0.2f;
        // Uses the window's own stamp, so each event is dated at least a second after the one
        // before it.
        window.window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inRow.toFloat(),
                                                   juce::Time::currentTimeMillis() + (window.stamp += 1000), wheel);
    };

    juce::StringArray stuck;
    // The grid is finer than most controls: 17 rows by 82 columns, 1394 points, reaching frames,
    // editors, side panel and gaps.
    for (int y = 3; y < 150; y += 9)
        for (int x = 3; x < 900; x += 11)
        {
            // Put back before every turn so that each point is judged alone. A position still at
            // or below 100 means the wheel was swallowed there or scrolled the wrong way.
            viewport.setViewPosition (100, 0);
            wheelAt ({ x, y });
            if (viewport.getViewPositionX() <= 100)
            {
                auto* under = rig.row->getComponentAt (x, y);
                // Collects the point and the type of the component under it rather than failing at
                // once, so one run shows every place that blocks the wheel.
                stuck.add (juce::String (x) + "," + juce::String (y) + " " + (under != nullptr ? typeid (*under).name() : "?"));
            }
        }

    EXPECT_TRUE (stuck.isEmpty()) << stuck.size() << " points, e.g. " << stuck.joinIntoString (" | ").substring (0, 600);
    EXPECT_EQ (adsrMod.triggerLevel.load(), triggerLevel) << "the wheel changes no setting on its way";

    window.window.removeChildComponent (rig.row.get());
}

TEST_F (ModRack, AFrameAddedWithPlusIsScrolledIntoView)
{
    RackRig rig (700, 150);
    for (int i = 0; i < 4; ++i)
        rig.add (AutoMod::typeLFO);
    rig.settle();

    auto& viewport = rig.row->getViewport();
    viewport.setViewPosition (0, 0);
    const int before = rig.row->getNumContainers();

    // The first press starts from a row scrolled fully left, the second from wherever the first
    // one left it. Starting with five frames, the expected counts are 6 and then 7.
    for (int press = 0; press < 2; ++press)
    {
        SCOPED_TRACE (press);
        rig.row->getAddButton().triggerClick();
        pumpUntil ([&] { return rig.row->getNumContainers() == before + press + 1; });
        ASSERT_EQ (rig.row->getNumContainers(), before + press + 1);

        // The visible span in the coordinates of the scrolled content, which are also those of the
        // frames and the add button.
        const juce::Range<int> shown (viewport.getViewPositionX(), viewport.getViewPositionX() + viewport.getViewWidth());
        auto* added = rig.row->getContainer (rig.row->getNumContainers() - 1);
        EXPECT_EQ (added->getMod()->getModType(), AutoMod::typeEmpty);
        EXPECT_TRUE (shown.contains (juce::Range<int> (added->getX(), added->getRight()))) << shown.getStart() << " " << added->getX();
        // The add button has to be in view as well, so that another frame can be added without
        // scrolling by hand.
        EXPECT_TRUE (shown.contains (juce::Range<int> (rig.row->getAddButton().getX(), rig.row->getAddButton().getRight())));
    }
}

TEST_F (ModRack, FramesTooSmallDrawNothing)
{
    RackRig rig;
    auto* frame = rig.row->getContainer (0);

    // Each size is too small in one dimension and ample in the other, so either limit alone must
    // stop the drawing.
    for (auto size : { juce::Point<int> (39, 200), juce::Point<int> (200, 14) })
    {
        frame->setSize (size.x, size.y);
        EXPECT_TRUE (isBlank (paintInto (size.x, size.y, [frame] (juce::Graphics& g) { frame->paint (g); })))
            << size.x << " x " << size.y;
    }
}

TEST_F (ModRack, TheMidiPanelShowsTheFirstMidiModulatorAndItsSource)
{
    RackRig rig (900, 150);
    auto midi = rig.addMidiMod();
    auto& panel = rig.row->getMidiPanel();

    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (900 - 180, 0, 180, 150));
    ASSERT_EQ (panel.sourceButtons.size(), 6);
    ASSERT_NE (panel.curveEditor, nullptr);
    EXPECT_EQ (panel.curveEditor->getCurve(), &static_cast<MidiMod*> (midi.get())->curve);

    // Rows of (150 - 26 - 8) / 6 = 19 px, the curve to the right of the button column.
    EXPECT_EQ (panel.sourceButtons[1]->getBounds(), juce::Rectangle<int> (6, 32 + 19, 15, 15));
    // The button column ends at 6 + 15 = 21 and the curve starts 6 px further on. Its right edge,
    // 172 of 180, and its bottom, 142 of 150, both leave 8 px.
    EXPECT_EQ (panel.curveEditor->getBounds(), juce::Rectangle<int> (27, 34, 145, 108));
    EXPECT_TRUE (panel.sourceButtons[0]->getToggleState()) << "velocity, the modulator's source";

    // The list holds one MIDI modulator: the "MPE Y" source names none, so nothing changes.
    panel.chooseSource (3);
    EXPECT_EQ (panel.midiMod, midi);
    EXPECT_EQ (rig.shared->selectedMod.get(), nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (panel.sourceButtons[i]->getToggleState(), i == 0) << i;
}

// Folded to a strip, a side panel writes its name along the strip (read upwards); open, across its top.
TEST_F (ModRack, ASidePanelsCaptionRunsAlongItsStripWhenFoldedAndAcrossItsTopWhenOpen)
{
    RackRig rig (900, 150);
    rig.addMidiMod();

    auto& meta = rig.row->getMetaPanel();
    auto& midi = rig.row->getMidiPanel();

    for (RackSidePanel* panel : std::initializer_list<RackSidePanel*> { &meta, &midi })
    {
        SCOPED_TRACE (panel == &meta ? "meta" : "midi");
        for (bool folded : { true, false })
        {
            // The button toggles, so it is clicked only when the panel is not yet in the wanted
            // state.
            if (panel->isCollapsed() != folded)
                panel->collapseButton.triggerClick();
            pumpUntil ([&] { return panel->isCollapsed() == folded; });
            ASSERT_EQ (panel->isCollapsed(), folded);
            const int w = panel->getWidth(), h = panel->getHeight();
            // Calls the panel's own paint on a separate image, so child components such as the
            // collapse button leave no ink to be taken for the caption.
            const auto image = paintInto (w, h, [&] (juce::Graphics& g) { panel->paint (g); });

            // The caption: opaque pixels that differ from the panel's fill (taken where no caption goes).
            const auto fill = image.getPixelAt (w / 2, folded ? 6 : h - 6);
            // Grows pixel by pixel into the bounding box of the caption, whose shape then tells
            // which way the text runs.
            juce::Rectangle<int> ink;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (const auto c = image.getPixelAt (x, y); c.getAlpha() == 255 && c != fill)
                        ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

            ASSERT_FALSE (ink.isEmpty());
            if (folded)
            {
                EXPECT_EQ (w, 20);
                EXPECT_GT (ink.getHeight(), 2 * ink.getWidth()) << ink.toString();
                // The text box must also cover the middle of the strip; a caption squeezed against
                // one end would pass the shape test alone.
                EXPECT_TRUE (ink.contains (juce::Point<int> (w / 2, h / 2))) << ink.toString();
            }
            else
            {
                EXPECT_GT (ink.getWidth(), ink.getHeight()) << ink.toString();
                EXPECT_LT (ink.getBottom(), 22) << ink.toString();
            }
        }
    }
}

// Hovering a frame's header buttons tells what each does.
TEST_F (ModRack, EachFrameButtonTellsWhatItDoesInItsTooltip)
{
    RackRig rig;
    auto* frame = rig.row->getContainer (0);
    const std::pair<juce::Button*, const char*> buttons[] = {
        { &frame->ioButton, "Enable/Disable Modulator" },   { &frame->clearButton, "Clear/Remove Modulator" },
        { &frame->linkButton, "Link" },                      { &frame->pinButton, "Pin Modulator open" },
        { &frame->showLinksButton, "Show Links" },
    };

    // Only the tooltip's first line is compared, so any further lines may change freely.
    for (const auto& [button, tip] : buttons)
        EXPECT_EQ (button->getTooltip().upToFirstOccurrenceOf ("\n", false, false), juce::String (tip)) << button->getName();
}

TEST_F (ModRack, AnUnknownTypeIsNamedMod)
{
    AutoMod::Ptr m (new AutoMod());
    // Expects the general name for a type number that has no name of its own.
    m->setModType (9);
    EXPECT_EQ (m->getModName(), "Mod");
}

//==============================================================================
// Link presses: one press, one action, however many frames and panels are open.

namespace
{
// Adds a knob on a hosted parameter, in a window of its own, as the link target. Member order
// matters: the knob takes the address of the parameter declared before it, and the window is
// destroyed before the knob it shows.
struct LinkPressRig : RackRig
{
    LinkPressRig()
    {
        // A MIDI modulator makes the MIDI panel exist as well.
        addMidiMod();
        window.window.addAndMakeVisible (knob);
        knob.setBounds (10, 10, 60, 60);
        meta = processor.metaMods[0];
    }

    void startLinking (AutoMod* mod)
    {
        shared->modHighlight = true;
        shared->setSelectedMod (mod);
        // Called last, so the dispatcher hears of the change when both the mode flag and the
        // selection already hold.
        LinkPressDispatcher::get()->linkModeChanged();
    }

    HostedParam hosted { "Target" };
    QM_Slider knob { &hosted.param };
    PressWindow window { 200, 100 };
    AutoMod::Ptr meta;
};
} // namespace

TEST_F (ModRack, ShiftPressOnAKnobTogglesTheSelectedMetaLinkOnce)
{
    LinkPressRig rig;
    rig.startLinking (rig.meta.get());

    // An even number of toggles from one press would leave no link at all, so a count of 1 shows
    // that the press acted once.
    rig.window.press (rig.knob, shiftButton);
    EXPECT_EQ (rig.meta->getNumLinks(), 1) << "linked once, not toggled by every listener";
    EXPECT_EQ (linkCountOf (rig.hosted.param), 1);
    EXPECT_TRUE (rig.shared->modHighlight.load()) << "a modifier keeps link mode on";

    rig.window.press (rig.knob, shiftButton);
    EXPECT_EQ (rig.meta->getNumLinks(), 0);
    // The helper gives -1 when the parameter has no value object, so 0 means that the object
    // exists and its link is gone.
    EXPECT_EQ (linkCountOf (rig.hosted.param), 0);
}

TEST_F (ModRack, APlainPressLinksAndEndsLinkMode)
{
    LinkPressRig rig;
    auto lfo = rig.add (AutoMod::typeLFO);

    struct Case { const char* name; AutoMod* mod; AutoMod* selectedAfter; };
    const Case cases[] = { { "meta modulator: the panel lets go of it", rig.meta.get(), nullptr },
                           { "a frame's modulator stays selected", lfo.get(), lfo.get() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Needed in each round, since the plain press of the round before has switched link mode
        // off.
        rig.startLinking (c.mod);
        rig.window.press (rig.knob);
        EXPECT_EQ (c.mod->getNumLinks(), 1);
        EXPECT_EQ (c.mod->getLinks().getReference (0).scalar, 1.0f);
        EXPECT_FALSE (rig.shared->modHighlight.load());
        EXPECT_EQ (rig.shared->selectedMod.get(), c.selectedAfter);
    }

    // Both modulators now hold a link to the same parameter, and its value object counts them
    // together.
    EXPECT_EQ (linkCountOf (rig.hosted.param), 2);
}

TEST_F (ModRack, AMetaKnobIsNeverLinkedToItsOwnModulator)
{
    LinkPressRig rig;
    // Added after the target knob, so the row lies above it and receives the presses where the two
    // overlap. The window is enlarged to the row's size below.
    rig.window.window.addAndMakeVisible (*rig.row);
    rig.row->setBounds (0, 0, 600, 150);
    rig.window.window.setSize (600, 150);
    auto* ownKnob = rig.row->getMetaPanel().getKnob (0);
    ASSERT_NE (ownKnob, nullptr);

    rig.startLinking (rig.meta.get());
    rig.window.press (*ownKnob);
    EXPECT_EQ (rig.meta->getNumLinks(), 0);
    EXPECT_TRUE (rig.shared->modHighlight.load()) << "the press on its own knob does nothing";

    // The other meta knob is a link target like any knob.
    rig.window.press (*rig.row->getMetaPanel().getKnob (1));
    // Link mode was not started again: the ignored press left it on, and this one makes the link.
    EXPECT_EQ (rig.meta->getNumLinks(), 1);
    rig.window.window.removeChildComponent (rig.row.get());
}

TEST_F (ModRack, WithoutLinkModeAPressOnAMetaKnobSelectsItsModulator)
{
    LinkPressRig rig;
    rig.window.window.addAndMakeVisible (*rig.row);
    rig.row->setBounds (0, 0, 600, 150);
    rig.window.window.setSize (600, 150);

    // The rig starts with link mode off, so the press selects instead of linking. The knob's
    // index, the panel's selected index and the place in the meta modulator list must agree.
    rig.window.press (*rig.row->getMetaPanel().getKnob (1));
    EXPECT_EQ (rig.shared->selectedMod.get(), rig.processor.metaMods[1].get());
    EXPECT_EQ (rig.row->getMetaPanel().selectedIndex, 1);
    EXPECT_TRUE (rig.row->getMetaPanel().linkButton.isVisible());
    rig.window.window.removeChildComponent (rig.row.get());
}
