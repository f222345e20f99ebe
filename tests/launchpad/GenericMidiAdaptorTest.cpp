/*
 * Checks how a Launchpad model is recognised from a port name and which LED message is built for
 * it. The fixture hands the adaptor a table of parameters indexed by Launchpad number and builds
 * message bodies, which leave out the SysEx start and end bytes. The queue tests first call
 * sendLeds, which gives the adaptor its queue; queueModelLeds then posts there, and what comes out
 * is compared with a freshly built body.
 */
#include <gtest/gtest.h>
#include "core/GenericMidiAdaptor.h"
#include "core/MySharedData.h"
#include "params/MidiParam.h"
#include "AllocationCounter.h"

TEST (GenericMidiAdaptor, IdentifiesModelsFromPortNames)
{
    // Matching is case-sensitive, and the rest of the name counts too: an MK3 "Live" port is
    // proOtherPort in spite of its MIDIOUT2, and a bare "Launchpad Pro" is no model.
    const struct { const char* name; int model; } cases[] = {
        { "Launchpad Pro MK3 LPProMK3 MIDIOUT2", GenericMidiAdaptor::proMk3 },
        { "Launchpad Pro MK3 Live MIDIOUT2", GenericMidiAdaptor::proOtherPort },
        { "Launchpad Pro Midi Port", GenericMidiAdaptor::proOtherPort },
        { "Launchpad Pro standalone port", GenericMidiAdaptor::pro },
        { "Launchpad Pro MIDIOUT2", GenericMidiAdaptor::pro },
        { "Launchpad MK2", GenericMidiAdaptor::mk2 },
        { "Launchpad X", GenericMidiAdaptor::x },
        { "Launchpad mini", GenericMidiAdaptor::mini },
        { "Launchpad Mini", GenericMidiAdaptor::none },
        { "Launchpad Pro", GenericMidiAdaptor::none },
        { "launchpad x", GenericMidiAdaptor::none },
        { "Midi Through Port-0", GenericMidiAdaptor::none },
    };
    for (auto& c : cases)
        EXPECT_EQ (GenericMidiAdaptor::identifyModel (c.name), c.model) << c.name;
}

namespace
{
struct LaunchpadLeds : public ::testing::Test
{
    LaunchpadLeds()
    {
        // sendLeds queues nothing while the sample rate is 0, so each test starts with a real one.
        shared->setCurrentFormat (48000.0, 256);
        juce::Array<MidiParam*> table;
        table.insertMultiple (0, nullptr, 100);
        for (int n = 1; n < 99; ++n)
        {
            // Each skipped number shifts the indices in params: 1 to 8 sit at n - 1, 10 to 89 at n
            // - 2 and 91 to 98 at n - 3, so number 42 is params[40].
            if (n == 9 || n == 90)
                continue;
            auto* p = params.add (new MidiParam ("P" + juce::String (n), juce::NormalisableRange<float> (0.0f, 1.0f)));
            p->getValueObject()->setColour (juce::Colour (0xff3366cc), true);
            table.set (n, p);
        }
        adaptor.setPadParams (table);
        EXPECT_TRUE (table.isEmpty());
    }

    std::vector<juce::uint8> build (int model)
    {
        std::vector<juce::uint8> body (GenericMidiAdaptor::maxMessageBytes);
        // The returned length is 0 for a model without a message, which leaves the body empty.
        body.resize ((size_t) adaptor.buildLedMessage (model, body.data(), (int) body.size()));
        return body;
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    // Declared before the adaptor, so destroyed after it: the adaptor's table points to these
    // parameters.
    juce::OwnedArray<MidiParam> params;
    GenericMidiAdaptor adaptor;
};

std::array<int, 3> rgb (juce::Colour c)
{
    // The cast cuts off the fraction: a channel of 0x80 gives 128 / 255 * 63 = 31.6, so 31.
    return { (int) (c.getFloatRed() * 63.0f), (int) (c.getFloatGreen() * 63.0f), (int) (c.getFloatBlue() * 63.0f) };
}
} // namespace

TEST_F (LaunchpadLeds, MessagesHaveTheModelsHeadersAndLengths)
{
    // Each length is the header plus the entries: mk2 6 + 76 * 4, pro 7 + 100 * 3, x 6 + 76 * 5,
    // proMk3 6 + 99 * 5.
    const struct { int model; size_t length; std::vector<juce::uint8> header; } cases[] = {
        { GenericMidiAdaptor::mk2, 310, { 0x00, 0x20, 0x29, 0x02, 0x18, 0x0b } },
        { GenericMidiAdaptor::pro, 307, { 0x00, 0x20, 0x29, 0x02, 0x10, 0x0f, 0x00 } },
        { GenericMidiAdaptor::x, 386, { 0x00, 0x20, 0x29, 0x02, 0x0c, 0x03 } },
        { GenericMidiAdaptor::proMk3, 501, { 0x00, 0x20, 0x29, 0x02, 0x0e, 0x03 } },
        { GenericMidiAdaptor::mini, 0, {} },
        { GenericMidiAdaptor::none, 0, {} },
    };
    for (auto& c : cases)
    {
        const auto body = build (c.model);
        // Stops on a wrong length, since the header comparison below would read past the end of a
        // shorter body.
        ASSERT_EQ (body.size(), c.length) << c.model;
        EXPECT_TRUE (std::equal (c.header.begin(), c.header.end(), body.begin())) << c.model;
    }
}

TEST_F (LaunchpadLeds, PressedPadsAreBrightAndTurnedReleasedOnesDim)
{
    const auto base = juce::Colour (0xff3366cc);
    params[0]->setNormalisedValue (1.0f, false); // number 1
    EXPECT_EQ (rgb (adaptor.getLedColour (1)), rgb (base.withBrightness (1.0f).withRotatedHue (0.1f)));
    EXPECT_EQ (rgb (adaptor.getLedColour (2)), rgb (base.withBrightness (0.3f)));

    // Numbers without a parameter are grey: (31, 31, 31).
    const auto pro = build (GenericMidiAdaptor::pro);
    for (int n : { 0, 9, 90, 99 })
        EXPECT_EQ ((std::array<int, 3> { pro[7 + 3 * n], pro[8 + 3 * n], pro[9 + 3 * n] }), (std::array<int, 3> { 31, 31, 31 })) << n;

    // Pro MK3 entries: 03, number, r, g, b for 1..99.
    const auto mk3 = build (GenericMidiAdaptor::proMk3);
    const size_t at90 = 6 + 5 * 89;
    EXPECT_EQ (mk3[at90], 0x03);
    EXPECT_EQ (mk3[at90 + 1], 90);
    EXPECT_EQ (mk3[at90 + 2], 31);
}

TEST_F (LaunchpadLeds, Mk2AndXCarryOnlyTheFourShiftButtonsOfTheTopRow)
{
    const auto mk2 = build (GenericMidiAdaptor::mk2);
    // The four buttons follow 72 entries of four bytes: 6 + 288 = 294, and 294 + 4 * 4 is the full
    // 310.
    const size_t tail = 6 + 4 * 72;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (mk2[tail + 4 * (size_t) i], 104 + i);

    const auto xs = build (GenericMidiAdaptor::x);
    const size_t xtail = 6 + 5 * 72;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (xs[xtail + 5 * (size_t) i], 0x03);
        EXPECT_EQ (xs[xtail + 5 * (size_t) i + 1], 91 + i);
    }
}

