/*
 * Drives a parameter button with hand-made mouse events and checks what the parameter, the shared
 * data and the painted pixels show afterwards. ButtonRig ties a MidiParam, a parent component and
 * the button together, and its press() and release() call the button's mouse handlers directly
 * instead of going through real input. Changes in the parameter reach the button through
 * changeListenerCallback, which the tests either call by hand or let arrive by pumping messages.
 * The last test does without the rig, because it has to destroy the parameter while the button is
 * still alive.
 */
#include "EditorTestSupport.h"
#include "controls/QM_Button.h"
#include "core/MySharedData.h"

using EditorQMButton = vntest::StyleSheetTest;

namespace
{
// Builds a single, undragged click at (5, 5), with the same component as both target and
// originator. The position lies inside the 30 by 30 buttons used here, so a release counts as
// being over the button.
juce::MouseEvent mouseEvent (juce::Component& c, juce::ModifierKeys mods)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> pos (5.0f, 5.0f);
    return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), pos,
                             juce::Time::getCurrentTime(), 1, false);
}

// Member order matters: the button takes the address of param, so param is declared first.
// Destruction runs in reverse, so the button goes before its parent and before the parameter it
// points to.
struct ButtonRig
{
    explicit ButtonRig (int mode)
    {
        param.buttonMode = mode;
        param.getValueObject()->setColour (juce::Colours::orange, true);
        parent.setSize (100, 100);
        parent.addAndMakeVisible (button);
        button.setBounds (10, 10, 30, 30);
        // The colour was set after the button had been constructed, so the change callback is run
        // by hand here and a test need not pump messages first.
        button.changeListenerCallback (nullptr);
    }

    void press()   { button.mouseDown (mouseEvent (button, juce::ModifierKeys::leftButtonModifier)); }
    void release() { button.mouseUp (mouseEvent (button, juce::ModifierKeys::leftButtonModifier)); }

    MidiParam param { "Pad 1", { 0.0f, 1.0f } };
    juce::Component parent;
    QM_Button button { &param };
};
} // namespace

