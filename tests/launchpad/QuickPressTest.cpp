#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include "core/Vornelle_AP.h"
#include "core/DataFolders.h"
#include "controls/QM_Button.h"
#include "params/MidiParam.h"
#include "AllocationCounter.h"
#include "FakeMidiPorts.h"
#include "PlayerTestSupport.h"
#include "editor/EditorTestSupport.h"

// A press is an event, not a value a block happens to see: a click whose press and release come
// together (as a touchpad's tap-to-click sends them), or a tap shorter than one block, plays its note
// on and off and shifts the key once, from the screen, a key, learnt MIDI or the host, at any block size.

namespace quickpress
{
enum class Source { screen, key, midi, host };

const char* nameOf (Source s)
{
    switch (s)
    {
        case Source::screen: return "on screen";
        case Source::key:    return "by key";
        case Source::midi:   return "by learnt MIDI";
        case Source::host:   return "by the host";
    }
    return "";
}

juce::MouseEvent leftMouse (juce::Component& c, bool down)
{
    return vntest::mouseAt (c, { 3.0f, 3.0f }, down);
}

/** A click on a button on screen, its press and release handled one right after the other. */
void clickTogether (QM_Button& button)
{
    button.mouseDown (leftMouse (button, true));
    button.mouseUp (leftMouse (button, false));
}

struct Rig : public ::testing::Test
{
    Rig()
    {
        // The keys and triggers learnt here are kept in the settings, as a user's are: each test
        // starts from none and leaves none for the tests after it.
        settingsFolder.deleteRecursively();
        ports.setOutputs ({ "Midi Through Port-0" });
        player = std::make_unique<Vornelle_AP>();
        EXPECT_TRUE (vntest::startPlayer (*player, playHead));
        pad = player->getPad (56);
        pad->buttonMode = 2;   // momentary, as the page makes every pad
        plusOne = player->getTopButton (2);
        padButton = std::make_unique<QM_Button> (pad);
        plusOneButton = std::make_unique<QM_Button> (plusOne);

        // A key and a learnt trigger of each kind: a controller for the pad, a note for "+1".
        pad->setMappedKey (juce::KeyPress ('q'));
        plusOne->setMappedKey (juce::KeyPress ('w'));
        pad->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 102, 127)));
        plusOne->addMapping (MidiMapEntry (juce::MidiMessage::noteOn (1, 100, (juce::uint8) 127)));
    }

    ~Rig() override
    {
        padButton.reset();
        plusOneButton.reset();
        player->releaseResources();
        player.reset();
        vntest::pumpMessages (10);
        settingsFolder.deleteRecursively();
    }

    juce::MidiBuffer block (int numSamples, std::initializer_list<std::pair<int, juce::MidiMessage>> in = {})
    {
        return vntest::playTimedBlock (*player, in, numSamples);
    }

    /** A press and release of param from source with no block between them; learnt MIDI sends both
        in one block of numSamples. */
    juce::MidiBuffer quickPress (MidiParam& param, Source source, int numSamples)
    {
        const bool isPad = &param == pad;
        switch (source)
        {
            case Source::screen:
                clickTogether (isPad ? *padButton : *plusOneButton);
                break;
            case Source::key:
            {
                const auto key = param.getMappedKey();
                param.handleMappedKey (key, true);
                param.handleMappedKey (key, false);
                break;
            }
            case Source::host:
                // A host's automation thread sets the parameter to 1 and back to 0 between two blocks.
                std::thread ([&param] { param.setValue (1.0f); param.setValue (0.0f); }).join();
                break;
            case Source::midi:
                return block (numSamples, isPad ? std::initializer_list<std::pair<int, juce::MidiMessage>> {
                                                      { 1, juce::MidiMessage::controllerEvent (1, 102, 127) },
                                                      { 2, juce::MidiMessage::controllerEvent (1, 102, 0) } }
                                                : std::initializer_list<std::pair<int, juce::MidiMessage>> {
                                                      { 1, juce::MidiMessage::noteOn (1, 100, (juce::uint8) 127) },
                                                      { 2, juce::MidiMessage::noteOn (1, 100, (juce::uint8) 0) } });
        }
        return {};
    }

    vntest::FakeMidiPorts ports;
    vntest::StillPlayHead playHead;
    std::unique_ptr<Vornelle_AP> player;
    MidiParam* pad = nullptr;
    MidiParam* plusOne = nullptr;
    std::unique_ptr<QM_Button> padButton, plusOneButton;
};

