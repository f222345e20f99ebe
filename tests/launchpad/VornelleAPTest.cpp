#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include "core/Vornelle_AP.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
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
        // Each test starts with the settings of a new user: what one learns (a pad's trigger) is kept
        // in them, and would come back in the next test run in the same process as it comes back
        // after a restart.
        settingsFolder.deleteRecursively();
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

    juce::MidiBuffer block (std::initializer_list<juce::MidiMessage> in = {}, int numSamples = 256)
    {
        return vntest::playBlock (*player, in, numSamples);
    }

    static std::vector<std::pair<bool, int>> notes (const juce::MidiBuffer& midi) { return vntest::notesIn (midi); }

    /** Runs one block with these events at their sample positions. */
    juce::MidiBuffer timedBlock (std::initializer_list<std::pair<int, juce::MidiMessage>> in, int numSamples = 256)
    {
        return vntest::playTimedBlock (*player, in, numSamples);
    }

    /** Presses and releases a top button through MIDI, in two blocks. */
    void pressTopButton (int number)
    {
        block ({ buttonDown (number) });
        block ({ buttonUp (number) });
    }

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
    // The Launchpad's top buttons 91 to 94, pressed and released through MIDI.
    for (int i = 0; i < 5; ++i)
        pressTopButton (91);
    EXPECT_EQ (player->baseNote.load(), 108);
    pressTopButton (91);
    EXPECT_EQ (player->baseNote.load(), 115);
    pressTopButton (93);
    EXPECT_EQ (player->baseNote.load(), 115);

    player->baseNote = 5;
    pressTopButton (92);
    EXPECT_EQ (player->baseNote.load(), 0);
    pressTopButton (94);
    EXPECT_EQ (player->baseNote.load(), 0);

    // A quick tap inside one block shifts once; a held button shifts once however long it is held.
    player->baseNote = 48;
    timedBlock ({ { 10, buttonDown (93) }, { 20, buttonUp (93) } });
    EXPECT_EQ (player->baseNote.load(), 49);
    block ({ buttonDown (91) });
    vntest::pumpMessages (50);
    block();
    EXPECT_EQ (player->baseNote.load(), 61);
    block ({ buttonUp (91) });
    EXPECT_EQ (player->baseNote.load(), 61);

    // Names and colours follow on the message thread.
    EXPECT_TRUE (vntest::pumpUntil ([this] { return player->getPad (56)->getLearnerName() == "Db3"; }));
}

TEST_F (PlayerFixture, Mk2TopRowShiftsOctaveAndTransposeWithItsOwnNumbers)
{
    // The MK2's top row sends controllers 104 to 111; another model's 104 is nothing.
    ports.setOutputs ({ "Launchpad X" });
    player->detectLaunchpad();
    pressTopButton (104);
    EXPECT_EQ (player->baseNote.load(), 48);

    ports.setOutputs ({ "Launchpad MK2" });
    player->detectLaunchpad();
    const struct { int number, base; } presses[] = { { 104, 60 }, { 106, 61 }, { 105, 49 }, { 107, 48 } };
    for (auto& p : presses)
    {
        pressTopButton (p.number);
        EXPECT_EQ (player->baseNote.load(), p.base) << p.number;
    }

    // Top buttons 4 to 7 play their notes from 108 to 111 as from 95 to 98.
    const int note = player->padToNote (1) + 12;
    EXPECT_EQ (notes (block ({ buttonDown (108) })), (std::vector<std::pair<bool, int>> { { true, note } }));
    EXPECT_EQ (notes (block ({ buttonUp (108) })), (std::vector<std::pair<bool, int>> { { false, note } }));
}

TEST_F (PlayerFixture, EveryPadEventPlaysAtItsOwnSamplePositionInOrder)
{
    // A tap inside one block, a press held across the block and a button whose events interleave.
    const auto out = timedBlock ({ { 10, padDown (11) }, { 100, padUp (11) }, { 120, padDown (12) },
                                   { 130, buttonDown (1) }, { 200, padUp (12) }, { 255, buttonUp (1) } });
    const int bottom = player->padToNote (56) - 12;

    std::vector<std::tuple<bool, int, int>> got;
    for (const auto meta : out)
        if (const auto m = meta.getMessage(); m.isNoteOnOrOff())
            got.emplace_back (m.isNoteOn(), m.getNoteNumber(), meta.samplePosition);

    const std::vector<std::tuple<bool, int, int>> expected {
        { true, 48, 10 }, { false, 48, 100 }, { true, 50, 120 }, { true, bottom, 130 }, { false, 50, 200 }, { false, bottom, 255 }
    };
    EXPECT_EQ (got, expected);
}

