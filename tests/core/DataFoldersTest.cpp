/*
 * Pins where the program's data folders lie, which file extensions it lists and how its frequency
 * range maps to 0 to 1. The folder globals are compared with the roots of the test run, while the
 * default roots are asked for through their own functions, since the globals point elsewhere
 * during tests.
 */
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "core/DataFolders.h"

TEST (DataFolders, RootsFollowTheEnvironmentAndFoldersTheirRoots)
{
    EXPECT_EQ (userDataRoot, vntest::TestDataRoots::base().getChildFile ("user"));
    EXPECT_EQ (commonDataRoot, vntest::TestDataRoots::base().getChildFile ("common"));

    const std::pair<const juce::File*, juce::File> table[] = {
        { &commonPresetsFolder,   commonDataRoot.getChildFile ("Presets") },
        { &commonDownloadsFolder, commonDataRoot.getChildFile ("Downloads") },
        { &userDownloadsFolder,   userDataRoot.getChildFile ("Downloads") },
        { &settingsFolder,        userDataRoot.getChildFile ("Settings") },
        { &updatesFolder,         userDataRoot.getChildFile ("Updates") },
        { &libraryFolder,         userDataRoot.getChildFile ("Library") },
        { &userPresetsFolder,     userDataRoot.getChildFile ("Presets") },
    };
    for (auto& [folder, expected] : table)
        EXPECT_EQ (*folder, expected);
}

TEST (DataFolders, DefaultRootsAreTheApplicationDataFolders)
{
    EXPECT_TRUE (DataFolders::defaultUserRoot().getFullPathName().endsWith ("Application Support/Quenmark Software"));
    EXPECT_TRUE (DataFolders::defaultCommonRoot().getFullPathName().endsWith ("Application Support/Quenmark Software"));
}

TEST (DataFolders, ExtensionLists)
{
    // The comparison includes the order, so moving an extension fails as well as adding one.
    EXPECT_EQ (audioFileExtensions, juce::StringArray ({ ".wav", ".aif", ".aiff", ".flac", ".mp3" }));
    EXPECT_EQ (imageFileExtensions, juce::StringArray ({ ".jpg", ".jpeg", ".png" }));
}

TEST (DataFolders, MelRangePutsEightHundredHertzInTheMiddle)
{
    const auto& r = melFrequencyRange;
    // 800 is neither the linear middle of 20 to 20000 (10010) nor the logarithmic one (about 632),
    // so this point fixes the curve's shape.
    EXPECT_NEAR (r.convertFrom0to1 (0.5f), 800.0f, 0.05f);
    EXPECT_NEAR (r.convertTo0to1 (800.0f), 0.5f, 1e-5f);
    EXPECT_NEAR (r.convertFrom0to1 (0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (r.convertFrom0to1 (1.0f), 20000.0f, 0.5f);

    // Clamped outside the range.
    EXPECT_NEAR (r.convertFrom0to1 (-1.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (r.convertFrom0to1 (2.0f), 20000.0f, 0.5f);
    EXPECT_FLOAT_EQ (r.convertTo0to1 (5.0f), 0.0f);
    EXPECT_FLOAT_EQ (r.convertTo0to1 (30000.0f), 1.0f);

    // Both directions must undo each other between the ends too, not just at the points above.
    for (float x : { 0.1f, 0.3f, 0.7f, 0.9f })
        EXPECT_NEAR (r.convertTo0to1 (r.convertFrom0to1 (x)), x, 1e-4f);

    // The step is in hertz, not in the 0 to 1 scale.
    EXPECT_FLOAT_EQ (r.interval, 0.1f);
}
