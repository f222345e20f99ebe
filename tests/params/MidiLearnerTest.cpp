/*
 * Checks how a learner picks up MIDI triggers, stores them in its settings tree and matches
 * incoming events against them to set a parameter. Events go in through processMidi, often on a
 * short-lived second thread. A learned trigger waits there until flushPendingWork stores it, so
 * the tests call that before they look at getMappings or the tree. The trigger list, the copy that
 * processMidi matches and the midiMap node under the learner's id have to stay in step through
 * adding, loading, saving and clearing.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "AllocationCounter.h"
#include "TestSupport.h"
#include "params/MidiParam.h"

namespace
{
juce::NormalisableRange<float> unitRange() { return { 0.0f, 1.0f }; }

// Places the messages at samples 0, 1, 2 and so on, so they are processed in the order they are
// listed.
juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer b;
    int pos = 0;
    for (const auto& m : messages)
        b.addEvent (m, pos++);
    return b;
}

/** Runs f on a thread of its own, as the audio thread would. */
template <typename F>
void onAudioThread (F&& f)
{
    std::thread t (std::forward<F> (f));
    // Joining before the return lets callers capture locals by reference and read the results
    // afterwards without further synchronisation.
    t.join();
}

// Builds one saved trigger by hand, so that loading can be tested with duplicates and damaged
// numbers that a real MidiMessage could not hold. The two controller properties are added for the
// type "Control" alone.
juce::ValueTree mapEntry (const juce::String& type, int channel, int number, float value, int controllerValue = 0)
{
    juce::ValueTree e ("mapEntry");
    e.setProperty ("device", "", nullptr).setProperty ("type", type, nullptr).setProperty ("channel", channel, nullptr)
     .setProperty ("number", number, nullptr).setProperty ("midiValueNormalized", value, nullptr)
     .setProperty ("deviceMode", 0, nullptr).setProperty ("fine", false, nullptr);
    if (type == "Control")
        e.setProperty ("controllerNumber", number, nullptr).setProperty ("controllerValue", controllerValue, nullptr);
    return e;
}
}

TEST (MidiMapEntry, ValueOfTheLearnedMessage)
{
    // Controllers keep their raw value here (100 stays 100.0), but a low one such as 3 reads as 0.
    // Notes are scaled, so velocity 127 gives 1.0, and a program change gives its program number.
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 100)).value, 100.0f);
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 3)).value, 0.0f);
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127)).value, 1.0f);
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::programChange (1, 12)).value, 12.0f);
    // 16129 is 127 * 127, and a wheel at that position reads as exactly full scale.
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::pitchWheel (1, 16129)).value, 1.0f);

    const MidiMapEntry fresh (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 10));
    // -1 lies outside the 0..1 range of real values, so a fresh entry cannot be mistaken for one
    // that has already seen a value.
    EXPECT_EQ (fresh.lastValue, -1.0f);
    EXPECT_FALSE (fresh.fine);
    EXPECT_TRUE (fresh.device.isEmpty());
}

TEST (MidiLearner, LearnerIdsFollowTheFirstUsableName)
{
    MidiLearner l;
    EXPECT_EQ (l.learnerId, "none");
    // "%" leaves nothing usable for an id, so the id stays "none", while the display name and the
    // host name do accept it.
    l.setLearnerId ("%");
    EXPECT_EQ (l.learnerId, "none");
    EXPECT_EQ (l.getLearnerName(), "%");
    EXPECT_EQ (l.hostName, "%");
    // The first name that yields an id fixes it, with the space removed. The host name was already
    // fixed by "%", so it does not follow.
    l.setLearnerId ("Loop Mode");
    EXPECT_EQ (l.learnerId, "LoopMode");
    EXPECT_EQ (l.hostName, "%");
    // From here on a new name changes the display name alone. Saved data is found by the id, so a
    // rename must not move it.
    l.setLearnerId ("Other");
    EXPECT_EQ (l.learnerId, "LoopMode");
    EXPECT_EQ (l.getLearnerName(), "Other");

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    // The count is not reset after the first pump, so the 0 expected below also covers the renames
    // made before the listener was added.
    l.addChangeListener (&counter);
    vntest::pumpMessages (20);
    // Setting the name it already has must not broadcast.
    l.setLearnerId ("Other");
    vntest::pumpMessages (20);
    EXPECT_EQ (counter.count, 0);
    l.setLearnerId ("C2");
    vntest::pumpMessages (20);
    EXPECT_EQ (counter.count, 1);
    // The counter is declared after the learner and destroyed before it, so it has to be removed
    // while it still exists.
    l.removeChangeListener (&counter);
}

