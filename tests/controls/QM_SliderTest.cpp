/*
 * Works a knob the way a user would and checks three things together: the parameter's value, the
 * begin and end gestures the host sees, and what the knob shows. Synthetic press, drag, release
 * and double-click events go through the knob to its parameter, and a gesture counter on the
 * parameter reports changes made outside a gesture. Other tests cover the value label menu, text
 * entry, the caption, a parameter destroyed under the knob, and redrawing. Those that depend on
 * timers or repainting pump messages until a condition holds, and the ones that need a visible
 * knob put its panel on the desktop.
 */
#include "ControlsTestSupport.h"
#include "controls/ParameterMenu.h"
#include "core/MySharedData.h"

using ControlsSlider = vntest::StyleSheetTest;
using vntest::KnobRig;

namespace
{
// A real press reports the mouse button together with the key, so both flags are set.
const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys alt (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

/** Opens text entry on the knob, types text (or leaves the text entry started from) and confirms. */
void enterText (KnobRig& rig, const juce::String* typed)
{
    rig.knob.mouseDoubleClick (vntest::knobEvent (rig.knob, { 5.0f, 5.0f }, { 5.0f, 5.0f }, vntest::leftButton));
    auto& label = rig.knob.getLabel();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // Null leaves the text as the editor opened it, which differs from typing an empty text. The
    // false argument sets the text without a change notification.
    if (typed != nullptr)
        editor->setText (*typed, false);
    // Passing false keeps the typed contents, which confirms the entry; true would discard it.
    label.hideEditor (false);
}

bool sliderTestImagesDiffer (const juce::Image& a, const juce::Image& b)
{
    // Sizes are compared first, so the loops below can read both images at the same coordinates.
    if (a.getBounds() != b.getBounds())
        return true;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;
    return false;
}

// A menu opens at once, inside the press's release. It is looked for before any message runs: a menu
// whose process has no focused window closes itself at its next timer, which a loaded machine can let
// come first.
bool dismissMenus()
{
    // The result is true when a menu was open. It is taken before the pumping that lets the closed
    // windows go away.
    const bool wasOpen = juce::PopupMenu::dismissAllActiveMenus();
    vntest::pumpMessages (20);
    return wasOpen;
}
} // namespace

TEST_F (ControlsSlider, DragMapsThePointerByShape)
{
    struct Case
    {
        const char* name;
        int w, h;
        bool relativeOnly;
        float start;
        juce::Point<float> press, dragTo;
        juce::ModifierKeys mods;
        float expected;
    };
    // Relative dragging counts 300 px as the whole range: 150 px add 0.5, shift makes that 0.05,
    // and 90 px upwards add 0.3. Bars ignore the starting value and use the position: x 150 of 200
    // is 0.75, and y 75 of 100, counted from the bottom, is 0.25. Forced relative, 60 px on the
    // wide knob add 0.2.
    const Case cases[] = {
        { "60 x 60 dragged 150 px right moves half the range", 60, 60, false, 0.2f, { 30, 30 }, { 180, 30 }, vntest::leftButton, 0.7f },
        { "with shift a tenth of that", 60, 60, false, 0.2f, { 30, 30 }, { 180, 30 }, shift, 0.25f },
        { "up counts like right", 60, 60, false, 0.2f, { 30, 30 }, { 30, -60 }, vntest::leftButton, 0.5f },
        { "clamped at the top", 60, 60, false, 0.9f, { 30, 30 }, { 330, 30 }, vntest::leftButton, 1.0f },
        { "wide bar follows x absolutely", 200, 40, false, 0.9f, { 10, 20 }, { 150, 20 }, vntest::leftButton, 0.75f },
        { "tall bar follows y absolutely", 30, 100, false, 0.9f, { 15, 10 }, { 15, 75 }, vntest::leftButton, 0.25f },
        { "relative dragging forced on a wide knob", 200, 40, true, 0.2f, { 10, 20 }, { 70, 20 }, vntest::leftButton, 0.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (c.w, c.h);
        rig.knob.relativeDragOnly = c.relativeOnly;
        // The flag is set after the rig has sized the knob, so resized() is called by hand to run
        // the layout again with the flag in force.
        rig.knob.resized();
        rig.param.setNormalisedValue (c.start, false);

        rig.press (c.press, c.mods);
        rig.drag (c.dragTo, c.mods);
        EXPECT_NEAR (rig.param.getValue(), c.expected, 1.0e-4f);
        // The parameter counts as touched from press to release, which is the span of the drag
        // gesture.
        EXPECT_TRUE (rig.param.isTouched());
        rig.release (c.dragTo, true, c.mods);
        EXPECT_FALSE (rig.param.isTouched());
    }
}

TEST_F (ControlsSlider, AnInvertedKnobIsReadAndWrittenOnTheHostSide)
{
    KnobRig rig (60, 60);
    rig.param.setInverted (true);
    rig.param.setValueInUnits (0.3f);
    // getValue() is the host's side and getCurrentValue() the side in units: inverted, 0.3 in
    // units is 1 - 0.3 = 0.7 for the host.
    ASSERT_NEAR (rig.param.getValue(), 0.7f, 1.0e-6f);

    // A press without a move leaves the value alone (reading the other side mirrored it to 0.7).
    rig.press ({ 30, 30 });
    rig.release ({ 30, 30 }, false);
    EXPECT_NEAR (rig.param.getCurrentValue(), 0.3f, 1.0e-6f);

    // A drag moves the host value by the distance dragged.
    rig.press ({ 30, 30 });
    rig.drag ({ 90, 30 });
    rig.release ({ 90, 30 }, true);
    // Dragging 60 px adds 60 / 300 = 0.2, so the host value goes from 0.7 to 0.9, which reads as 1
    // - 0.9 = 0.1 in units.
    EXPECT_NEAR (rig.param.getValue(), 0.9f, 1.0e-5f);
    EXPECT_NEAR (rig.param.getCurrentValue(), 0.1f, 1.0e-5f);
}

TEST_F (ControlsSlider, AltClickResetsToTheDefaultInItsOwnGesture)
{
    struct Case { const char* name; bool inverted; float skew; float defaultPosition; float expected; };
    // In each row the value after the reset equals the default that was passed in, so neither
    // inversion nor skew may be applied on top of it.
    const Case cases[] = {
        { "plain", false, 1.0f, 0.3f, 0.3f },
        { "inverted (was 1 - default)", true, 1.0f, 0.3f, 0.3f },
        { "skewed range", false, 0.5f, 0.25f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (60, 60);
        rig.param.setSkew (c.skew);
        rig.param.setDefaultValue (c.defaultPosition, true);
        rig.param.setInverted (c.inverted);
        // The start of 0.9 differs from every default in the table, so the reset always has to
        // change the value.
        rig.param.setValueInUnits (0.9f);
        vntest::GestureCounter host (rig.param);

        rig.press ({ 30, 30 }, alt);
        // The reset happens on the press and its gesture is already closed here, before the button
        // is released.
        EXPECT_NEAR (rig.param.getCurrentValue(), c.expected, 1.0e-5f);
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);
        EXPECT_EQ (host.changesOutsideGesture, 0);

        // The release ends nothing further and opens nothing.
        rig.release ({ 30, 30 }, false, alt);
        EXPECT_EQ (host.ends, 1);
        EXPECT_FALSE (rig.param.isTouched());
    }
}

TEST_F (ControlsSlider, TwoStateKnobTogglesInsideOneGesture)
{
    for (const bool inverted : { false, true })
    {
        SCOPED_TRACE (inverted ? "inverted" : "plain");
        KnobRig rig (40, 40);
        // Integer values on the rig's default range leave two states, which the assertion below
        // confirms before any click.
        rig.param.getValueObject()->integerValues = true;
        rig.param.setInverted (inverted);
        rig.param.setValueInUnits (0.0f);
        ASSERT_TRUE (rig.knob.isTwoState());
        vntest::GestureCounter host (rig.param);

        rig.press ({ 20, 20 });
        EXPECT_EQ (rig.param.getCurrentValue(), 1.0f);
        // The toggle is complete on the press, so the parameter is no longer touched although the
        // button is still down. Values are read in units, which is why the plain and the inverted
        // knob share the same expectations.
        EXPECT_FALSE (rig.param.isTouched());
        rig.release ({ 20, 20 }, false);
        rig.press ({ 20, 20 });
        EXPECT_EQ (rig.param.getCurrentValue(), 0.0f);

        // Two clicks, 0 to 1 and back to 0, make two complete gestures.
        EXPECT_EQ (host.begins, 2);
        EXPECT_EQ (host.ends, 2);
        EXPECT_EQ (host.changesOutsideGesture, 0);
    }
}

TEST_F (ControlsSlider, TextEntryChangesOnlyForANewNumber)
{
    struct Case
    {
        const char* name;
        const char* format;
        float start, end, value;
        const char* typed;   // null: confirm the text as it was opened
        float expected;
    };
    // With the ":1" format an entered ratio r becomes 1 - 1 / r: 8 gives 0.875 and 4 gives 0.75. A
    // ratio of 0 has no such value and is refused. Rows whose expected value equals the starting
    // value stand for input that must change nothing.
    const Case cases[] = {
        { "ratio confirmed unchanged", ":1", 0.0f, 0.99f, 0.75f, nullptr, 0.75f },
        { "ratio entered as shown", ":1", 0.0f, 0.99f, 0.75f, "8", 0.875f },
        { "ratio 4 gives 0.75", ":1", 0.0f, 0.99f, 0.5f, "4", 0.75f },
        { "ratio 0 is no ratio", ":1", 0.0f, 0.99f, 0.75f, "0", 0.75f },
        { "plain number", "", 0.0f, 10.0f, 2.0f, "7.5", 7.5f },
        { "plain confirmed unchanged", "", 0.0f, 10.0f, 1.0f / 3.0f, nullptr, 1.0f / 3.0f },
        { "empty text", "", 0.0f, 10.0f, 2.0f, "", 2.0f },
        { "letters", "", 0.0f, 10.0f, 2.0f, "abc", 2.0f },
        { "a lone minus", "", 0.0f, 10.0f, 2.0f, "-", 2.0f },
        { "a lone point", "", 0.0f, 10.0f, 2.0f, ".", 2.0f },
        { "minus inside", "", 0.0f, 10.0f, 2.0f, "1-2", 2.0f },
        { "two points", "", 0.0f, 10.0f, 2.0f, "1.2.3", 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (60, 60, { c.start, c.end });
        rig.param.displayFormat = c.format;
        rig.param.setValueInUnits (c.value);
        const float before = rig.param.getCurrentValue();
        vntest::GestureCounter host (rig.param);

        // The string exists only so that its address can be passed; the null case is handed on as
        // null, which keeps "not typed" apart from "typed nothing".
        const juce::String typed (c.typed != nullptr ? c.typed : "");
        enterText (rig, c.typed != nullptr ? &typed : nullptr);

        // Unchanged means exactly equal. One third shown as text has lost digits, so writing the
        // unedited text back would shift the value slightly, and a tolerance could hide that.
        if (c.expected == c.value)
            EXPECT_EQ (rig.param.getCurrentValue(), before);
        else
            EXPECT_NEAR (rig.param.getCurrentValue(), c.expected, 1.0e-4f);

        EXPECT_EQ (host.begins, host.ends);
        // Refused or unedited text must not even open a gesture, while an accepted number makes
        // exactly one.
        EXPECT_EQ (host.begins, c.expected == c.value ? 0 : 1);
        EXPECT_EQ (host.changesOutsideGesture, 0);
    }
}

TEST_F (ControlsSlider, ReleaseWithoutDragOnALabelledParameterOpensTheLabels)
{
    KnobRig rig (60, 60);
    rig.param.setValueLabels ({ "saw", "square", "sine" }, false);
    rig.param.setNormalisedValue (0.5f, false);

    rig.press ({ 30, 30 });
    rig.release ({ 30, 30 }, false);

    // Opening the list must not move the value, and the gesture begun by the press must be over
    // while the menu is up.
    EXPECT_EQ (rig.param.getValue(), 0.5f);
    EXPECT_FALSE (rig.param.isTouched());
    EXPECT_TRUE (dismissMenus());
}

TEST_F (ControlsSlider, ChoosingAValueLabelSetsItsPositionInOneGesture)
{
    struct Case { const char* name; int labels; int item; bool inverted; float expectedProportion; };
    // Items count from 1 and are spread evenly from 0 to 1, so the position is (item - 1) /
    // (labels - 1): item 8 of 24 gives 7 / 23, and item 2 of 5 gives 0.25. A single label would
    // divide by zero and is placed at 0 instead.
    const Case cases[] = {
        { "first of two", 2, 1, false, 0.0f },
        { "second of two", 2, 2, false, 1.0f },
        { "item 8 of 24", 24, 8, false, 7.0f / 23.0f },
        { "inverted keeps the label's own position", 5, 2, true, 0.25f },
        { "a single label stands at the start", 1, 1, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (60, 60);
        juce::StringArray labels;
        for (int i = 0; i < c.labels; ++i)
            labels.add ("L" + juce::String (i));
        rig.param.setValueLabels (labels, false);
        rig.param.setInverted (c.inverted);
        // None of the expected positions is 0.6, so each choice is a real change and has to
        // produce its one gesture.
        rig.param.setValueInUnits (0.6f);
        vntest::GestureCounter host (rig.param);

        handleValueLabelChoice (c.item, &rig.knob);

        EXPECT_NEAR (rig.param.getNormalisedValue(), c.expectedProportion, 1.0e-5f);
        // The text is looked up from the value just set, so this checks that position and label
        // agree in both directions, inverted or not.
        EXPECT_EQ (getValueText (&rig.param), labels[c.item - 1]);
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);
        EXPECT_EQ (host.changesOutsideGesture, 0);
    }
}

TEST_F (ControlsSlider, ValueLabelChoiceReadsNumberLabels)
{
    KnobRig rig (60, 60, { 0.125f, 8.0f });
    // With true the labels are read as numbers and not as evenly spaced positions: item 2, "1/4",
    // sets 0.25, where an even spread over 0.125 to 8 would give about 2.09. Item 5 sets 2 and not
    // the top of the range.
    rig.param.setValueLabels ({ "1/8", "1/4", "1/2", "1", "2" }, true);

    handleValueLabelChoice (2, &rig.knob);
    EXPECT_NEAR (rig.param.getCurrentValue(), 0.25f, 1.0e-5f);
    handleValueLabelChoice (5, &rig.knob);
    EXPECT_NEAR (rig.param.getCurrentValue(), 2.0f, 1.0e-5f);

    // Dismissed, out of range, or the knob gone: nothing.
    for (const int result : { 0, 6, -1 })
        handleValueLabelChoice (result, &rig.knob);
    // Item 1 is a valid choice, so only the null knob can be what stops it.
    handleValueLabelChoice (1, nullptr);
    EXPECT_NEAR (rig.param.getCurrentValue(), 2.0f, 1.0e-5f);
}

TEST_F (ControlsSlider, APressRecordsTheLastTouchedParameterAndLinkModeStopsThere)
{
    auto shared = getSharedData();
    KnobRig rig (60, 60);
    rig.param.setNormalisedValue (0.5f, false);
    // Cleared first, so that only the press below can have set it.
    shared->lastTouchedParam = nullptr;

    shared->modHighlight = true;
    // With this mode on, the press is recorded and goes no further: alt would otherwise reset the
    // value, and the 150 px drag would add 0.5.
    rig.press ({ 30, 30 }, alt);
    rig.drag ({ 180, 30 });
    rig.release ({ 180, 30 }, true);
    // The shared data is used by other tests too, so the flag is put back.
    shared->modHighlight = false;

    EXPECT_EQ (shared->lastTouchedParam.get(), &rig.param);
    EXPECT_EQ (rig.param.getValue(), 0.5f);
    EXPECT_FALSE (rig.param.isTouched());
}

TEST_F (ControlsSlider, AnInactiveParameterIgnoresTheMouse)
{
    KnobRig rig (60, 60);
    rig.param.setNormalisedValue (0.5f, false);
    rig.param.setEnabled (false);

    // On an enabled knob this drag would take the value from 0.5 to 1.0.
    rig.press ({ 30, 30 });
    rig.drag ({ 180, 30 });
    rig.release ({ 180, 30 }, true);
    EXPECT_EQ (rig.param.getValue(), 0.5f);
}

TEST_F (ControlsSlider, FocusLossEndsTheDragGesture)
{
    KnobRig rig (60, 60);
    rig.press ({ 30, 30 });
    ASSERT_TRUE (rig.param.isTouched());
    // No release follows the press here, so losing the focus is the only thing that can end the
    // gesture; otherwise the host would be left with an open one.
    rig.knob.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FALSE (rig.param.isTouched());
}

TEST_F (ControlsSlider, AKnobWhoseParameterIsGonePaintsADarkFillAndIgnoresTheMouse)
{
    vntest::KnobOfDeletableParam rig ("Gone");
    auto& knob = rig.knob;
    rig.release();
    EXPECT_EQ (knob.getParam(), nullptr);

    // The knob is still alive but has no parameter, so every mouse handler has to check for that
    // before using it. The menu handler meets the same case, which differs from a null knob.
    knob.mouseDown (vntest::knobEvent (knob, { 30, 30 }, { 30, 30 }, vntest::leftButton));
    knob.mouseDrag (vntest::knobEvent (knob, { 90, 30 }, { 30, 30 }, vntest::leftButton, true));
    knob.mouseUp (vntest::knobEvent (knob, { 90, 30 }, { 30, 30 }, {}, true));
    knob.mouseDoubleClick (vntest::knobEvent (knob, { 30, 30 }, { 30, 30 }, vntest::leftButton));
    handleParameterMenuResult (ParameterMenuIds::invert, &knob);

    const auto image = knob.createComponentSnapshot (knob.getLocalBounds(), false, 1.0f);
    const auto pixel = image.getPixelAt (30, 30);
    const auto wells = knob.findColour (VnColourIds::wells);
    // The fill is the wells colour at three quarters opacity, so alpha and brightness are checked
    // apart.
    EXPECT_NEAR (pixel.getFloatAlpha(), 0.75f, 0.01f);
    EXPECT_NEAR (pixel.getBrightness(), wells.getBrightness(), 0.02f);
}

TEST_F (ControlsSlider, TheCaptionShowsTheValueWhileItChangesThenTheNameAgain)
{
    KnobRig rig (60, 60, { 0.0f, 5000.0f });
    rig.param.setUnits ("ms");
    auto& label = rig.knob.getLabel();
    ASSERT_EQ (label.getText(), "Cutoff");

    rig.param.setValueInUnits (1500.0f);
    // The wait for the value text has to come first: the label reads "Cutoff" before the change as
    // well, so the second wait alone would succeed at once. 1500 ms is shown in seconds.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return label.getText() == "1.5 s"; }));
    EXPECT_TRUE (vntest::pumpUntil ([&] { return label.getText() == "Cutoff"; }));
}

TEST_F (ControlsSlider, CaptionFollowsTheBoundParameter)
{
    KnobRig rig (60, 60);
    EXPECT_EQ (rig.knob.getLabel().getCaption(), "Cutoff");

    // Declared after the rig, this parameter is destroyed before the knob; binding the knob to
    // null at the end means it no longer refers to it by then.
    vntest::HostedParam other ("Resonance");
    rig.knob.setParam (&other.param, true);
    EXPECT_EQ (rig.knob.getLabel().getCaption(), "Resonance");

    rig.knob.setParam (nullptr, false);
    EXPECT_EQ (rig.knob.getLabel().getCaption(), "-");
}

TEST_F (ControlsSlider, AKnobIsLitAnewWhenItsPlaceOnTheScreenChanges)
{
    // The light comes from the top centre of the display: a knob far left of it and one far right
    // are lit from opposite sides. Both ways of moving count: the window, and a parent inside it.
    for (const bool moveWindow : { true, false })
    {
        SCOPED_TRACE (moveWindow ? "window moved" : "parent moved");
        KnobRig rig (60, 60);
        vntest::DarkPanel window;
        // Wide enough for the panel to be still inside the window when it is moved to x 1700.
        window.setSize (1800, 200);
        window.addAndMakeVisible (rig.parent);
        rig.parent.setTopLeftPosition (0, 0);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);

        const auto& lighting = rig.knob.getLayer (SharedKnobCache::lighting);
        ASSERT_TRUE (vntest::pumpUntil ([&] { return ! lighting.dirty; }));
        // A juce::Image shares its pixels when assigned, so a real copy is needed to keep the old
        // lighting for the comparison.
        const auto before = lighting.image.createCopy();

        if (moveWindow)
        {
            // The panel stays at the window's origin and the window goes to x 1700, so the knob
            // ends up at the same place on the screen as in the other case.
            window.setSize (200, 200);
            window.setTopLeftPosition (1700, 0);
        }
        else
        {
            rig.parent.setTopLeftPosition (1700, 0);
        }

        // Both conditions are needed: straight after the move the layer may still be marked clean
        // with the old image in it.
        EXPECT_TRUE (vntest::pumpUntil ([&] { return ! lighting.dirty && sliderTestImagesDiffer (before, lighting.image); }));
        window.removeFromDesktop();
        // The panel belongs to the rig, so it is taken out before the window is destroyed.
        window.removeChildComponent (&rig.parent);
    }
}

TEST_F (ControlsSlider, KnobsShareOneTimerThatSlowsWhileNoModulationMoves)
{
    // The timer looks at the knobs that show: this one is in a window on the screen.
    KnobRig rig (60, 60);
    rig.parent.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    rig.parent.setVisible (true);
    auto* value = rig.param.getValueObject();

    // Waits until the shared timer runs at the given interval and returns false when the timeout
    // passes first.
    const auto settlesAt = [] (int interval, int timeoutMs)
    {
        return vntest::pumpUntil ([interval] { return QM_Slider::getPulseInterval() == interval; }, timeoutMs);
    };
    // Fast at first, slow once a second passed with nothing to draw.
    EXPECT_TRUE (settlesAt (QM_Slider::pulseIdleMs, 5000));

    // Modulation that moves makes it fast, and it slows again once the knob shows the last of it.
    for (float amount : { 0.25f, 0.5f, 0.0f })
    {
        SCOPED_TRACE (amount);
        value->setModulationSum (amount);
        // The sum is set first and then published, so the published state holds the new amount.
        value->publishModulation();
        EXPECT_TRUE (settlesAt (QM_Slider::pulseFastMs, 1000));
        EXPECT_TRUE (settlesAt (QM_Slider::pulseIdleMs, 5000));
    }

    // Hidden, the knob is not looked at: with no other knob showing, the timer stops.
    rig.parent.setVisible (false);
    // Read without pumping messages, so hiding the panel must stop the timer at once; an interval
    // of 0 means it is not running.
    EXPECT_EQ (QM_Slider::getPulseInterval(), 0);
    rig.parent.removeFromDesktop();
}
