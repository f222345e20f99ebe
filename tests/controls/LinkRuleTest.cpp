/*
 * Presses a modulator onto a parameter, with and without shift, and checks how the link between
 * them changes. Most tests build a LinkRig, edit through linkModToParam or setLinkScale, then
 * compare views that must agree: the modulator's own links, the count for the parameter and the
 * links published for audio. Links are looked up by value object rather than by parameter, so two
 * parameters sharing a value act as one target. The last test applies links on a second thread and
 * counts the allocations made there.
 */
#include "controls/ModRackTestSupport.h"
#include "controls/ModLinkViewer.h"
#include "params/WaveGenMod.h"
#include "AllocationCounter.h"
#include <thread>

using namespace vntest;

namespace
{
struct LinkRig
{
    LinkRig()
    {
        target = &processorParam ("Cutoff");
        sharer = &processorParam ("Cutoff copy");
        sharer->shareValueWith (target, false);
    }

    // JUCE's addParameter takes ownership of the raw pointer, so target and sharer stay valid for
    // as long as host lives.
    MidiParam& processorParam (const juce::String& name)
    {
        auto* p = new MidiParam (name, { 0.0f, 1.0f });
        host.addParameter (p);
        return *p;
    }

    /** The scale of the one link, or NaN without one; and the count. */
    float scale() const
    {
        const int i = findLinkTo (*mod, target->getValueObject());
        // NaN compares unequal to every number, so a missing link fails EXPECT_EQ instead of
        // passing for a link of scale 0.
        return i >= 0 ? mod->getLinks().getReference (i).scalar : std::numeric_limits<float>::quiet_NaN();
    }

    StubProcessor host;
    MidiParam* target = nullptr;
    MidiParam* sharer = nullptr;
    AutoMod::Ptr mod { new WaveGenMod() };
};

const juce::ModifierKeys none {};
const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
} // namespace

TEST (LinkRule, PlainThenShiftThenShiftLinksRemovesAndRelinks)
{
    LinkRig rig;
    // The steps share one rig, so each starts from what the one before left: shift removes the
    // full-scale link that the plain press made, and the next shift, finding none, adds it again.
    struct Step { juce::ModifierKeys mods; LinkEdit edit; bool linked; int count; };
    const Step steps[] = { { none,  LinkEdit::added,   true,  1 },
                           { shift, LinkEdit::removed, false, 0 },
                           { shift, LinkEdit::added,   true,  1 } };

    for (const auto& s : steps)
    {
        EXPECT_EQ (linkModToParam (rig.target, rig.mod, s.mods), s.edit);
        EXPECT_EQ (linkCountOf (*rig.target), s.count);
        EXPECT_EQ (rig.target->getValueObject()->hasModLinks(), s.count > 0);
        if (s.linked) EXPECT_EQ (rig.scale(), 1.0f);
        else          EXPECT_TRUE (std::isnan (rig.scale()));
        EXPECT_EQ (rig.mod->getNumLinks(), s.linked ? 1 : 0);
    }
}

