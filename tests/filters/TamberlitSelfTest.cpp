/*
 * Runs the engine's built-in JUCE unit test inside GoogleTest and turns each failure message into
 * a test failure. It first checks that the test is registered, then runs its category with a
 * runner that keeps the log, and last parses the large-signal lines from that log.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "filters/TamberlitUnitTest.h"

namespace
{
/** Keeps what the unit test logs. */
struct RecordingRunner : public juce::UnitTestRunner
{
    void logMessage (const juce::String& message) override { log.add (message); }
    juce::StringArray log;
};
} // namespace

TEST (TamberlitSelfTest, RegisteredUnitTestPasses)
{
    auto& test = tamberlitUnitTest();
    EXPECT_EQ (test.getName(), juce::String ("Tamberlit"));
    EXPECT_EQ (test.getCategory(), juce::String ("Kestrune"));
    EXPECT_TRUE (juce::UnitTest::getAllTests().contains (&test));

    RecordingRunner runner;
    // A failure has to be recorded in the results and reported below, not stop the run at an
    // assertion.
    runner.setAssertOnFailure (false);
    runner.setPassesAreLogged (false);
    runner.runTestsInCategory ("Kestrune");

    // With no results the loop below would pass without having tested anything.
    ASSERT_GT (runner.getNumResults(), 0);
    int failures = 0;
    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        const auto* result = runner.getResult (i);
        failures += result->failures;
        for (const auto& message : result->messages)
            ADD_FAILURE() << result->unitTestName << " / " << result->subcategoryName << ": " << message;
        EXPECT_EQ (result->failures, 0) << result->unitTestName << " / " << result->subcategoryName;
    }
    EXPECT_EQ (failures, 0);

    // The large-signal section reports every saturating model at three frequencies, with a finite departure.
    for (const char* name : { "SaturatedSVF", "SaturatedStageSVF", "Oberheim", "Korg35", "SallenKey", "MultiPeak",
                              "CombResonator", "AdvancedComb", "Ladder", "BrokenLadder" })
    {
        int reports = 0;
        for (const auto& line : runner.log)
            if (line.startsWith (juce::String ("large-signal ") + name + "  "))
            {
                ++reports;
                const auto departure = line.fromFirstOccurrenceOf ("departure=", false, false).upToFirstOccurrenceOf (" ", false, false);
                // The permitted characters exclude the letters of nan and inf, so a non-finite
                // departure fails here.
                EXPECT_TRUE (departure.containsOnly ("0123456789.-e") && departure.isNotEmpty()) << line;
                std::cout << line << "\n";
            }
        EXPECT_EQ (reports, 3) << name;
    }
}