using Notes = std::vector<std::pair<bool, int>>;
} // namespace quickpress

using QuickPresses = quickpress::Rig;
using quickpress::Source;

TEST_F (QuickPresses, AQuickPressFromAnySourcePlaysItsNoteOnceAndShiftsTheKeyOnce)
{
    for (const int blockSize : { 64, 2048 })
    {
        player->releaseResources();
        player->prepareToPlay (48000.0, blockSize);

        for (const auto source : { Source::screen, Source::key, Source::midi, Source::host })
        {
            SCOPED_TRACE (juce::String (quickpress::nameOf (source)) + " at " + juce::String (blockSize) + " samples");
            player->baseNote = 48;
            block (blockSize);
            vntest::pumpMessages (10);

            // The pad's tap: its note goes on and off, each once, in order.
            const int note = player->padToNote (56);
            quickpress::Notes played = vntest::notesIn (quickPress (*pad, source, blockSize));
            for (int i = 0; i < 4; ++i)
                for (const auto& n : vntest::notesIn (block (blockSize)))
                    played.push_back (n);
            EXPECT_EQ (played, (quickpress::Notes { { true, note }, { false, note } }));

            // "+1": the key moves one step, whichever thread sees the press first, and never again.
            EXPECT_TRUE (vntest::notesIn (quickPress (*plusOne, source, blockSize)).empty());
            block (blockSize);
            EXPECT_TRUE (vntest::pumpUntil ([this] { return player->baseNote.load() != 48; }));
            vntest::pumpMessages (30);
            for (int i = 0; i < 4; ++i)
                block (blockSize);
            vntest::pumpMessages (30);
            EXPECT_EQ (player->baseNote.load(), 49);
        }
    }
}

