/*
 * Checks how a channel strip turns volume, pan, mute and solo into a left and a right gain, and
 * what its meters, sample queues and saved state hold afterwards. The tests set parameters, pass
 * blocks through process() and then read the buffer or the gain targets, since process() is what
 * takes up a change. The sample rate comes from the shared data held by the fixture, so a test
 * changes it there and not on the strip. Gains move in ramps of a tenth of a second, which is why
 * tests that need steady gains call settle() first.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <thread>
#include "AllocationCounter.h"
#include "TestSupport.h"
#include "core/ChannelStrip.h"
#include "core/MySharedData.h"
#include "params/RealtimeContext.h"
#include "editor/StyleSheet.h"

namespace
{
// The constructor sets the format anew for each test, so a rate that another test left at 0 or
// 96000 has no effect here. Strips are made in the test bodies, after that has happened.
struct StripFixture : ::testing::Test
{
    StripFixture()
    {
        shared->setCurrentFormat (44100.0, 512);
    }

    /** Runs blocks of ones until the gain ramps have settled. */
    static void settle (ChannelStrip& s, int channels = 2)
    {
        juce::AudioBuffer<float> b (channels, 512);
        // Twelve blocks of 512 are 6144 samples, more than the 4410 a ramp takes at 44100 Hz. At
        // 96000 Hz a ramp of the same duration would need 9600, so this count suits the fixture's
        // rate only.
        for (int k = 0; k < 12; ++k)
        {
            // process() scales the buffer in place, so the ones have to be written again for each
            // block.
            fill (b, 1.0f);
            s.process (b);
        }
    }

    static void fill (juce::AudioBuffer<float>& b, float v)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), v, b.getNumSamples());
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

TEST (ChannelStripTest, PanLawAndDecibels)
{
    // The expected gains follow 6 - 3 / share in decibels, where the share is the pan for the
    // right side and 1 - pan for the left. Pan 0.25 gives the left 6 - 3 / 0.75 = 2 dB and the
    // right 6 - 3 / 0.25 = -6 dB; the middle gives 6 - 3 / 0.5 = 0 dB on both sides.
    const struct { float pan; float left; float right; } cases[] = {
        { 0.5f, 1.0f, 1.0f },
        { 0.25f, std::pow (10.0f, 2.0f / 20.0f), std::pow (10.0f, -6.0f / 20.0f) },
        { 1.0f, 0.0f, std::pow (10.0f, (6.0f - 3.0f / 0.99f) / 20.0f) },   // clamped to 0.99
        { 0.0f, std::pow (10.0f, (6.0f - 3.0f / 0.99f) / 20.0f), 0.0f },
    };
    for (auto& k : cases)
    {
        const auto [l, r] = ChannelStrip::panGains (k.pan);
        EXPECT_NEAR (l, k.left, 1e-5f) << "pan " << k.pan;
        EXPECT_NEAR (r, k.right, 1e-5f) << "pan " << k.pan;
    }
    // At -100 dB the gain must be exactly zero, not the 1e-5 that the formula would give. One
    // decibel higher the formula holds: 10^(-99 / 20) is 1.122e-5.
    EXPECT_EQ (ChannelStrip::decibelsToGain (-100.0f), 0.0f);
    EXPECT_NEAR (ChannelStrip::decibelsToGain (-99.0f), 1.122e-5f, 1e-7f);
    EXPECT_NEAR (ChannelStrip::decibelsToGain (6.0f), 1.9953f, 1e-4f);
}

TEST_F (StripFixture, DefaultsLeaveTheSignalUnchanged)
{
    ChannelStrip s ("in");
    EXPECT_EQ (s.getName(), "in");
    EXPECT_NEAR (s.volume.getCurrentValue(), 0.0f, 1e-5f);
    EXPECT_NEAR (s.volume.getNormalisableRange().convertFrom0to1 (0.5f), -12.0f, 1e-3f);
    EXPECT_NEAR (s.pan.getNormalisedValue(), 0.5f, 1e-6f);
    EXPECT_EQ (s.mute.buttonMode.load(), 1);
    EXPECT_EQ (s.solo.getLearnerName(), "S");

    settle (s);
    juce::AudioBuffer<float> b (2, 256);
    // Different levels with opposite signs show up swapped channels and a lost sign, which equal
    // channels would hide.
    for (int i = 0; i < 256; ++i) { b.setSample (0, i, 0.3f); b.setSample (1, i, -0.6f); }
    s.process (b);
    EXPECT_NEAR (b.getSample (0, 0), 0.3f, 1e-5f);
    EXPECT_NEAR (b.getSample (1, 255), -0.6f, 1e-5f);
    EXPECT_GT (s.getRmsLevel (0), 0.3f); // the window still holds the settling blocks of 1.0
    // A channel the strip does not have reads as 0, while -1 asks for the mean of the two
    // channels.
    EXPECT_EQ (s.getRmsLevel (2), 0.0f);
    EXPECT_NEAR (s.getRmsLevel (-1), 0.5f * (s.getRmsLevel (0) + s.getRmsLevel (1)), 1e-6f);
}

