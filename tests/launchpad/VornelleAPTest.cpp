#include <gtest/gtest.h>
#include "core/Vornelle_AP.h"
#include "core/MySharedData.h"
#include "params/MidiParam.h"
#include "AllocationCounter.h"
#include "FakeMidiPorts.h"
#include "PlayerTestSupport.h"

namespace
{
struct PlayerFixture : public ::testing::Test
{
    PlayerFixture()
    {
        ports.setOutputs ({ "Midi Through Port-0" });
        player = std::make_unique<Vornelle_AP>();
        EXPECT_TRUE (vntest::startPlayer (*player, playHead));
    }

    ~PlayerFixture() override
    {
        player->releaseResources();
        player.reset();
        vntest::pumpMessages (10);
    }

    juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> in, int numSamples = 256)
    {
        return vntest::playBlock (*player, in, numSamples);
    }

    static std::vector<std::pair<bool, int>> notes (const juce::MidiBuffer& midi) { return vntest::notesIn (midi); }

    static juce::MidiMessage padDown (int number) { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 127); }
    static juce::MidiMessage padUp (int number)   { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 0); }
    static juce::MidiMessage buttonDown (int number) { return juce::MidiMessage::controllerEvent (1, number, 127); }
    static juce::MidiMessage buttonUp (int number)   { return juce::MidiMessage::controllerEvent (1, number, 0); }

    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;
    std::unique_ptr<Vornelle_AP> player;
};
} // namespace

TEST_F (PlayerFixture, PadLayoutFollowsScaleAndBase)
{
    const struct { int mask, base, pad, note; } cases[] = {
        { 2741, 48, 56, 48 }, { 2741, 48, 63, 60 }, { 2741, 48, 0, 71 },
        { 2741, 48, 48, 52 }, { 2741, 48, 40, 55 }, { 2741, 48, 32, 59 }, // rows start C, E, G, B
        { 1, 48, 0, 48 }, { 1, 48, 63, 111 },
        { 0, 48, 5, 53 },          // no degree: chromatic, no division by zero
        { 1193, 60, 56, 60 },      // Min Pent
    };
    for (auto& c : cases)
    {
        player->scaleMask = c.mask;
        player->baseNote = c.base;
        EXPECT_EQ (player->padToNote (c.pad), c.note) << c.mask << " pad " << c.pad;
    }
}

TEST_F (PlayerFixture, PadsAndButtonsPlayTheirNotesOnChannelOne)
{
    auto out = block ({ padDown (11) }); // pad 56, bottom left
    ASSERT_EQ (notes (out), (std::vector<std::pair<bool, int>> { { true, 48 } }));
    const auto first = (*out.begin()).getMessage();
    EXPECT_EQ (first.getChannel(), 1);
    EXPECT_EQ (first.getVelocity(), 127);

    EXPECT_EQ (notes (block ({ padUp (11) })), (std::vector<std::pair<bool, int>> { { false, 48 } }));

    // Top button 4 plays pad 1's note an octave up; top buttons 0..3 play nothing.
    const int pad1 = player->padToNote (1) + 12;
    EXPECT_EQ (notes (block ({ buttonDown (95) })), (std::vector<std::pair<bool, int>> { { true, pad1 } }));
    EXPECT_EQ (notes (block ({ buttonUp (95) })), (std::vector<std::pair<bool, int>> { { false, pad1 } }));
    EXPECT_TRUE (notes (block ({ buttonDown (91) })).empty());

    // Incoming MIDI does not pass through.
    EXPECT_TRUE (block ({ juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100) }).isEmpty());
}

TEST_F (PlayerFixture, ReleaseEndsTheNoteItsPressStartedAfterALayoutChange)
{
    EXPECT_EQ (notes (block ({ padDown (81) })), (std::vector<std::pair<bool, int>> { { true, 71 } }));
    player->baseNote = 50;
    player->scaleMask = 1453;
    EXPECT_EQ (notes (block ({ padUp (81) })), (std::vector<std::pair<bool, int>> { { false, 71 } }));
}