namespace quickpress
{
/** A host's audio thread: runs blocks of one size back to back, a millisecond apart, counts the
    note-ons and note-offs of each note they put out, and what each block does on this thread that
    real-time code must not (allocations, frees, blocking locks). */
class AudioThread
{
public:
    AudioThread (Vornelle_AP& p, int blockSize) : player (p), audio (2, blockSize)
    {
        midi.ensureSize (4096);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    /** Pumps messages until n more blocks have run. */
    void waitBlocks (int n)
    {
        const int target = blocksRun.load() + n;
        vntest::pumpUntil ([&] { return blocksRun.load() >= target; });
    }

    int ons (int note) const    { return noteOns[(size_t) note].load(); }
    int offs (int note) const   { return noteOffs[(size_t) note].load(); }
    int allOns() const          { int n = 0; for (auto& c : noteOns) n += c.load(); return n; }
    int allOffs() const         { int n = 0; for (auto& c : noteOffs) n += c.load(); return n; }

    /** From the next block on: what came before (the first blocks after a start) is not counted. */
    void startCounting()        { allocations = 0; frees = 0; locks = 0; }

    std::atomic<std::size_t> allocations { 0 }, frees { 0 }, locks { 0 };

private:
    void run()
    {
        while (running)
        {
            audio.clear();
            midi.clear();
            {
                const vntest::AllocationCounter allocated;
                const vntest::BlockingLockCounter locked;
                player.processBlock (audio, midi);
                allocations += allocated.count();
                frees += allocated.freeCount();
                locks += locked.count();
            }

            for (const auto meta : midi)
            {
                const auto* d = meta.data;
                if (meta.numBytes == 3 && (d[0] & 0xf0) == 0x90 && d[2] != 0)
                    ++noteOns[d[1]];
                else if (meta.numBytes == 3 && ((d[0] & 0xf0) == 0x80 || (d[0] & 0xf0) == 0x90))
                    ++noteOffs[d[1]];
            }
            ++blocksRun;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    Vornelle_AP& player;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    std::array<std::atomic<int>, 128> noteOns {}, noteOffs {};
    std::atomic<int> blocksRun { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace quickpress

// While an audio thread runs blocks: ten clicks of "+1" given one right after the other move the key
// ten steps, and ten taps of a pad on screen, ten by its key and ten by the host each play its note
// once, without the audio thread allocating, freeing or waiting for a lock.
TEST_F (QuickPresses, TenQuickClicksAndTapsWhileAudioRunsEachCountOnceInRealTime)
{
    for (const int blockSize : { 64, 2048 })
    {
        SCOPED_TRACE (juce::String (blockSize) + " samples");
        player->releaseResources();
        player->prepareToPlay (48000.0, blockSize);
        player->baseNote = 48;

        quickpress::AudioThread audioThread (*player, blockSize);
        audioThread.waitBlocks (4);
        audioThread.startCounting();

        for (int i = 0; i < 10; ++i)
            quickpress::clickTogether (*plusOneButton);
        EXPECT_TRUE (vntest::pumpUntil ([this] { return player->baseNote.load() >= 58; }));
        audioThread.waitBlocks (4);
        vntest::pumpMessages (30);
        EXPECT_EQ (player->baseNote.load(), 58);
        std::cout << "[ quick clicks ] " << blockSize << " samples: ten clicks of +1 moved the key "
                  << player->baseNote.load() - 48 << " steps" << std::endl;

        const int note = player->padToNote (56);
        int taps = 0;
        for (const auto source : { Source::screen, Source::key, Source::host })
        {
            for (int i = 0; i < 10; ++i)
                quickPress (*pad, source, blockSize);
            taps += 10;
            EXPECT_TRUE (vntest::pumpUntil ([&] { return audioThread.offs (note) >= taps; }));
            audioThread.waitBlocks (4);
            EXPECT_EQ (audioThread.ons (note), taps) << quickpress::nameOf (source);
            EXPECT_EQ (audioThread.offs (note), taps) << quickpress::nameOf (source);
            std::cout << "[ quick taps ] " << blockSize << " samples, " << quickpress::nameOf (source)
                      << ": " << audioThread.ons (note) << " note-ons, " << audioThread.offs (note) << " note-offs so far" << std::endl;
        }
        EXPECT_EQ (audioThread.allOns(), taps);
        EXPECT_EQ (audioThread.allOffs(), taps);

        if (vntest::countsCAllocations())
        {
            EXPECT_EQ (audioThread.allocations.load(), 0u);
            EXPECT_EQ (audioThread.frees.load(), 0u);
        }
        if (vntest::countsBlockingLocks())
            EXPECT_EQ (audioThread.locks.load(), 0u);
    }
}

// Presses made while no block runs (the audio device restarting) cannot sound when they were made: the
// first block afterwards plays only the state they left, a pad held since, and its release ends it.
TEST_F (QuickPresses, TapsMadeWhileNoBlockRunsLeaveOnlyTheStateTheyEndIn)
{
    const int note = player->padToNote (56);
    for (const bool heldAtTheEnd : { false, true })
    {
        SCOPED_TRACE (heldAtTheEnd ? "a tap, then the pad held" : "two taps");
        player->releaseResources();
        player->prepareToPlay (48000.0, 256);

        quickpress::clickTogether (*padButton);
        padButton->mouseDown (quickpress::leftMouse (*padButton, true));
        if (! heldAtTheEnd)
            padButton->mouseUp (quickpress::leftMouse (*padButton, false));

        quickpress::Notes played;
        for (int i = 0; i < 3; ++i)
            for (const auto& n : vntest::notesIn (block (256)))
                played.push_back (n);
        EXPECT_EQ (played, (heldAtTheEnd ? quickpress::Notes { { true, note } } : quickpress::Notes {}));

        if (heldAtTheEnd)
        {
            padButton->mouseUp (quickpress::leftMouse (*padButton, false));
            EXPECT_EQ (vntest::notesIn (block (256)), (quickpress::Notes { { false, note } }));
        }
        EXPECT_TRUE (vntest::notesIn (block (256)).empty());
    }
}
