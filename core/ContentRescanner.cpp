/*
 * Runs catalogue jobs on a low-priority background thread: refreshing, downloading, exporting and
 * zipping presets. startContentRescan creates the scanner on first use, stops a running job, sets
 * the command and starts the thread; restartContentRescan starts it with the command it already
 * has. run() picks one job, and the batch jobs go through their lists preset by preset. Loads,
 * saves and reads of the loaded preset's state go through onMessageThread, whose lambdas fill
 * locals that the thread works on afterwards. Exit checks between the steps let a stop end a job
 * early.
 */
#include "core/ContentRescanner.h"
#include "core/StopAndWait.h"
#include "core/MessageThreadCall.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "core/Notice.h"
#include "library/LibraryManager.h"
#include "online/ServerLimits.h"

namespace
{
/** The data root (user or common) that holds a file; an empty file when neither does. */
juce::File rootHolding (const juce::File& file)
{
    // The user root is tried first, so it wins if one root lies inside the other.
    for (const auto& root : { userDataRoot, commonDataRoot })
        if (file.isAChildOf (root))
            return root;
    return {};
}

// The share k of n in percent with one decimal: 3 of 8 gives "37.5". An n of 0 divides by 1
// instead.
juce::String percent (int k, int n)
{
    return juce::String (100.0 * (double) k / (double) juce::jmax (1, n), 1);
}
} // namespace

//==============================================================================
InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin& owner)
    : juce::Thread ("QM Content RESCANNER"),
      processor (owner),
      installerFolder (DataFolders::desktopFolder().getChildFile ("pack_installers"))
{
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    // The thread has to end first: its run uses the adaptor and the other members, which are
    // destroyed before the juce::Thread base.
    StopAndWait::thread (*this);
    adaptor.stopWorker();
}

bool InternalPlugin::Preset_Scanner::onMessageThread (std::function<void()> work)
{
    // The callers' lambdas write to locals by reference, so the work must not run after this has
    // returned.
    return runOnMessageThreadFor (*this, std::move (work));
}

bool InternalPlugin::Preset_Scanner::pause (int milliseconds)
{
    wait (milliseconds);
    return ! threadShouldExit();
}

juce::File InternalPlugin::Preset_Scanner::getProductInstallerFolder() const
{
    return installerFolder.getChildFile (LibraryManager::safeFileName (processor.getName().replace (" ", "_")));
}

// Two presets of the same name but different ids count as different; a missing id reads as -1. If
// the work is not run the key stays empty, so run() checks for an exit before it compares.
juce::String InternalPlugin::Preset_Scanner::currentPresetKey()
{
    juce::String key;
    onMessageThread ([&]
    {
        const auto meta = processor.getStateTree();
        key = processor.getLoadedPresetName() + "\n" + meta.getProperty ("id", -1).toString();
    });
    return key;
}

void InternalPlugin::Preset_Scanner::run()
{
    const int mode = rescanMode.load();
    const bool aboutCurrent = mode == refreshCurrent || mode == exportCurrent;

    if (restartRequested.exchange (false))
    {
        if (! aboutCurrent)
            return;

        if (const auto key = currentPresetKey(); threadShouldExit() || key == lastHandledPreset)
            return;
    }

    // Recorded before the work, and for a plain start too: a restart that follows finds the same
    // key and ends at once, while a preset loaded during the job still counts as new.
    if (aboutCurrent)
        lastHandledPreset = currentPresetKey();

    switch (mode)
    {
        case exportCurrent:
        {
            juce::String name;
            if (onMessageThread ([&] { name = processor.getLoadedPresetName(); }) && name.isNotEmpty())
                exportPreset (name);
            break;
        }

        case exportAll:
            exportAllPacks();
            break;

        case refreshCurrent:
            refreshPresetInfo();
            break;

        case refreshAll:
            refreshAllPresets();
            break;

        case downloadPack:
            downloadPackPresets();
            break;

        default:
            break;
    }
}