TEST_F (EditorQMButton, PressesFollowTheButtonMode)
{
    // Values in the parameter's own units; inverted, they run opposite to the host's side, where
    // the button reads and writes them.
    struct Case { const char* name; int mode; bool inverted; float start, afterPress, afterRelease; };
    // Worked example for the last row: 1.0 in units is 0 on the host's side, so the button is at
    // rest. The press takes the host's side to 1, which reads as 0.0 in units, and the release
    // brings it back to 1.0.
    const Case cases[] = {
        { "toggle off to on", 1, false, 0.0f, 1.0f, 1.0f },
        { "toggle on to off", 1, false, 1.0f, 0.0f, 0.0f },
        { "momentary", 2, false, 0.0f, 1.0f, 0.0f },
        { "momentary already on (set by MIDI) goes off", 2, false, 1.0f, 0.0f, 0.0f },
        { "inverted toggle off to on", 1, true, 0.0f, 1.0f, 1.0f },
        { "inverted toggle on to off", 1, true, 1.0f, 0.0f, 0.0f },
        { "inverted momentary, at rest on the host's side", 2, true, 1.0f, 0.0f, 1.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new rig for each row keeps the value and the touched state of one case out of the
        // next.
        ButtonRig rig (c.mode);
        rig.param.setInverted (c.inverted);
        rig.param.setValueInUnits (c.start);
        int clicks = 0;
        rig.button.onClick = [&] { ++clicks; };

        rig.press();
        EXPECT_FLOAT_EQ (rig.param.getCurrentValue(), c.afterPress);
        // The touched state has to span the whole gesture: set after the press, cleared after the
        // release.
        EXPECT_TRUE (rig.param.isTouched());
        rig.release();
        EXPECT_FLOAT_EQ (rig.param.getCurrentValue(), c.afterRelease);
        EXPECT_FALSE (rig.param.isTouched());
        // Counted after the release, so this fixes one click per press and release pair without
        // saying which half fires it.
        EXPECT_EQ (clicks, 1);
    }
}

TEST_F (EditorQMButton, APressRecordsTheLastTouchedParameter)
{
    auto shared = getSharedData();
    ButtonRig rig (1);
    // The shared data outlives a single button, so the pointer is cleared first; otherwise a value
    // left from earlier could not be told from one written by this press.
    shared->lastTouchedParam = nullptr;

    rig.press();
    EXPECT_EQ (shared->lastTouchedParam.get(), &rig.param);
    // Ends the gesture, so the rig is not torn down with its parameter still touched.
    rig.release();
}

TEST_F (EditorQMButton, RightClickOpensTheLearnMenuAndChangesNothing)
{
    ButtonRig rig (1);
    const auto saved = juce::ModifierKeys::currentModifiers;
    // currentModifiers is a process-wide static, separate from the modifiers carried by the event.
    // It is set to match the event and put back before any messages are pumped, so later tests see
    // the old state.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    rig.button.mouseDown (mouseEvent (rig.button, juce::ModifierKeys::rightButtonModifier));
    rig.button.mouseUp (mouseEvent (rig.button, juce::ModifierKeys::rightButtonModifier));

    juce::ModifierKeys::currentModifiers = saved;
    // In mode 1 a left press would have moved the value from 0 to 1, so 0 shows that the right
    // button bypasses the toggle.
    EXPECT_FLOAT_EQ (rig.param.getCurrentValue(), 0.0f);
    EXPECT_FALSE (rig.param.isTouched());
    // The first pump gives the menu time to come up, and the second lets its dismissal finish
    // while the rig still exists.
    vntest::pumpMessages (30);
    juce::PopupMenu::dismissAllActiveMenus();
    vntest::pumpMessages (30);
}

TEST_F (EditorQMButton, GlowsWhileLearningOrModulated)
{
    vntest::NoticeRecorder notices;
    ButtonRig rig (1);
    EXPECT_EQ (rig.button.getGlowRadius(), 0.0f);

    rig.param.startMidiLearn();
    // Here the glow arrives by way of the message loop, unlike the modulation half below, which
    // calls the callback itself.
    vntest::pumpUntil ([&] { return rig.button.getGlowRadius() > 0.0f; });
    EXPECT_EQ (rig.button.getGlowRadius(), 3.0f);
    EXPECT_EQ (rig.button.getGlowColour(), juce::Colour (0xff008000));
    EXPECT_NE (rig.button.getComponentEffect(), nullptr);

    MidiParam other ("other", { 0.0f, 1.0f });
    ButtonRig modulated (1);
    modulated.param.setModulationSum (0.2f);
    modulated.button.changeListenerCallback (nullptr);
    EXPECT_EQ (modulated.button.getGlowRadius(), 3.0f);
    // The modulation glow is the midpoint between the theme's highlight and pure blue, which tells
    // it apart from the plain green used for learning.
    EXPECT_EQ (modulated.button.getGlowColour(),
               modulated.button.findColour (VnColourIds::highlight).interpolatedWith (juce::Colour (0xff0000ff), 0.5f));

    modulated.param.setModulationSum (0.0f);
    modulated.button.changeListenerCallback (nullptr);
    EXPECT_EQ (modulated.button.getGlowRadius(), 0.0f);
    // The effect object has to be detached as well, not just given a zero radius.
    EXPECT_EQ (modulated.button.getComponentEffect(), nullptr);
}

TEST_F (EditorQMButton, ColoursComeFromTheParameter)
{
    ButtonRig rig (1);
    const auto c = juce::Colours::orange;
    // Orange has brightness 1.0, which the limits cut to 0.66; the on colour then uses 0.66 and
    // the off colour half of it, 0.33.
    const float b = juce::jlimit (0.1f, 0.66f, c.getBrightness());
    EXPECT_EQ (rig.button.findColour (juce::TextButton::buttonOnColourId), c.withBrightness (b));
    EXPECT_EQ (rig.button.findColour (juce::TextButton::buttonColourId), c.withBrightness (b * 0.5f));
}

TEST_F (EditorQMButton, SquareShapeProperty)
{
    ButtonRig rig (1);
    EXPECT_FALSE (rig.button.getProperties().contains ("square")); // the constructor's 12 sets nothing
    rig.button.setSquare (3);
    EXPECT_TRUE ((bool) rig.button.getProperties()["square"]);
    rig.button.setSquare (0);
    EXPECT_FALSE ((bool) rig.button.getProperties()["square"]);

    // Square corners are painted; rounded ones are not.
    rig.param.setNormalisedValue (1.0f, false);
    // The property is false at this point, from setSquare (0) above, so this picture has the
    // rounded shape.
    auto rounded = vntest::render (rig.button);
    rig.button.setSquare (3);
    auto square = vntest::render (rig.button);
    EXPECT_EQ (rounded.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_GT (square.getPixelAt (1, 1).getAlpha(), 0);
}

TEST_F (EditorQMButton, OnAndOffPaintDifferentlyInBothThemes)
{
    float centreBrightness[2] {};
    int i = 0;

    for (auto seed : { juce::Colour (0xff101820), juce::Colour (0xffe0e8f0) })
    {
        // The palette is built before the rig, so the button is created and painted under the
        // theme being tested.
        sheet->buildPalette (seed);
        ButtonRig rig (1);
        juce::Path square;
        // A filled square icon gives the centre pixel sampled below a solid area to land on.
        square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        rig.param.getValueObject()->setIconPath (square);
        rig.param.getValueObject()->iconFill = juce::Colours::white;
        rig.button.setSize (40, 40);

        const auto off = vntest::render (rig.button);
        rig.param.setNormalisedValue (1.0f, false);
        const auto on = vntest::render (rig.button);
        vntest::savePng (on, i == 0 ? "button-on-dark" : "button-on-light");
        // The index advances here, after savePng has used it to pick the file name; slot 0 is the
        // dark theme and slot 1 the light one.
        centreBrightness[i++] = on.getPixelAt (20, 20).getBrightness();

        int differing = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                differing += off.getPixelAt (x, y) != on.getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (differing, 50);
    }

    // Bright content on a dark theme, darker content on a light one.
    EXPECT_GT (centreBrightness[0], centreBrightness[1] + 0.2f);
}

TEST_F (EditorQMButton, AButtonWhoseParameterIsGonePaintsNothingAndIgnoresTheMouse)
{
    auto param = std::make_unique<MidiParam> ("temp", juce::NormalisableRange<float> (0.0f, 1.0f));
    juce::Component parent;
    parent.setSize (100, 100);
    QM_Button button (param.get());
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 30, 30);

    // The button outlives its parameter from here on, and getParam() must report null rather than
    // the old address.
    param.reset();
    EXPECT_EQ (button.getParam(), nullptr);
    button.mouseDown (mouseEvent (button, juce::ModifierKeys::leftButtonModifier));
    button.mouseUp (mouseEvent (button, juce::ModifierKeys::leftButtonModifier));

    const auto img = vntest::render (button);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ (img.getPixelAt (x, y).getAlpha(), 0);

    // With no parameter left, the button makes one named "button"; the second call must return the
    // same object instead of making another.
    auto* made = button.getOrCreateParam();
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (made->getName (64), "button");
    EXPECT_EQ (button.getOrCreateParam(), made);
}
