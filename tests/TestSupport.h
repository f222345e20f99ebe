#pragma once
#include <juce_core/juce_core.h>

namespace vntest
{
/** Points the program's user and common data roots at a temporary folder for the whole run. */
struct TestDataRoots
{
    static juce::File base()
    {
        static const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getChildFile ("vornelle-tests-" + juce::String (juce::Time::currentTimeMillis()));
        return dir;
    }

    static void install()
    {
        base().createDirectory();
        setenv ("VORNELLE_USER_ROOT", base().getChildFile ("user").getFullPathName().toRawUTF8(), 1);
        setenv ("VORNELLE_COMMON_ROOT", base().getChildFile ("common").getFullPathName().toRawUTF8(), 1);
    }

    static void remove() { base().deleteRecursively(); }
};
} // namespace vntest