TEST (MidiLearner, LearningAControllerStoresTheMapEntryOnTheMessageThread)
{
    vntest::NoticeRecorder notices;
    MidiParam p ("Cutoff", unitRange());
    p.startMidiLearn();
    EXPECT_TRUE (p.isMidiLearning());

    const auto midi = block ({ juce::MidiMessage::controllerEvent (2, 20, 90) });
    // Starts as true so that the false expected below can only come from the call itself.
    bool matched = true;
    onAudioThread ([&] { matched = p.processMidi (midi, {}, p.getValue()); });
    // The event that teaches the trigger is used up by learning: it reports no match and leaves
    // the value at 0. Learning ends at once, on the audio thread, although the entry is not stored
    // yet.
    EXPECT_FALSE (matched);
    EXPECT_FALSE (p.isMidiLearning());
    EXPECT_TRUE (p.getMappings().isEmpty()); // stored only on the message thread
    EXPECT_EQ (p.getCurrentValue(), 0.0f);

    // Runs the storing step that the audio thread left for the message thread. Without it the list
    // and the tree would still be empty.
    MidiLearner::flushPendingWork();
    ASSERT_EQ (p.getMappings().size(), 1);
    // The tree is laid out as settings, then a child named after the learner's id, then midiMap
    // with one child per trigger.
    auto map = p.settings.getChildWithName ("Cutoff").getChildWithName ("midiMap");
    ASSERT_EQ (map.getNumChildren(), 1);
    auto e = map.getChild (0);
    EXPECT_EQ (e["type"].toString(), "Control");
    EXPECT_EQ ((int) e["channel"], 2);
    EXPECT_EQ ((int) e["number"], 20);
    EXPECT_EQ ((int) e["controllerNumber"], 20);
    EXPECT_EQ ((int) e["controllerValue"], 90);
    // For a controller this property holds the raw 90, not 90 / 127, in spite of its name.
    EXPECT_EQ ((float) e["midiValueNormalized"], 90.0f);

    const auto shown = notices.get();
    // StringArray::contains compares whole strings, so the spaces at both ends are part of the
    // expected text.
    EXPECT_TRUE (shown.contains (" Waiting for Midi "));
    EXPECT_TRUE (shown[shown.size() - 1].startsWith ("Mapped Controller 20"));

    // The learned trigger now drives the parameter.
    onAudioThread ([&] { matched = p.processMidi (block ({ juce::MidiMessage::controllerEvent (2, 20, 127) }), {}, p.getValue()); });
    EXPECT_TRUE (matched);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
}

TEST (MidiLearner, LearnedNoteOffMatchesNoteOnAndOff)
{
    MidiParam p ("Pad", unitRange());
    p.startMidiLearn();
    p.processMidi (block ({ juce::MidiMessage::noteOff (1, 36) }), {}, 0.0f);
    MidiLearner::flushPendingWork();
    ASSERT_EQ (p.getMappings().size(), 1);
    // A note-off is stored as "NoteOn", so one entry stands for both halves of the key press.
    EXPECT_EQ (p.settings.getChildWithName ("Pad").getChildWithName ("midiMap").getChild (0)["type"].toString(), "NoteOn");

    EXPECT_TRUE (p.processMidi (block ({ juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127) }), {}, 0.0f));
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    // The note-off matches the same entry and sets 0. The same note on channel 2 below does not
    // match.
    EXPECT_TRUE (p.processMidi (block ({ juce::MidiMessage::noteOff (1, 36) }), {}, 1.0f));
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
    EXPECT_FALSE (p.processMidi (block ({ juce::MidiMessage::noteOn (2, 36, (juce::uint8) 127) }), {}, 0.0f));
}

TEST (MidiLearner, DeviceNamesSelectTriggers)
{
    MidiParam p ("Dev", unitRange());
    // An entry tied to device "A" refuses events from "B", but accepts events that come with an
    // empty device name.
    MidiMapEntry entry (juce::MidiMessage::controllerEvent (1, 1, 0));
    entry.device = "A";
    p.addMapping (entry);
    EXPECT_TRUE (p.mappingDevices.contains ("A"));

    const auto midi = block ({ juce::MidiMessage::controllerEvent (1, 1, 127) });
    EXPECT_FALSE (p.processMidi (midi, "B", 0.0f));
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
    EXPECT_TRUE (p.processMidi (midi, "A", 0.0f));
    // Puts the value back to 0, so that the 1 expected below has to come from the event without a
    // device name.
    p.setNormalisedValue (0.0f, true);
    EXPECT_TRUE (p.processMidi (midi, {}, 0.0f));
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
}

