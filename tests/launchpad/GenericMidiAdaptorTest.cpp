#include <gtest/gtest.h>
#include "core/GenericMidiAdaptor.h"
#include "core/MySharedData.h"
#include "params/MidiParam.h"
#include "AllocationCounter.h"

TEST (GenericMidiAdaptor, IdentifiesModelsFromPortNames)
{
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
        shared->setCurrentFormat (48000.0, 256);
        juce::Array<MidiParam*> table;
        table.insertMultiple (0, nullptr, 100);
        for (int n = 1; n < 99; ++n)
        {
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
        body.resize ((size_t) adaptor.buildLedMessage (model, body.data(), (int) body.size()));
        return body;
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    juce::OwnedArray<MidiParam> params;
    GenericMidiAdaptor adaptor;
};

std::array<int, 3> rgb (juce::Colour c)
{
    return { (int) (c.getFloatRed() * 63.0f), (int) (c.getFloatGreen() * 63.0f), (int) (c.getFloatBlue() * 63.0f) };
}
} // namespace

TEST_F (LaunchpadLeds, MessagesHaveTheModelsHeadersAndLengths)
{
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

    adaptor.setModel (GenericMidiAdaptor::mini);
    adaptor.queueModelLeds();
    EXPECT_FALSE (queue.hasPending());
}

TEST_F (LaunchpadLeds, BlockMessageIsBuiltWithoutAllocating)
{
    LedQueue queue;
    adaptor.setModel (GenericMidiAdaptor::proMk3);
    adaptor.sendLeds (&queue);
    juce::MidiBuffer block;
    block.ensureSize (2048);

    vntest::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
    {
        block.clear();
        adaptor.queueModelLeds();
        queue.takeInto (block);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ ((*block.begin()).getMessage().getSysExDataSize(), 501);
}