TEST_F (PlayerFixture, TwoHoldersOfOneNoteEndItOnlyWhenBothRelease)
{
    // In "Semitones" the bottom row starts on the root and the row above on its fourth step,
    // so pad 60 (number 15) and pad 48 (number 21) play the same note.
    player->scaleMask = 4095;
    const int shared = player->padToNote (60);
    ASSERT_EQ (player->padToNote (48), shared);

    EXPECT_EQ (notes (block ({ padDown (15) })), (std::vector<std::pair<bool, int>> { { true, shared } }));
    EXPECT_TRUE (notes (block ({ padDown (21) })).empty());
    EXPECT_TRUE (notes (block ({ padUp (15) })).empty());
    EXPECT_EQ (notes (block ({ padUp (21) })), (std::vector<std::pair<bool, int>> { { false, shared } }));
}

TEST_F (PlayerFixture, AShiftButtonInTheSameBlockDoesNotHideAnotherButtonsRelease)
{
    const int bottomNote = player->padToNote (56) - 12;
    EXPECT_EQ (notes (block ({ buttonDown (1) })), (std::vector<std::pair<bool, int>> { { true, bottomNote } }));
    EXPECT_EQ (notes (block ({ buttonDown (91), buttonUp (1) })), (std::vector<std::pair<bool, int>> { { false, bottomNote } }));
}

TEST_F (PlayerFixture, OctaveAndTransposeButtonsClampTheBaseNote)
{
    auto press = [this] (int i)
    {
        auto* b = player->getTopButton (i);
        b->setNormalisedValue (1.0f, true);
        player->changeListenerCallback (b);
        b->setNormalisedValue (0.0f, true);
        player->changeListenerCallback (b);
    };

    for (int i = 0; i < 5; ++i)
        press (0);
    EXPECT_EQ (player->baseNote.load(), 108);
    press (0);
    EXPECT_EQ (player->baseNote.load(), 115);
    press (2);
    EXPECT_EQ (player->baseNote.load(), 115);

    player->baseNote = 5;
    press (1);
    EXPECT_EQ (player->baseNote.load(), 0);
    press (3);
    EXPECT_EQ (player->baseNote.load(), 0);
}

TEST_F (PlayerFixture, NamesAndColoursFollowTheLayoutWithoutARenameLoop)
{
    EXPECT_EQ (player->getPad (56)->getLearnerName(), "C2");
    EXPECT_EQ (player->getPad (0)->getName (100), "P0");
    EXPECT_EQ (player->getTopButton (0)->getLearnerName(), "+12");

    struct Counter : juce::ChangeListener { int n = 0; void changeListenerCallback (juce::ChangeBroadcaster*) override { ++n; } } counter;
    player->addChangeListener (&counter);
    player->baseNote = 50;
    player->refreshLaunchpadLeds();
    // Settles: once a whole turn passes without a change, none follows (a rename/refresh cycle never rests).
    int afterOne = -1;
    for (int i = 0; i < 50 && counter.n != afterOne; ++i)
    {
        afterOne = counter.n;
        vntest::pumpMessages (200);
    }
    vntest::pumpMessages (200);
    EXPECT_EQ (counter.n, afterOne);
    player->removeChangeListener (&counter);
    EXPECT_EQ (player->getPad (56)->getLearnerName(), "D2");
    EXPECT_NE (player->getPad (56)->getValueObject()->getColour(), player->getPad (57)->getValueObject()->getColour());
}

TEST_F (PlayerFixture, RefreshFromAnotherThreadRunsOnTheMessageThread)
{
    player->baseNote = 52;
    std::thread t ([this] { player->refreshLaunchpadLeds(); });
    t.join();
    EXPECT_NE (player->getPad (56)->getLearnerName(), "E2");
    vntest::pumpMessages (100);
    EXPECT_EQ (player->getPad (56)->getLearnerName(), "E2");
}

