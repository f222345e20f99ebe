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
