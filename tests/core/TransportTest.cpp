#include <gtest/gtest.h>
#include "core/CustomPlayHead.h"
#include <thread>

namespace
{
struct FakeHost : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};
} // namespace

TEST (Transport, FreshTransportDefaults)
{
    CustomPlayHead t;
    const auto p = *t.getPosition();
    EXPECT_DOUBLE_EQ (*p.getBpm(), 120.0);
    EXPECT_EQ (p.getTimeSignature()->numerator, 4);
    EXPECT_EQ (p.getTimeSignature()->denominator, 4);
    EXPECT_DOUBLE_EQ (*p.getPpqPosition(), 0.0);
    EXPECT_TRUE (p.getIsPlaying());
    EXPECT_FALSE (p.getIsRecording());
    EXPECT_EQ (t.getNumerator(), 4);
}

TEST (Transport, AdvanceMovesBeatsAndTime)
{
    CustomPlayHead t;
    t.advance (48000, 48000.0f);
    const auto p = *t.getPosition();
    EXPECT_NEAR (*p.getPpqPosition(), 2.0, 1e-6);
    EXPECT_NEAR (*p.getTimeInSeconds(), 1.0, 1e-9);
    EXPECT_EQ (*p.getTimeInSamples(), 48000);
}

TEST (Transport, BarStartMovesOnlyAfterANumeratorOfBeats)
{
    CustomPlayHead t;
    // 0.5 beat per block at 120 bpm, 48 kHz, 12000 samples.
    for (int i = 0; i < 8; ++i)
        t.advance (12000, 48000.0f);
    EXPECT_NEAR (t.getPpqPosition(), 4.0, 1e-5);
    EXPECT_DOUBLE_EQ (*t.getPosition()->getPpqPositionOfLastBarStart(), 0.0);

    t.advance (12000, 48000.0f);   // 4.5 beats
    EXPECT_DOUBLE_EQ (*t.getPosition()->getPpqPositionOfLastBarStart(), 4.0);
}

TEST (Transport, SampleClockKeepsCountingAfterHours)
{
    // A float sum stops moving at 2^24 samples; the clock must count every block.
    CustomPlayHead t;
    const int64_t start = (int64_t) 48000 * 3600 * 5;
    FakeHost host;
    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples (start);
    host.info = info;
    t.syncFromHost (&host);
    t.advance (1, 48000.0f);
    EXPECT_EQ (*t.getPosition()->getTimeInSamples(), start + 1);
}

TEST (Transport, ZeroRateDoesNotBreakThePosition)
{
    CustomPlayHead t;
    t.advance (512, 0.0f);
    EXPECT_TRUE (std::isfinite (t.getPpqPosition()));
    EXPECT_DOUBLE_EQ (t.getPpqPosition(), 0.0);
}