TEST (MidiLearner, FineTriggerSweepsOneCoarseStep)
{
    MidiParam p ("Fine", unitRange());
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 1, 0)));
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 33, 0)));
    p.setMappingFine (juce::MidiMessage::controllerEvent (1, 33, 0), true);
    // The list appends while the tree puts new entries first: controller 33 is at index 1 of the
    // list but is child 0 of the tree. Code that pairs the two by index has to allow for that.
    EXPECT_TRUE (p.getMappings()[1]->fine);
    EXPECT_TRUE ((bool) p.settings.getChildWithName ("Fine").getChildWithName ("midiMap").getChild (0)["fine"]);
    EXPECT_FALSE ((bool) p.settings.getChildWithName ("Fine").getChildWithName ("midiMap").getChild (1)["fine"]);

    EXPECT_TRUE (p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 1, 64) }), {}, p.getValue()));
    EXPECT_NEAR (p.getValue(), 64.0f / 127.0f, 1e-6f);

    EXPECT_TRUE (p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 33, 100) }), {}, p.getValue()));
    // The fine controller starts from the bottom of the coarse step that holds the current value
    // and spreads its own 127 values over that one step. Here 64/127 is itself a step edge, so the
    // result is 0.50394 + 100/16129, about 0.51014.
    const float stepStart = 64.0f / 127.0f - std::fmod (64.0f / 127.0f, 1.0f / 127.0f);
    EXPECT_NEAR (p.getValue(), stepStart + (100.0f / 127.0f) / 127.0f, 1e-5f);
}

TEST (MidiLearner, AFineTriggerStepsFromTheValueOfTheBlockItMatchesIn)
{
    // Blocks that came while nothing was learned passed other values: none becomes the fine step's base.
    MidiParam p ("Late", unitRange());
    // No trigger exists yet, so this reports no match, and its 0.9 must not be remembered as a
    // base.
    EXPECT_FALSE (p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 33, 5) }), {}, 0.9f));
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 33, 0)));
    p.setMappingFine (juce::MidiMessage::controllerEvent (1, 33, 0), true);
    EXPECT_FALSE (p.processMidi (block ({}), {}, 0.6f));

    // The third argument is the base of the fine step. 0.25 lies 31.75 steps up, so the step
    // starts at 31/127, about 0.24409, and controller value 100 adds 0.0062 for a result near
    // 0.25029.
    EXPECT_TRUE (p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 33, 100) }), {}, 0.25f));
    const float stepStart = 0.25f - std::fmod (0.25f, 1.0f / 127.0f);
    EXPECT_NEAR (p.getValue(), stepStart + (100.0f / 127.0f) / 127.0f, 1e-5f);
}

TEST (MidiLearner, ProgramAndPitchWheelAreNeverLearnedOrMatched)
{
    MidiParam p ("Prog", unitRange());
    p.startMidiLearn();
    p.processMidi (block ({ juce::MidiMessage::programChange (1, 5), juce::MidiMessage::pitchWheel (1, 9000) }), {}, 0.0f);
    MidiLearner::flushPendingWork();
    // Learning stays on because neither message can become a trigger; the learner goes on waiting
    // for a note or a controller.
    EXPECT_TRUE (p.isMidiLearning());
    EXPECT_TRUE (p.getMappings().isEmpty());

    p.clearMappings();
    // Added by hand, a program change does enter the list, but processMidi still refuses to match
    // it.
    p.addMapping (MidiMapEntry (juce::MidiMessage::programChange (1, 5)));
    EXPECT_FALSE (p.processMidi (block ({ juce::MidiMessage::programChange (1, 5) }), {}, 0.0f));
}

