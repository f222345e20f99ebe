#include "mod/ModTestSupport.h"
#include "params/ParameterValueObject.h"
#include "AllocationCounter.h"
#include "editor/StyleSheet.h"
#include <thread>
#include <set>
#include <mutex>

namespace
{
/** A modulator whose output is a fixed value, for link tests. */
struct ConstMod : AutoMod
{
    explicit ConstMod (float v, int type = typeLFO) : value (v) { modType = type; }

    void process (ModStatePtr state) override
    {
        auto* out = state->prepareOutput();
        std::fill (out, out + state->numSamples, value);
        postProcess (state);
    }

    float value;
};

float pendingOf (MidiParam& p)  { return p.getValueObject()->getPendingModulation(); }

struct AutoModRig
{
    ModList mods;
    ModStateList states, fallback;

    AutoMod::Ptr add (AutoMod* m)
    {
        AutoMod::Ptr p (m);
        mods.add (p);
        return p;
    }

    void run (int numSamples)
    {
        for (int i = 0; i < mods.size() && i < states.size(); ++i)
        {
            states[i]->numSamples = numSamples;
            mods[i]->process (states[i]);
        }
        applyModLinks (mods, states, fallback, numSamples, true, nullptr);
    }
};
} // namespace

//==============================================================================
TEST (AutoMod, NamesAndTypes)
{
    AutoMod::Ptr m (new AutoMod());
    EXPECT_EQ (m->getModType(), 0);
    EXPECT_EQ (m->getModName(), "Mod");

    const std::pair<int, const char*> names[] = { { 0, "Mod" }, { 1, "LFO" }, { 2, "Env Follower" }, { 3, "ADSR" },
                                                  { 4, "Step Seq" }, { 5, "Meta" }, { 6, "Curve" }, { 7, "Midi" },
                                                  { 8, "Mod" }, { -1, "Mod" } };
    for (auto [code, name] : names)
        EXPECT_EQ (AutoMod::getTypeName (code), name) << code;

    m->customName = "Wobble";
    EXPECT_EQ (m->getModName(), "Wobble");
}

TEST (AutoMod, CommonParametersAreSwitchesWithTheirStartValues)
{
    AutoMod::Ptr m (new AutoMod());
    EXPECT_EQ (m->syncParam.getName (100), "Sync");
    EXPECT_EQ (m->rangeParam.getName (100), "Range");
    EXPECT_EQ (m->loopModeParam.getName (100), "Loop Mode");
    EXPECT_FLOAT_EQ (m->syncParam.getValue(), 0.0f);
    EXPECT_FLOAT_EQ (m->rangeParam.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (m->loopModeParam.getValue(), 1.0f);
    EXPECT_TRUE (m->rangeParam.getValueObject()->integerValues);
    EXPECT_FALSE (m->rangeParam.getValueObject()->iconPath.isEmpty());
    EXPECT_TRUE (m->isEnabled());
}

TEST (AutoMod, SuccessiveColoursStepATenthRoundTheHueCircle)
{
    // The shared data installs the style sheet whose colour the hues derive from: have it first.
    const auto sharedData = getSharedData();
    std::vector<AutoMod::Ptr> mods;
    for (int i = 0; i < 11; ++i)
        mods.push_back (new AutoMod());

    for (int i = 1; i < 10; ++i)
    {
        float d = mods[(size_t) i]->colour.getHue() - mods[(size_t) i - 1]->colour.getHue();
        if (d < 0) d += 1.0f;
        EXPECT_NEAR (d, 0.1f, 0.01f) << i;
    }

    EXPECT_NEAR (mods[10]->colour.getHue(), mods[0]->colour.getHue(), 0.01f);
}

TEST (AutoMod, SetModTypeBroadcastsOnlyOnAChange)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    AutoMod::Ptr m (new AutoMod());
    m->addChangeListener (&counter);

    m->setModType (0);
    vntest::pumpMessages (30);
    EXPECT_EQ (counter.count, 0);

    m->setModType (3);
    vntest::pumpMessages (30);
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (m->getModType(), 3);
    m->removeChangeListener (&counter);
}