//==============================================================================
void InternalPlugin::Preset_Scanner::refreshPresetInfo()
{
    // Both requests are made on this thread, so the message thread does not wait for the server.
    // The exit check between them spares a stopping thread the second wait.
    processor.requestCurrentPresetInfo (true);

    if (! threadShouldExit())
        processor.requestAssetInfo (true);
}

void InternalPlugin::Preset_Scanner::refreshAllPresets()
{
    const auto names = processor.getPresetList();
    juce::String previous;

    for (int k = 1; k <= names.size(); ++k)
    {
        if (threadShouldExit())
            return;

        const auto& name = names[k - 1];
        showNotice ("REFRESH - " + name + " " + percent (k, names.size()));

        // Only neighbouring repeats are skipped: A, A, B, A loads A twice.
        if (name.isEmpty() || name == previous)
            continue;

        previous = name;

        if (! loadAndWait (name))
            return;

        refreshPresetInfo();

        if (threadShouldExit())
            return;

        saveAndUpload (true);
    }
}

void InternalPlugin::Preset_Scanner::downloadPackPresets()
{
    juce::String pack;

    if (! onMessageThread ([&] { pack = processor.getStateTree().getProperty ("pack").toString(); }) || pack.isEmpty())
        return;

    const auto reply = adaptor.postRequest (juce::URL (apiBaseUrl() + "presets/get_pack/")
                                                .withParameter ("product_name", processor.getName())
                                                .withParameter ("pack_name", pack),
                                            true);

    // The reply's "presets" list arrives as the properties "0", "1", ... in order.
    const auto list = reply.tree.getChildWithName ("presets");
    juce::StringArray names;

    for (int i = 0; i < ServerLimits::listEntriesTaken (list.getNumProperties()); ++i)
        names.add (list.getProperty (list.getPropertyName (i)).toString());

    for (const auto& name : names)
    {
        if (name.isEmpty())
            continue;

        // loadAndWait can return before a slow load has made the processor busy, so busy spells
        // are waited out on both sides of it before the refresh uses the loaded preset.
        if (! waitWhileBusy() || ! loadAndWait (name) || ! waitWhileBusy())
            return;

        refreshPresetInfo();

        if (! waitWhileBusy())
            return;
    }
}

//==============================================================================
bool InternalPlugin::Preset_Scanner::waitWhileBusy()
{
    while (processor.isBusy())
        if (! pause (30))
            return false;

    return ! threadShouldExit();
}

// Three phases: the processor becomes busy, becomes idle, then stays quiet for a while. True means
// only that no stop was asked for, not that the preset was loaded: a load that never shows as busy
// also ends in true, after about 3.1 seconds.
bool InternalPlugin::Preset_Scanner::loadAndWait (const juce::String& name)
{
    waitingForLoad = true;
    const struct Clear { std::atomic<bool>& flag; ~Clear() { flag = false; } } clear { waitingForLoad };

    if (! onMessageThread ([&] { processor.loadPreset (name, false); }))
        return false;

    // A load that never makes the processor busy (already loaded, or waiting for its download) is
    // left after 31 polls.
    for (int polls = 0; ! processor.isBusy(); ++polls)
    {
        if (polls >= 31)
            return true;

        if (! pause (100))
            return false;
    }

    while (processor.isBusy())
        if (! pause (100))
            return false;

    // Then 25 quiet polls in a row: nothing loading or saving, nothing downloading.
    for (int quiet = 0; quiet < 25;)
    {
        if (! pause (100))
            return false;

        // A poll that finds work puts the count back to 1, so a short gap between a load and its
        // download does not pass for the end. With no work the loop takes about 2.5 seconds.
        quiet = (processor.isBusy() || processor.getApiAdaptor().isDownloading()) ? 1 : quiet + 1;
    }

    return true;
}