TEST (LinkRule, ExistingLinksAreRescaledWithoutChangingTheCount)
{
    struct Case { const char* name; float startScale; juce::ModifierKeys mods; LinkEdit edit; int links; };
    const Case cases[] = {
        { "plain press on a half link",   0.5f, none,  LinkEdit::rescaled, 1 },
        { "shift on a link of scale 0",   0.0f, shift, LinkEdit::rescaled, 1 },
        { "shift on a NaN scale removes", std::numeric_limits<float>::quiet_NaN(), shift, LinkEdit::removed, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkRig rig;
        // The link is made at 0.5 and then altered with setLinkScalar, which leaves a link of
        // scale 0 in the list; setLinkScale would remove it.
        rig.mod->addLink (rig.target, 0.5f);
        rig.mod->setLinkScalar (0, c.startScale);
        if (std::isnan (c.startScale))   // the engine keeps no NaN scale: put one there as a damaged state would
            const_cast<ModLink&> (rig.mod->getLinks().getReference (0)).scalar = c.startScale;

        EXPECT_EQ (linkModToParam (rig.target, rig.mod, c.mods), c.edit);
        EXPECT_EQ (rig.mod->getNumLinks(), c.links);
        EXPECT_EQ (linkCountOf (*rig.target), c.links);
        if (c.links == 1)
            EXPECT_EQ (rig.scale(), 1.0f);
    }
}

TEST (LinkRule, ParametersSharingAValueAreOneTarget)
{
    LinkRig rig;
    linkModToParam (rig.target, rig.mod, none);
    // The link made through target is found again through sharer, so this press rescales it and no
    // second link appears.
    EXPECT_EQ (linkModToParam (rig.sharer, rig.mod, none), LinkEdit::rescaled);
    EXPECT_EQ (rig.mod->getNumLinks(), 1);
    EXPECT_EQ (linkModToParam (rig.sharer, rig.mod, shift), LinkEdit::removed);
    EXPECT_EQ (linkCountOf (*rig.target), 0);
}

TEST (LinkRule, EditsReachTheAudioThroughThePublishedLinks)
{
    LinkRig rig;
    linkModToParam (rig.target, rig.mod, none);
    const auto* published = rig.mod->getAudioLinks();
    ASSERT_NE (published, nullptr);
    ASSERT_EQ (published->links.size(), 1);
    EXPECT_EQ (published->links.getReference (0).scalar, 1.0f);

    linkModToParam (rig.target, rig.mod, shift);
    // The pointer is fetched again because an edit may publish a different object. With no links
    // left the published list is empty, not null.
    published = rig.mod->getAudioLinks();
    ASSERT_NE (published, nullptr);
    EXPECT_EQ (published->links.size(), 0);
}

TEST (LinkRule, AScaleOfZeroRemovesTheLinkAndItsCount)
{
    LinkRig rig;
    setLinkScale (*rig.mod, rig.target, -0.5f);
    EXPECT_EQ (rig.scale(), -0.5f);
    EXPECT_EQ (linkCountOf (*rig.target), 1);

    setLinkScale (*rig.mod, rig.target, 0.0f);
    EXPECT_EQ (rig.mod->getNumLinks(), 0);
    EXPECT_FALSE (rig.target->getValueObject()->hasModLinks());

    setLinkScale (*rig.mod, rig.target, 0.25f);
    EXPECT_EQ (rig.scale(), 0.25f);
    EXPECT_EQ (linkCountOf (*rig.target), 1);
}

TEST (LinkRule, LinkEditsNeverMakeTheAudioThreadAllocateOrWait)
{
    std::vector<std::unique_ptr<MidiParam>> targets;
    for (int i = 0; i < 32; ++i)
        targets.push_back (std::make_unique<MidiParam> ("T" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

    ModList mods;
    ModStateList states, fallback;
    for (int m = 0; m < 8; ++m)
        mods.add (AutoMod::Ptr (new WaveGenMod()));
    syncModStates (states, mods);
    for (auto* s : states)
    {
        s->numSamples = 256;
        s->prepareOutput();
        s->output.setLast (0.5f);
    }

    // Each edit is followed by a block on another thread, which adopts the new links.
    std::size_t allocations = 0;
    // Rounds 0 and 2 add all 8 x 32 links at scale 1, and round 1 removes them with shift. Each
    // parameter thus collects 8 modulators x 0.5 x 2 rounds = 8.
    for (int round = 0; round < 3; ++round)
    {
        for (int m = 0; m < 8; ++m)
            for (auto& t : targets)
                linkModToParam (t.get(), mods[m], round == 1 ? shift : none);

        // The counter lives inside the thread's function, which keeps the cost of starting the
        // thread out of the count. Joining before the next round means that edits never overlap
        // the block and that allocations needs no lock.
        std::thread audio ([&]
        {
            vntest::AllocationCounter counter;
            applyModLinks (mods, states, fallback, 256, false, nullptr);
            allocations += counter.count();
        });
        audio.join();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_NEAR (targets[0]->getValueObject()->takePendingModulation(), 8 * 0.5f * 2, 1e-4f)
        << "rounds 1 and 3 applied the links, round 2 had removed them";
}