//==============================================================================
TEST (AutoModHistory, ReadsOnlyWhenMoreThanTwoValuesWait)
{
    vntest::ModTimingScope timing (48000.0);
    AutoMod::Ptr m (new ConstMod (0.0f));
    auto state = vntest::makeState (4);
    m->addModState (state);
    auto* cm = static_cast<ConstMod*> (m.get());

    cm->value = 0.25f; m->process (state);
    cm->value = 0.5f;  m->process (state);

    auto h = m->getHistory();
    ASSERT_EQ (h.size(), 70);
    EXPECT_EQ (h.getLast(), 0.0f) << "two values waiting are left in the queue";

    cm->value = 0.75f; m->process (state);
    h = m->getHistory();
    EXPECT_FLOAT_EQ (h[67], 0.25f);
    EXPECT_FLOAT_EQ (h[68], 0.5f);
    EXPECT_FLOAT_EQ (h[69], 0.75f);
    EXPECT_FLOAT_EQ (h[66], 0.0f);
}

TEST (AutoModHistory, KeepsTheNewestSeventyOfAFullQueue)
{
    AutoMod::Ptr m (new ConstMod (0.0f));
    auto state = vntest::makeState (1);
    m->addModState (state);
    auto* cm = static_cast<ConstMod*> (m.get());

    for (int i = 1; i <= 120; ++i)
    {
        cm->value = (float) i;
        m->process (state);
    }

    // The queue holds 99 values (values 1..99); the oldest 29 are discarded.
    const auto h = m->getHistory();
    for (int i = 0; i < 70; ++i)
        EXPECT_FLOAT_EQ (h[i], (float) (30 + i)) << i;
}

TEST (AutoModHistory, RecordsNothingWhileAnEditorHoldsTheLock)
{
    AutoMod::Ptr m (new ConstMod (0.5f));
    auto state = vntest::makeState (8);
    m->addModState (state);

    {
        const juce::ScopedLock editorHolds (m->lock);
        std::thread audio ([&] { for (int i = 0; i < 5; ++i) m->process (state); });
        audio.join();   // returns although the lock is held
    }

    EXPECT_EQ (m->historyQueue.getNumReady(), 0);
    m->process (state);
    EXPECT_EQ (m->historyQueue.getNumReady(), 1);
}

TEST (AutoModHistory, ARunStateBecomesCurrentButAForeignOneDoesNot)
{
    AutoMod::Ptr m (new ConstMod (0.5f));
    auto runState = vntest::makeState (8);
    auto foreign = vntest::makeState (8);
    m->addModState (runState);

    m->process (foreign);
    EXPECT_NE (m->getCurrentState(), foreign);
    m->process (runState);
    EXPECT_EQ (m->getCurrentState(), runState);

    m->removeModState (runState);
    EXPECT_NE (m->getCurrentState(), runState) << "a state taken away is no longer current";
}

//==============================================================================
TEST (ModLinks, ScaleSignAndDisabledCases)
{
    struct Case { const char* name; float output; float scalar; bool enabled; int type; float expected; };
    const Case cases[] = {
        { "plain",            0.5f,  1.0f,  true,  1, 0.5f },
        { "scaled",           0.5f,  0.4f,  true,  1, 0.2f },
        { "negative scalar",  0.5f, -1.0f,  true,  1, -0.5f },
        { "zero scalar",      0.5f,  0.0f,  true,  1, 0.0f },
        { "disabled",         0.5f,  1.0f,  false, 1, 0.0f },
        { "empty modulator",  0.5f,  1.0f,  true,  0, 0.0f },
    };

    for (auto& c : cases)
    {
        MidiParam target ("Target", { 0.0f, 1.0f });
        const auto colourBefore = target.modColour;
        AutoModRig rig;
        auto m = rig.add (new ConstMod (c.output, c.type));
        syncModStates (rig.states, rig.mods);
        m->addLink (&target, c.scalar);
        m->setEnabled (c.enabled);

        rig.run (32);
        EXPECT_NEAR (pendingOf (target), c.expected, 1e-6f) << c.name;

        if (c.expected == 0.0f)
            EXPECT_EQ (target.modColour, colourBefore) << c.name << ": no tint without a contribution";
        else
            EXPECT_NE (target.modColour, colourBefore) << c.name;
    }
}

TEST (ModLinks, TwoModulatorsOnOneParameterAddUp)
{
    MidiParam target ("Target", { 0.0f, 1.0f });
    AutoModRig rig;
    rig.add (new ConstMod (0.5f))->addLink (&target, 0.5f);
    rig.add (new ConstMod (-0.2f))->addLink (&target, 1.0f);
    syncModStates (rig.states, rig.mods);

    rig.run (64);
    EXPECT_NEAR (pendingOf (target), 0.05f, 1e-6f);
}

