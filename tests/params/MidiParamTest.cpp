/*
 * Checks a parameter from its setters to what the host, the listeners and the saved state see of
 * it. Setting a position from 0 to 1 goes through a value object, which applies range, skew,
 * direction, modulation and quantisation and can be shared between parameters. A change made on
 * another thread shows in the value at once, but reaches the state tree and the host after
 * flushPendingWork, and change listeners when messages are pumped. The later tests cover arrays of
 * parameters with their menus, and the destruction of a parameter still in use.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include "TestSupport.h"
#include "StubProcessor.h"
#include "params/MidiParam.h"

namespace
{
juce::NormalisableRange<float> range (float start, float end) { return { start, end }; }

// Stands in for the host and records the values and gestures it is told about, in order.
struct HostRecorder : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float v) override { values.add (v); }
    void parameterGestureChanged (int, bool starting) override { gestures.add (starting ? "begin" : "end"); }
    juce::Array<float> values;
    juce::StringArray gestures;
};

/** The smallest processor that gives parameters a host index. */
struct HostingProcessor : vntest::StubProcessor
{
    const juce::String getName() const override { return "host"; }
    bool acceptsMidi() const override { return true; }
};

/** A processor that is also a parameter array, as the product's processor is. */
struct ArrayProcessor : HostingProcessor, ObjectWithParamArray {};

// Counts change callbacks. JUCE merges broadcasts sent before the message loop runs, so a count
// shows that listeners were told, not how many changes were made; tests pump messages before they
// read it.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Gives the messages rising sample positions, so a press and its release in one block are
// processed in that order.
juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer b;
    int pos = 0;
    for (const auto& m : messages)
        b.addEvent (m, pos++);
    return b;
}
}

TEST (MidiParam, ConstructionSetsIdNameAndRange)
{
    MidiParam p ("Loop Mode", range (0.0f, 10.0f));
    // The id drops the space, while the display name and the parameter ID keep it.
    EXPECT_EQ (p.learnerId, "LoopMode");
    EXPECT_EQ (p.getLearnerName(), "Loop Mode");
    // All nine characters come back for a maximum of 3, so the length is not applied.
    EXPECT_EQ (p.getName (3), "Loop Mode");
    EXPECT_EQ (p.getParameterID(), "Loop Mode");
    EXPECT_EQ (p.getFullRange().end, 10.0f);
    EXPECT_EQ (p.getCurrentRange().end, 10.0f);

    // With no usable character in the name the id stays "none", and state is saved under that id.
    MidiParam percent ("%", range (0.0f, 1.0f));
    EXPECT_EQ (percent.learnerId, "none");
    EXPECT_EQ (percent.getStateId(), "none");
}

TEST (MidiParam, CentralSetterMapsQuantisesAndStores)
{
    MidiParam p ("Freq", range (0.0f, 10.0f));
    // 0.25 of 0..10 is 2.5 units. The state tree receives the position 0.25 and not the units.
    p.setNormalisedValue (0.25f, true);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 2.5f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.25f);
    EXPECT_EQ ((float) p.paramState["value"], 0.25f);

    // Inverting keeps the 2.5 units and changes how the position reads: 1 - 0.25 = 0.75.
    p.setInverted (true);
    EXPECT_FLOAT_EQ (p.getValue(), 0.75f);
    // With the direction inverted, position 0.9 means 0.1 of the range, which is 1 unit.
    p.setNormalisedValue (0.9f, true);
    EXPECT_NEAR (p.getCurrentValue(), 1.0f, 1e-5f);
    EXPECT_TRUE (p.isOrientationInverted());

    // Setting in units means the same units whatever the direction.
    p.setValueInUnits (7.0f);
    EXPECT_NEAR (p.getCurrentValue(), 7.0f, 1e-5f);
    // The 7 units survive the change of direction, so the position now reads 0.7 instead of 0.3.
    p.setInverted (false);
    EXPECT_NEAR (p.getNormalisedValue(), 0.7f, 1e-5f);

    p.getValueObject()->integerValues = true;
    // 0.36 gives 3.6 units, and the fraction is dropped rather than rounded, leaving 3.
    p.setNormalisedValue (0.36f, true);
    EXPECT_EQ (p.getCurrentValue(), 3.0f);

    // A NaN is ignored and the last good value stays. Once stored it would spread through later
    // sums and comparisons.
    p.setNormalisedValue (std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ (p.getCurrentValue(), 3.0f);
}

TEST (MidiParam, ModulationSumIsAddedAndCurrentRangeClamps)
{
    MidiParam p ("Amt", range (0.0f, 10.0f));
    // Modulation is added to the position before mapping: 0.5 + 0.2 gives 7 units. getValue still
    // reports 0.5, so the host does not see the modulation.
    p.setModulationSum (0.2f);
    p.setNormalisedValue (0.5f, true);
    EXPECT_NEAR (p.getCurrentValue(), 7.0f, 1e-5f);
    EXPECT_NEAR (p.getValue(), 0.5f, 1e-6f);
    EXPECT_TRUE (p.isModulated());

    p.setModulationSum (0.0f);
    p.setRange (2.0f, 4.0f);
    // Positions still refer to the full range 0..10. 0.9 means 9 units, which are then limited to
    // the upper end of the current range, 4.
    p.setNormalisedValue (0.9f, true);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 4.0f);
}

TEST (MidiParam, HostSetValueIsIgnoredDuringAGesture)
{
    MidiParam p ("Gain", range (0.0f, 1.0f));
    p.beginGesture();
    EXPECT_TRUE (p.isTouched());
    // During a gesture the user's hand has priority, so a value coming from the host is dropped.
    // It is not kept for later either: the host has to send it again after endGesture.
    p.setValue (0.8f);
    EXPECT_EQ (p.getValue(), 0.0f);
    p.endGesture();
    EXPECT_FALSE (p.isTouched());
    p.setValue (0.8f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.8f);
}