TEST (MidiLearner, LoadingSkipsOnlyDuplicateTriggers)
{
    juce::ValueTree node ("node");
    auto map = node.getOrCreateChildWithName ("Load", nullptr).getOrCreateChildWithName ("midiMap", nullptr);
    // Of the six entries three should load: the first, the second and the fourth, in the order of
    // the tree. The third repeats channel 1, controller 10 and differs just in its value, which
    // does not make it a new trigger.
    map.appendChild (mapEntry ("Control", 1, 10, 64.0f, 64), nullptr);
    map.appendChild (mapEntry ("NoteOn", 1, 60, 1.0f), nullptr);
    map.appendChild (mapEntry ("Control", 1, 10, 30.0f, 30), nullptr); // duplicate of the first
    map.appendChild (mapEntry ("Control", 2, 11, 5.0f, 5), nullptr);
    map.appendChild (mapEntry ("NoteOn", 0, 300, 1.0f), nullptr);     // damaged
    auto huge = mapEntry ("Control", 1, 12, 5.0f, 5);                  // damaged: no int holds the channel
    huge.setProperty ("channel", 1.0e166, nullptr);
    map.appendChild (huge, nullptr);
    // The key is a property of the learner's own child, beside midiMap and not inside it.
    node.getChildWithName ("Load").setProperty ("mappedKey", "ctrl + K", nullptr);

    MidiParam p ("Load", unitRange());
    p.loadMappings (node);
    ASSERT_EQ (p.getMappings().size(), 3);
    EXPECT_TRUE (p.getMappings()[0]->message.isController());
    EXPECT_TRUE (p.getMappings()[1]->message.isNoteOn());
    EXPECT_EQ (p.getMappings()[2]->message.getChannel(), 2);
    EXPECT_EQ (map.getNumChildren(), 6); // the tree is left as it was
    EXPECT_EQ (p.getMappedKey(), juce::KeyPress::createFromDescription ("ctrl + K"));
    // Comparing ValueTrees asks whether both refer to the same node, so this shows that the
    // learner adopts the given tree instead of copying it. Later edits of the learner therefore
    // show up in that tree.
    EXPECT_TRUE (p.settings == node);

    // Reading the map back into a learner that already has those triggers adds none.
    p.loadMappings (node);
    EXPECT_EQ (p.getMappings().size(), 3);
}

TEST (MidiLearner, NewestMapEntryComesFirstAndClearingEmptiesEverything)
{
    MidiParam p ("Order", unitRange());
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 1, 0)));
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 2, 0)));
    p.setMappedKey (juce::KeyPress ('q'));
    // This handle refers to the live node, so the checks after clearMappings see what clearing did
    // to it.
    auto child = p.settings.getChildWithName ("Order");
    EXPECT_EQ ((int) child.getChildWithName ("midiMap").getChild (0)["number"], 2);

    // Turned on so that clearing can be seen to cancel a key learn in progress as well.
    p.setKeyLearning (true);
    p.clearMappings();
    EXPECT_TRUE (p.getMappings().isEmpty());
    EXPECT_FALSE (p.hasMapping());
    EXPECT_FALSE (p.isKeyLearning());
    // A missing midiMap would also report 0 children, so this accepts both an emptied node and a
    // removed one.
    EXPECT_EQ (child.getChildWithName ("midiMap").getNumChildren(), 0);
    EXPECT_FALSE (child.hasProperty ("mappedKey"));
}

// A learner's key and triggers written into a node that holds what it wrote before replace that: the
// node holds its triggers of now, once, and a learner left with none leaves none there. The learner
// keeps its own record of them; written into the tree it keeps them in, it leaves that tree as it is.
TEST (MidiLearner, SavingMappingsAgainIntoANodeReplacesTheTriggersWrittenThereBefore)
{
    // Counts by walking the children, because getChildWithName stops at the first midiMap and
    // would hide a second one.
    const auto numMaps = [] (const juce::ValueTree& node)
    {
        int n = 0;
        for (const auto& c : node.getChildWithName ("Knob"))
            n += c.hasType ("midiMap") ? 1 : 0;
        return n;
    };
    // Loads from a copy: loadMappings keeps the tree it is given, and the reader must not share
    // the node that is saved into again later.
    const auto readBack = [] (const juce::ValueTree& node)
    {
        auto p = std::make_unique<MidiParam> ("Knob", unitRange());
        p->loadMappings (node.createCopy());
        return p;
    };

    MidiParam p ("Knob", unitRange());
    juce::ValueTree node ("session");
    p.setMappedKey (juce::KeyPress ('q'));
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 10, 64)));
    p.saveMappings (node);

    // Clears the key together with the trigger, so the second save has to remove "q" from the node
    // as well as replace controller 10.
    p.clearMappings();
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (2, 11, 64)));
    p.saveMappings (node);
    EXPECT_EQ (numMaps (node), 1);
    // A ValueTree node has one parent. Adding the learner's own midiMap to the session node,
    // instead of a copy, would take it out of p.settings and leave 0 here.
    EXPECT_EQ (numMaps (p.settings), 1) << "the learner's own record went into the node";
    {
        const auto back = readBack (node);
        ASSERT_EQ (back->getMappings().size(), 1);
        EXPECT_EQ (back->getMappings()[0]->message.getChannel(), 2);
        EXPECT_FALSE (back->getMappedKey().isValid());
    }

    p.clearMappings();
    p.saveMappings (node);
    EXPECT_EQ (numMaps (node), 0);
    EXPECT_TRUE (readBack (node)->getMappings().isEmpty());

    p.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (3, 60, 1.0f)));
    // Here source and destination are the same tree. Removing the old midiMap before copying would
    // lose the trigger, and copying without removing would leave two.
    p.saveMappings (p.settings);
    EXPECT_EQ (numMaps (p.settings), 1);
    EXPECT_EQ (p.settings.getChildWithName ("Knob").getChildWithName ("midiMap").getNumChildren(), 1);
}

