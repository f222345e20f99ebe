#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>
#include "TestPaths.h"

namespace vntest
{
/** The seed corpora of the fuzz entry points, one folder per entry point. */
inline juce::File fuzzCorpus() { return juce::File (VORNELLE_SOURCE_DIR).getChildFile ("fuzz/corpus"); }

/** Runs an entry point over every file of one corpus folder; returns how many inputs it ran. */
inline int replayCorpus (const juce::String& folder, int (*target) (const uint8_t*, size_t))
{
    int inputs = 0;

    for (auto& f : fuzzCorpus().getChildFile (folder).findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        target (static_cast<const uint8_t*> (block.getData()), block.getSize());
        ++inputs;
    }

    return inputs;
}
} // namespace vntest