void InternalPlugin::Preset_Scanner::saveAndUpload (bool upload)
{
    if (upload)
        onMessageThread ([this] { processor.setAdminMode (true); });

    // savePresetFile takes the state lock itself for the save; the upload, which may wait for the
    // network for minutes, runs here once the lock is free again.
    juce::ValueTree preset;
    juce::File file;

    // Both locals stay empty unless the save succeeds, and the test before the upload relies on
    // that. The tree is a copy because the state can change on the message thread while the upload
    // reads it here.
    onMessageThread ([&]
    {
        if (processor.savePresetFile())
        {
            preset = processor.getStateTree().createCopy();
            file = processor.findUserPresetFile (processor.getLoadedPresetName());
        }
    });

    if (upload && preset.isValid() && file.existsAsFile() && ! threadShouldExit())
        processor.getApiAdaptor().uploadPreset (preset, file.getFullPathName(), true);
}

//==============================================================================
void InternalPlugin::Preset_Scanner::exportPreset (const juce::String& name)
{
    const auto product = processor.getName();
    const auto productFolder = getProductInstallerFolder();

    juce::String recordPack;
    juce::ValueTree asset;
    juce::File file;

    // A record without a pack property reads as "User", one with an empty value stays empty; both
    // lead to the correction below, which saves the folder's name as the pack.
    if (! onMessageThread ([&]
    {
        auto record = processor.getPresetRecord (name);
        recordPack = record.getProperty ("pack", "User").toString();
        asset = record.getChildWithName ("asset").createCopy();
        file = processor.findPresetFile (product, name);
    }))
        return;

    // Paths are taken relative to the data root that holds the file, user or common.
    auto root = rootHolding (file);

    if (! file.existsAsFile() || root == juce::File())
        return;

    const auto packFolder = file.getParentDirectory().getFileName();

    if (packFolder.isEmpty() || packFolder == "User" || packFolder == LibraryManager::safeFileName (product))
        return;

    // The path below the root is repeated below the pack folder: a/Soft/one in the data root
    // becomes Soft/a/Soft/one in the product's installer folder.
    auto target = productFolder.getChildFile (packFolder).getChildFile (file.getRelativePathFrom (root));

    // An existing target ends the export, so a repeated run adds the presets that are not there
    // yet and leaves the others as they are.
    if (! PresetFiles::isInside (target, installerFolder) || target.existsAsFile())
        return;

    if (recordPack.isEmpty() || recordPack != packFolder)
    {
        if (! loadAndWait (name))
            return;

        onMessageThread ([&]
        {
            auto meta = processor.getStateTree();

            if (meta.getProperty ("pack").toString() != packFolder)
            {
                meta.setProperty ("pack", packFolder, nullptr);
                processor.savePresetFile();
            }

            file = processor.findPresetFile (product, name);
        });

        // The lookup after the save may give another file, even below the other root, so root,
        // target and their checks are worked out again.
        root = rootHolding (file);

        if (! file.existsAsFile() || root == juce::File())
            return;

        target = productFolder.getChildFile (packFolder).getChildFile (file.getRelativePathFrom (root));

        if (! PresetFiles::isInside (target, installerFolder) || target.existsAsFile())
            return;
    }

    if (! target.getParentDirectory().createDirectory() || ! file.copyFileTo (target))
    {
        juce::Logger::writeToLog ("Could not export " + file.getFullPathName());
        return;
    }

    // The sample, from its cache file, at its place relative to the user data root.
    const auto link = asset.getProperty ("download_link").toString();

    if (link.isEmpty())
        return;

    const auto cache = API_Adaptor::getCacheFileForUrl (juce::URL (link), false);

    if (! cache.existsAsFile() || ! cache.isAChildOf (userDataRoot))
        return;

    const auto sampleTarget = productFolder.getChildFile (packFolder).getChildFile (cache.getRelativePathFrom (userDataRoot));

    if (PresetFiles::isInside (sampleTarget, installerFolder) && ! sampleTarget.exists()
        && sampleTarget.getParentDirectory().createDirectory())
        cache.copyFileTo (sampleTarget);
}

