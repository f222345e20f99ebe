#include <gtest/gtest.h>
#include "TestSupport.h"

TEST (Notice, ReachesTheSinkFromAnyThread)
{
    vntest::NoticeRecorder rec;
    showNotice ("on message thread");
    std::thread ([] { showNotice ("from worker"); }).join();
    const auto texts = rec.get();
    EXPECT_TRUE (texts.contains ("on message thread"));
    EXPECT_TRUE (texts.contains ("from worker"));
}

// The program holds notices until its window shows: they wait, then come in order, each a while after
// the one before, and the hold ends with them, so that every later notice shows at once.
TEST (Notice, HeldNoticesComeInOrderOnReleaseAndLaterOnesAreNotHeld)
{
    vntest::NoticeRecorder rec;
    struct ReleaseAtEnd { ~ReleaseAtEnd() { Notices::releaseHeld(); } } releaseAtEnd;   // a failed check leaves no hold

    Notices::hold();
    showNotice ("first held");
    std::thread ([] { showNotice ("second held"); }).join();
    EXPECT_TRUE (rec.get().isEmpty());

    const int spacingMs = 500;
    Notices::SpacedRelease release;
    release.release (spacingMs);
    EXPECT_EQ (rec.get(), juce::StringArray ({ "first held" }));
    EXPECT_TRUE (vntest::pumpUntil ([&] { return rec.get().size() == 2; }));
    EXPECT_EQ (rec.get(), juce::StringArray ({ "first held", "second held" }));
    EXPECT_EQ (release.getNumWaiting(), 0);

    showNotice ("after the release");
    std::thread ([] { showNotice ("after the release, from a worker"); }).join();
    EXPECT_EQ (rec.get(), juce::StringArray ({ "first held", "second held", "after the release", "after the release, from a worker" }));
}

// A program that ends before the held notices have all come leaves nothing pending: the ones still
// waiting go with their owner, and none shows after it.
TEST (Notice, NoticesStillWaitingGoWithTheirOwner)
{
    vntest::NoticeRecorder rec;
    struct ReleaseAtEnd { ~ReleaseAtEnd() { Notices::releaseHeld(); } } releaseAtEnd;

    Notices::hold();
    showNotice ("shown at once");
    showNotice ("still waiting");

    const int spacingMs = 50;
    {
        Notices::SpacedRelease release;
        release.release (spacingMs);
        EXPECT_EQ (release.getNumWaiting(), 1);
    }

    vntest::pumpMessages (spacingMs * 4);
    EXPECT_EQ (rec.get(), juce::StringArray ({ "shown at once" }));
}
