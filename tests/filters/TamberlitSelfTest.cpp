#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "filters/TamberlitUnitTest.h"

TEST (TamberlitSelfTest, RegisteredUnitTestPasses)
{
    auto& test = tamberlitUnitTest();
    EXPECT_EQ (test.getName(), juce::String ("Tamberlit"));
    EXPECT_EQ (test.getCategory(), juce::String ("Kestrune"));
    EXPECT_TRUE (juce::UnitTest::getAllTests().contains (&test));

    juce::UnitTestRunner runner;
    runner.setAssertOnFailure (false);
    runner.setPassesAreLogged (false);
    runner.runTestsInCategory ("Kestrune");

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
}