TEST (MidiLearner, ClearingDropsATriggerLearnedButNotYetStored)
{
    MidiParam p ("Drop", unitRange());
    p.startMidiLearn();
    p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 5, 50) }), {}, 0.0f);
    // The learned trigger is still waiting to be stored at this point. Clearing has to cancel it
    // too, or the flush below would bring back a trigger after the user cleared the list.
    p.clearMappings();
    MidiLearner::flushPendingWork();
    EXPECT_TRUE (p.getMappings().isEmpty());
}

TEST (MidiLearner, MatchingGoesOnWhileAnEditorHoldsTheTriggerList)
{
    // An editor holding the list for as long as it likes costs the audio thread no event: it matches
    // the copy published last.
    MidiParam p ("Busy", unitRange());
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 1, 0)));
    const auto midi = block ({ juce::MidiMessage::controllerEvent (1, 1, 127) });

    bool matched = false;
    {
        // The lock is held until the helper thread has been joined. If processMidi waited for it
        // the test would hang, and if it gave up on finding it taken the match would be lost.
        const juce::ScopedLock editing (p.getMappingLock());
        onAudioThread ([&] { matched = p.processMidi (midi, {}, 0.0f); });
    }
    EXPECT_TRUE (matched);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);

    // What the message thread changes is matched from the next event on.
    p.clearMappings();
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 2, 0)));
    onAudioThread ([&] { matched = p.processMidi (midi, {}, 0.0f); });
    EXPECT_FALSE (matched);
    // Controller value 0 still counts as a match; it sets the parameter to 0.
    onAudioThread ([&] { matched = p.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 2, 0) }), {}, 1.0f); });
    EXPECT_TRUE (matched);
    EXPECT_EQ (p.getCurrentValue(), 0.0f);
}

