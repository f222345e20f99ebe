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
