#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <memory>
#include "online/API_Adaptor.h"
#include "LibraryFiles.h"

class AudioScanner;
class PackDownloader;
class PackInstallThread;

/** The program's local catalogue of content: audio samples and tracks found on disk, the presets of
    each product and the packs that group them, as known locally and as the web API describes them.
    One exists per loaded module (the shared data owns it).

    The catalogue is five category trees under the root "Library": "Samples", "Tracks", "Presets"
    and "Packs" (one child per product name) and "AudioPacks". They are read from the library files
    at start by the "Library Reader" thread, filled by the "Audio Scanner" thread (which starts once
    the files are read) and by the replies of the library's own web client, and written back when
    the library is destroyed.

    Every access to the trees happens under the library lock, which is re-entrant. The library's
    threads take it only to put records in place, never across a file read or a web request, so a
    lookup from the message thread waits at most for one record's work. Trees are returned as shared
    references: a caller that walks or changes one holds the lock meanwhile.

    The name "Clipwright" switches a product's presets to "Samples" and its packs to "AudioPacks". */
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener
{
public:
    /** When the library's threads start: at construction, or at start(). */
    enum class Start { now, later };

    explicit LibraryManager (Start when = Start::now);

    /** Stops the installer, the pack downloader, the scanner and the reader (each checks for the
        request between steps and none is killed), then writes the library files. */
    ~LibraryManager() override;

    /** Starts the reader and then the scan of the user's "Samples"/"Downloads" folder (once). */
    void start();

    //==============================================================================
    /** The library lock: held by every lookup below, by the library's threads while they change a
        tree, and by callers that walk a returned tree. */
    juce::CriticalSection& getLock() noexcept { return lock; }

    /** The library's own web client: the browser searches through it. */
    API_Adaptor& getApiAdaptor() noexcept { return apiClient; }

    /** True once the reader has read every library file. */
    bool isLoaded() const noexcept { return loaded.load(); }

    /** A category tree by its name ("Samples", "Tracks", "Presets", "Packs", "AudioPacks"); invalid
        for any other name. */
    juce::ValueTree getCategory (const juce::String& name) const;

    /** The root tree "Library". */
    juce::ValueTree getRoot() const { return root; }

    //==============================================================================
    // Lookups. Product names are the processor's name; an empty product name has no trees and
    // gives invalid trees.

    /** The product's tree of preset records ("Samples" for Clipwright), created when missing. */
    juce::ValueTree getPresetTree (const juce::String& productName);

    /** The product's tree of pack records ("AudioPacks" for Clipwright), created when missing. */
    juce::ValueTree getPackTree (const juce::String& productName);

    /** The first preset record of the product with exactly that "name"; invalid when none. */
    juce::ValueTree findPreset (const juce::String& productName, const juce::String& presetName);

    /** The product's "pack" record of that name or of its display form; a new record named by the
        display form when none (kept only once the library is loaded). The server is asked about a
        record without "id" once per run ("checkedServer"). */
    juce::ValueTree getPackByName (const juce::String& productName, const juce::String& packName);
    juce::ValueTree getAudioPackByName (const juce::String& packName);

    /** The product's "pack" record of that id; a new one when none is known (id -1: invalid). The
        server is asked about it once per run. */
    juce::ValueTree getPackById (const juce::String& productName, int id);
    juce::ValueTree getAudioPackById (int id);

    /** The sample record with that id; when missing, asks the server and returns an invalid tree. */
    juce::ValueTree getSampleById (int id);
    bool isSampleOwned (int id);

    /** Adds or updates the server clip record with the item's "id" (nothing without one). */
    void addSampleRecord (const juce::ValueTree& item);

    /** Sub-folder names of the common and user Presets folders of the product, unique and sorted. */
    juce::StringArray listPackFolders (const juce::String& productName) const;

    /** Names (no extension) of the ".fx" files of the product and pack in both Presets folders,
        unique and sorted; symbolic links are not followed. */
    juce::StringArray listPresetNames (const juce::String& productName, const juce::String& pack) const;

    /** Downloads a file into the cache: https addresses only (http to this machine for tests). A
        finished ".zip" is installed as a pack. A ".zip" that is refused, at once (an address that
        is not allowed) or by its download (too large, no room, a failed transfer), is reported as a
        failed install ("Install Failed: " and the reason); nothing of it stays behind, so that it
        can be asked for again. */
    void downloadUrl (const juce::URL& url);

    /** A name usable as one folder or file name: never a path, never "." or "..". */
    static juce::String safeFileName (const juce::String& name);

    //==============================================================================
    // Audio files

    /** Adds the folder to the scan folders and starts a new scan of all of them (after the reader). */
    void startAudioScanner (const juce::File& folder);

    /** True while a scan runs. */
    bool isScanning() const;

    /** The "Sample" record of an existing file (added or updated); invalid when it is not a file. */
    juce::ValueTree addSampleFile (const juce::File& file);

    /** The "Track" record of an audio file (added or updated); invalid when it is not one. */
    juce::ValueTree addTrackFile (const juce::File& file);

    /** Fills the properties the record lacks from the audio file at its "path". */
    void readAudioMetadata (juce::ValueTree record);

    /** What a scan learns of an audio file. */
    struct AudioInfo
    {
        bool ok = false;
        juce::int64 numSamples = 0;
        double sampleRate = 0.0;
        double seconds() const noexcept { return (double) numSamples / sampleRate; }
    };

    /** Opens the file with the library's formats: ok only for a readable file with a positive,
        finite sample rate and a length of at least zero. */
    AudioInfo readAudioInfo (const juce::File& file);

    /** Files at least this long are tracks; shorter ones samples. */
    static constexpr int trackSeconds = 60;

    //==============================================================================
    // Server replies, pack downloads and installs

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Merges a clip pack reply into "AudioPacks" (nothing without "id" and "name"). */
    void addPresetRecords (const juce::ValueTree& reply);

    /** Merges a preset pack reply into the product's "Packs" child ("AudioPacks" for Clipwright). */
    void addPluginPresetRecords (const juce::String& productName, const juce::ValueTree& reply);

    /** Starts downloading every preset of the pack with its audio (stops a running download first;
        an empty product name only stops). */
    void downloadPack (const juce::String& productName, int packId);
    void stopDownloads();
    bool isDownloadingPack (int packId) const;
    float getDownloadProgress() const;

    PackDownloader& getPackDownloader() noexcept { return *packDownloader; }

    /** True while a downloaded archive waits to be installed or is being installed. */
    bool isInstalling() const;

    //==============================================================================
    /** The folders whose list the settings file keeps. */
    juce::Array<juce::File> getPathList() const;

    /** Asks every thread that changes the trees (installs, downloads, the reader, the audio scan) to
        stop, without waiting: a program on its way out lets them wind down while it saves. The
        destructor waits for them. */
    void askThreadsToStop();

    /** Writes the library files now (the destructor does it at exit). A category whose file exists
        but was not read in this run (it could not be opened, or the reader was stopped first) is not
        written, so that its records are not replaced by what this run holds. False when a file could
        not be written. */
    bool saveFiles();

    //==============================================================================
    // Called by the reader thread.
    void categoryRead (const juce::String& name, const LibraryFiles::Loaded& loaded);
    void readerFinished (bool completed);

    /** Waits until the reader has ended (or shouldStop says to give up); true when it has. */
    bool waitForReader (const std::function<bool()>& shouldStop);

private:
    friend class AudioScanner;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { sendChangeMessage(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override                { sendChangeMessage(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override         { sendChangeMessage(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                 { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override                               { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override                                  { sendChangeMessage(); }

    static bool isClipwright (const juce::String& productName) { return productName == "Clipwright"; }

    /** The product's child of a category, created when missing; invalid for an empty name. */
    juce::ValueTree productChild (juce::ValueTree category, const juce::String& productName);

    /** The pack lookup by name on one container (a product's "Packs" child, or "AudioPacks"). */
    juce::ValueTree packByName (juce::ValueTree container, const juce::String& packName,
                                const std::function<void()>& askServer);

    void mergePackReply (juce::ValueTree container, const juce::ValueTree& reply);
    void handleResult (const ApiResult& result);
    void installArchive (const juce::File& archive, const juce::URL& source);

    /** Records a scanned file as a sample or a track (under the lock, after the file was read). */
    juce::ValueTree recordSample (const juce::File& file, const AudioInfo& info);
    juce::ValueTree recordTrack (const juce::File& file, const AudioInfo& info);
    static void fillMetadata (juce::ValueTree& record, const juce::File& file, const AudioInfo& info);

    void readSettings();
    void stopThreads();

    // The lock is declared first, so that it is destroyed last.
    juce::CriticalSection lock;

    std::unique_ptr<PackDownloader> packDownloader;
    juce::Array<juce::File> pathList;
    juce::ValueTree root { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" },
                    packs { "Packs" }, audioPacks { "AudioPacks" };
    std::unique_ptr<LibraryReader> reader;
    std::atomic<bool> loaded { false };
    juce::WaitableEvent readerDone { true };
    std::atomic<bool> readerStarted { false };

    // Categories (and the settings file) that may be written at exit: those read, missing or kept
    // aside; a file that could not be opened keeps its content.
    juce::StringArray writable;

    API_Adaptor apiClient;
    std::unique_ptr<ApiResultInbox> inbox;
    juce::AudioFormatManager formatManager;

    juce::CriticalSection scannerLock;   // guards the scanner's replacement
    std::unique_ptr<AudioScanner> scanner;
    std::unique_ptr<PackInstallThread> installer;

    bool started = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
