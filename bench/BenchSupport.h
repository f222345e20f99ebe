#pragma once
#include <juce_core/juce_core.h>
#include <cstdlib>
#include "core/DataFolders.h"

namespace vnbench
{
/** Points the data roots (inherited by any program the benchmark starts) at a temporary folder of their own. */
struct ScratchRoots
{
    ScratchRoots()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-bench-" + juce::Uuid().toString());
        setenv ("VORNELLE_USER_ROOT", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
        setenv ("VORNELLE_COMMON_ROOT", root.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
        DataFolders::refreshFromEnvironment();
    }
    ~ScratchRoots() { root.deleteRecursively(); }

    juce::File root;
};

/** Writes count small preset files "Preset <i>.fx" spread over packs folders "Pack <i % packs>". */
inline void writePresetFiles (const juce::File& productFolder, int count, int packs)
{
    for (int i = 0; i < count; ++i)
    {
        auto f = productFolder.getChildFile ("Pack " + juce::String (i % packs)).getChildFile ("Preset " + juce::String (i) + ".fx");
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("<Preset name=\"Preset " + juce::String (i) + "\"><asset/></Preset>");
    }
}
} // namespace vnbench