TEST (ModLinks, UsesTheLastValueOfThisBlockWhenBlocksShrink)
{
    MidiParam target ("Target", { 0.0f, 1.0f });
    AutoModRig rig;
    auto m = rig.add (new ConstMod (0.3f));
    m->addLink (&target, 1.0f);
    syncModStates (rig.states, rig.mods);

    rig.run (512);
    target.getValueObject()->pendingModulation = 0.0f;
    static_cast<ConstMod*> (m.get())->value = 0.8f;
    rig.run (128);
    EXPECT_NEAR (pendingOf (target), 0.8f, 1e-6f);
}

TEST (ModLinks, FallbackStatesAndMissingStates)
{
    MidiParam a ("A", { 0.0f, 1.0f }), b ("B", { 0.0f, 1.0f });
    ModList mods;
    ModStateList states, fallback;
    AutoMod::Ptr m0 (new ConstMod (0.5f)), m1 (new ConstMod (0.5f));
    mods.add (m0);
    mods.add (m1);
    m0->addLink (&a, 1.0f);
    m1->addLink (&b, 1.0f);

    // No states at all: both are skipped.
    applyModLinks (mods, states, fallback, 16, true, nullptr);
    EXPECT_EQ (pendingOf (a), 0.0f);
    EXPECT_EQ (pendingOf (b), 0.0f);

    // One state in the main list, the second modulator takes its state from the fallback list.
    auto s0 = vntest::makeState (16), f0 = vntest::makeState (16), f1 = vntest::makeState (16);
    f1->output.resize (16);
    std::fill (f1->output.data(), f1->output.data() + 16, 0.25f);
    m0->process (s0);
    states.add (s0);
    fallback.add (f0);
    fallback.add (f1);
    applyModLinks (mods, states, fallback, 16, true, nullptr);
    EXPECT_NEAR (pendingOf (a), 0.5f, 1e-6f);
    EXPECT_NEAR (pendingOf (b), 0.25f, 1e-6f);
}

TEST (ModLinks, OnlyTheGivenValueObjectAndGoneParametersAreSkipped)
{
    MidiParam a ("A", { 0.0f, 1.0f }), b ("B", { 0.0f, 1.0f });
    auto gone = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
    AutoModRig rig;
    auto m = rig.add (new ConstMod (1.0f));
    m->addLink (&a, 1.0f);
    m->addLink (gone.get(), 1.0f);
    m->addLink (&b, 1.0f);
    syncModStates (rig.states, rig.mods);
    gone.reset();

    rig.states[0]->numSamples = 8;
    m->process (rig.states[0]);
    applyModLinks (rig.mods, rig.states, rig.fallback, 8, true, b.getValueObject());
    EXPECT_EQ (pendingOf (a), 0.0f);
    EXPECT_FLOAT_EQ (pendingOf (b), 1.0f);
}

TEST (ModLinks, LinkCountFollowsEveryLinkAndNeverGoesBelowZero)
{
    MidiParam target ("Target", { 0.0f, 1.0f });
    auto* vo = target.getValueObject();
    AutoMod::Ptr m1 (new ConstMod (0.5f)), m2 (new ConstMod (0.5f));

    m1->addLink (&target, 1.0f);
    m1->addLink (&target, 0.5f);
    m2->addLink (&target, 1.0f);
    EXPECT_EQ (vo->linkCount, 3);
    EXPECT_TRUE (vo->hasModLinks());

    m1->removeLink (0);
    EXPECT_EQ (vo->linkCount, 2);

    // Restoring a state clears the links (they are re-added after it).
    m2->loadState (juce::ValueTree ("mod0"));
    EXPECT_EQ (vo->linkCount, 1);

    vo->linkCount = 0;   // counted elsewhere already
    m1->clearLinks();
    EXPECT_EQ (vo->linkCount, 0);

    m2->addLink (&target, 1.0f);
    m2 = nullptr;        // a destroyed modulator no longer counts its links
    EXPECT_EQ (vo->linkCount, 0);
}