TEST (MidiParam, TextRoundTrip)
{
    // The skew makes this a real test of both conversions: position 0.5 stands for a value near
    // 100, not for the middle of 1..1000.
    MidiParam p ("Time", juce::NormalisableRange<float> (1.0f, 1000.0f, 0.0f, 0.3f));
    for (float pos : { 0.0f, 0.123f, 0.5f, 0.987f, 1.0f })
        EXPECT_NEAR (p.getValueForText (p.getText (pos, 4)), pos, 1e-4f) << pos;
}

TEST (MidiParam, HostFacingDescription)
{
    MidiParam toggle ("Sync", range (0.0f, 1.0f));
    // Whole values on 0..1 leave two possible values, which is what makes the parameter a switch
    // for the host.
    toggle.getValueObject()->integerValues = true;
    EXPECT_TRUE (toggle.isBoolean());
    EXPECT_EQ (toggle.getNumSteps(), 2);

    MidiParam steps ("Steps", range (4.0f, 64.0f));
    steps.getValueObject()->integerValues = true;
    EXPECT_FALSE (steps.isBoolean());
    EXPECT_TRUE (steps.isDiscrete());
    // Both ends count: 64 - 4 + 1 = 61.
    EXPECT_EQ (steps.getNumSteps(), 61);

    MidiParam len ("Length", range (0.125f, 8.0f));
    EXPECT_FALSE (len.isDiscrete());
    // Beat quantisation turns a continuous parameter into a discrete one and changes its label to
    // "meas". No step count is worked out from the range; a fixed 32767 is reported.
    len.setBeatQuantisation (3);
    EXPECT_TRUE (len.isDiscrete());
    EXPECT_EQ (len.getNumSteps(), 32767);
    EXPECT_EQ (len.getLabel(), "meas");

    MidiParam plain ("Plain", juce::NormalisableRange<float> (0.0f, 10.0f, 0.5f));
    // The interval of the range gives the steps: 10 / 0.5 + 1 = 21.
    EXPECT_EQ (plain.getNumSteps(), 21);
    plain.setValueInUnits (2.5f);
    EXPECT_EQ (plain.getCurrentValueAsText(), "2.50");
}

TEST (MidiParam, SetRangeWidensOrNarrows)
{
    MidiParam p ("Cut", range (0.0f, 10.0f));
    p.setValueInUnits (7.0f);
    // A range inside the full one narrows the current range and leaves the full one alone. The
    // value 7 is limited to 4.
    p.setRange (2.0f, 4.0f);
    EXPECT_EQ (p.getFullRange().start, 0.0f);
    EXPECT_EQ (p.getFullRange().end, 10.0f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 4.0f);

    MidiParam q ("Cut2", range (0.0f, 10.0f));
    // -5 lies outside the full range, so the full range is replaced by the new one. It does not
    // become the union of both, -5..10.
    q.setRange (-5.0f, 5.0f);
    EXPECT_EQ (q.getFullRange().start, -5.0f);
    EXPECT_EQ (q.getFullRange().end, 5.0f);

    MidiParam unit ("Unit", range (0.0f, 1.0f));
    unit.setNormalisedValue (0.5f, true);
    // The value is kept in units, not as a position: 0.5 lies below the new range and is raised to
    // 20, where keeping the position would have given 110.
    unit.setRange (20.0f, 200.0f);
    EXPECT_EQ (unit.getFullRange().start, 20.0f);
    EXPECT_EQ (unit.getFullRange().end, 200.0f);
    EXPECT_FLOAT_EQ (unit.getCurrentValue(), 20.0f);
}

TEST (MidiParam, SkewKeepsThePositionAndMovesTheValue)
{
    MidiParam p ("Freq", range (0.0f, 100.0f));
    p.setNormalisedValue (0.5f, true);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 50.0f);

    // The centre is the value at position 0.5, so the value moves from 50 to 10 while the position
    // stays. The host therefore sees no jump of the control.
    p.setSkewForCentre (10.0);
    EXPECT_NEAR (p.getCurrentValue(), 10.0f, 1e-3f);
    EXPECT_NEAR (p.getValue(), 0.5f, 1e-6f);

    p.setSkew (1.0);
    EXPECT_NEAR (p.getCurrentValue(), 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ (p.applySkew (0.25f), 0.25f);
    // applySkew raises the proportion to the power of the skew, so 0.5 becomes 0.25. Input above 1
    // is limited, so 2.0 gives 1.
    p.setSkew (2.0);
    EXPECT_FLOAT_EQ (p.applySkew (0.5f), 0.25f);
    EXPECT_FLOAT_EQ (p.applySkew (2.0f), 1.0f);

    p.setSkewForCentre (500.0); // outside the range: ignored
    EXPECT_FLOAT_EQ (p.getFullRange().skew, 2.0f);
}

TEST (MidiParam, UnitsMeasNeedsTheBeatSet)
{
    MidiParam p ("Rate", range (0.0f, 10.0f));
    p.setUnits ("Hz");
    // Refused, because the parameter has no range set for beats yet; the units in use stay. Once
    // set 1 exists the same call succeeds.
    p.setUnits ("meas");
    EXPECT_EQ (p.getUnits(), "Hz");

    p.setRangeSet (1, juce::NormalisableRange<float> (0.015625f, 2.0f));
    p.setUnits ("meas");
    EXPECT_EQ (p.getUnits(), "meas");
}

TEST (MidiParam, ToggleModeFlipsOnPressesFromMidiAndKeys)
{
    MidiParam p ("Mute", range (0.0f, 1.0f));
    // Mode 1 is the toggle mode: a press flips the value and a release does nothing.
    p.buttonMode = 1;
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 127)));

    p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 20, 100) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    // The release matches the trigger but must not flip the value, or a button would fall back as
    // soon as it was let go.
    p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 20, 0) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 20, 64) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 0.0f);

    p.setMappedKey (juce::KeyPress ('m'));
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('m'), true));
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    // The release of the mapped key is reported as handled although it changes nothing.
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('m'), false));
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    // Shift does not stop the key from matching, so this counts as another press and flips the
    // value to 0.
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('m', juce::ModifierKeys::shiftModifier, 0), true));
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
    EXPECT_FALSE (p.handleMappedKey (juce::KeyPress ('x'), true));

    // An inverted toggle flips as well.
    p.setInverted (true);
    // A toggle set by position could get stuck under inversion. The flip is checked in units,
    // which go to 1 and then back to 0.
    p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 20, 100) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('m'), true));
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
}