TEST_F (PlayerFixture, AGeneratedNoteStreamComesOutWholeAtItsTimes)
{
    // A note generator in front of the player: taps of 1 to 1500 samples on the bottom row's eight
    // pads (eight different notes), in blocks of 1024 samples, so many taps start and end in one block.
    constexpr int blockSize = 1024, numBlocks = 120;
    juce::Random random (1234);
    std::vector<std::tuple<juce::int64, bool, int>> events;   // (sample, down, pad number)
    for (int pad = 0; pad < 8; ++pad)
        for (juce::int64 t = random.nextInt (500); t < (juce::int64) blockSize * numBlocks - 2000;)
        {
            const int length = 1 + random.nextInt (1500);
            events.emplace_back (t, true, 11 + pad);
            events.emplace_back (t + length, false, 11 + pad);
            t += length + 1 + random.nextInt (2000);
        }
    std::stable_sort (events.begin(), events.end(), [] (auto& a, auto& b) { return std::get<0> (a) < std::get<0> (b); });

    std::vector<std::tuple<juce::int64, bool, int>> expected, got;
    for (auto& [t, down, number] : events)
        expected.emplace_back (t, down, player->padToNote (56 + number - 11));

    juce::AudioBuffer<float> audio (2, blockSize);
    size_t next = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        const juce::int64 start = (juce::int64) b * blockSize;
        juce::MidiBuffer midi;
        for (; next < events.size() && std::get<0> (events[next]) < start + blockSize; ++next)
        {
            const auto& [t, down, number] = events[next];
            midi.addEvent (down ? padDown (number) : padUp (number), (int) (t - start));
        }
        audio.clear();
        player->processBlock (audio, midi);
        for (const auto meta : midi)
            if (const auto m = meta.getMessage(); m.isNoteOnOrOff())
                got.emplace_back (start + meta.samplePosition, m.isNoteOn(), m.getNoteNumber());
    }

    ASSERT_GT (expected.size(), 400u);
    EXPECT_EQ (got.size(), expected.size());
    EXPECT_EQ (got, expected);
}

TEST_F (PlayerFixture, NoNoteStaysOnAcrossASessionLoad)
{
    const auto session = [this] { juce::MemoryBlock b; player->getStateInformation (b); return b; }();
    EXPECT_EQ (notes (block ({ padDown (11) })), (std::vector<std::pair<bool, int>> { { true, 48 } }));
    for (int i = 0; i < 40; ++i)
        block();
    ASSERT_GE (player->getOutputGainDb(), 0.0f);

    // The apply waits for the output to fade; while it waits (no blocks run), the session is loading.
    // A release in that time still ends the note, and a press still plays.
    player->setStateInformation (session.getData(), (int) session.getSize());
    ASSERT_TRUE (vntest::pumpUntil ([this] { return player->isLoading(); }));
    EXPECT_EQ (notes (block ({ padUp (11), padDown (12) })),
               (std::vector<std::pair<bool, int>> { { false, 48 }, { true, 50 } }));

    ASSERT_TRUE (vntest::pumpUntil ([this] { block(); return ! player->isBusy(); }));
    EXPECT_EQ (notes (block ({ padUp (12) })), (std::vector<std::pair<bool, int>> { { false, 50 } }));
    EXPECT_TRUE (notes (block()).empty());
}

