#pragma once
#include "TestSupport.h"
#include <juce_data_structures/juce_data_structures.h>

namespace vntest
{
/** A fresh, empty temporary folder of its own (parallel test processes may share the data root); removed when the object goes. */
struct ScratchFolder
{
    ScratchFolder()
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-state-" + juce::Uuid().toString());
        dir.createDirectory();
    }
    ~ScratchFolder() { dir.deleteRecursively(); }

    juce::File file (const juce::String& relative) const { return dir.getChildFile (relative); }

    juce::File write (const juce::String& relative, const juce::String& text) const
    {
        auto f = file (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text, false, false, "\n");
        return f;
    }

    juce::File dir;
};
} // namespace vntest
