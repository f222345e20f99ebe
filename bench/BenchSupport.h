#pragma once
#include <juce_core/juce_core.h>
#include "core/DataFolders.h"

/** Points the program's data roots at a temporary folder (once per run), so that benchmarks that
    create processors or the shared data never touch a real user's folders. */
inline void useTemporaryDataRoots()
{
    static const bool done = []
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-bench");
        dir.createDirectory();
        setenv ("VORNELLE_USER_ROOT", dir.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
        setenv ("VORNELLE_COMMON_ROOT", dir.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
        DataFolders::refreshFromEnvironment();
        return true;
    }();
    juce::ignoreUnused (done);
}