TEST_F (LaunchpadLeds, SendLedsQueuesTheDetectedModelsMessageOnlyWithARate)
{
    LedQueue queue;
    adaptor.setModel (GenericMidiAdaptor::x);

    shared->setCurrentFormat (0.0, 256);
    adaptor.sendLeds (&queue);
    EXPECT_FALSE (queue.hasPending());

    shared->setCurrentFormat (44100.0, 256);
    adaptor.sendLeds (&queue);
    juce::MidiBuffer block;
    ASSERT_TRUE (queue.takeInto (block));
    EXPECT_EQ ((*block.begin()).getMessage().getSysExDataSize(), 386);

    // The queue was emptied above, so a pending message could only come from this model, which has
    // none.
    adaptor.setModel (GenericMidiAdaptor::mini);
    adaptor.queueModelLeds();
    EXPECT_FALSE (queue.hasPending());
}

TEST_F (LaunchpadLeds, BlockMessagesFollowWhatChangedWithoutAllocating)
{
    LedQueue queue;
    adaptor.setModel (GenericMidiAdaptor::proMk3);
    adaptor.sendLeds (&queue);
    juce::MidiBuffer block;
    block.ensureSize (2048);
    // Takes the pending message out and strips its 0xf0 and 0xf7, so that it compares directly
    // with build(). Clearing first keeps an old event from being read when nothing was pending.
    const auto taken = [&]
    {
        block.clear();
        queue.takeInto (block);
        return block.isEmpty() ? std::vector<juce::uint8>()
                               : std::vector<juce::uint8> ((*block.begin()).data + 1, (*block.begin()).data + (*block.begin()).numBytes - 1);
    };

    // The first block after a new model sends everything; a block with no change sends nothing.
    taken();
    EXPECT_TRUE (adaptor.queueModelLeds());
    EXPECT_EQ (taken(), build (GenericMidiAdaptor::proMk3));
    EXPECT_FALSE (adaptor.queueModelLeds());
    EXPECT_TRUE (taken().empty());

    // Values marked as changed, and colours after markAllChanged, show as a fresh build shows them;
    // a resend repeats the message.
    std::size_t allocations = 0;
    for (int i = 0; i < 20; ++i)
    {
        // Odd steps write the released value that a new parameter already shows, yet a message is
        // still expected: markChanged alone decides, not a comparison of values.
        params[11 + i]->setNormalisedValue (i % 2 == 0 ? 1.0f : 0.0f, false); // numbers 13..32
        // Counts only the marking, queueing and taking. taken() is not used here because the
        // vector it returns would allocate.
        vntest::AllocationCounter counter;
        adaptor.markChanged (13 + i);
        EXPECT_TRUE (adaptor.queueModelLeds());
        block.clear();
        EXPECT_TRUE (queue.takeInto (block));
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
    ASSERT_FALSE (block.isEmpty());
    const auto last = *block.begin();
    EXPECT_EQ (std::vector<juce::uint8> (last.data + 1, last.data + last.numBytes - 1), build (GenericMidiAdaptor::proMk3));

    params[40]->getValueObject()->setColour (juce::Colours::red, true); // number 42
    adaptor.markChanged (42);
    adaptor.queueModelLeds();
    EXPECT_EQ (taken(), build (GenericMidiAdaptor::proMk3));

    for (auto* p : params)
        p->getValueObject()->setColour (juce::Colours::green, true);
    adaptor.markAllChanged();
    adaptor.queueModelLeds();
    const auto green = taken();
    EXPECT_EQ (green, build (GenericMidiAdaptor::proMk3));

    // Nothing has changed since the last message, so only the true argument makes this call queue
    // one.
    EXPECT_TRUE (adaptor.queueModelLeds (true));
    EXPECT_EQ (taken(), green);

    // Another model gets its own message in full.
    adaptor.setModel (GenericMidiAdaptor::mk2);
    adaptor.queueModelLeds();
    EXPECT_EQ (taken(), build (GenericMidiAdaptor::mk2));
}