void InternalPlugin::Preset_Scanner::exportAllPacks()
{
    juce::StringArray packs;

    onMessageThread ([&]
    {
        for (const auto& pack : processor.getPacks())
            packs.addIfNotAlreadyThere (pack.getProperty ("name").toString());
    });

    auto& library = processor.getSharedDataRef()->getLibraryManager();

    for (const auto& pack : packs)
    {
        if (pack.isEmpty() || pack == "User")
            continue;

        const auto names = library.listPresetNames (processor.getName(), pack);

        for (int k = 0; k < names.size(); ++k)
        {
            // Stopping here also skips buildInstallers, so a half-finished export is not zipped.
            if (threadShouldExit())
                return;

            // k counts the presets already passed: with 8 names the notices go from 0.0% to 87.5%.
            showNotice ("EXPORT - " + pack + " : " + names[k] + " " + percent (k, names.size()) + "%");
            exportPreset (names[k]);
        }
    }

    buildInstallers();
}

void InternalPlugin::Preset_Scanner::buildInstallers()
{
    const auto productFolder = getProductInstallerFolder();

    if (! productFolder.createDirectory())
        return;

    for (const auto& packFolder : productFolder.findChildFiles (juce::File::findDirectories, false))
    {
        if (threadShouldExit())
            return;

        juce::ZipFile::Builder builder;

        // Entry names are relative to the pack folder, so unpacking into a data root puts each
        // file back at its place. Zip entries use forward slashes, hence the replacement.
        for (const auto& file : packFolder.findChildFiles (juce::File::findFiles, true))
            builder.addFile (file, 9, file.getRelativePathFrom (packFolder).replaceCharacter ('\\', '/'));

        // Written beside the old archive, which it then replaces; a failed write leaves the old one.
        const auto zip = productFolder.getChildFile (packFolder.getFileName() + ".zip");
        juce::TemporaryFile temp (zip);
        {
            // The inner block closes the stream before the temporary file replaces the target, as
            // Windows may refuse to move an open file. Leaving by continue lets TemporaryFile
            // delete what was written.
            juce::FileOutputStream out (temp.getFile(), 16384);

            if (! out.openedOk() || ! builder.writeToStream (out, nullptr))
                continue;

            out.flush();

            if (out.getStatus().failed())
                continue;
        }

        if (! temp.overwriteTargetFileWithTemporary())
            juce::Logger::writeToLog ("Could not write the installer " + zip.getFullPathName());
    }
}

//==============================================================================
void InternalPlugin::startContentRescan (int command)
{
    // Held until the new run has started, so two callers cannot both create or start the scanner.
    const juce::ScopedLock sl (contentRescanLock);

    if (contentRescanStopped)
        return;

    if (contentRescanner == nullptr)
    {
        contentRescanner = std::make_unique<Preset_Scanner> (*this);

        const auto desktop = DataFolders::desktopFolder();
        desktop.createDirectory();
        desktop.getChildFile ("broken clip list.txt").deleteFile();
    }

    if (contentRescanner->isThreadRunning())
        StopAndWait::thread (contentRescanner.get());

    // Cleared so that run() takes this as a plain start and does the command even for the preset
    // it handled last.
    contentRescanner->restartRequested = false;
    contentRescanner->rescanMode = command;
    contentRescanner->startThread (juce::Thread::Priority::low);
}

void InternalPlugin::restartContentRescan()
{
    // Called from the search thread while it holds the browser's locks: it never waits here.
    const juce::ScopedTryLock sl (contentRescanLock);

    // A running job is left alone, so changes caused by its own loads and saves do not start
    // another.
    if (! sl.isLocked() || contentRescanStopped || contentRescanner == nullptr
        || contentRescanner->isThreadRunning() || ! isPluginActive())
        return;

    // rescanMode is left as it is, so the run repeats the last command picked.
    contentRescanner->restartRequested = true;
    contentRescanner->startThread (juce::Thread::Priority::low);
}
