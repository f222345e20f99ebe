#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "TestSupport.h"
#include "VirtualDisplay.h"

int main (int argc, char** argv)
{
    // Every data root points into a temporary folder before any product code runs.
    vntest::TestDataRoots::install();
    vntest::prepareVirtualDisplay();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int result = RUN_ALL_TESTS();
    vntest::TestDataRoots::remove();
    return result;
}