TEST (MidiParam, MomentaryModeHoldsWhileAnyTriggerIsDown)
{
    MidiParam p ("Pad", range (0.0f, 1.0f));
    p.buttonMode = 2;
    p.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127)));
    p.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127)));

    p.processMidi (block ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127),
                            juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    // Note 62 is still down, so the value stays on; it falls with the last release.
    p.processMidi (block ({ juce::MidiMessage::noteOff (1, 60) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    p.processMidi (block ({ juce::MidiMessage::noteOff (1, 62) }), {}, -1.0f);
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
}

// Every change between 0 and anything else is counted as a press or a release, whoever makes it,
// however soon the next one follows; a value that stays on (or off) counts nothing more.
TEST (MidiParam, PressesAndReleasesAreCountedOnceEachFromEverySetter)
{
    MidiParam p ("Pad", range (0.0f, 1.0f));
    p.buttonMode = 2;
    p.setMappedKey (juce::KeyPress ('k'));
    p.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127)));
    p.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127)));
    // Serves the sharing step near the end of the table: its value is already on when p takes over
    // its value object.
    MidiParam held ("Held", range (0.0f, 1.0f));
    held.setNormalisedValue (1.0f, false);
    const auto note = [] (int n, int velocity) { return block ({ juce::MidiMessage::noteOn (1, n, (juce::uint8) velocity) }); };

    // The expected counts are running totals, so the steps depend on their order and a new one
    // shifts the numbers of those after it. For example, two held triggers add one press, and the
    // release is counted when the second is let go.
    const struct { const char* what; std::function<void()> act; juce::uint32 presses, releases; } steps[] = {
        { "a control sets 1",                  [&] { p.setNormalisedValue (1.0f, true); },           1, 0 },
        { "and 1 again",                       [&] { p.setNormalisedValue (1.0f, true); },           1, 0 },
        { "and half way",                      [&] { p.setNormalisedValue (0.5f, true); },           1, 0 },
        { "and 0",                             [&] { p.setNormalisedValue (0.0f, true); },           1, 1 },
        { "a key pressed and let go",          [&] { p.handleMappedKey (juce::KeyPress ('k'), true);
                                                     p.handleMappedKey (juce::KeyPress ('k'), false); }, 2, 2 },
        { "the host from its own thread",      [&] { std::thread ([&] { p.setValue (1.0f); p.setValue (0.0f); }).join(); }, 3, 3 },
        { "MIDI on and off in one block",      [&] { p.processMidi (block ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127),
                                                                             juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) }), {}, -1.0f); }, 4, 4 },
        { "two triggers held",                 [&] { p.processMidi (note (60, 127), {}, -1.0f); p.processMidi (note (62, 127), {}, -1.0f); }, 5, 4 },
        { "one let go",                        [&] { p.processMidi (note (60, 0), {}, -1.0f); },    5, 4 },
        { "the other let go",                  [&] { p.processMidi (note (62, 0), {}, -1.0f); },    5, 5 },
        { "a value object that is on",         [&] { p.shareValueWith (&held, false); },              6, 5 },
        { "a fresh one",                       [&] { p.shareValueWith (nullptr, false); },            6, 6 },
    };
    for (const auto& step : steps)
    {
        step.act();
        const auto count = p.getPressCount();
        EXPECT_EQ (count.presses, step.presses) << step.what;
        EXPECT_EQ (count.releases, step.releases) << step.what;
        // Whether the parameter is on can be read from the counts alone, and has to agree with the
        // value after each step.
        EXPECT_EQ (count.isOn(), p.getCurrentValue() != 0.0f) << step.what;
    }

    // Each half counts on its own: the releases wrapping round do not carry into the presses.
    p.pressWord = 0xffffffffffffffffull;
    // One press and one release take both 32-bit halves from 0xffffffff to 0. A carry out of the
    // releases would leave the presses at 1.
    p.setNormalisedValue (1.0f, true);
    p.setNormalisedValue (0.0f, true);
    EXPECT_EQ (p.getPressCount().presses, 0u);
    EXPECT_EQ (p.getPressCount().releases, 0u);
}

TEST (MidiParam, KeyLearningMapsTheNextPressAndShowsANotice)
{
    vntest::NoticeRecorder notices;
    MidiParam p ("Go", range (0.0f, 1.0f));
    // With no key mapped and no learning in progress the key is not used, so the caller may pass
    // it on.
    EXPECT_FALSE (p.handleMappedKey (juce::KeyPress ('g'), true));

    // While learning, the next press becomes the mapped key and ends learning. It is also written
    // to the settings as text.
    p.setKeyLearning (true);
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('g'), true));
    EXPECT_FALSE (p.isKeyLearning());
    EXPECT_EQ (p.getMappedKey(), juce::KeyPress ('g'));
    EXPECT_TRUE (p.hasMapping());
    EXPECT_TRUE (notices.get().contains ("Mapped Key: G"));
    EXPECT_EQ (p.settings.getChildWithName ("Go")["mappedKey"].toString(), "G");

    // With no button mode set, the mapped key holds the value at 1 while it is down and lets it go
    // back to 0.
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('g'), true));
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    EXPECT_TRUE (p.handleMappedKey (juce::KeyPress ('g'), false));
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
}

