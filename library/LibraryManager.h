#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include "online/API_Adaptor.h"

/** The content library: preset, pack and sample records per plug-in, guarded by one re-entrant lock.
    One exists per shared data. It owns its own web API client, whose change messages also reach the
    processors. */
class LibraryManager : public juce::ChangeBroadcaster
{
public:
    LibraryManager();
    ~LibraryManager() override;

    /** The library lock: held by every lookup below and by the library's own threads. */
    juce::CriticalSection& getLock() noexcept { return lock; }

    API_Adaptor& getApiAdaptor() noexcept { return api; }

    /** True once the library's records have been read. */
    bool isLoaded() const noexcept { return loaded; }

    /** The plug-in's tree of "Preset" records (created when missing). */
    juce::ValueTree getPresetTree (const juce::String& pluginName);

    /** The first preset record of the plug-in with that "name"; invalid when there is none. */
    juce::ValueTree findPreset (const juce::String& pluginName, const juce::String& presetName);

    /** The plug-in's "pack" record of that name (or of that name in file-safe form); a new record when
        none exists, added to the library only once the library is loaded. */
    juce::ValueTree getPackByName (const juce::String& pluginName, const juce::String& packName);

    /** Sub-folder names of the common and user Presets folders of the plug-in, unique and sorted. */
    juce::StringArray listPackFolders (const juce::String& pluginName) const;

    /** Names (no extension) of the ".fx" files of the plug-in and pack in both Presets folders, unique and sorted. */
    juce::StringArray listPresetNames (const juce::String& pluginName, const juce::String& pack) const;

    /** Adds or updates the sample record with the item's "id" (nothing for -1). */
    void addSampleRecord (const juce::ValueTree& item);

    /** The sample record with that id; when missing, asks the web client for it and returns an invalid tree. */
    juce::ValueTree getSampleById (int id);

    bool isSampleOwned (int id);

    /** A name usable as one folder or file name: never a path, never "." or "..". */
    static juce::String safeFileName (const juce::String& name);

private:
    juce::CriticalSection lock;
    API_Adaptor api;
    juce::ValueTree library { "Library" }, presets { "Presets" }, packs { "Packs" }, samples { "Samples" };
    bool loaded = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
