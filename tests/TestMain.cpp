#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "TestSupport.h"
#include "VirtualDisplay.h"
#include <csignal>

int main (int argc, char** argv)
{
    // A pipe or socket whose other end went away (a display or server of the test run closing) gives an
    // error to the writer, as in the program, instead of ending the whole test process.
    std::signal (SIGPIPE, SIG_IGN);
    // Every data root points into a temporary folder before any product code runs.
    vntest::TestDataRoots::install();
    // No test ever reaches the real web API: by default its address is a closed loopback port (the
    // programs the tests start inherit it); tests that talk to the API start the stand-in server.
    setenv ("VORNELLE_API_URL", "http://127.0.0.1:1/", 1);
    // No test ever opens a real browser: tests replace the launcher, and the system's one refuses.
    setenv ("VORNELLE_NO_BROWSER", "1", 1);
    // A crashing test reports with its stack instead of writing a crash log and ending silently.
    setenv ("VORNELLE_NO_CRASH_HANDLER", "1", 1);
    setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv ("no_proxy", "127.0.0.1,localhost", 1);
    vntest::prepareVirtualDisplay();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int result = RUN_ALL_TESTS();
    vntest::TestDataRoots::remove();
    return result;
}
