#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "TestPaths.h"

// The model and the audio path know nothing of the screen: parameters, modulators, filters and
// the processor's audio-path sources include no header of the editor or of the controls. Editors
// are made at the edge (each modulator's createEditor is defined under controls/), and colours
// and icons are read through the look-and-feel.

namespace
{
const juce::File sourceRoot { VORNELLE_SOURCE_DIR };

/** The lines of a file that include a header from editor/ or controls/. */
juce::StringArray screenIncludes (const juce::File& file)
{
    juce::StringArray found;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());

    for (const auto& line : lines)
    {
        const auto t = line.trim();
        if (t.startsWith ("#include") && (t.contains ("\"editor/") || t.contains ("\"controls/")))
            found.add (file.getRelativePathFrom (sourceRoot) + ": " + t);
    }

    return found;
}

juce::Array<juce::File> audioSideSources()
{
    juce::Array<juce::File> files;

    for (auto* folder : { "params", "filters" })
        for (const auto& f : sourceRoot.getChildFile (folder).findChildFiles (juce::File::findFiles, true, "*.h;*.cpp"))
            files.add (f);

    // The processor's audio path in core/.
    for (auto* name : { "ChannelStrip.h", "ChannelStrip.cpp", "SimpleLimiter.h", "SimpleLimiter.cpp",
                        "LevelMeter.h", "LevelMeter.cpp", "CustomPlayHead.h", "CustomPlayHead.cpp",
                        "LedQueue.h", "InternalPluginMods.cpp", "InternalPlugin.h" })
        files.add (sourceRoot.getChildFile ("core").getChildFile (name));

    return files;
}
} // namespace

TEST (Layering, ModelAndAudioPathIncludeNoScreenHeaders)
{
    const auto files = audioSideSources();
    ASSERT_GT (files.size(), 20);

    juce::StringArray offenders;
    for (const auto& f : files)
    {
        ASSERT_TRUE (f.existsAsFile()) << f.getFullPathName();
        offenders.addArray (screenIncludes (f));
    }

    EXPECT_TRUE (offenders.isEmpty()) << offenders.joinIntoString ("\n");
}

TEST (Layering, TheCheckSeesAnIncludeOfTheScreen)
{
    juce::TemporaryFile temp (".cpp");
    temp.getFile().replaceWithText ("#include \"params/AutoMod.h\"\n  #include \"controls/QM_Slider.h\"\n"
                                    "// #include is mentioned here only\n#include \"editor/StyleSheet.h\"\n");
    EXPECT_EQ (screenIncludes (temp.getFile()).size(), 2);
}