TEST (MidiLearner, MatchingOnRawBytesFollowsTheTriggerRule)
{
    // Each learned trigger against each incoming message, the rule stated through JUCE's own reading
    // of the messages: both notes of one channel and note number, or the same size and first two
    // bytes. A match sets the value the message carries. Notes and controllers of every channel meet
    // those of every other, so a channel told apart by fewer than all four bits shows.
    std::vector<juce::MidiMessage> triggers {
        juce::MidiMessage::controllerEvent (1, 60, 5), juce::MidiMessage::programChange (1, 60),
        juce::MidiMessage::pitchWheel (1, 60 | (3 << 7)),
    };
    std::vector<juce::MidiMessage> events {
        juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), juce::MidiMessage::noteOn (1, 61, (juce::uint8) 127),
        juce::MidiMessage::controllerEvent (1, 60, 90), juce::MidiMessage::programChange (1, 60),
        juce::MidiMessage::pitchWheel (1, 60 | (3 << 7)), juce::MidiMessage::aftertouchChange (1, 60, 20),
    };
    // Adds two triggers and three events per channel, which makes 35 triggers against 54 events.
    // Even channels learn a note-off and odd ones a note-on, so both kinds of stored note are
    // covered.
    for (int channel = 1; channel <= 16; ++channel)
    {
        triggers.push_back (channel % 2 == 0 ? juce::MidiMessage::noteOff (channel, 60) : juce::MidiMessage::noteOn (channel, 60, (juce::uint8) 100));
        triggers.push_back (juce::MidiMessage::controllerEvent (channel, 74, 127));
        // Velocities run from 7 to 112, so none of these is a note-on with velocity 0, which
        // counts as a note-off. The list above has one of those.
        events.push_back (juce::MidiMessage::noteOn (channel, 60, (juce::uint8) (channel * 7)));
        events.push_back (juce::MidiMessage::noteOff (channel, 60, (juce::uint8) 30));
        events.push_back (juce::MidiMessage::controllerEvent (channel, 74, (channel - 1) * 8));   // 0 on the first
    }

    for (const auto& trigger : triggers)
    {
        // A new parameter for each trigger keeps its list to that single entry. The separate entry
        // below tests matches() directly, while p tests the path through processMidi.
        MidiParam p ("Raw", unitRange());
        p.addMapping (MidiMapEntry (trigger));
        const MidiMapEntry entry (trigger);
        const auto* learned = trigger.getRawData();

        for (const auto& event : events)
        {
            const auto* bytes = event.getRawData();
            // Two notes are compared by channel and number, so on and off are equal. Anything else
            // needs the same size, status byte and first data byte; the value byte plays no part.
            const bool sameTrigger = (trigger.isNoteOnOrOff() && event.isNoteOnOrOff())
                ? trigger.getChannel() == event.getChannel() && trigger.getNoteNumber() == event.getNoteNumber()
                : trigger.getRawDataSize() == event.getRawDataSize() && learned[0] == bytes[0] && learned[1] == bytes[1];
            EXPECT_EQ (entry.matches (event), sameTrigger) << trigger.getDescription() << " <- " << event.getDescription();

            // Only notes and controllers are ever matched.
            const auto status = bytes[0] & 0xf0;
            const bool expected = (status == 0x80 || status == 0x90 || status == 0xb0) && sameTrigger;
            // A note-off carries 0 whatever its release velocity, such as the 30 used above, and
            // so does a note-on with velocity 0. The third byte is read for notes and controllers
            // alone, since a program change has just two.
            const float carried = (status == 0xb0 || (status == 0x90 && bytes[2] != 0)) ? (float) bytes[2] / 127.0f : 0.0f;
            // 0.5 marks an untouched value: no byte gives it, because 0.5 * 127 is 63.5.
            p.setNormalisedValue (0.5f, false);

            bool matched = false;
            onAudioThread ([&] { matched = p.processMidi (block ({ event }), {}, 0.5f); });

            SCOPED_TRACE (trigger.getDescription() + " <- " + event.getDescription());
            EXPECT_EQ (matched, expected);
            EXPECT_FLOAT_EQ (p.getCurrentValue(), expected ? carried : 0.5f);
        }
    }
}

TEST (MidiLearner, AHeldButtonStaysHeldWhileItsTriggersAreEdited)
{
    // Two triggers hold a momentary button: releasing one leaves it on while the other is held,
    // also when a trigger was added in between.
    MidiParam button ("Held", unitRange());
    // Mode 2 is the momentary mode: the value stays on while at least one trigger is down.
    button.buttonMode = 2;
    button.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 127)));
    button.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 21, 127)));

    onAudioThread ([&] { button.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 20, 127),
                                                      juce::MidiMessage::controllerEvent (1, 21, 127) }), {}, 0.0f); });
    ASSERT_EQ (button.getCurrentValue(), 1.0f);

    // Adding a trigger replaces the set the audio thread matches. The held state of controllers 20
    // and 21 must carry over, or releasing 21 would look like the last release and turn the button
    // off.
    button.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 22, 127)));
    onAudioThread ([&] { button.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 21, 0) }), {}, 1.0f); });
    EXPECT_EQ (button.getCurrentValue(), 1.0f);

    onAudioThread ([&] { button.processMidi (block ({ juce::MidiMessage::controllerEvent (1, 20, 0) }), {}, 1.0f); });
    EXPECT_EQ (button.getCurrentValue(), 0.0f);
}

