#pragma once
#include <juce_core/juce_core.h>
#include <functional>

/*  Installing a pack archive: a ".zip" from the maker's server, or one left in the user root to be unpacked
    at every start. Every archive the program opens goes through install.

    An archive holds its files at their places relative to the user root, as the maker's pack export
    writes them: presets under "Presets/<product>/<pack>/", their samples and pictures under
    "Downloads/". Other audio files and pictures make an audio pack: they go to the audio pack folder,
    in a folder named after the archive.

    The archive is checked and unpacked into a staging folder inside the download cache first; only
    when every kept file has arrived whole are they moved into place. Kept are regular files that are
    presets (".fx" that read as a preset), pictures or audio files; other entries are skipped. The
    whole archive is refused, and nothing installed, when an entry is a symbolic link or another
    non-regular file, when an entry's path would leave its folder (every entry becomes a path only
    through ServerPaths::fileInside), when the archive has more than maxEntries entries, when its
    files declare or unpack to more than maxTotalBytes, when an entry or the whole archive unpacks to
    more than maxExpansionRatio times its packed size (beyond expansionCheckBytes), when two entries
    share a name (ignoring case), when any entry's data does not match its size and CRC-32, when an
    entry is encrypted or packed other than stored or deflated, or when its kept files would not fit
    in the free space with spareBytes to spare, when a file would be written through a link
    already on disk (the file itself or any of its folders below the folder that holds the
    install's folders; checked again just before each move), when a folder is already at a file's
    place or a file at one of its folders' places, or when one entry's file has the name of
    another's folder. Only a regular file is opened as an archive. The user's own presets (pack
    "User") are never written. */
namespace PackInstaller
{
    constexpr juce::int64 maxTotalBytes = (juce::int64) 512 * 1024 * 1024;
    constexpr int maxEntries = 10000;
    constexpr juce::int64 maxExpansionRatio = 100;
    constexpr juce::int64 expansionCheckBytes = (juce::int64) 1024 * 1024;
    constexpr juce::int64 spareBytes = (juce::int64) 64 * 1024 * 1024;

    struct Folders
    {
        juce::File presets;      // receives "Presets/..." entries
        juce::File downloads;    // the download cache: receives "Downloads/..." entries and holds the staging folder
        juce::File audioPacks;   // receives the audio packs; when empty, files outside "Presets" and "Downloads" are skipped
    };

    /** The user root's folders: "Presets", "Downloads" and "Samples"/"Downloads". */
    Folders userFolders();

    struct Outcome
    {
        bool installed = false;
        int presets = 0, otherFiles = 0;
        juce::String problem;   // why nothing was installed
    };

    /** Installs the archive into the folders, all or nothing: when a file cannot be placed (or
        shouldExit returns true while files are placed), every file placed before it is taken back
        and the files it replaced are put back. shouldExit, when it returns true, abandons the
        install. The archive itself is left where it is. */
    Outcome install (const juce::File& archive, const Folders& folders,
                     const std::function<bool()>& shouldExit = {});

    /** Installs the archives that lie in the user root at start, each into the user's "Presets" and
        "Downloads" folders through install (other files are skipped), overwriting older files; the
        archives stay where they are. The user is told what is being installed ("Installing
        <archive>"). A refused archive is logged and its reason shown to the user ("Install Failed:
        <archive>: <reason>"), once per archive while the program runs. shouldExit stops it between
        archives and inside each install (nothing of a stopped archive stays placed). */
    void installStartupArchives (const std::function<bool()>& shouldExit = {});
}

/** The thread "Pack Installer": installs downloaded archives one after another, off the message
    thread. The archive is deleted afterwards when it lies in the download cache (nothing outside it
    is ever deleted); the user is told the outcome ("New Presets Installed", or "Install Failed: "
    with the reason); done is called after each archive. */
class PackInstallThread : public juce::Thread
{
public:
    using Done = std::function<void (const juce::File& archive, const PackInstaller::Outcome&)>;

    explicit PackInstallThread (Done done);

    /** Asks the thread to stop and waits for it; an install in progress is abandoned. */
    ~PackInstallThread() override;

    /** Queues an archive and makes sure the thread runs. */
    void add (const juce::File& archive);

    /** True while archives wait or one is being installed. */
    bool isBusy() const;

    void run() override;

private:
    Done done;
    juce::CriticalSection queueLock;
    juce::Array<juce::File> queue;
    std::atomic<bool> working { false };

    JUCE_DECLARE_NON_COPYABLE (PackInstallThread)
};
