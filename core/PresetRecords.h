#pragma once
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <functional>

/** The library's "Preset" records of one product: finding a record by name, merging a description
    (a web reply, a preset file, the save panel) into it, and tidying the product's records. These work on
    the trees they are given; the processor calls them under the right locks. */
namespace PresetRecords
{
    /** Keys removed from a record after every merge. */
    const juce::StringArray& removedKeys();

    /** The record name of a preset name (display form, usable as a file name). When the loaded preset's
        name is the same but for letter case, its spelling wins. */
    juce::String recordName (const juce::String& name, const juce::String& loadedName);

    /** The first child of presets whose "name" is recordName (name, loadedName); a new "Preset" child
        with that name when there is none. Invalid when the name has no usable form. */
    juce::ValueTree getOrCreate (juce::ValueTree presets, const juce::String& name, const juce::String& loadedName);

    enum class MergeResult { ignored, replaced, merged };

    /** Merges item into its record (found or created in presets). product is the processor's name.
        A record is replaced whole only when its server id differs and the names match ignoring case;
        "path" is never taken from item (it names a local file and only local code sets it). */
    MergeResult merge (juce::ValueTree presets, const juce::ValueTree& item, bool force,
                       const juce::String& product, const juce::String& loadedName);

    /** Removes unnamed records, records of the product's own pseudo-pack (deleting their ".fx" file when
        it lies inside one of presetFolders), records with neither "id" nor "path", and duplicates of one
        display name and pack (the later one in the tree is kept). Walks from the last record to the first
        and stops when shouldExit says so. Returns the number of records removed. */
    int tidy (juce::ValueTree presets, const juce::String& product, const juce::Array<juce::File>& presetFolders,
              const std::function<bool()>& shouldExit);

    /** The sample link of an asset: "download_link", else "audio_link", else "preview_link", with the old
        media path "/API/Media/5462/" turned into "/API/Media/1/". */
    juce::String assetLink (const juce::ValueTree& asset);
}
