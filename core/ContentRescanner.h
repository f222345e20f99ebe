#pragma once
#include "core/InternalPlugin.h"

/** "QM Content RESCANNER": the administrator's content tool. It runs one command per start and drives
    the processor as a user would: every call into the processor goes to the message thread, and every
    wait polls the thread's exit request.

    0 refresh the loaded preset's records, 1 refresh every preset of the browsing list, 2 load every
    preset of the loaded preset's pack, 3 export the loaded preset into the installer folder, 4 export
    every pack and zip each pack folder into an installer.

    A restart (restartContentRescan, after the presets changed) runs the last command again only when
    it is about the loaded preset (0 or 3) and that preset is not the one it last handled: the
    commands over the whole catalogue run when the administrator picks them, never by themselves, as
    their own loads and saves would otherwise restart them without end. */
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    enum Command { refreshCurrent = 0, refreshAll = 1, downloadPack = 2, exportCurrent = 3, exportAll = 4 };

    explicit Preset_Scanner (InternalPlugin& owner);
    ~Preset_Scanner() override;

    void run() override;

    /** Waits while the processor loads or saves; false when the thread is asked to stop. */
    bool waitWhileBusy();
    /** Loads a preset and waits for the load, its download and the session apply (see the .cpp). */
    bool loadAndWait (const juce::String& name);
    /** Saves the loaded preset; with upload, sends it and its file to the web API afterwards. */
    void saveAndUpload (bool upload);
    /** Asks for the loaded preset's server record and its sample record, synchronously. */
    void refreshPresetInfo();
    /** Loads, refreshes, saves and uploads every preset of the browsing list. */
    void refreshAllPresets();
    /** Loads (downloading where needed) and refreshes every preset the server lists for the loaded
        preset's pack. */
    void downloadPackPresets();
    /** Copies a preset (and its sample) below the installer folder. */
    void exportPreset (const juce::String& name);
    void exportAllPacks();
    /** Zips every pack folder of the product's installer folder into "<pack>.zip" beside it. */
    void buildInstallers();

    juce::File getProductInstallerFolder() const;

    InternalPlugin& processor;
    API_Adaptor adaptor;
    juce::File installerFolder;
    std::atomic<int> rescanMode { refreshCurrent };
    std::atomic<bool> waitingForLoad { false };
    /** Set by restartContentRescan before it starts the thread; the run takes it. */
    std::atomic<bool> restartRequested { false };

private:
    bool onMessageThread (std::function<void()> work);
    /** The loaded preset as the current-preset commands see it (its name and id). */
    juce::String currentPresetKey();
    bool pause (int milliseconds);

    juce::String lastHandledPreset;   // the rescanner's thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preset_Scanner)
};