TEST (MidiLearner, ProcessMidiOnTheAudioThreadNeitherAllocatesNorWaits)
{
    // The four parameters cover different paths: held notes, a skewed range with a coarse and a
    // fine trigger, a toggle, and a learner that picks up its trigger inside the counted loop.
    MidiParam pad ("Pad", unitRange());
    pad.buttonMode = 2;
    pad.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 81, (juce::uint8) 127)));
    pad.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 82, (juce::uint8) 127)));
    MidiParam knob ("Knob", juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f));
    knob.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 0)));
    knob.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 106, 0)));
    knob.setMappingFine (juce::MidiMessage::controllerEvent (1, 106, 0), true);
    MidiParam toggle ("Toggle", unitRange());
    toggle.buttonMode = 1;
    toggle.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 91, 1)));
    MidiParam learner ("Learner", unitRange());
    learner.startMidiLearn();

    // Both blocks are built before counting starts, because filling a MidiBuffer allocates.
    const auto press = block ({ juce::MidiMessage::noteOn (1, 81, (juce::uint8) 127), juce::MidiMessage::noteOn (1, 82, (juce::uint8) 100),
                                juce::MidiMessage::controllerEvent (1, 74, 99), juce::MidiMessage::controllerEvent (1, 106, 12),
                                juce::MidiMessage::controllerEvent (1, 91, 127) });
    const auto release = block ({ juce::MidiMessage::noteOff (1, 81), juce::MidiMessage::noteOff (1, 82),
                                  juce::MidiMessage::controllerEvent (1, 74, 3), juce::MidiMessage::controllerEvent (1, 91, 0) });

    // Starts at 1 so that the check for 0 fails unless the thread really stored its count.
    std::size_t allocations = 1, locks = 0;
    int matches = 0;
    onAudioThread ([&]
    {
        vntest::AllocationCounter counter;
        for (int i = 0; i < 200; ++i)
        {
            const auto& midi = (i % 2 == 0) ? press : release;
            {
                // Locks are counted around processMidi alone. The two value changes below fall
                // outside this scope, but inside the allocation count.
                const vntest::BlockingLockCounter midiPath;
                for (auto* p : { &pad, &knob, &toggle, &learner })
                    matches += p->processMidi (midi, {}, p->getValue()) ? 1 : 0;
                locks += midiPath.count();
            }
            pad.getValueObject()->setValueAndNotify ((float) i, false);
            pad.setValue (0.25f);
        }
        allocations = counter.count();
    });

    EXPECT_EQ (allocations, 0u);
    if (vntest::countsBlockingLocks())
        EXPECT_EQ (locks, 0u);
    // Guards against passing for the wrong reason: counts of 0 would mean little if no event had
    // matched.
    EXPECT_GT (matches, 0);

    MidiLearner::flushPendingWork();
    // The learner caught its trigger on the audio thread without allocating; the entry appears
    // once the flush has run.
    EXPECT_EQ (learner.getMappings().size(), 1);
}

TEST (MidiLearner, LearnMenuItemsAndHandling)
{
    vntest::NoticeRecorder notices;
    MidiParam p ("Menu", unitRange());
    p.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 1, 0)));
    p.addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)));
    p.setMappedKey (juce::KeyPress ('k'));

    juce::Array<int> ids;
    juce::StringArray texts;
    const auto menu = p.buildLearnMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ids.add (it.getItem().itemID);
        texts.add (it.getItem().text);
    }
    // The section headings have id 0, the mapped key has 9999 and the two triggers have 4 and 3.
    // The first three are the commands handled below: 221 starts MIDI learning, 223 starts key
    // learning and 222 clears the mappings.
    EXPECT_EQ (ids, juce::Array<int> ({ 221, 223, 222, 0, 9999, 0, 4, 3 }));
    EXPECT_EQ (texts[3], "Keyboard Shortcut:");
    EXPECT_EQ (texts[4], "Key: K");
    EXPECT_EQ (texts[5], "Mapped MIDI:");

    // The modifier state is a global of JUCE. It is faked as a left click, for which no menu
    // opens, and reset straight afterwards so that later tests do not see it.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    juce::Component target;
    EXPECT_FALSE (p.showLearnMenu (&target));
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

    p.handleLearnMenuResult (221);
    EXPECT_TRUE (p.isMidiLearning());
    p.handleLearnMenuResult (223);
    EXPECT_TRUE (p.isKeyLearning());
    EXPECT_TRUE (notices.get().contains ("Press any key to map it to this parameter"));
    // Clearing removes the triggers and the key and also ends the MIDI learning started by 221.
    p.handleLearnMenuResult (222);
    EXPECT_FALSE (p.hasMapping());
    EXPECT_FALSE (p.isMidiLearning());
}
