#include <gtest/gtest.h>
#include "TestSupport.h"
#include "TestXServer.h"

// A program that the tests start right after the window manager shows its window at once; nothing
// else happens on the test's server, so the manager must handle that request without a later event
// to wake it, or the window would never be shown.
TEST (TestXServer, AWindowShownAsSoonAsTheWindowManagerIsUpIsTakenOn)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning()) << "Xvfb is needed (tools/setup-deps.sh installs it)";
    ASSERT_TRUE (x.startWindowManager()) << "openbox is needed (tools/setup-deps.sh installs it)";

    const auto window = x.openOtherWindow ({ 100, 100, 320, 200 });
    ASSERT_NE (window, 0u);
    EXPECT_TRUE (vntest::waitUntil ([&] { return x.isManaged (window); }, 60000)) << "the server's windows:\n" << x.describeWindows();
}