TEST_F (PlayerFixture, LongSysExIsDroppedWithoutAllocatingAndPadsStillPlay)
{
    // Bigger than the space kept for a block's MIDI: it is dropped on the audio thread.
    std::vector<juce::uint8> sysex (6000, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    block ({ padDown (11), padUp (11) });

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    std::vector<std::pair<bool, int>> got;
    got.reserve (64);
    std::size_t allocations = 0;
    for (int i = 0; i < 10; ++i)
    {
        audio.clear();
        midi.clear();
        midi.addEvent (sysex.data(), (int) sysex.size(), 0);
        midi.addEvent (i % 2 == 0 ? padDown (11) : padUp (11), 5);
        {
            vntest::AllocationCounter counter;
            player->processBlock (audio, midi);
            allocations += counter.count();
        }
        for (const auto meta : midi)
            if (meta.numBytes == 3 && (meta.data[0] & 0xe0) == 0x80)
                got.emplace_back ((meta.data[0] & 0xf0) == 0x90 && meta.data[2] > 0, meta.data[1]);
    }
    EXPECT_EQ (allocations, 0u);
    const std::vector<std::pair<bool, int>> expected { { true, 48 }, { false, 48 }, { true, 48 }, { false, 48 }, { true, 48 },
                                                       { false, 48 }, { true, 48 }, { false, 48 }, { true, 48 }, { false, 48 } };
    EXPECT_EQ (got, expected);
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

    // Each pad shows its note's colour; roots stand out saturated and bright.
    for (int i = 0; i < Vornelle_AP::numPads; ++i)
    {
        const int note = player->padToNote (i);
        const auto colour = player->getPad (i)->getValueObject()->getColour();
        EXPECT_EQ (colour, player->getPadColour (note)) << i;
        if ((note - 50) % 12 == 0)
        {
            EXPECT_NEAR (colour.getSaturation(), 0.95f, 0.01f) << i;
            EXPECT_NEAR (colour.getBrightness(), 1.0f, 0.01f) << i;
        }
        else
        {
            EXPECT_LT (colour.getBrightness(), 0.6f) << i;
        }
    }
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
        // The new device gets its message in the next block; a block that changes nothing sends nothing.
        ASSERT_EQ (sent.size(), 1u) << c.outputs[0];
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

TEST_F (PlayerFixture, LedMessageGoesOutWhenWhatItShowsChangesAndOnceASecond)
{
    ports.setOutputs ({ "Launchpad Pro MIDIOUT2" });
    player->detectLaunchpad();
    block();
    ports.takeSent();

    // Body byte of a Launchpad number's red in the Pro message (7 header bytes, then r, g, b from 0).
    const auto redOf = [] (const std::vector<juce::uint8>& m, int number) { return (int) m[(size_t) (1 + 7 + 3 * number)]; };
    const auto lastSent = [this] { auto sent = ports.takeSent(); return sent.empty() ? std::vector<juce::uint8>() : sent.back().bytes; };

    for (int i = 0; i < 20; ++i)
        block();
    EXPECT_TRUE (ports.takeSent().empty()) << "nothing changed: nothing sent";

    // A press lights its pad up (and goes out in the block of the press), the release dims it again.
    block ({ padDown (11) });
    const auto pressed = lastSent();
    ASSERT_EQ (pressed.size(), 309u);
    EXPECT_EQ (redOf (pressed, 11), (int) (player->getPad (56)->getValueObject()->getColour()
                                                .withBrightness (1.0f).withRotatedHue (0.1f).getFloatRed() * 63.0f));
    block ({ padUp (11) });
    const auto released = lastSent();
    ASSERT_EQ (released.size(), 309u);
    EXPECT_EQ (redOf (released, 11), (int) (player->getPad (56)->getValueObject()->getColour()
                                                 .withBrightness (0.3f).getFloatRed() * 63.0f));

    // A pad held on screen and a quick tap inside one block each send what they show.
    player->getPad (0)->setNormalisedValue (1.0f, true);
    block();
    const auto held = lastSent();
    ASSERT_EQ (held.size(), 309u);
    EXPECT_EQ (redOf (held, 81), (int) (player->getPad (0)->getValueObject()->getColour()
                                            .withBrightness (1.0f).withRotatedHue (0.1f).getFloatRed() * 63.0f));
    EXPECT_NE (held, released);
    player->getPad (0)->setNormalisedValue (0.0f, true);
    block();
    EXPECT_EQ (lastSent(), released);
    block ({ padDown (12), padUp (12) });
    EXPECT_EQ (lastSent(), released) << "pressed and released in one block: shown released";

    // New colours (another base note) go out with the next block.
    player->baseNote = 50;
    player->refreshLaunchpadLeds();
    block();
    const auto recoloured = lastSent();
    ASSERT_EQ (recoloured.size(), 309u);
    EXPECT_NE (recoloured, released);

    // Quiet for a second of audio (2x oversampled blocks of 256 host samples): sent once more, unchanged.
    for (int i = 0; i < 48000 / 256 + 2; ++i)
        block();
    const auto sent = ports.takeSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].bytes, recoloured);
}

