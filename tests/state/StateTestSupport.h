#pragma once
#include "TestSupport.h"
#include <juce_data_structures/juce_data_structures.h>

namespace vntest
{
/** A fresh, empty folder below the test data root; removed when the object goes. */
struct ScratchFolder
{
    ScratchFolder()
    {
        dir = TestDataRoots::base().getChildFile ("scratch").getChildFile (juce::Uuid().toString());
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