TEST (ModLinks, EditsReachTheAudioThreadWithoutWaiting)
{
    MidiParam target ("Target", { 0.0f, 1.0f });
    AutoModRig rig;
    auto m = rig.add (new ConstMod (1.0f));
    syncModStates (rig.states, rig.mods);

    std::atomic<bool> stop { false };
    std::atomic<size_t> audioAllocations { 0 };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        // First block outside the counter: it adopts the first published list.
        rig.run (64);
        vntest::AllocationCounter counter;
        while (! stop)
        {
            rig.run (64);
            target.getValueObject()->pendingModulation = 0.0f;
            ++blocks;
        }
        audioAllocations = counter.count();
    });

    for (int i = 0; i < 300; ++i)
    {
        m->addLink (&target, 0.5f);
        m->setLinkScalar (0, 0.25f);
        m->removeLink (0);
        if (i % 50 == 0)
            vntest::pumpMessages (1);
    }

    while (blocks < 50)
        std::this_thread::yield();

    stop = true;
    audio.join();
    EXPECT_EQ (audioAllocations.load(), 0u);
}

TEST (ModLinks, ParametersDestroyedWhileTheAudioThreadAppliesLinks)
{
    // The message thread destroys linked parameters while the audio thread walks the links: the
    // walk must never use a parameter that is going (the thread sanitizer checks this run).
    MidiParam kept ("Kept", { 0.0f, 1.0f });
    AutoModRig rig;
    auto m = rig.add (new ConstMod (0.5f));
    syncModStates (rig.states, rig.mods);
    m->addLink (&kept, 1.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (! stop)
        {
            rig.run (16);
            ++blocks;
        }
    });

    // Each round waits for the audio thread to take its turn twice, which a loaded machine gives out
    // slowly: five hundred rounds race plenty of walks with destructions and stay quick there too.
    for (int round = 0; round < 500; ++round)
    {
        auto target = std::make_unique<MidiParam> ("Target", juce::NormalisableRange<float> (0.0f, 1.0f));
        for (int k = 0; k < 8; ++k)
            m->addLink (target.get(), 0.1f);

        const int seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();   // the audio thread now walks the new links

        target.reset();
        while (m->getNumLinks() > 1)
            m->removeLink (1);
    }

    stop = true;
    audio.join();
    EXPECT_GT (pendingOf (kept), 0.0f) << "the surviving link kept working";
    vntest::pumpMessages (10);
}

//==============================================================================
TEST (SyncModStates, PairsStatesWithModulators)
{
    ModList mods;
    ModStateList states;
    AutoMod::Ptr a (new AutoMod()), b (new AutoMod());
    mods.add (a);
    mods.add (b);

    syncModStates (states, mods);
    ASSERT_EQ (states.size(), 2);
    EXPECT_TRUE (a->modStates.contains (states[0].get()));
    EXPECT_TRUE (b->modStates.contains (states[1].get()));

    auto first = states[0], second = states[1];
    syncModStates (states, mods);
    EXPECT_EQ (states.size(), 2);
    EXPECT_EQ (states[0], first);
    EXPECT_EQ (states[1], second);

    mods.removeLast();
    syncModStates (states, mods);
    EXPECT_EQ (states.size(), 1);
    EXPECT_EQ (states[0], first);
}

//==============================================================================
TEST (MetaMod, OutputIsTheKnobOverAHundred)
{
    AutoMod::Ptr m (new MetaMod());
    auto* meta = static_cast<MetaMod*> (m.get());
    EXPECT_EQ (m->getModType(), 5);
    EXPECT_EQ (m->createEditor(), nullptr);
    EXPECT_TRUE (meta->metaParam.audioRate);

    for (float knob : { -100.0f, -25.0f, 0.0f, 60.0f, 100.0f })
    {
        meta->metaParam.setValueInUnits (knob);
        auto state = vntest::makeState (32);
        m->process (state);
        ASSERT_EQ (state->output.size(), 32);
        for (int i = 0; i < 32; ++i)
            EXPECT_NEAR (state->output[i], knob / 100.0f, 1e-5f) << knob;
    }
}

TEST (AutoMod, EmptyModulatorEditorHoldsItsModulator)
{
    AutoMod::Ptr m (new AutoMod());
    std::unique_ptr<juce::Component> ed (m->createEditor());
    ASSERT_NE (ed, nullptr);
    EXPECT_EQ (m->getReferenceCount(), 2);
}