TEST_F (PlayerFixture, APadHeldOnScreenPlaysInTheNextBlockFromAnyThread)
{
    for (int i = 0; i < 3; ++i)
        block();

    // The message thread, then another thread (a loader) moves a pad; then a pad takes another
    // parameter's value object, which holds a pressed value.
    player->getPad (56)->setNormalisedValue (1.0f, true);
    EXPECT_EQ (notes (block()), (std::vector<std::pair<bool, int>> { { true, 48 } }));
    std::thread ([this] { player->getPad (56)->setNormalisedValue (0.0f, false); }).join();
    EXPECT_EQ (notes (block()), (std::vector<std::pair<bool, int>> { { false, 48 } }));

    MidiParam held ("held", juce::NormalisableRange<float> (0.0f, 1.0f));
    held.setNormalisedValue (1.0f, false);
    block();
    player->getPad (57)->shareValueWith (&held, false);
    EXPECT_EQ (notes (block()), (std::vector<std::pair<bool, int>> { { true, player->padToNote (57) } }));
    player->getPad (57)->shareValueWith (nullptr, false);
    EXPECT_EQ (notes (block()), (std::vector<std::pair<bool, int>> { { false, player->padToNote (57) } }));
}

TEST_F (PlayerFixture, APadWaitingToLearnTakesTheNextEventInsteadOfPlaying)
{
    // Pad 0 learns the note of pad 56 (number 11), which still plays its own note meanwhile.
    auto* pad = player->getPad (0);
    pad->startMidiLearn();
    EXPECT_EQ (notes (block ({ padDown (11) })), (std::vector<std::pair<bool, int>> { { true, 48 } }));
    MidiLearner::flushPendingWork();
    vntest::pumpMessages (50);
    EXPECT_FALSE (pad->midiLearning.load());
    EXPECT_EQ (notes (block ({ padUp (11) })), (std::vector<std::pair<bool, int>> { { false, 48 } }));

    // From then on number 11 plays both pads.
    auto both = notes (block ({ padDown (11) }));
    std::sort (both.begin(), both.end());
    EXPECT_EQ (both, (std::vector<std::pair<bool, int>> { { true, 48 }, { true, 71 } }));
}

TEST_F (PlayerFixture, NoLaunchpadMeansNoLedTrafficAndTheTimerRedetects)
{
    EXPECT_EQ (player->getLaunchpadStatusText(), "not found");
    ports.takeSent();
    const int before = ports.blocksSent;
    for (int i = 0; i < 5; ++i)
        block ({ padDown (11), padUp (11) });
    EXPECT_EQ (ports.blocksSent, before);
    EXPECT_TRUE (ports.takeSent().empty());

    ports.setOutputs ({ "Launchpad X" });
    ports.setInputs ({ "Launchpad X" });
    // The system announced new ports: the processor looks for the Launchpad again.
    vntest::pumpUntil ([this] { return player->getLaunchpadStatusText() != "not found"; });
    EXPECT_EQ (player->getLaunchpadStatusText(), "LaunchPad X Found");
}

TEST_F (PlayerFixture, ThePortListIsAskedForOnlyWhenTheSystemAnnouncesAChange)
{
    // Idle, with nothing plugged in or out: the ports are not listed again and again.
    vntest::pumpMessages (100);
    const int before = ports.listings.load();
    vntest::pumpMessages (700);
    EXPECT_EQ (ports.listings.load(), before);

    // An announcement with the same ports lists them once and opens nothing.
    const int opened = ports.openCount;
    MidiPorts::notifyPortListChanged();
    EXPECT_TRUE (vntest::pumpUntil ([&] { return ports.listings.load() > before; }));
    vntest::pumpMessages (50);
    EXPECT_LE (ports.listings.load(), before + 2);   // inputs and outputs once
    EXPECT_EQ (ports.openCount, opened);
}

