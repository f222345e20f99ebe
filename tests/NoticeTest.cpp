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
    Notices::releaseHeld (spacingMs);
    EXPECT_EQ (rec.get(), juce::StringArray ({ "first held" }));
    EXPECT_TRUE (vntest::pumpUntil ([&] { return rec.get().size() == 2; }));
    EXPECT_EQ (rec.get(), juce::StringArray ({ "first held", "second held" }));

    showNotice ("after the release");
    std::thread ([] { showNotice ("after the release, from a worker"); }).join();
    EXPECT_EQ (rec.get(), juce::StringArray ({ "first held", "second held", "after the release", "after the release, from a worker" }));
}