TEST_F (PlayerFixture, PlayerStateRoundTripsAndReadsStoredText)
{
    juce::ValueTree session ("session");
    player->scaleMask = 1453;
    player->baseNote = 55;
    player->savePlayerState (session);
    auto lp = session.getChildWithName ("LPPlayer");
    ASSERT_TRUE (lp.isValid());
    EXPECT_TRUE (lp["scale"].isString());
    EXPECT_EQ (lp["scale"].toString(), "1453");
    EXPECT_EQ ((int) lp["baseNote"], 55);

    player->scaleMask = 2741;
    player->baseNote = 48;
    player->loadPlayerState (session);
    EXPECT_EQ (player->scaleMask.load(), 1453);
    EXPECT_EQ (player->baseNote.load(), 55);

    juce::ValueTree empty ("session");
    player->loadPlayerState (empty);
    EXPECT_EQ (player->scaleMask.load(), 2741);
    EXPECT_EQ (player->baseNote.load(), 48);
    EXPECT_TRUE (empty.getChildWithName ("LPPlayer").isValid());

    lp.setProperty ("scale", "minor", nullptr);
    player->loadPlayerState (session);
    EXPECT_EQ (player->scaleMask.load(), 0);
}

TEST_F (PlayerFixture, DetectionTakesTheLastMatchingLaunchpadAndSendsItsLedMessage)
{
    const struct { juce::StringArray outputs; juce::String status; int bodyBytes; juce::String opened; } cases[] = {
        { { "Launchpad X" }, "LaunchPad X Found", 386, "out-Launchpad X" },
        { { "Launchpad MK2" }, "LaunchPad MK2 Found", 310, "out-Launchpad MK2" },
        { { "Launchpad Pro MIDIOUT2" }, "LaunchPad Pro Found", 307, "out-Launchpad Pro MIDIOUT2" },
        { { "Launchpad Pro MK3 MIDIOUT2" }, "LaunchPad Pro MK3 Found", 501, "out-Launchpad Pro MK3 MIDIOUT2" },
        { { "Launchpad MK2", "Launchpad X" }, "LaunchPad X Found", 386, "out-Launchpad X" },
        { { "Launchpad Pro Live Port" }, "not found", 0, {} },
        { { "Launchpad mini" }, "not found", 0, "out-Launchpad mini" },
    };
    for (auto& c : cases)
    {
        ports.setOutputs (c.outputs);
        player->detectLaunchpad();
        EXPECT_EQ (player->getLaunchpadStatusText(), c.status);
        ports.takeSent();

        block ({});
        block ({});
        const auto sent = ports.takeSent();
        if (c.bodyBytes == 0)
        {
            EXPECT_TRUE (sent.empty()) << c.outputs[0];
            continue;
        }
        ASSERT_EQ (sent.size(), 2u) << c.outputs[0];
        for (auto& s : sent)
        {
            EXPECT_EQ (s.identifier, c.opened);
            EXPECT_EQ ((int) s.bytes.size(), c.bodyBytes + 2);
            EXPECT_EQ (s.bytes.front(), 0xf0);
            EXPECT_EQ (s.bytes.back(), 0xf7);
        }
    }
    EXPECT_LE (ports.liveOutputs.load(), 1);
}

TEST_F (PlayerFixture, NoLaunchpadMeansNoLedTrafficAndTheTimerRedetects)
{
    EXPECT_EQ (player->getLaunchpadStatusText(), "not found");
    ports.setOutputs ({ "Launchpad X" });
    ports.setInputs ({ "Launchpad X" });
    // The input count changed: the next tick of the 100 ms timer detects again.
    vntest::pumpUntil ([this] { return player->getLaunchpadStatusText() != "not found"; });
    EXPECT_EQ (player->getLaunchpadStatusText(), "LaunchPad X Found");
}

TEST_F (PlayerFixture, SteadyStateBlocksDoNotAllocate)
{
    ports.setOutputs ({ "Launchpad Pro MK3 MIDIOUT2" });
    player->detectLaunchpad();
    for (int i = 0; i < 4; ++i)
        block ({ padDown (11), padUp (11), buttonDown (1), buttonUp (1) });

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    ports.recording = false;
    const int sentBefore = ports.blocksSent;
    vntest::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        midi.clear();
        for (int k = 0; k < 16; ++k)
            midi.addEvent (k % 2 == 0 ? padDown (11 + k / 2) : padUp (11 + k / 2), k);
        player->processBlock (audio, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (ports.blocksSent - sentBefore, 50); // the LED message still went out every block
}
