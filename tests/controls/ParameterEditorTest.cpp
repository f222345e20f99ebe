/*
 * Drives the editor window of one parameter and checks the effect on the parameter itself: a
 * narrowed range, learned MIDI mappings, the fine flag of a mapping, and closing once the
 * parameter is destroyed. MIDI travels through shared data: a message is pushed to the recent
 * list, picked in the monitor by a click, then learned into the parameter's mappings. Synthetic
 * mouse events and direct method calls stand in for the user, so message pumping is needed only
 * where a click or a deletion is delivered later.
 */
#include "ControlsTestSupport.h"
#include "controls/ParameterEditor.h"
#include "controls/ParameterMenu.h"
#include "core/MySharedData.h"
#include "editor/Windows.h"

using ControlsParameterEditor = vntest::StyleSheetTest;

namespace
{
/** The parameter editors shown in a Screen overlay on the desktop. */
juce::Array<ParameterEditor*> editorsOnDesktop()
{
    juce::Array<ParameterEditor*> editors;
    auto& desktop = juce::Desktop::getInstance();
    // A component counts only when the whole chain matches: Screen, then SettingsWindow, then
    // ParameterEditor. A failed cast gives null and skips it, so other windows on the desktop do
    // no harm.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                if (auto* editor = dynamic_cast<ParameterEditor*> (window->getContent()))
                    if (window->getTitle() == "Parameter")
                        editors.add (editor);
    return editors;
}

/** Selects the newest message of the module's recent MIDI in the editor's monitor. */
void selectNewest (ParameterEditor& editor, const juce::MidiMessage& message)
{
    // The push has to come before the click, because the click near the top of the monitor is
    // expected to pick the newest message.
    getSharedData()->recentMidi.push (message);
    editor.monitor.mouseDown (vntest::mouseAt (editor.monitor, { 5.0f, 5.0f }));
    // A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ (editor.monitor.getSelectedMessage().getDescription(), message.getDescription());
}
} // namespace