TEST_F (PlayerFixture, SteadyStateBlocksNeitherAllocateNorWait)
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
    vntest::BlockingLockCounter locks;
    for (int i = 0; i < 50; ++i)
    {
        midi.clear();
        for (int k = 0; k < 16; ++k)
            midi.addEvent (k % 2 == 0 ? padDown (11 + k / 2) : padUp (11 + k / 2), k);
        player->processBlock (audio, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
    if (vntest::countsBlockingLocks())
        EXPECT_EQ (locks.count(), 0u);
    EXPECT_EQ (ports.blocksSent - sentBefore, 50); // the LED message still went out every block
}

TEST_F (PlayerFixture, PadsPlayedInRealTimeWakeTheMessageThreadOnceNotOncePerPress)
{
    // A pad pressed every 1024 samples and released 512 later, in 256-sample blocks at the pace of
    // 48 kHz, while the message loop runs: every press hands the pad's change to the message thread.
    // Only the first press may pay the system call that wakes it; the blocks of every later press
    // make none, and the change still reaches the pad's listeners.
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++heard; }
        std::atomic<int> heard { 0 };
    } listener;
    auto* pad = player->getPad (0);
    pad->addChangeListener (&listener);

    constexpr int presses = 24, blocksPerPress = 4;
    std::atomic<std::size_t> callsAfterFirstPress { 0 };
    std::atomic<int> noteOns { 0 }, noteOffs { 0 };
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        for (int b = 0; b < presses * blocksPerPress; ++b)
        {
            buffer.clear();
            midi.clear();
            if (b % blocksPerPress == 0) midi.addEvent (padDown (81), 17);
            if (b % blocksPerPress == 2) midi.addEvent (padUp (81), 17);

            const vntest::SystemCallCounter calls;
            player->processBlock (buffer, midi);
            if (b > 0)
                callsAfterFirstPress += calls.count();
            for (const auto& [on, note] : notes (midi))
                ++(on ? noteOns : noteOffs);

            std::this_thread::sleep_for (std::chrono::microseconds (5333));
        }
        done = true;
    });
    while (! done)
        vntest::pumpMessages (5);
    audio.join();

    EXPECT_EQ (noteOns.load(), presses);
    EXPECT_EQ (noteOffs.load(), presses);
    if (vntest::countsSystemCalls())
        EXPECT_EQ (callsAfterFirstPress.load(), 0u);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return listener.heard.load() > 0 && pad->getCurrentValue() == 0.0f; }));
    pad->removeChangeListener (&listener);
}

TEST_F (PlayerFixture, NotesPlayedIntoTheKeyboardStateReachTheNextBlock)
{
    // Blocks follow their held notes without the keyboard state; a note played into it from the
    // message thread (a keyboard on screen) still comes into the next block's MIDI and plays its pad.
    EXPECT_TRUE (notes (block()).empty());
    player->getKeyboardState().noteOn (1, 11, 1.0f);
    EXPECT_EQ (notes (block()), (std::vector<std::pair<bool, int>> { { true, 48 } }));
    EXPECT_TRUE (notes (block()).empty());
    player->getKeyboardState().noteOff (1, 11, 0.0f);
    EXPECT_EQ (notes (block()), (std::vector<std::pair<bool, int>> { { false, 48 } }));
}

//==============================================================================
// What the audio thread does while a user edits: each event is done on the message thread (or arrives
// in the blocks' MIDI, as a controller sends it) while a separate thread runs blocks as a host does,
// and every block counts its blocking locks, allocations, frees and system calls.

namespace
{
struct RtEventCounts
{
    std::size_t locks = 0, allocations = 0, frees = 0, systemCalls = 0, blocks = 0;
};

/** The host's audio thread: runs 256-sample blocks of a steady tone back to back, a millisecond apart, and counts what
    each block does on this thread. MIDI for the next block is handed over in one atomic word. */
class RtEventsHostThread
{
public:
    explicit RtEventsHostThread (Vornelle_AP& p) : player (p)
    {
        audio.setSize (2, 256);
        midi.ensureSize (4096);
        thread = std::thread ([this] { run(); });
    }