TEST (MidiParam, SharingUsesOneValueObject)
{
    MidiParam a ("A", range (0.0f, 10.0f));
    MidiParam b ("B", range (0.0f, 1.0f));
    a.displayFormat = "1/";
    ChangeCounter changes;
    b.addChangeListener (&changes);

    // With true as the second argument the name and display format of the other parameter are
    // taken over as well. The id stays "B".
    b.shareValueWith (&a, true);
    EXPECT_EQ (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getLearnerName(), "A");
    EXPECT_EQ (b.learnerId, "B");
    EXPECT_EQ (b.displayFormat, "1/");

    // Changing the value object counts as a change for listeners, even before a new value is set.
    vntest::pumpMessages (30);
    EXPECT_EQ (changes.count, 1);
    a.setNormalisedValue (0.4f, true);
    EXPECT_FLOAT_EQ (b.getCurrentValue(), 4.0f);
    vntest::pumpMessages (30);
    EXPECT_EQ (changes.count, 2); // b hears changes made through a

    // Sharing with nullptr does not leave the parameter without a value object: it gets a fresh
    // one of its own, but has no name and is inactive.
    b.shareValueWith (nullptr, false);
    EXPECT_NE (b.getValueObject(), a.getValueObject());
    EXPECT_FALSE (b.isActive());
    EXPECT_TRUE (b.getLearnerName().isEmpty());
    // The counter is destroyed before b, so it must not stay registered.
    b.removeChangeListener (&changes);
}

TEST (MidiParam, StateRoundTrip)
{
    juce::ValueTree container ("session");
    {
        // This parameter is gone before the loading starts, so whatever q has afterwards must come
        // from the tree or from its own set-up.
        MidiParam p ("Rate", range (0.0f, 10.0f));
        p.setUnits ("Hz");
        p.setRangeSet (1, juce::NormalisableRange<float> (0.015625f, 4.0f));
        p.setRange (1.0f, 8.0f);
        p.setValueInUnits (6.0f);
        p.saveState (container);
    }

    auto child = container.getChildWithName ("Rate");
    ASSERT_TRUE (child.isValid());
    EXPECT_EQ ((float) child["UnQ_Prop_CurrentRange_min"], 1.0f);
    EXPECT_EQ ((float) child["UnQ_Prop_CurrentRange_max"], 8.0f);
    // The beat set kept its full range, and no current range is written for it.
    EXPECT_FALSE (child.hasProperty ("Beat_Prop_CurrentRange_min"));
    EXPECT_EQ (child["units"].toString(), "Hz");
    EXPECT_EQ ((int) child["QIndex"], 0);
    EXPECT_EQ ((int) child["pitch_QIndex"], 1);
    // The saved state holds units, here 6, whereas paramState["value"] holds the position, 0.6 on
    // this range.
    EXPECT_FLOAT_EQ ((float) child["value"], 6.0f);
    EXPECT_TRUE (child.getChildWithName ("Automator").isValid());

    MidiParam q ("Rate", range (0.0f, 10.0f));
    q.setRangeSet (1, juce::NormalisableRange<float> (0.015625f, 4.0f));
    // A left-over modulation sum would shift the loaded value by 3 units. Loading has to reset it
    // to 0.
    q.getValueObject()->setModulationSum (0.3f);
    q.loadState (container);
    EXPECT_EQ (q.getUnits(), "Hz");
    EXPECT_EQ (q.getCurrentRange().start, 1.0f);
    EXPECT_EQ (q.getCurrentRange().end, 8.0f);
    EXPECT_FLOAT_EQ (q.getCurrentValue(), 6.0f);
    EXPECT_EQ (q.getValueObject()->getModulationSum(), 0.0f);
    EXPECT_FLOAT_EQ ((float) q.paramState["value"], 0.6f);

    // A beat quantisation survives the round trip and its units do not replace "Hz".
    q.setBeatQuantisation (3);
    juce::ValueTree second ("session");
    q.saveState (second);
    MidiParam r ("Rate", range (0.0f, 10.0f));
    r.setUnits ("Hz");
    r.setRangeSet (1, juce::NormalisableRange<float> (0.015625f, 4.0f));
    r.loadState (second);
    EXPECT_EQ (r.getValueObject()->getBeatQuantIndex(), 3);
    EXPECT_EQ (r.getUnits(), "meas");
    r.setBeatQuantisation (0);
    EXPECT_EQ (r.getUnits(), "Hz");
}

TEST (MidiParam, StateWithoutValueResetsToDefaultOnly)
{
    MidiParam p ("Depth", range (0.0f, 10.0f));
    p.setDefaultValue (2.0f, false);
    p.setRange (1.0f, 9.0f);
    p.setUnits ("dB");
    // Moves the value away from the default, so that the reset to 2 can be seen.
    p.setValueInUnits (8.0f);

    juce::ValueTree container ("session");
    // The child exists but has no properties. A missing value means the default, while missing
    // units and a missing range leave the current ones alone.
    container.appendChild (juce::ValueTree ("Depth"), nullptr);
    p.loadState (container);

    EXPECT_FLOAT_EQ (p.getCurrentValue(), 2.0f);
    EXPECT_EQ (p.getUnits(), "dB");
    EXPECT_EQ (p.getCurrentRange().start, 1.0f);
    EXPECT_EQ (p.getCurrentRange().end, 9.0f);
}

TEST (MidiParam, StateWithoutValueLoadsTheDefaultItselfOnSkewedRanges)
{
    // The stored default is a linear fraction of the full range; loading a state without "value"
    // must give the default value itself, whatever the skew or direction of the parameter.
    struct Case { const char* name; float start, end; double skew, centre; float defaultValue; bool inverted; };
    // Each row goes wrong if the linear fraction is used directly as a position. With skew 2, the
    // default 2.5 is stored as 0.25, and position 0.25 means 5 units; in the inverted row,
    // position 0.25 means 7.5.
    const Case cases[] = {
        { "skew 0.3",             1.0f, 5000.0f, 0.3, 0.0,  1500.0f, false },
        { "centred whole values", 4.0f, 64.0f,   1.0, 16.0, 16.0f,   false },
        { "skew 2",               0.0f, 10.0f,   2.0, 0.0,  2.5f,    false },
        { "inverted, linear",     0.0f, 10.0f,   1.0, 0.0,  2.5f,    true },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Amount", range (c.start, c.end));
        p.setInverted (c.inverted);
        // A centre of 0 in the table means that the row gives its skew directly.
        if (c.centre != 0.0) p.setSkewForCentre (c.centre);
        else                 p.setSkew (c.skew);
        p.setDefaultValue (c.defaultValue, false);
        // Starts from the far end of the range, so a load that does nothing cannot pass.
        p.setValueInUnits (c.end);

        // The container has no child for this parameter at all, which is treated like a state
        // without a value.
        juce::ValueTree container ("session");
        p.loadState (container);
        // The tolerance is a thousandth of the range, so that rows of very different size are held
        // to the same accuracy.
        EXPECT_NEAR (p.getCurrentValue(), c.defaultValue, 1e-3f * (c.end - c.start)) << c.name;
    }
}

