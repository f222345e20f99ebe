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

// A wait for the screen to settle lengthens by the time the server and its programs wait for a core:
// it must find them, or it would fall back to plain wall time without a word.
TEST (TestXServer, KnowsItsServerAndTheProgramsStartedOnIt)
{
    vntest::TestXServer x;
    ASSERT_TRUE (x.isRunning());
    ASSERT_TRUE (x.startWindowManager());

    auto commandOf = [] (int pid) { return juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim(); };
    juce::StringArray names;
    for (const auto pid : x.getProcesses())
        names.add (commandOf (pid));

    EXPECT_TRUE (names.contains ("Xvfb")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("openbox")) << names.joinIntoString (", ");
    EXPECT_EQ (names.size(), 2) << names.joinIntoString (", ");
}