TEST_F (ControlsParameterEditor, RangeThumbsNarrowTheCurrentRangeInOneGesture)
{
    struct Case { const char* name; float lo, hi, start, end; };
    // With a range of 0 to 100 a proportion of 0.2 becomes 20. Equal thumbs at 0.5 push the end to
    // 0.51, so 51; a lower thumb at 0.995 is held at 0.99, so 99; an upper thumb at 0.05 is raised
    // to 0.1, so 10.
    const Case cases[] = {
        { "inside", 0.2f, 0.8f, 20.0f, 80.0f },
        { "thumbs together keep 0.01 apart", 0.5f, 0.5f, 50.0f, 51.0f },
        { "lower stops at 0.99", 0.995f, 1.0f, 99.0f, 100.0f },
        { "upper stops at 0.1", 0.0f, 0.05f, 0.0f, 10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vntest::HostedParam hosted ("Drive", { 0.0f, 100.0f });
        ParameterEditor editor (&hosted.param);
        vntest::GestureCounter host (hosted.param);

        editor.applyRangeProportions (c.lo, c.hi);
        EXPECT_NEAR (hosted.param.getCurrentRange().start, c.start, 1.0e-3f);
        EXPECT_NEAR (hosted.param.getCurrentRange().end, c.end, 1.0e-3f);
        // Begins and ends must balance, and no change may reach the host between gestures.
        EXPECT_EQ (host.begins, host.ends);
        EXPECT_EQ (host.changesOutsideGesture, 0);
    }
}

TEST_F (ControlsParameterEditor, TheSliderStartsAtTheRangesAndIgnoresChangesFromCode)
{
    vntest::HostedParam hosted ("Drive", { 0.0f, 100.0f });
    hosted.param.setRange (10.0f, 90.0f);
    ParameterEditor editor (&hosted.param);

    EXPECT_EQ (editor.getWidth(), 420);
    // The slider's limits come from the full range, 0 to 100, while its thumbs start at the
    // narrowed range of 10 to 90.
    EXPECT_EQ (editor.rangeSlider.getMinimum(), 0.0);
    EXPECT_EQ (editor.rangeSlider.getMaximum(), 100.0);
    EXPECT_EQ (editor.rangeSlider.getMinValue(), 10.0);
    EXPECT_EQ (editor.rangeSlider.getMaxValue(), 90.0);

    // The synchronous notification reaches listeners before this call returns, so an editor that
    // reacted to it would already have moved the range start to 40.
    editor.rangeSlider.setMinValue (40.0, juce::sendNotificationSync);
    EXPECT_EQ (hosted.param.getCurrentRange().start, 10.0f);
}

TEST_F (ControlsParameterEditor, LearnMapsControllersAndNotesOnly)
{
    vntest::HostedParam hosted ("Drive");
    ParameterEditor editor (&hosted.param);

    selectNewest (editor, juce::MidiMessage::programChange (1, 5));
    // triggerClick() only posts the click, so messages must run before the mapping count means
    // anything. The later cases call learnSelectedMessage() directly and need no pumping.
    editor.learnButton.triggerClick();
    vntest::pumpMessages (20);
    EXPECT_EQ (hosted.param.getMappings().size(), 0);

    selectNewest (editor, juce::MidiMessage::controllerEvent (2, 74, 100));
    editor.learnSelectedMessage();
    ASSERT_EQ (hosted.param.getMappings().size(), 1);
    EXPECT_TRUE (hosted.param.getMappings()[0]->message.isController());
    EXPECT_EQ (hosted.param.getMappings()[0]->message.getControllerNumber(), 74);

    selectNewest (editor, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    editor.learnSelectedMessage();
    EXPECT_EQ (hosted.param.getMappings().size(), 2);
}

TEST_F (ControlsParameterEditor, AClickOnAMappingTogglesFineForItsNumber)
{
    vntest::HostedParam hosted ("Drive");
    auto& p = hosted.param;
    // Two mappings share controller 20 on different channels, and the third uses controller 21 as
    // a control that must stay as it is.
    const auto cc20 = juce::MidiMessage::controllerEvent (1, 20, 10);
    p.addMapping (MidiMapEntry (cc20));
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (2, 20, 10)));
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 21, 10)));
    p.setMappingFine (cc20, true);
    // The message passed here has value 0 while the mapping was made with 10; the entry is still
    // expected to be fine, so the controller value takes no part in the match.
    p.setMappingFine (juce::MidiMessage::controllerEvent (1, 21, 0), true);

    ParameterEditor editor (&p);
    editor.setBounds (0, 0, 420, 400);
    auto& list = editor.mapList;

    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    vntest::savePng (image, "parameter-editor-map-list");
    // Counts clearly green pixels in the band of the first row, which is how a fine mapping is
    // expected to show.
    int greenPixels = 0;
    for (int x = 4; x < list.getWidth() - 4; ++x)
        for (int y = 2; y < 22; ++y)
        {
            const auto c = image.getPixelAt (x, y);
            greenPixels += (c.getGreen() > 80 && c.getRed() < 40 && c.getBlue() < 40) ? 1 : 0;
        }
    EXPECT_GT (greenPixels, 10);

    // Rows are 22 px high: y 5 is row 0, y 27 is row 1, and y 71 would be row 3, one past the
    // last.
    list.mouseDown (vntest::mouseAt (list, { 10.0f, 5.0f }));
    EXPECT_FALSE (p.getMappings()[0]->fine);
    EXPECT_FALSE (p.getMappings()[1]->fine);
    EXPECT_TRUE (p.getMappings()[2]->fine);

    // Below the last row: nothing.
    list.mouseDown (vntest::mouseAt (list, { 10.0f, 3.0f * 22.0f + 5.0f }));
    EXPECT_TRUE (p.getMappings()[2]->fine);

    // Clicking the channel 2 row switches the channel 1 row too, as fine goes by controller
    // number.
    list.mouseDown (vntest::mouseAt (list, { 10.0f, 27.0f }));
    EXPECT_TRUE (p.getMappings()[0]->fine);
    EXPECT_TRUE (p.getMappings()[1]->fine);
}

TEST_F (ControlsParameterEditor, TheKnobMenuOpensItAndItClosesWhenTheParameterGoes)
{
    vntest::KnobOfDeletableParam rig ("Rate");
    handleParameterMenuResult (ParameterMenuIds::editParameter, &rig.knob);
    auto editors = editorsOnDesktop();
    ASSERT_EQ (editors.size(), 1);
    EXPECT_EQ (editors[0]->getParam(), &rig.hosted->param);
    // The safe pointer turns null when the editor is deleted, whereas the pointers in the array
    // would dangle.
    juce::Component::SafePointer<ParameterEditor> editor (editors[0]);

    // The parameter's modulator is replaced: the parameter goes, and so does its editor.
    rig.release();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return editor == nullptr && editorsOnDesktop().isEmpty(); }));
}

TEST_F (ControlsParameterEditor, AnEditorWhoseParameterIsGoneDoesNothing)
{
    auto hosted = std::make_unique<vntest::HostedParam> ("Rate");
    ParameterEditor editor (&hosted->param);
    editor.setVisible (true);
    // From here on the editor outlives its parameter, so range, learning, row toggling and
    // painting must each cope without one.
    hosted.reset();

    editor.applyRangeProportions (0.2f, 0.8f);
    editor.learnSelectedMessage();
    editor.mapList.toggleRow (0);
    (void) editor.mapList.createComponentSnapshot (editor.mapList.getLocalBounds());
    EXPECT_FALSE (editor.isVisible());
}
