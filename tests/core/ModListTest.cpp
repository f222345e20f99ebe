#include <gtest/gtest.h>
#include "TestSupport.h"
#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"
#include "core/SessionTree.h"
#include <functional>
#include <thread>

using vntest::TestProduct;

namespace
{
struct ModListChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

struct ActiveProduct : TestProduct
{
    ActiveProduct()
    {
        vntest::makeRunning (*this);
        prepareToPlay (96000, 256);
        buffer.setSize (2, 256);
    }

    void block()
    {
        vntest::fill (buffer, 0.1f);
        midi.clear();
        processBlock (buffer, midi);
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

TEST (ModList, StartsWithOneEmptyModulatorAndItsState)
{
    TestProduct p;
    ASSERT_EQ (p.mods.size(), 1);
    EXPECT_EQ (p.mods[0]->getModType(), 0);
    EXPECT_EQ (p.modStates.size(), 1);
    // The audio thread's first block finds all three lists published.
    for (auto* published : { &p.publishedMods, &p.publishedMetaMods, &p.publishedMidiMods })
        EXPECT_NE (published->getPublished(), nullptr);
    EXPECT_EQ (p.publishedMods.getPublished()->mods.size(), 1);
    EXPECT_EQ (p.publishedMods.getPublished()->states.size(), 1);
}

TEST (ModList, AddModMakesOnlyTheKindsItShould)
{
    TestProduct p;
    ModListChangeCounter changes;
    p.getModListBroadcaster().addChangeListener (&changes);

    EXPECT_EQ (p.addMod (5), nullptr);
    EXPECT_EQ (p.addMod (7), nullptr);
    EXPECT_EQ (p.addMod (42), nullptr);
    vntest::pumpMessages (20);
    EXPECT_EQ (p.mods.size(), 1);
    EXPECT_EQ (changes.count, 0);

    const std::pair<int, const char*> kinds[] = { { 1, "LFO" }, { 2, "Env Follower" }, { 3, "ADSR" }, { 4, "Step Seq" }, { 6, "Curve" }, { 0, "Mod" } };
    for (auto& [type, name] : kinds)
    {
        auto mod = p.addMod (type);
        ASSERT_NE (mod, nullptr);
        EXPECT_EQ (mod->getModType(), type);
        EXPECT_EQ (mod->getModName(), name);
        EXPECT_EQ (p.mods.size(), p.modStates.size());
        EXPECT_EQ (p.mods.getLast(), mod);
        EXPECT_TRUE (mod->modStates.contains (p.modStates.getLast()));
    }
    vntest::pumpMessages (20);
    EXPECT_GE (changes.count, 1);
    p.getModListBroadcaster().removeChangeListener (&changes);

    auto meta = p.addMetaMod();
    EXPECT_EQ (meta->getModType(), 5);
    EXPECT_EQ (p.metaMods.size(), 1);
    EXPECT_EQ (p.metaModStates.size(), 1);
}

TEST (ModList, RemovingTheOnlyModulatorResetsIt)
{
    TestProduct p;
    MidiParam target ("Target", { 0.0f, 1.0f });
    p.createModOfType (0, 1);
    p.mods[0]->addLink (&target, 0.5f);
    EXPECT_EQ (target.getValueObject()->linkCount, 1);

    p.removeMod (0);
    ASSERT_EQ (p.mods.size(), 1);
    EXPECT_EQ (p.mods[0]->getModType(), 0);
    EXPECT_EQ (p.mods[0]->getNumLinks(), 0);
    EXPECT_EQ (target.getValueObject()->linkCount, 0);

    // With several, the slot and its state go.
    p.addMod (3);
    p.addMod (4);
    p.mods[1]->addLink (&target, 1.0f);
    p.removeMod (1);
    EXPECT_EQ (p.mods.size(), 2);
    EXPECT_EQ (p.modStates.size(), 2);
    EXPECT_EQ (p.mods[1]->getModType(), 4);
    EXPECT_EQ (target.getValueObject()->linkCount, 0);
}

TEST (ModList, CreateModOfTypeReplacesTheSlotKeepingItsState)
{
    TestProduct p;
    p.addMod (2);
    auto state = p.modStates[1];

    ModListChangeCounter changes;
    p.getModListBroadcaster().addChangeListener (&changes);
    p.createModOfType (1, 2);          // already that type: nothing
    vntest::pumpMessages (20);
    EXPECT_EQ (changes.count, 0);

    p.createModOfType (1, 5);          // no meta modulator here: an empty one
    EXPECT_EQ (p.mods[1]->getModType(), 0);
    EXPECT_EQ (p.modStates[1], state);
    EXPECT_TRUE (p.mods[1]->modStates.contains (state.get()));

    p.createModOfType (1, 3);
    EXPECT_EQ (p.mods[1]->getModType(), 3);
    vntest::pumpMessages (20);
    EXPECT_GE (changes.count, 1);
    p.getModListBroadcaster().removeChangeListener (&changes);
}

TEST (ModList, SetNumModsGrowsAndShrinksWithStates)
{
    TestProduct p;
    p.setNumMods (4);
    EXPECT_EQ (p.mods.size(), 4);
    EXPECT_EQ (p.modStates.size(), 4);
    p.setNumMods (2);
    EXPECT_EQ (p.mods.size(), 2);
    EXPECT_EQ (p.modStates.size(), 2);
}

TEST (ModList, TwoModulatorsMoveAParameterByTheirSumOncePerBlock)
{
    ActiveProduct p;
    MidiParam target ("Target", { 0.0f, 100.0f });
    target.setValueInUnits (10.0f);

    auto a = p.addMetaMod();
    auto b = p.addMetaMod();
    static_cast<MetaMod*> (a.get())->metaParam.setValueInUnits (30.0f);
    static_cast<MetaMod*> (b.get())->metaParam.setValueInUnits (20.0f);
    a->addLink (&target, 1.0f);
    b->addLink (&target, 0.5f);

    p.block();
    // 0.1 + 0.3 + 0.5 * 0.2 of the range.
    EXPECT_NEAR (target.getValueObject()->getValue(), 50.0f, 0.01f);
    EXPECT_EQ (target.getValueObject()->getPendingModulation(), 0.0f);
}

TEST (ModList, BlocksFollowEveryModulatorThatIsAddedOrChangesItsKind)
{
    // Blocks that hold only empty slots skip the modulators; they must still take every list
    // published since, and every change of kind made in place. A meta modulator moves its target
    // from where it was set by its own value in every block.
    ActiveProduct p;
    MidiParam target ("Target", { 0.0f, 100.0f });
    target.setValueInUnits (10.0f);
    AutoMod::Ptr meta;

    const struct { const char* name; std::function<void()> change; float expected; } steps[] = {
        { "only the empty slot",       [] {},                                                          10.0f },
        { "a meta modulator added",    [&] { meta = p.addMetaMod();
                                             static_cast<MetaMod*> (meta.get())->metaParam.setValueInUnits (10.0f);
                                             meta->addLink (&target, 1.0f); },                          20.0f },
        { "made an empty slot in place, the lists published again",
                                       [&] { meta->setModType (AutoMod::typeEmpty);
                                             p.setNumMods (2);
                                             static_cast<MetaMod*> (meta.get())->metaParam.setValueInUnits (30.0f); }, 20.0f },
        { "made a meta one again in place", [&] { meta->setModType (AutoMod::typeMeta); },             40.0f },
    };
    for (const auto& step : steps)
    {
        step.change();
        p.block();
        EXPECT_NEAR (target.getValueObject()->getValue(), step.expected, 0.01f) << step.name;
    }
}

TEST (ModList, ABlockRunsTheLastFinishedEditWhileAnEditorHoldsTheLock)
{
    ActiveProduct p;
    p.block();
    ASSERT_NE (p.audioMods, nullptr);
    EXPECT_EQ (p.audioMods->mods.size(), 1);

    // An edit finished, then an editor holds the lists' locks through the next edit: the block does
    // not wait for it and runs the finished one.
    p.addMod (1);
    juce::WaitableEvent locked, release;
    std::thread editor ([&]
    {
        const juce::ScopedLock l1 (p.mods.getLock());
        const juce::ScopedLock l2 (p.modStates.getLock());
        locked.signal();
        release.wait (60000);
    });
    locked.wait (60000);

    p.block();
    EXPECT_EQ (p.audioMods->mods.size(), 2);
    EXPECT_EQ (p.audioMods->states.size(), 2);

    release.signal();
    editor.join();
    p.removeMod (1);
    p.block();
    EXPECT_EQ (p.audioMods->mods.size(), 1);
    EXPECT_EQ (p.audioMods->states.size(), 1);
}

TEST (ModList, RemovedModulatorsAreFreedOnTheMessageThread)
{
    ActiveProduct p;
    auto added = p.addMod (1);
    p.block();
    juce::WeakReference<AutoMod> weak (added.get());
    added = nullptr;

    p.removeMod (1);
    EXPECT_NE (weak.get(), nullptr);      // the audio copy still holds it
    p.block();                            // adopts the new list: drops its reference without freeing
    EXPECT_NE (weak.get(), nullptr);
    // The release pool frees it on one of its ticks.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return weak.get() == nullptr; }));
}

TEST (ModList, AdoptingAndRunningModulatorsDoesNotAllocate)
{
    ActiveProduct p;
    MidiParam target ("Target", { 0.0f, 1.0f });
    p.params.add (&target);
    for (int type : { 1, 2, 3, 4, 6 })
        p.addMod (type)->addLink (&target, 0.2f);
    p.addMetaMod()->addLink (&target, 0.1f);

    for (int i = 0; i < 5; ++i)
        p.block();

    p.addMod (1);
    p.removeMod (2);
    {
        vntest::AllocationCounter counter;
        for (int i = 0; i < 20; ++i)
            p.block();
        EXPECT_EQ (counter.count(), 0u);
    }
    ASSERT_NE (p.audioMods, nullptr);
    EXPECT_EQ (p.audioMods->mods.size(), p.mods.size());
    p.params.clear();
}

TEST (ModList, SessionKeepsModulatorTypesAndLinks)
{
    TestProduct source;
    MidiParam shared ("Shared", { 0.0f, 1.0f });
    source.params.add (&shared);
    source.createModOfType (0, 3);
    source.addMod (4)->addLink (&shared, 0.75f);
    MidiParam outsider ("Outsider", { 0.0f, 1.0f });
    source.mods[0]->addLink (&outsider, 0.5f);

    const auto session = source.writeSession (false);
    EXPECT_EQ ((int) session.getProperty ("numOfMods"), 2);
    EXPECT_EQ ((int) session.getChildWithName ("mod1").getProperty ("modType"), 4);
    const auto link = session.getChildWithName ("mod1").getChildWithName ("modLinks").getChild (0);
    EXPECT_EQ ((int) link.getProperty ("paramIndex"), 0);
    EXPECT_DOUBLE_EQ ((double) link.getProperty ("scalar"), 0.75);
    // A target outside the parameter list is written without properties.
    EXPECT_EQ (session.getChildWithName ("mod0").getChildWithName ("modLinks").getChild (0).getNumProperties(), 0);

    TestProduct target;
    MidiParam other ("Shared", { 0.0f, 1.0f });
    target.params.add (&other);
    target.applySession (session.createCopy(), nullptr);
    ASSERT_EQ (target.mods.size(), 2);
    EXPECT_EQ (target.mods[0]->getModType(), 3);
    EXPECT_EQ (target.mods[0]->getNumLinks(), 0);
    EXPECT_EQ (target.mods[1]->getModType(), 4);
    ASSERT_EQ (target.mods[1]->getNumLinks(), 1);
    EXPECT_EQ (target.mods[1]->getLinks()[0].target.get(), &other);

    // Older layouts: no "numOfMods" gives four; "Attack" makes an ADSR; "mod_scalars" links.
    juce::ValueTree legacy (target.getSessionKey());
    juce::ValueTree mod0 ("mod0");
    mod0.appendChild (juce::ValueTree ("Attack"), nullptr);
    legacy.appendChild (mod0, nullptr);
    juce::ValueTree paramChild (other.getStateId());
    paramChild.setProperty ("mod_scalars", "0 0.5", nullptr);
    legacy.appendChild (paramChild, nullptr);
    target.applySession (legacy, nullptr);
    ASSERT_EQ (target.mods.size(), 4);
    EXPECT_EQ (target.mods[0]->getModType(), 3);
    EXPECT_EQ (target.mods[0]->getNumLinks(), 0);
    ASSERT_EQ (target.mods[1]->getNumLinks(), 1);
    EXPECT_FLOAT_EQ (target.mods[1]->getLinks()[0].scalar, 0.5f);

    source.params.clear();
    target.params.clear();
}

namespace
{
/** The rack's knobs by the kind of modulator that owns them; a negative type stands for a meta knob. */
struct RackKind { const char* name; int type; };
constexpr RackKind rackKinds[] = {
    { "LFO",               AutoMod::typeLFO },
    { "envelope follower", AutoMod::typeEnvFollower },
    { "ADSR",              AutoMod::typeADSR },
    { "step sequencer",    AutoMod::typeStepSeq },
    { "curve",             AutoMod::typeCurve },
    { "meta knob",         -1 },
};

/** Adds a modulator of the kind; with `clean`, its knobs start without triggers (a meta knob takes
    those the settings hold for its place). */
AutoMod::Ptr addRackMod (InternalPlugin& p, int type, bool clean = true)
{
    auto mod = type < 0 ? p.addMetaMod() : p.addMod (type);
    if (mod != nullptr && clean)
        for (auto* knob : mod->getKnobParams())
            knob->clearMappings();
    return mod;
}

juce::MidiMessage knobController (int kind, int knob, int value)
{
    return juce::MidiMessage::controllerEvent (kind + 1, 20 + knob, value);
}

/** The first modulator of a kind (the first meta modulator for a negative type), or null. */
AutoMod::Ptr modOfKind (InternalPlugin& p, int type)
{
    auto& list = type < 0 ? p.metaMods : p.mods;
    const juce::ScopedLock sl (list.getLock());
    for (int m = 0; m < list.size(); ++m)
        if (auto candidate = list[m]; candidate != nullptr && (type < 0 || candidate->getModType() == type))
            return candidate;
    return {};
}

/** A block carrying the given messages, the buffer filled before it runs. */
void blockWith (InternalPlugin& p, std::initializer_list<juce::MidiMessage> messages)
{
    juce::AudioBuffer<float> audio (2, 256);
    vntest::fill (audio, 0.1f);
    juce::MidiBuffer midi;
    for (const auto& m : messages)
        midi.addEvent (m, 0);
    p.processBlock (audio, midi);
}
} // namespace

// "Add Midi Trigger" on a knob of the rack: the next note or controller that reaches the processor
// becomes the knob's trigger, and from then on the controller moves the knob, block by block.
TEST (ModList, EveryRackKnobLearnsAControllerFromTheBlocksAndFollowsIt)
{
    for (int k = 0; k < (int) std::size (rackKinds); ++k)
    {
        SCOPED_TRACE (rackKinds[k].name);
        ActiveProduct p;
        auto mod = addRackMod (p, rackKinds[k].type);
        ASSERT_NE (mod, nullptr);
        const auto knobs = mod->getKnobParams();
        ASSERT_FALSE (knobs.isEmpty());

        for (int i = 0; i < knobs.size(); ++i)
        {
            auto& knob = *knobs[i];
            SCOPED_TRACE (knob.getStateId().toStdString());
            knob.startMidiLearn();
            blockWith (p, { knobController (k, i, 90) });
            EXPECT_FALSE (knob.isMidiLearning()) << "still waiting for MIDI";
            ASSERT_TRUE (vntest::pumpUntil ([&] { MidiLearner::flushPendingWork(); return knob.getMappings().size() == 1; }))
                << "the controller was never learned";

            // A stepped knob takes a step near the controller's value.
            const auto onKnob = [&knob] (int value) { return knob.convertTo0to1 (knob.convertFrom0to1 ((float) value / 127.0f)); };
            for (int value : { 127, 0, 64 })
            {
                blockWith (p, { knobController (k, i, value) });
                EXPECT_NEAR (knob.getValue(), onKnob (value), 0.01f) << "controller value " << value;
            }
            // Another knob's controller leaves it where it is.
            blockWith (p, { knobController (k, i + 1, 127) });
            EXPECT_NEAR (knob.getValue(), onKnob (64), 0.01f);
        }
    }
}

// A knob with a coarse and a fine controller (a 14-bit pair): the fine one moves it within the step
// the knob is on, also in a block that carries the fine controller alone.
TEST (ModList, AFineTriggerMovesARackKnobWithinItsStep)
{
    for (int k = 0; k < (int) std::size (rackKinds); ++k)
    {
        SCOPED_TRACE (rackKinds[k].name);
        ActiveProduct p;
        auto mod = addRackMod (p, rackKinds[k].type);
        ASSERT_NE (mod, nullptr);
        // The first knob that is not stepped.
        MidiParam* knob = nullptr;
        for (auto* candidate : mod->getKnobParams())
            if (knob == nullptr && candidate->convertTo0to1 (candidate->convertFrom0to1 (0.3f)) == 0.3f)
                knob = candidate;
        ASSERT_NE (knob, nullptr);

        const auto coarse = juce::MidiMessage::controllerEvent (1, 1, 64);
        const auto fine = juce::MidiMessage::controllerEvent (1, 33, 100);
        knob->addMapping (MidiMapEntry (coarse));
        knob->addMapping (MidiMapEntry (fine));
        knob->setMappingFine (fine, true);

        blockWith (p, { coarse });
        EXPECT_FLOAT_EQ (knob->getValue(), 64.0f / 127.0f);
        blockWith (p, { fine });
        EXPECT_NEAR (knob->getValue(), 64.0f / 127.0f + 100.0f / 127.0f / 127.0f, 1.0e-4f);
    }
}

/** Restores a state into a processor and runs its blocks until the session has been applied (once the
    blocks have faded out). */
bool restore (ActiveProduct& p, const juce::MemoryBlock& state)
{
    p.setStateInformation (state.getData(), (int) state.getSize());
    return vntest::pumpUntil ([&] { blockWith (p, {}); return ! p.isBusy() && ! p.hasPendingState(); });
}

// Where the user left each knob of the rack comes back with the state into the next processor, with
// the modulator's links: every knob of every kind, meta knobs included.
TEST (ModList, EveryRackKnobsValueAndLinksComeBackInTheNextProcessor)
{
    MidiParam target ("Target", { 0.0f, 1.0f });
    std::vector<std::vector<float>> left (std::size (rackKinds));
    juce::MemoryBlock state;
    {
        ActiveProduct before;
        before.params.add (&target);
        for (int k = 0; k < (int) std::size (rackKinds); ++k)
        {
            SCOPED_TRACE (rackKinds[k].name);
            auto mod = addRackMod (before, rackKinds[k].type);
            ASSERT_NE (mod, nullptr);
            mod->addLink (&target, 0.1f * (float) (k + 1));

            // Each knob somewhere other than where it starts, on a step of its own for stepped ones.
            for (auto* knob : mod->getKnobParams())
            {
                const auto onKnob = [knob] (float v) { return knob->convertTo0to1 (knob->convertFrom0to1 (v)); };
                const float start = knob->getValue();
                float v = onKnob (0.0f);
                for (float candidate : { 0.3f, 0.8f, 1.0f })
                    if (v == start)
                        v = onKnob (candidate);
                ASSERT_NE (v, start) << knob->getStateId();
                knob->setNormalisedValue (v, true);
            }
        }

        // Read back once all are set: a switch may move other knobs of its modulator (units, ranges).
        for (int k = 0; k < (int) std::size (rackKinds); ++k)
            for (auto* knob : modOfKind (before, rackKinds[k].type)->getKnobParams())
                left[(size_t) k].push_back (knob->getValue());

        ASSERT_TRUE (vntest::finishLoadSave (before));
        before.getStateInformation (state);
        before.releaseResources();
        before.params.clear();
    }
    vntest::pumpMessages (10);

    ActiveProduct after;
    after.params.add (&target);
    ASSERT_TRUE (restore (after, state)) << "the session never came";

    for (int k = 0; k < (int) std::size (rackKinds); ++k)
    {
        SCOPED_TRACE (rackKinds[k].name);
        const auto mod = modOfKind (after, rackKinds[k].type);
        ASSERT_NE (mod, nullptr) << "the modulator did not come back";

        const auto knobs = mod->getKnobParams();
        ASSERT_EQ ((size_t) knobs.size(), left[(size_t) k].size());
        for (int i = 0; i < knobs.size(); ++i)
            EXPECT_FLOAT_EQ (knobs[i]->getValue(), left[(size_t) k][(size_t) i]) << knobs[i]->getStateId();

        ASSERT_EQ (mod->getNumLinks(), 1);
        EXPECT_EQ (mod->getLinks()[0].target.get(), &target);
        EXPECT_FLOAT_EQ (mod->getLinks()[0].scalar, 0.1f * (float) (k + 1));
    }
    after.params.clear();
}

// A session's meta knobs take the places of those the rack made, or are made by the session where the
// rack has not been shown yet, never twice. A session without them leaves the knobs as they are; a
// hostile count makes no more than the limit.
TEST (ModList, ASessionsMetaKnobsAreMadeOnceAndTakeItsValues)
{
    const auto metaKnob = [] (InternalPlugin& p, int i) -> MidiParam& { return static_cast<MetaMod*> (p.metaMods[i].get())->metaParam; };

    TestProduct source;
    source.ensureMetaMods (2);
    metaKnob (source, 0).setValueInUnits (-100.0f);
    metaKnob (source, 1).setValueInUnits (20.0f);
    const auto session = source.writeSession (false);

    struct Case { const char* name; int rackBefore, rackAfter, knobs; };
    for (const auto& c : { Case { "the rack made them first", 2, 0, 2 },
                           Case { "the session first, then the rack", 0, 2, 2 },
                           Case { "a rack of four", 4, 4, 4 } })
    {
        SCOPED_TRACE (c.name);
        TestProduct target;
        target.ensureMetaMods (c.rackBefore);
        for (int i = 0; i < target.metaMods.size(); ++i)
            metaKnob (target, i).setValueInUnits (30.0f);

        target.applySession (session.createCopy(), nullptr);
        target.ensureMetaMods (c.rackAfter);

        ASSERT_EQ (target.metaMods.size(), c.knobs);
        EXPECT_EQ (target.metaModStates.size(), c.knobs);
        EXPECT_FLOAT_EQ (metaKnob (target, 0).getCurrentValue(), -100.0f);
        EXPECT_FLOAT_EQ (metaKnob (target, 1).getCurrentValue(), 20.0f);
        for (int i = 2; i < c.knobs; ++i)
            EXPECT_FLOAT_EQ (metaKnob (target, i).getCurrentValue(), 30.0f);
    }

    // Written before the meta knobs were kept: no count, no children.
    auto older = session.createCopy();
    older.removeProperty ("numOfMetaMods", nullptr);
    for (int i = 0; i < 2; ++i)
        older.removeChild (older.getChildWithName ("metaMod" + juce::String (i)), nullptr);
    TestProduct target;
    target.ensureMetaMods (2);
    metaKnob (target, 0).setValueInUnits (30.0f);
    target.applySession (older, nullptr);
    ASSERT_EQ (target.metaMods.size(), 2);
    EXPECT_FLOAT_EQ (metaKnob (target, 0).getCurrentValue(), 30.0f);

    for (auto count : { juce::var (-5), juce::var (1000000000), juce::var ("99999999999") })
    {
        auto hostile = session.createCopy();
        hostile.setProperty ("numOfMetaMods", count, nullptr);
        TestProduct p;
        p.applySession (hostile, nullptr);
        EXPECT_LE (p.metaMods.size(), SessionTree::maxMods) << count.toString();
    }
}

// Triggers a knob had come back with the state (the meta knobs' with the settings) and move the knob
// in the next processor, as soon as its blocks carry them.
TEST (ModList, RackKnobTriggersComeBackAndMoveTheKnobsOfTheNextProcessor)
{
    juce::MemoryBlock state;
    {
        ActiveProduct before;
        for (int k = 0; k < (int) std::size (rackKinds); ++k)
        {
            auto mod = addRackMod (before, rackKinds[k].type);
            ASSERT_NE (mod, nullptr);
            const auto knobs = mod->getKnobParams();
            for (int i = 0; i < knobs.size(); ++i)
                knobs[i]->addMapping (MidiMapEntry (knobController (k, i, 64)));
        }
        ASSERT_TRUE (vntest::finishLoadSave (before));
        before.getStateInformation (state);
        before.releaseResources();
    }
    vntest::pumpMessages (10);

    ActiveProduct after;
    ASSERT_TRUE (restore (after, state)) << "the session never came";
    // The meta knob is made again by the session, in the same place: it takes the settings' triggers.
    ASSERT_EQ (after.metaMods.size(), 1);

    for (int k = 0; k < (int) std::size (rackKinds); ++k)
    {
        SCOPED_TRACE (rackKinds[k].name);
        const auto mod = modOfKind (after, rackKinds[k].type);
        ASSERT_NE (mod, nullptr) << "the modulator did not come back";

        const auto knobs = mod->getKnobParams();
        for (int i = 0; i < knobs.size(); ++i)
        {
            SCOPED_TRACE (knobs[i]->getStateId().toStdString());
            ASSERT_EQ (knobs[i]->getMappings().size(), 1);
            for (int value : { 127, 0 })
            {
                blockWith (after, { knobController (k, i, value) });
                EXPECT_FLOAT_EQ (knobs[i]->getValue(), (float) value / 127.0f) << "controller value " << value;
            }
        }
    }

    // The settings are the process's: the next meta knob starts without these.
    for (auto* knob : after.metaMods[0]->getKnobParams())
        knob->clearMappings();
}

// Blocks whose MIDI reaches triggered knobs of every kind neither allocate nor wait on a lock, also
// in the blocks right after a modulator is added or removed.
TEST (ModList, MatchingRackKnobsNeitherAllocatesNorWaits)
{
    ActiveProduct p;
    for (int k = 0; k < (int) std::size (rackKinds); ++k)
    {
        auto mod = addRackMod (p, rackKinds[k].type);
        ASSERT_NE (mod, nullptr);
        const auto knobs = mod->getKnobParams();
        for (int i = 0; i < knobs.size(); ++i)
            knobs[i]->addMapping (MidiMapEntry (knobController (k, i, 64)));
    }
    auto lfoKnobs = p.mods[1]->getKnobParams();
    ASSERT_EQ (p.mods[1]->getModType(), AutoMod::typeLFO);

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    const auto countedBlock = [&] (int value, std::size_t& allocations, std::size_t& locks) {
        midi.clear();
        for (int k = 0; k < (int) std::size (rackKinds); ++k)
            for (int i = 0; i < 10; ++i)
                midi.addEvent (knobController (k, i, value), i);
        vntest::fill (audio, 0.1f);
        vntest::AllocationCounter allocationCounter;
        vntest::BlockingLockCounter lockCounter;
        p.processBlock (audio, midi);
        allocations += allocationCounter.count();
        locks += lockCounter.count();
    };

    std::size_t allocations = 0, locks = 0;
    for (int i = 0; i < 3; ++i)
        countedBlock (i * 10, allocations, locks);
    EXPECT_FLOAT_EQ (lfoKnobs[0]->getValue(), 20.0f / 127.0f) << "the knob did not follow its controller";

    p.addMod (AutoMod::typeCurve);
    countedBlock (100, allocations, locks);
    p.removeMod (p.mods.size() - 1);
    countedBlock (110, allocations, locks);
    p.removeMod (2);
    countedBlock (120, allocations, locks);
    p.addMetaMod();
    countedBlock (127, allocations, locks);

    EXPECT_EQ (allocations, 0u);
    if (vntest::countsBlockingLocks())
        EXPECT_EQ (locks, 0u);
    EXPECT_FLOAT_EQ (lfoKnobs[0]->getValue(), 1.0f) << "the knob stopped following after the list changed";
}