//==============================================================================
namespace
{
struct TrackedMod : AutoMod
{
    ~TrackedMod() override { destroyedOn = std::this_thread::get_id(); ++destroyed; }
    static inline std::thread::id destroyedOn;
    static inline int destroyed = 0;
};
} // namespace

TEST (ModLifetime, ALastReferenceDroppedOnTheAudioThreadIsFreedOnTheMessageThread)
{
    TrackedMod::destroyed = 0;
    ModList editable, audioCopy;
    editable.add (AutoMod::Ptr (new TrackedMod()));
    editable.add (AutoMod::Ptr (new AutoMod()));
    ModStateList states;
    syncModStates (states, editable);

    audioCopy.assignFrom (editable);
    editable.remove (0);   // the editor removes it; the audio copy still holds it
    EXPECT_EQ (TrackedMod::destroyed, 0);

    std::atomic<size_t> allocations { 0 };
    std::thread audio ([&]
    {
        vntest::AllocationCounter counter;
        audioCopy.assignFrom (editable);   // adopting the edited list drops the last reference
        allocations = counter.count();
    });
    audio.join();

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (TrackedMod::destroyed, 0) << "not destroyed on the audio thread";
    EXPECT_EQ (audioCopy.size(), 1);

    MessageThreadDeleter::drain();
    EXPECT_EQ (TrackedMod::destroyed, 1);
    EXPECT_EQ (TrackedMod::destroyedOn, std::this_thread::get_id());
}

TEST (ModLifetime, StatesDroppedOffTheMessageThreadWaitForIt)
{
    auto* list = new ModStateList();
    list->add (AutoMod::ModStatePtr (new AutoMod::ModState()));

    std::thread other ([list] { delete list; });
    other.join();
    EXPECT_EQ (MessageThreadDeleter::getNumQueued(), 1);

    // The message thread drains the queue by itself, on its next drain tick.
    EXPECT_TRUE (vntest::pumpUntil ([] { return MessageThreadDeleter::getNumQueued() == 0; }));
}

TEST (ModLifetime, ModulatorsMadeAndDroppedOffTheMessageThreadAreStillFreed)
{
    // A VST3 host makes the processor and its modulators on its own thread while JUCE's message thread
    // runs elsewhere; nothing here runs on the message thread before the queue has to drain by itself.
    TrackedMod::destroyed = 0;
    std::thread host ([]
    {
        AutoMod::Ptr m (new TrackedMod());
        auto* states = new ModStateList();
        states->add (AutoMod::ModStatePtr (new AutoMod::ModState()));
        delete states;
    });
    host.join();

    EXPECT_EQ (TrackedMod::destroyed, 0) << "not destroyed off the message thread";
    EXPECT_TRUE (vntest::pumpUntil ([] { return TrackedMod::destroyed == 1 && MessageThreadDeleter::getNumQueued() == 0; }));
}

TEST (ModLifetime, WhatIsStillQueuedWhenJuceShutsDownIsFreedBeforeItsTimerThreadGoes)
{
    // A plug-in module's JUCE shuts down when its last instance goes and starts again with the next one.
    // Objects left queued would keep their timers registered with the timer thread being deleted, and
    // freeing them later corrupts the next timer thread's queue.
    static std::atomic<int> freed { 0 };
    struct Ticking : juce::ReferenceCountedObject, juce::Timer
    {
        Ticking() { startTimer (1000); }
        ~Ticking() override { stopTimer(); ++freed; }
        void timerCallback() override {}
    };

    MessageThreadDeleter::ensureDraining();
    std::thread host ([] { MessageThreadDeleter::destroy (new Ticking()); });
    host.join();
    ASSERT_EQ (MessageThreadDeleter::getNumQueued(), 1);

    juce::DeletedAtShutdown::deleteAll();   // the module's shut-down
    EXPECT_EQ (freed, 1);
    EXPECT_EQ (MessageThreadDeleter::getNumQueued(), 0);

    // JUCE again: a new drain timer frees what other threads hand over.
    MessageThreadDeleter::ensureDraining();
    std::thread again ([] { MessageThreadDeleter::destroy (new Ticking()); });
    again.join();
    EXPECT_TRUE (vntest::pumpUntil ([] { return freed == 2; }));
}