TEST_F (StripFixture, MonoGetsTheLeftGainAndExtraChannelsAreUntouched)
{
    ChannelStrip s ("out");
    s.pan.setValueInUnits (100.0f); // fully right: the left side is silent
    settle (s, 1);

    juce::AudioBuffer<float> mono (1, 64);
    fill (mono, 1.0f);
    s.process (mono);
    EXPECT_EQ (mono.getSample (0, 10), 0.0f);

    juce::AudioBuffer<float> three (3, 64);
    fill (three, 1.0f);
    s.process (three);
    EXPECT_EQ (three.getSample (0, 10), 0.0f);
    // The strip has been given only mono blocks so far, so the right gain must have moved on
    // during those too; otherwise sample 10 would still be near the start of its ramp and not at
    // about 1.408.
    EXPECT_NEAR (three.getSample (1, 10), std::pow (10.0f, (6.0f - 3.0f / 0.99f) / 20.0f), 1e-4f);
    EXPECT_EQ (three.getSample (2, 10), 1.0f);
}

TEST_F (StripFixture, MuteRampsToSilenceOverOneHundredMilliseconds)
{
    ChannelStrip s ("out");
    settle (s);
    s.mute.setValueInUnits (1.0f);

    // 4410 samples are exactly one ramp at 44100 Hz, so sample 2205 lies half way down a straight
    // line from 1 to 0. The next block must then be exactly zero, with no remainder of the ramp.
    juce::AudioBuffer<float> b (2, 4410);
    fill (b, 1.0f);
    s.process (b);
    EXPECT_NEAR (b.getSample (0, 0), 1.0f, 1e-3f);
    EXPECT_NEAR (b.getSample (1, 2205), 0.5f, 1e-3f);
    EXPECT_NEAR (b.getSample (0, 4409), 0.0f, 1e-3f);

    fill (b, 1.0f);
    s.process (b);
    EXPECT_EQ (b.getMagnitude (0, 0, 4410), 0.0f);
    EXPECT_EQ (b.getMagnitude (1, 0, 4410), 0.0f);
}

TEST_F (StripFixture, UnknownSampleRateLeavesTheBufferAlone)
{
    ChannelStrip s ("in");
    // The rate is taken away after the strip was made, so process() itself has to notice it. The
    // samples are compared exactly: not even a gain of nearly 1 may be applied.
    shared->setCurrentFormat (0.0, 512);
    juce::AudioBuffer<float> b (2, 64);
    fill (b, 0.7f);
    s.process (b);
    EXPECT_EQ (b.getSample (0, 0), 0.7f);
    EXPECT_EQ (b.getSample (1, 63), 0.7f);
}

