#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "TestSupport.h"
#include "VirtualDisplay.h"
#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
/** The test run's logger: JUCE writes "killing thread by force" when a thread outlived its stop's
    timeout and was killed (leaving its locks and objects half-changed). No thread of the program is
    ever killed, so that line fails the test it happens in, and the run. Everything is passed on to
    the standard error as JUCE would without a logger. */
struct NoForcedKillLogger final : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.containsIgnoreCase ("killing thread by force"))
        {
            killed = true;
            ADD_FAILURE() << "A thread was killed by force: " << message;
        }

        juce::Logger::outputDebugString (message);
    }

    std::atomic<bool> killed { false };
};
} // namespace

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
    NoForcedKillLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    if (logger.killed)
    {
        std::fprintf (stderr, "A thread was killed by force during the run\n");
        result = 1;
    }
    vntest::TestDataRoots::remove();
    return result;
}