TEST (MidiParam, LoadingMeasIntoAParameterWithoutBeatSetKeepsUnits)
{
    MidiParam p ("Level", range (0.0f, 1.0f));
    p.setUnits ("dB");
    juce::ValueTree container ("session");
    juce::ValueTree child ("Level");
    // The minimum 0.8 lies above the maximum 0.2, and "meas" needs a beat set this parameter does
    // not have. Both are passed over while the value beside them is still loaded.
    child.setProperty ("units", "meas", nullptr).setProperty ("value", 0.5f, nullptr)
         .setProperty ("UnQ_Prop_CurrentRange_min", 0.8f, nullptr).setProperty ("UnQ_Prop_CurrentRange_max", 0.2f, nullptr);
    container.appendChild (child, nullptr);

    p.loadState (container);
    EXPECT_EQ (p.getUnits(), "dB");
    // An inverted saved range falls back to the full range.
    EXPECT_EQ (p.getCurrentRange().start, 0.0f);
    EXPECT_EQ (p.getCurrentRange().end, 1.0f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.5f);
}

TEST (MidiParam, MixAndPanRangesAreForcedOnLoad)
{
    juce::ValueTree container ("session");
    container.appendChild (juce::ValueTree ("Mix").setProperty ("value", 40.0f, nullptr).setProperty ("units", "%", nullptr), nullptr);
    container.appendChild (juce::ValueTree ("Pan").setProperty ("value", -50.0f, nullptr), nullptr);

    // Built with 0..1, in which a saved 40 would be cut to 1. Loading widens the range before the
    // value is set.
    MidiParam mix ("Mix", range (0.0f, 1.0f));
    mix.setUnits ("%");
    mix.loadState (container);
    EXPECT_EQ (mix.getFullRange().end, 100.0f);
    EXPECT_FLOAT_EQ (mix.getCurrentValue(), 40.0f);

    MidiParam pan2 ("Pan", range (0.0f, 1.0f));
    pan2.loadState (container);
    // Pan gets a range that starts at -100, so the saved -50 fits.
    EXPECT_EQ (pan2.getFullRange().start, -100.0f);
    EXPECT_FLOAT_EQ (pan2.getCurrentValue(), -50.0f);
}

TEST (MidiParam, SettingsVariantKeepsInvertedMapAndOptionalState)
{
    juce::ValueTree settingsTree ("settings");
    {
        MidiParam p ("intPlugEnabled", range (0.0f, 1.0f));
        p.saveMode = 1;
        // The tree is still empty here, so this first load has nothing to restore.
        p.loadSettings (settingsTree);
        p.setInverted (true);
        p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (3, 7, 90)));
        p.setNormalisedValue (0.0f, true); // inverted: value 1
        p.saveSettings (settingsTree);
    }

    // The settings are nested: the outer child holds "inverted", and an inner child of the same
    // name holds the value and the midiMap.
    auto child = settingsTree.getChildWithName ("intPlugEnabled");
    EXPECT_TRUE ((bool) child["inverted"]);
    auto grandchild = child.getChildWithName ("intPlugEnabled");
    EXPECT_TRUE (grandchild.hasProperty ("value"));
    EXPECT_EQ (grandchild.getChildWithName ("midiMap").getNumChildren(), 1);

    MidiParam q ("intPlugEnabled", range (0.0f, 1.0f));
    q.saveMode = 1;
    q.loadSettings (settingsTree);
    EXPECT_TRUE (q.isInverted());
    EXPECT_EQ (q.getMappings().size(), 1);
    // The direction and the value have to fit together after loading: position 0 with an inverted
    // range is the value 1.
    EXPECT_EQ (q.getCurrentValue(), 1.0f);
}

TEST (MidiParam, HostThreadChangesReachStateTreeAndHostOnTheMessageThread)
{
    MidiParam p ("Auto", range (0.0f, 1.0f));
    HostRecorder host;
    p.addListener (&host);
    ChangeCounter changes;
    p.addChangeListener (&changes);

    // The new value is visible to readers at once, but the state tree is not touched from the
    // host's thread; it follows in the flush.
    std::thread hostThread ([&p] { p.setValue (0.7f); });
    hostThread.join();
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.7f);
    EXPECT_FALSE (p.paramState.hasProperty ("value"));

    MidiLearner::flushPendingWork();
    EXPECT_FLOAT_EQ ((float) p.paramState["value"], 0.7f);
    EXPECT_TRUE (host.values.isEmpty()); // host automation is not echoed back

    // Unlike a value coming from the host, a change made by the program has to be reported to the
    // host, and that too waits for the message thread.
    std::thread audioThread ([&p] { p.setNormalisedValue (0.2f, true); });
    audioThread.join();
    EXPECT_TRUE (host.values.isEmpty());
    MidiLearner::flushPendingWork();
    ASSERT_EQ (host.values.size(), 1);
    EXPECT_FLOAT_EQ (host.values[0], 0.2f);
    vntest::pumpMessages (30);
    // Asks for at least one callback, because the two changes may be merged into one broadcast.
    EXPECT_GE (changes.count, 1);

    p.removeListener (&host);
    p.removeChangeListener (&changes);
}