    ~RtEventsHostThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Puts a short message into the next block; waits (pumping messages) until a block took it. */
    void sendMidi (const juce::MidiMessage& m)
    {
        const auto* d = m.getRawData();
        const std::uint32_t word = 0x1000000u | (std::uint32_t) d[0] | ((std::uint32_t) (m.getRawDataSize() > 1 ? d[1] : 0) << 8)
                                   | ((std::uint32_t) (m.getRawDataSize() > 2 ? d[2] : 0) << 16);
        pendingMidi.store (word);
        vntest::pumpUntil ([this] { return pendingMidi.load() == 0; });
    }

    void startCounting()
    {
        locks = 0; allocations = 0; frees = 0; systemCalls = 0;
        countedBlocks = 0;
        fadeSeen = false;
    }

    /** Whether a block since startCounting() ran while a fade-out was requested. */
    bool fadedOut() const { return fadeSeen.load(); }

    RtEventCounts counts() const
    {
        return { locks.load(), allocations.load(), frees.load(), systemCalls.load(), countedBlocks.load() };
    }

    /** Pumps messages until n more blocks have run. */
    void waitBlocks (std::size_t n)
    {
        const auto target = blocksRun.load() + n;
        vntest::pumpUntil ([&] { return blocksRun.load() >= target; });
    }

private:
    void run()
    {
        while (running)
        {
            // A steady tone: a restored session then fades the output out before it is applied.
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto v = 0.1f * std::sin (phase);
                phase = std::fmod (phase + juce::MathConstants<float>::twoPi * 441.0f / 48000.0f, juce::MathConstants<float>::twoPi);
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    audio.setSample (ch, i, v);
            }
            midi.clear();
            if (const auto word = pendingMidi.load(); word != 0)
            {
                const juce::uint8 bytes[] = { (juce::uint8) word, (juce::uint8) (word >> 8), (juce::uint8) (word >> 16) };
                midi.addEvent (bytes, juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]), 0);
                pendingMidi.store (0);
            }

            {
                const vntest::AllocationCounter allocated;
                const vntest::BlockingLockCounter locked;
                const vntest::SystemCallCounter called;
                player.processBlock (audio, midi);
                allocations += allocated.count();
                frees += allocated.freeCount();
                locks += locked.count();
                systemCalls += called.count();
            }

            if (player.isFadeOutRequested())
                fadeSeen = true;
            ++countedBlocks;
            ++blocksRun;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    Vornelle_AP& player;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    float phase = 0.0f;
    std::atomic<bool> running { true }, fadeSeen { false };
    std::atomic<std::uint32_t> pendingMidi { 0 };
    std::atomic<std::size_t> locks { 0 }, allocations { 0 }, frees { 0 }, systemCalls { 0 }, countedBlocks { 0 }, blocksRun { 0 };
    std::thread thread;
};

struct RealtimeEventsFixture : public ::testing::Test
{
    RealtimeEventsFixture()
    {
        ports.setOutputs ({ "Midi Through Port-0" });
        player = std::make_unique<Vornelle_AP>();
        EXPECT_TRUE (vntest::startPlayer (*player, playHead));
        player->params.add (&target);   // a parameter for the modulators to move
    }

    ~RealtimeEventsFixture() override
    {
        host.reset();
        player->params.removeFirstMatchingValue (&target);
        player->releaseResources();
        player.reset();
        if (presetFile != juce::File())
            presetFile.deleteFile();
        vntest::pumpMessages (10);
    }

    bool settled() const
    {
        return ! player->isBusy() && ! player->hasPendingState() && ! player->isFadeOutRequested();
    }

    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;
    std::unique_ptr<Vornelle_AP> player;
    std::unique_ptr<RtEventsHostThread> host;
    MidiParam target { "Depth", { 0.0f, 1.0f } };
    juce::File presetFile;
};
} // namespace