TEST (Transport, SyncFromHostCopiesWhatTheHostGives)
{
    CustomPlayHead t;
    FakeHost host;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (90.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    info.setPpqPosition (7.5);
    info.setPpqPositionOfLastBarStart (6.0);
    info.setIsPlaying (false);
    info.setIsRecording (true);
    host.info = info;
    t.syncFromHost (&host);

    auto p = *t.getPosition();
    EXPECT_DOUBLE_EQ (*p.getBpm(), 90.0);
    EXPECT_EQ (t.getNumerator(), 3);
    EXPECT_DOUBLE_EQ (*p.getPpqPosition(), 7.5);
    EXPECT_DOUBLE_EQ (*p.getPpqPositionOfLastBarStart(), 6.0);
    EXPECT_FALSE (p.getIsPlaying());
    EXPECT_TRUE (p.getIsRecording());
    EXPECT_FALSE (p.getTimeInSamples().hasValue());

    // A host without ppq, tempo, signature or bar start: previous ppq and tempo stay, bar start is 0.
    host.info = juce::AudioPlayHead::PositionInfo();
    t.syncFromHost (&host);
    p = *t.getPosition();
    EXPECT_DOUBLE_EQ (*p.getPpqPosition(), 7.5);
    EXPECT_DOUBLE_EQ (*p.getBpm(), 90.0);
    EXPECT_EQ (t.getNumerator(), 3);
    EXPECT_DOUBLE_EQ (*p.getPpqPositionOfLastBarStart(), 0.0);

    // No host or no position: nothing changes.
    t.syncFromHost (nullptr);
    host.info = {};
    t.syncFromHost (&host);
    EXPECT_DOUBLE_EQ (t.getPpqPosition(), 7.5);
}

// Host after host gives some fields and leaves others out: the transport then reads as its last
// position with the host's fields taken over (signature and tempo only where given, the beat from the
// last one without it, the bar start 0 without it, frame rate and times exactly as the host has them),
// and what a host never sets (loop points, edit origin, bar count) stays as it was.
TEST (Transport, SyncFromHostTakesTheHostsFieldsAndKeepsTheRest)
{
    using PI = juce::AudioPlayHead::PositionInfo;
    const auto full = [] {
        PI p;
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
        p.setBpm (133.0);
        p.setPpqPosition (12.25);
        p.setPpqPositionOfLastBarStart (10.5);
        p.setFrameRate (juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::fps2997drop));
        p.setTimeInSeconds (4.5);
        p.setTimeInSamples (216000);
        p.setIsPlaying (true);
        p.setIsRecording (true);
        p.setIsLooping (true);
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 1.0, 9.0 });   // never taken from a host
        p.setEditOriginTime (3.0);
        p.setBarCount (5);
        p.setHostTimeNs (123456789u);
        return p;
    }();
    const auto only = [] (auto&& setUp) { PI p; setUp (p); return p; };

    const PI hosts[] = {
        full,
        PI(),
        only ([] (PI& p) { p.setFrameRate (juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::fps25)); p.setIsLooping (true); }),
        only ([] (PI& p) { p.setTimeInSamples (48000); p.setTimeInSeconds (1.0); p.setPpqPosition (2.0); }),
        only ([] (PI& p) { p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 5, 4 }); p.setIsPlaying (true); }),
        full,
        only ([] (PI& p) { p.setBpm (60.0); p.setPpqPositionOfLastBarStart (4.0); }),
    };

    CustomPlayHead t;
    FakeHost host;
    auto expected = *t.getPosition();
    int step = 0;
    for (const auto& h : hosts)
    {
        if (auto sig = h.getTimeSignature())
            expected.setTimeSignature (*sig);
        expected.setBpm (h.getBpm().orFallback (*expected.getBpm()));
        expected.setIsPlaying (h.getIsPlaying());
        expected.setIsRecording (h.getIsRecording());
        expected.setIsLooping (h.getIsLooping());
        expected.setPpqPosition (h.getPpqPosition().orFallback (*expected.getPpqPosition()));
        expected.setPpqPositionOfLastBarStart (h.getPpqPositionOfLastBarStart().orFallback (0.0));
        expected.setFrameRate (h.getFrameRate());
        expected.setTimeInSeconds (h.getTimeInSeconds());
        expected.setTimeInSamples (h.getTimeInSamples());

        host.info = h;
        t.syncFromHost (&host);
        EXPECT_TRUE (*t.getPosition() == expected) << "host " << step;
        ++step;
    }
    EXPECT_EQ (t.getNumerator(), 7);   // the last signature given
    EXPECT_DOUBLE_EQ (t.getBpm(), 60.0);
    EXPECT_FALSE (t.getPosition()->getFrameRate().hasValue());
    EXPECT_DOUBLE_EQ (t.getPosition()->getLoopPoints()->ppqEnd, 0.0);
}

TEST (Transport, SetBpmChangesTheNextBlocks)
{
    CustomPlayHead t;
    t.setBpm (60.0f);
    t.advance (48000, 48000.0f);
    EXPECT_NEAR (t.getPpqPosition(), 1.0, 1e-6);
}

TEST (Transport, ReadersSeeConsistentPositionsWhileTheAudioThreadWrites)
{
    CustomPlayHead t;
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        while (! stop)
            t.advance (480, 48000.0f);
    });

    for (int i = 0; i < 20000; ++i)
    {
        const auto p = *t.getPosition();
        // Time and beats are written together: at 120 bpm, ppq == seconds * 2.
        ASSERT_NEAR (*p.getPpqPosition(), *p.getTimeInSeconds() * 2.0, 1e-3 + *p.getPpqPosition() * 1e-5);
    }

    stop = true;
    writer.join();
}