TEST (MidiParam, MidiOnTheAudioThreadReachesTheHostInsideAGesture)
{
    HostingProcessor processor;
    auto* p = new MidiParam ("Cutoff", range (0.0f, 1.0f));
    // The processor takes ownership of the parameter, which is why it is created with new and not
    // deleted here.
    processor.addParameter (p);
    HostRecorder host;
    p->addListener (&host);
    p->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 10)));

    const auto midi = block ({ juce::MidiMessage::controllerEvent (1, 74, 127) });
    std::thread audio ([&] { p->processMidi (midi, {}, p->getValue()); });
    audio.join();

    EXPECT_EQ (p->getCurrentValue(), 1.0f);
    EXPECT_TRUE (host.gestures.isEmpty());
    // The host hears nothing from the audio thread. The flush sends begin, the value and end
    // together, so hosts that record automation see a complete gesture.
    MidiLearner::flushPendingWork();
    EXPECT_EQ (host.gestures.joinIntoString (","), "begin,end");
    ASSERT_EQ (host.values.size(), 1);
    EXPECT_EQ (host.values[0], 1.0f);
    EXPECT_FALSE (p->isTouched());
    p->removeListener (&host);
}

TEST (MidiParam, IndirectGesturesEndAfterAQuietPeriod)
{
    HostingProcessor processor;
    auto* p = new MidiParam ("Drive", range (0.0f, 1.0f));
    processor.addParameter (p);
    HostRecorder host;
    p->addListener (&host);

    // This switch is global, not part of the parameter. When false, endGesture does not tell the
    // host at once; the test turns it on again below for the direct case.
    directHostGestures = false;
    p->beginGesture();
    // Taken before the change, so the parameter's own change time is never earlier than this.
    const auto lastChange = juce::Time::getMillisecondCounter();
    p->setNormalisedValue (0.5f, true);
    p->endGesture();
    // 20 ms is enough for the begin to arrive and well short of the quiet period that ends the
    // gesture.
    vntest::pumpMessages (20);
    ASSERT_EQ (host.gestures[0], "begin");

    // The gesture ends only after 100 ms without a new value.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return host.gestures.size() >= 2; }));
    // Unsigned subtraction keeps the difference right even if the millisecond counter wraps round
    // in between.
    EXPECT_GE (juce::Time::getMillisecondCounter() - lastChange, 100u);
    EXPECT_EQ (host.gestures.joinIntoString (","), "begin,end");
    directHostGestures = true;

    // In direct mode begin and end reach the host inside the calls, so no messages are pumped
    // before the check.
    p->beginGesture();
    p->endGesture();
    EXPECT_EQ (host.gestures.joinIntoString (","), "begin,end,begin,end");
    p->removeListener (&host);
}

TEST (ObjectWithParamArray, CreatesNamedParametersOnDemand)
{
    ObjectWithParamArray array;
    // Asking for index 3 also creates 0, 1 and 2, so the array has no gaps. The host sees a
    // numbered name, while the learner name stays empty.
    auto* last = array.getOrCreateParam (3);
    ASSERT_EQ (array.getNumParams(), 4);
    EXPECT_EQ (last, array.getParam (3));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (array.getParam (i)->getName (100), "Parameter" + juce::String (i));
        EXPECT_TRUE (array.getParam (i)->getLearnerName().isEmpty());
    }
    EXPECT_EQ (array.getOrCreateParam (1), array.getParam (1));
    EXPECT_EQ (array.getNumParams(), 4);

    // An index outside the array gives nullptr instead of creating a parameter; getValueObject
    // does the same.
    EXPECT_EQ (array.getParam (-1), nullptr);
    EXPECT_EQ (array.getParam (4), nullptr);
    EXPECT_EQ (array.getValueObject (4), nullptr);
    EXPECT_EQ (array.getValueObject (0), array.getParam (0)->getValueObject());
    EXPECT_EQ (array.getObjectName(), "gah");
}

TEST (ObjectWithParamArray, LaterOverlappingGroupWins)
{
    ObjectWithParamArray array;
    // A group names its first and last index, both included. Index 4 lies in both groups, and the
    // one added later is taken.
    array.groups.add ({ 0, 9, "Pads" });
    array.groups.add ({ 4, 5, "Buttons" });
    EXPECT_EQ (array.getGroupName (2), "Pads");
    EXPECT_EQ (array.getGroupName (4), "Buttons");
    EXPECT_EQ (array.getGroupName (10), "");
}

TEST (ObjectWithParamArray, ParamMenuListsNamedParametersAndTicksTheShared)
{
    ObjectWithParamArray array;
    MidiParam a ("Alpha", range (0.0f, 1.0f));
    MidiParam b ("", range (0.0f, 1.0f));
    MidiParam c ("Gamma", range (0.0f, 1.0f));
    array.params.add (&a);
    array.params.add (&b);
    array.params.add (&c);

    MidiParam control ("Knob", range (0.0f, 1.0f));
    // The control's name differs from Gamma's, so the tick has to come from the shared value
    // object and not from the name.
    control.shareValueWith (&c, false);

    juce::PopupMenu menu;
    buildParamMenu (&array, menu, &control);
    juce::Array<int> ids;
    juce::Array<bool> ticks;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ids.add (it.getItem().itemID);
        ticks.add (it.getItem().isTicked);
    }
    // An item id is 30000 plus the index in the array. The nameless parameter is left out but
    // keeps its number, so the id still leads back to the right parameter.
    EXPECT_EQ (ids, juce::Array<int> ({ 30000, 30002 }));
    EXPECT_EQ (ticks, juce::Array<bool> ({ false, true }));
}