TEST_F (RealtimeEventsFixture, EventsAUserCausesWhilePlayingNeitherWaitNorAllocateOnTheAudioThread)
{
    // The player puts out no sound of its own: half the tone passes, so that a restored state fades
    // the output out before it is applied. A preset of the player's own, for the load and for the
    // program change's step.
    player->mix.setValueInUnits (50.0f);
    player->getStateTree().setProperty ("name", "RealtimeEvents", nullptr);
    ASSERT_TRUE (player->savePresetFile (&presetFile));
    juce::MemoryBlock session;
    player->getStateInformation (session);

    host = std::make_unique<RtEventsHostThread> (*player);
    auto& h = *host;

    // Locks, allocations and frees are never allowed; a system call only where the event hands
    // something to the message thread through a wake (one write each): the learned mapping and the
    // learned pad's first value; the end of a fade-out; a program change's preset step and, when the
    // preset it steps to fades out, that fade-out's end.
    struct Event
    {
        const char* name;
        std::function<void()> act;
        std::size_t allowedSystemCalls;
        std::function<bool()> happened;
        bool fadesOut = false;
    };

    AutoMod::Ptr lfo;
    auto* pad = player->getPad (0);
    int modsBefore = 0, editorsMade = 0;
    bool presetRead = false;
    const auto always = [] { return true; };
    const Event events[] = {
        { "steady blocks",                 [] {}, 0, always },
        { "LFO added",                     [&] { modsBefore = player->mods.size(); lfo = player->addMod (AutoMod::typeLFO); }, 0,
                                           [&] { return player->mods.size() == modsBefore + 1; } },
        { "modulator relinked",            [&] { lfo->addLink (&target, 0.25f); h.waitBlocks (4); lfo->removeLink (0);
                                                 lfo->addLink (&target, -0.25f); }, 0,
                                           [&] { return lfo->getNumLinks() == 1; } },
        { "meta modulator added",          [&] { player->addMetaMod(); }, 0, [&] { return player->metaMods.size() == 1; } },
        { "modulator removed",             [&] { lfo = nullptr; modsBefore = player->mods.size(); player->removeMod (modsBefore - 1); }, 0,
                                           [&] { return player->mods.size() == modsBefore - 1; } },
        { "MIDI-learn edit",               [&] { pad->startMidiLearn(); h.sendMidi (juce::MidiMessage::noteOn (1, 12, (juce::uint8) 100));
                                                 h.sendMidi (juce::MidiMessage::noteOn (1, 12, (juce::uint8) 0)); }, 2,
                                           [&] { return pad->hasMapping() && ! pad->isMidiLearning(); } },
        { "MIDI mapping cleared",          [&] { pad->clearMappings(); }, 0, [&] { return ! pad->hasMapping(); } },
        { "session loaded (fade-out end)", [&] { player->setStateInformation (session.getData(), (int) session.getSize()); }, 1,
                                           [&] { return h.fadedOut(); }, true },
        { "preset loaded (fade-out end)",  [&] { presetRead = player->loadPreset ("RealtimeEvents", true); }, 1,
                                           [&] { return presetRead && h.fadedOut(); }, true },
        { "program change",                [&] { h.sendMidi (juce::MidiMessage::programChange (1, 5)); h.waitBlocks (4);
                                                 h.sendMidi (juce::MidiMessage::programChange (1, 6)); }, 2, always },
        { "editor opened and closed",      [&] { std::unique_ptr<juce::AudioProcessorEditor> editor (player->createEditor());
                                                 editorsMade += editor != nullptr ? 1 : 0;
                                                 h.waitBlocks (8); editor.reset(); }, 0,
                                           [&] { return editorsMade == 1; } },
    };

    for (const auto& e : events)
    {
        SCOPED_TRACE (e.name);
        // Settled and sounding: a restored state then fades out first.
        h.waitBlocks (4);
        vntest::pumpUntil ([&] { return settled() && (! e.fadesOut || player->stripOut.getRmsLevel (-1) > 0.01f); });
        h.startCounting();

        e.act();
        vntest::pumpUntil ([this] { return settled(); });
        h.waitBlocks (12);

        const auto c = h.counts();
        EXPECT_TRUE (e.happened());
        std::cout << "[ audio thread ] " << e.name << ": " << c.locks << " locks, " << c.allocations << " allocations, "
                  << c.frees << " frees, " << c.systemCalls << " system calls in " << c.blocks << " blocks" << std::endl;

        if (vntest::countsBlockingLocks())
            EXPECT_EQ (c.locks, 0u);
        if (vntest::countsCAllocations())
        {
            EXPECT_EQ (c.allocations, 0u);
            EXPECT_EQ (c.frees, 0u);
        }
        if (vntest::countsSystemCalls())
            EXPECT_LE (c.systemCalls, e.allowedSystemCalls);
    }

    host.reset();
}