// The gains are worked out again only when something they come from changed: every such change,
// also one back to an earlier state and a new pan range under an unchanged pan value, moves them
// where a strip working them out in every block puts them.
TEST_F (StripFixture, GainTargetsFollowEveryChangeOfWhatTheyComeFrom)
{
    ChannelStrip s ("out");
    s.setSoloGroup (true);
    const int soloedBefore = ChannelStrip::numSoloedStrips.load();
    // Mirrors the extra gain given to the strip, so that the expected values below can be worked
    // out without asking the strip for it.
    float extra = 1.0f;
    MidiParam other { "Pad", { 0.0f, 1.0f } };   // a value the strip does not read

    // The steps build on each other, so their order matters. When the range is widened the pan
    // stays at -40, but its place on a linear scale falls from 60 / 200 = 0.3 to 60 / 400 = 0.15,
    // and the gains must follow. The other soloed strip is played by raising the shared counter by
    // hand; "solos ended" takes that one back.
    const struct { const char* name; std::function<void()> change; } steps[] = {
        { "volume down",           [&] { s.volume.setValueInUnits (-12.0f); } },
        { "pan left",              [&] { s.pan.setValueInUnits (-40.0f); } },
        { "pan range widened",     [&] { s.pan.setRange (-100.0f, 300.0f); } },
        { "extra gain",            [&] { s.setExtraGain (extra = 0.5f); } },
        { "muted",                 [&] { s.mute.setValueInUnits (1.0f); } },
        { "unmuted",               [&] { s.mute.setValueInUnits (0.0f); } },
        { "another strip soloed",  [&] { ++ChannelStrip::numSoloedStrips; } },
        { "this one soloed too",   [&] { s.solo.setValueInUnits (1.0f); } },
        { "solos ended",           [&] { s.solo.setValueInUnits (0.0f); --ChannelStrip::numSoloedStrips; } },
        { "pan range back",        [&] { s.pan.setRange (-100.0f, 100.0f); } },
        { "volume back",           [&] { s.volume.setValueInUnits (0.0f); } },
        { "nothing",               [] {} },
        // The audio thread's own changes (MIDI learn, modulation) are made in a real-time scope.
        { "volume from MIDI",      [&] { const ScopedRealtimeContext rt; s.volume.setValueInUnits (-20.0f); } },
        { "muted by modulation",   [&] { const ScopedRealtimeContext rt; s.mute.setValueInUnits (1.0f); } },
        { "unmuted the same way",  [&] { const ScopedRealtimeContext rt; s.mute.setValueInUnits (0.0f); } },
        { "a pad's note",          [&] { const ScopedRealtimeContext rt; other.setValueInUnits (1.0f); } },
        { "pan given a new value object", [&] { s.pan.setValueObject (new ParameterValueObject()); s.pan.setRange (-100.0f, 100.0f); } },
        { "new pan from MIDI",     [&] { const ScopedRealtimeContext rt; s.pan.setValueInUnits (60.0f); } },
        { "pan shared with a pad's value", [&] { s.pan.shareValueWith (&other, false); } },
        { "that value from MIDI",  [&] { const ScopedRealtimeContext rt; other.setValueInUnits (0.2f); } },
    };

    juce::AudioBuffer<float> b (2, 64);
    for (const auto& step : steps)
    {
        step.change();
        fill (b, 1.0f);
        // The targets are compared after this block and not right after the change, because the
        // strip takes up changes in process().
        s.process (b);

        // A strip is silenced by solo only while some strip is soloed and it is not soloed itself.
        const bool soloMuted = ChannelStrip::numSoloedStrips.load() > 0 && s.solo.getCurrentValue() == 0.0f;
        float left = 0.0f, right = 0.0f;
        if (s.mute.getCurrentValue() == 0.0f && ! soloMuted)
        {
            const auto [l, r] = ChannelStrip::panGains (s.pan.getNormalisedValue());
            const float v = ChannelStrip::decibelsToGain (s.volume.getCurrentValue()) * extra;
            left = v * l;
            right = v * r;
        }
        EXPECT_NEAR (s.leftGain.getTargetValue(), left, 1e-6f) << step.name;
        EXPECT_NEAR (s.rightGain.getTargetValue(), right, 1e-6f) << step.name;
    }
    // The counter is static and outlives the strip, so a count left too high here would silence
    // strips in later tests.
    EXPECT_EQ (ChannelStrip::numSoloedStrips.load(), soloedBefore);
}

TEST_F (StripFixture, LongBlocksQueueOnlyTheirEnd)
{
    ChannelStrip s ("out");
    settle (s);
    float drain[10000];
    // Empties the queue of the settling blocks, so that what is counted below comes from the long
    // block alone.
    s.sampleQueues[0]->read (drain, 10000);

    juce::AudioBuffer<float> b (2, 12000);
    // Each sample carries its own index, so the first value read tells where the queued part
    // begins.
    for (int i = 0; i < 12000; ++i)
        b.setSample (0, i, (float) i / 12000.0f);
    s.process (b);

    // The queue takes 9999 of the 12000 samples. Keeping the end means that the first one is
    // number 12000 - 9999 = 2001.
    ASSERT_EQ (s.sampleQueues[0]->getNumReady(), 9999);
    float first = -1.0f;
    s.sampleQueues[0]->read (&first, 1);
    EXPECT_NEAR (first, 2001.0f / 12000.0f, 1e-6f);
}