TEST (ObjectWithParamArray, ProcessorMenuGroupsNamedParametersUnderHeaders)
{
    ArrayProcessor processor;
    juce::OwnedArray<MidiParam> owned;
    for (auto name : { "In Gain", "In Pan", "Hidden", "Out Gain", "Loose" })
        processor.params.add (owned.add (new MidiParam (name, range (0.0f, 1.0f))));
    // An empty learner name hides the parameter from the menu, here the first one of its group.
    processor.getParam (2)->setLearnerId ({});
    processor.groups.add ({ 0, 1, "Input" });
    processor.groups.add ({ 2, 3, "Output" });

    juce::PopupMenu menu;
    buildParamMenu (&processor, menu, processor.getParam (3));

    juce::StringArray rows;
    juce::Array<juce::Colour> colours;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Turns each item into a short text, with "# " for headers and " *" for a tick, so that
        // the whole menu can be compared in one line.
        rows.add ((item.isSectionHeader ? "# " : juce::String (item.itemID) + " ") + item.text + (item.isTicked ? " *" : ""));
        if (! item.isSectionHeader)
            colours.add (item.colour);
    }

    // The Output header still appears although the first parameter of that group is hidden. Loose
    // belongs to no group and follows without a header.
    EXPECT_EQ (rows.joinIntoString ("|"), "# Input|30000 In Gain|30001 In Pan|# Output|30003 Out Gain *|30004 Loose");
    // Headers were left out of this list, so the indexes count parameters: 0 and 1 are Input, 2 is
    // Output and 3 has no group and no colour of its own.
    EXPECT_EQ (colours[0], colours[1]);
    EXPECT_NE (colours[1], colours[2]);
    EXPECT_EQ (colours[3], juce::Colour());
}

TEST (MidiParam, EnablingBroadcastsOnlyOnChange)
{
    MidiParam p ("En", range (0.0f, 1.0f));
    ChangeCounter changes;
    p.addChangeListener (&changes);
    // Lets broadcasts from the set-up arrive before the count is reset, so they are not taken for
    // an effect of setEnabled.
    vntest::pumpMessages (20);
    changes.count = 0;

    // The parameter is enabled already, so this must not tell listeners anything.
    p.setEnabled (true);
    vntest::pumpMessages (20);
    EXPECT_EQ (changes.count, 0);

    p.setEnabled (false);
    vntest::pumpMessages (30);
    EXPECT_GE (changes.count, 1);
    EXPECT_FALSE (p.isActive());
    // Touching a disabled parameter makes it active again.
    p.beginGesture();
    EXPECT_TRUE (p.isActive());
    p.endGesture();
    p.removeChangeListener (&changes);
}

TEST (MidiParam, StateLoadedOnAWorkerThreadIsAdoptedOnTheMessageThread)
{
    juce::ValueTree container ("session");
    container.appendChild (juce::ValueTree ("Worker").setProperty ("value", 0.75f, nullptr).setProperty ("tag", "loaded", nullptr), nullptr);

    MidiParam p ("Worker", range (0.0f, 1.0f));
    p.setEnabled (false);
    // A second handle to the same node, so the comparison below tells whether the parameter still
    // holds that node or has switched to another.
    const auto before = p.paramState;

    std::thread loader ([&] { p.loadState (container); });
    loader.join();
    // The value is set on the worker itself. The state tree stays the old one and the parameter
    // stays inactive until the message thread takes over.
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.75f);
    EXPECT_TRUE (p.paramState == before);
    EXPECT_FALSE (p.isActive());

    MidiLearner::flushPendingWork();
    vntest::pumpMessages (20);
    // "tag" means nothing to the parameter. It arrives because the loaded tree is adopted with its
    // contents.
    EXPECT_EQ (p.paramState["tag"].toString(), "loaded");
    EXPECT_FLOAT_EQ ((float) p.paramState["value"], 0.75f);
    EXPECT_TRUE (p.isActive());
}

TEST (MidiParam, DestructionWaitsForAUseThroughItsAnchor)
{
    // The audio thread reaches linked parameters through their anchors; the message thread may
    // destroy one meanwhile. The destruction waits for the use in progress, and later uses find nothing.
    auto param = std::make_unique<MidiParam> ("Target", range (0.0f, 1.0f));
    ParamAnchor::Ptr anchor (param->getAnchor());
    std::atomic<bool> inUse { false }, useEnded { false };
    juce::String name;

    std::thread audio ([&]
    {
        // As long as this object exists, the parameter cannot finish its destruction.
        const ParamAnchor::Use use (anchor.get());
        // Set after the use has begun, so the destruction below is sure to start while the use is
        // in progress.
        inUse = true;
        // Gives the main thread time to reach the destruction and wait there before the parameter
        // is used again.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        name = use->getName (100);
        // Set while the use is still held. Once the destruction has returned this must therefore
        // be true.
        useEnded = true;
    });

    while (! inUse)
        std::this_thread::yield();

    // Blocks until the use on the other thread has ended.
    param.reset();
    EXPECT_TRUE (useEnded.load()) << "the parameter was destroyed during a use";
    // The name is a plain string without protection of its own; joining makes it safe to read.
    audio.join();
    EXPECT_EQ (name, "Target");

    // The anchor lives on through its own reference count after the parameter has gone, and a use
    // taken now converts to false. Callers have to test it before they go through it.
    const ParamAnchor::Use later (anchor.get());
    EXPECT_FALSE (later);
    EXPECT_EQ (anchor->get(), nullptr);
}

TEST (MidiParam, WithoutAValueObjectEverythingReadsAsNothing)
{
    MidiParam p ("Rate", juce::NormalisableRange<float> (0.0f, 10.0f));
    p.setValueObject (nullptr);
    ASSERT_EQ (p.getValueObject(), nullptr);

    EXPECT_EQ (p.getValue(), 0.0f);
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
    EXPECT_EQ (p.getNormalisedValue(), 0.0f);
    EXPECT_EQ (p.getDefaultValue(), 0.0f);
    EXPECT_FALSE (p.isActive());
    EXPECT_FALSE (p.isModulated());
    EXPECT_FALSE (p.isTouched());
    EXPECT_TRUE (p.getUnits().isEmpty());
    EXPECT_TRUE (p.getText (0.5f, 20).isEmpty());
    EXPECT_TRUE (p.getCurrentValueAsText().isEmpty());

    // Setters and the MIDI and key paths do nothing rather than crash.
    p.setValue (0.5f);
    p.setNormalisedValue (0.5f, true);
    p.setValueInUnits (3.0f);
    p.setRange (1.0f, 2.0f);
    p.setUnits ("Hz");
    p.setSkew (2.0);
    p.setModulationSum (0.2f);
    p.setEnabled (true);
    p.beginGesture();
    p.endGesture();
    p.setValueFromMidi (1.0f);
    EXPECT_FALSE (p.handleMappedKey (juce::KeyPress ('a'), true));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 64), 0);
    p.processMidi (midi, {}, -1.0f);

    // Saving and loading also have to get by without a value object.
    juce::ValueTree container ("session");
    p.saveState (container);
    p.loadState (container);
    EXPECT_EQ (p.getValue(), 0.0f);
    // Lets work queued by the calls above run while the parameter is still without a value object.
    vntest::pumpMessages (20);
}