TEST (AutoMod, TypeIconsComeFromTheStyleSheet)
{
    auto shared = getSharedData();   // normally installs the style sheet; make sure of it here
    if (StyleSheet::getDefault() == nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());

    auto* style = StyleSheet::getDefault();
    ASSERT_NE (style, nullptr);
    AutoMod::Ptr m (new AutoMod());

    const std::pair<int, int> icons[] = { { 0, 61 }, { 1, 87 }, { 2, 93 }, { 3, 84 }, { 4, 92 }, { 5, 1 }, { 6, 93 }, { 7, 0 } };
    for (auto [type, index] : icons)
    {
        m->setModType (type);
        EXPECT_EQ (m->getTypeIcon().toString(), style->getIconPath (index).toString()) << type;
    }

    m->setModType (9);
    EXPECT_TRUE (m->getTypeIcon().isEmpty());
    EXPECT_EQ (m->syncParam.getValueObject()->iconPath.toString(), style->getIconPath (66).toString());
    EXPECT_EQ (m->colour.getSaturation() > 0.8f, true);
}

TEST (AutoMod, ColoursComeFromAFixedTableWhateverTheLookAndFeel)
{
    // Modulators are also built on the load/save thread, where the look-and-feel may be rebuilding
    // its palette: their colours must not come from it.
    const auto shared = getSharedData();
    std::set<juce::uint32> table;
    for (int i = 0; i < 10; ++i)
        table.insert (AutoMod::Ptr (new AutoMod())->colour.getARGB());
    EXPECT_EQ (table.size(), 10u);

    auto* previous = StyleSheet::getDefault();
    juce::LookAndFeel_V4 other;
    other.setColour (10020, juce::Colours::red);
    juce::LookAndFeel::setDefaultLookAndFeel (&other);

    for (int i = 0; i < 10; ++i)
    {
        AutoMod::Ptr m (new AutoMod());
        EXPECT_EQ (table.count (m->colour.getARGB()), 1u) << m->colour.toDisplayString (true);
    }

    juce::LookAndFeel::setDefaultLookAndFeel (previous);
}

TEST (AutoMod, ABuildOffTheMessageThreadTakesItsSyncIconOnTheMessageThread)
{
    // The style sheet's icons are rebuilt with its palette on the message thread: a modulator built
    // on the load/save thread leaves the icon to the message thread.
    const auto shared = getSharedData();
    if (StyleSheet::getDefault() == nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
    const auto expected = StyleSheet::getDefault()->getIconPath (66).toString();

    AutoMod::Ptr m;
    std::thread loader ([&m] { m = new AutoMod(); });
    loader.join();
    auto* vo = m->syncParam.getValueObject();
    ASSERT_NE (vo, nullptr);
    EXPECT_TRUE (vo->iconPath.isEmpty()) << "the icon was read on the load/save thread";
    EXPECT_TRUE (vntest::pumpUntil ([&] { return vo->iconPath.toString() == expected; }));
    EXPECT_EQ (vo->altIconPath.toString(), expected);
}

namespace
{
// The message manager's lock around its record of the message thread, reached for the test below
// through an explicit instantiation (which may name a private member).
template <typename Tag, typename Tag::type member>
struct PrivateMember { friend typename Tag::type get (Tag) { return member; } };

struct MessageThreadMutex { using type = std::mutex juce::MessageManager::*; friend type get (MessageThreadMutex); };
template struct PrivateMember<MessageThreadMutex, &juce::MessageManager::messageThreadIdMutex>;
} // namespace

TEST (ModLifetime, HandingOverFromAnotherThreadTakesNoLock)
{
    // The audio thread hands the last reference of a modulator to the message thread. Asking JUCE
    // whether it is the message thread would take the message manager's mutex: hold it here.
    MessageThreadDeleter::ensureDraining();
    struct Counted : juce::ReferenceCountedObject {};
    auto* object = new Counted();

    auto& mutex = juce::MessageManager::getInstance()->*get (MessageThreadMutex());
    std::atomic<bool> handedOver { false };
    std::unique_lock<std::mutex> held (mutex);
    std::thread audio ([&] { MessageThreadDeleter::destroy (object); handedOver = true; });
    const bool finished = vntest::waitUntil ([&] { return handedOver.load(); });
    held.unlock();   // lets a hand-over that waits for it finish
    audio.join();

    EXPECT_TRUE (finished) << "the hand-over waited for the message manager's mutex";
    EXPECT_TRUE (vntest::pumpUntil ([] { return MessageThreadDeleter::getNumQueued() == 0; }));
}