TEST_F (StripFixture, StateRoundTrip)
{
    ChannelStrip a ("in");
    // These three values differ from the defaults, so a load that did nothing would fail. Solo is
    // left alone and must come back as 0.
    a.volume.setValueInUnits (-6.0f);
    a.pan.setValueInUnits (-50.0f);
    a.mute.setValueInUnits (1.0f);

    juce::ValueTree tree ("inNode");
    a.saveState (tree);

    ChannelStrip b ("in");
    b.loadState (tree);
    EXPECT_NEAR (b.volume.getCurrentValue(), -6.0f, 1e-3f);
    EXPECT_NEAR (b.pan.getCurrentValue(), -50.0f, 1e-3f);
    EXPECT_EQ (b.mute.getCurrentValue(), 1.0f);
    EXPECT_EQ (b.solo.getCurrentValue(), 0.0f);
}

TEST_F (StripFixture, ProcessDoesNotAllocateEvenWhenTheRateChanges)
{
    ChannelStrip s ("out");
    settle (s);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midiIn, midiOut;
    midiIn.ensureSize (64);
    midiIn.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);

    // The buffers and the MIDI event are made before the counter, so only the loop is counted. The
    // change of rate falls inside it and must not allocate either.
    vntest::AllocationCounter counter;
    for (int k = 0; k < 50; ++k)
    {
        if (k == 25)
            shared->setCurrentFormat (96000.0, 512);
        fill (b, 0.5f);
        s.processMidi (midiIn, midiOut);
        s.process (b);
    }
    EXPECT_EQ (counter.count(), 0u);
    // The meter's window has followed the new rate: a tenth of a second at 96000 Hz is 9600
    // samples.
    EXPECT_EQ (s.meters[0].getWindow(), 9600);
}

TEST_F (StripFixture, TheAudioThreadSeesASessionsRangesWhole)
{
    // Applying a session sets the volume's ranges on the message thread while MIDI moves the volume
    // on the audio thread: every value it sets must lie in the saved range, never in a range that
    // is half applied.
    ChannelStrip s ("in");
    juce::ValueTree session ("inNode");
    s.volume.setRange (-20.0f, -10.0f);
    s.volume.setValueInUnits (-15.0f);
    s.saveState (session);

    std::atomic<bool> stop { false };
    std::atomic<int> moves { 0 }, outside { 0 };
    std::thread audio ([&]
    {
        while (! stop)
        {
            // Two values in turn make each move a real change. Both lie at the top of the range,
            // where a wrong upper end shows at once.
            s.volume.setValueFromMidi ((moves.load() % 2) == 0 ? 1.0f : 0.99f);
            const float v = s.volume.getCurrentValue();
            if (v > -10.0f + 1e-3f || v < -20.0f - 1e-3f)
                ++outside;
            ++moves;
        }
    });

    // Goes on until both counts are reached, so a slow start of the audio thread cannot leave the
    // test with hardly any moves to judge.
    for (int i = 0; i < 2000 || moves.load() < 1000; ++i)
        s.loadState (session);

    stop = true;
    // The thread uses the strip and the counters by reference, so it has to end before they are
    // read for the last time and destroyed.
    audio.join();
    EXPECT_EQ (outside.load(), 0) << "of " << moves.load() << " moves";
    vntest::pumpMessages (30);
}

TEST_F (StripFixture, MuteAndSoloTakeTheStyleSheetsColoursAndIcon)
{
    StyleSheet style;
    // The style must be the default before the strip is made. The inner scope then ends the strip
    // first, and the default is reset before the style goes out of scope. The checks are EXPECTs,
    // which do not leave the test, so the reset is reached even when one fails.
    juce::LookAndFeel::setDefaultLookAndFeel (&style);
    {
        ChannelStrip s ("in");
        EXPECT_EQ (s.mute.getValueObject()->getColour(), style.findColour (10028).withAlpha (1.0f));
        EXPECT_EQ (s.solo.getValueObject()->getColour(), style.findColour (10029).withAlpha (1.0f));
        EXPECT_FALSE (s.mute.getValueObject()->iconPath.isEmpty());
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