TEST (MidiParam, LoadingStopsWhenTheLoadingThreadIsAskedToExit)
{
    MidiParam p ("Rate", juce::NormalisableRange<float> (0.0f, 10.0f));
    p.setValueInUnits (2.0f);
    juce::ValueTree container ("session");
    container.appendChild (juce::ValueTree ("Rate").setProperty ("value", 7.0f, nullptr), nullptr);

    struct Loader : juce::Thread
    {
        Loader (MidiParam& param, juce::ValueTree tree) : juce::Thread ("loader"), p (param), t (tree) {}
        void run() override
        {
            // The thread asks itself to exit before it loads, so the request is already there when
            // loadState begins, with no race against another thread.
            signalThreadShouldExit();
            p.loadState (t);
        }
        MidiParam& p;
        juce::ValueTree t;
    } loader (p, container);

    loader.startThread();
    // The timeout keeps a stuck load from hanging the whole test run.
    ASSERT_TRUE (loader.waitForThreadToExit (60000));
    vntest::pumpMessages (20);
    // The stopped load must leave the old value 2 in place, neither the saved 7 nor the default.
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 2.0f);

    p.loadState (container);    // the message thread is never asked to exit
    vntest::pumpMessages (20);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 7.0f);
}

TEST (MidiParam, UnitRangeValuesFollowRangeAndQuantisationChanges)
{
    MidiParam p ("Unit", range (0.0f, 1.0f));
    auto* vo = p.getValueObject();

    // 0..1 without interval, skew or quantisation: the position is the value, plus modulation, kept inside.
    const struct { float position, modulation, value; } cases[] = {
        { 0.3f, 0.0f, 0.3f }, { 1.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 0.0f },
        { 0.6f, 0.25f, 0.85f }, { 0.9f, 0.5f, 1.0f }, { 0.2f, -0.5f, 0.0f }, { 1.7f, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        vo->setModulationSum (c.modulation);
        // Moves the value to a known place first, so that a setter that does nothing cannot pass
        // with the result of the previous row.
        p.setNormalisedValue (0.5f, false);
        p.setNormalisedValue (c.position, false);
        // 0.9 + 0.5 = 1.4 is limited to 1, and 0.2 - 0.5 = -0.3 to 0.
        EXPECT_FLOAT_EQ (p.getCurrentValue(), c.value) << c.position << " + " << c.modulation;
        // The reported position leaves modulation out but is itself kept inside 0..1, so 1.7 reads
        // as 1.
        EXPECT_FLOAT_EQ (p.getValue(), juce::jlimit (0.0f, 1.0f, c.position));
    }
    vo->setModulationSum (0.0f);

    // A narrower current range, whole values or pitch snapping take effect at once.
    vo->setCurrentRange (0.25f, 0.75f);
    // On a full range of 0..1 the position 0.9 is also the value, and the current range then
    // limits it to 0.75.
    p.setNormalisedValue (0.9f, false);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.75f);
    vo->resetCurrentRange();
    p.setNormalisedValue (0.95f, false);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.95f);

    vo->integerValues = true;
    // The fraction is dropped, so 0.6 becomes 0 and not 1. The flag works from the next set on, in
    // both directions, as the 0.65 below shows.
    p.setNormalisedValue (0.6f, false);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.0f);
    vo->integerValues = false;
    p.setNormalisedValue (0.65f, false);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.65f);
}

// In a host a block finds the parameters cold: each cache line a pad event reads is a wait. What the
// audio thread reads for an event lies together: the learner's fields in its first two lines, the
// parameter's own in one, the value object's in its first, and a one-trigger set in one line.
TEST (MidiParam, WhatAPadEventReadsLiesInFewCacheLines)
{
    MidiParam param ("Pad", { 0.0f, 1.0f });
    auto* vo = param.getValueObject();
    ASSERT_NE (vo, nullptr);

    // Divides each address by 64 and collects the results in a set, so its size is the number of
    // different 64-byte lines the fields start in.
    const auto linesOf = [] (std::initializer_list<const void*> fields)
    {
        std::set<std::uintptr_t> lines;
        for (auto* f : fields)
            lines.insert (reinterpret_cast<std::uintptr_t> (f) / 64);
        return lines;
    };

    // Adding, moving or resizing a member ahead of these can push one into a third line and fail
    // here. Put fields that a MIDI event does not read behind them.
    EXPECT_LE (linesOf ({ &param, &param.midiLearning, &param.MidiLearner::inverted, &param.currentValue, &param.lastMessageTime }).size(), 2u);
    EXPECT_EQ (linesOf ({ &param.valueObject, &param.lastChangeTime, &param.buttonMode, &param.pressWord }).size(), 1u);
    EXPECT_EQ (linesOf ({ vo, &vo->value, &vo->normalisedValue, &vo->modulationSum, &vo->beatQuantIndex,
                          &vo->pitchQuantIndex, &vo->activeRangeSet, &vo->integerValues }).size(), 1u);

    // With size and alignment both at 64 bytes, a set fills exactly one line and cannot straddle
    // two.
    EXPECT_EQ (sizeof (MidiLearner::TriggerSet), 64u);
    EXPECT_EQ (alignof (MidiLearner::TriggerSet), 64u);
}
