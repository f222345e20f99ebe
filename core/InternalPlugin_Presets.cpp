/*
 * Finds, loads, saves, imports and deletes the processor's preset files, and keeps the browsing
 * list, preset records and asset data in step with them. A load turns a name into a file, asks for
 * a download when none is on disk, and otherwise hands the parsed tree to the state code. A save
 * goes the other way, from metaTree and a freshly built state tree to a file in a pack's folder.
 * The browsing list is guarded by presetListLock and the records by the library's lock, while
 * saving and asset updates take stateLock. Problems with reading or writing files reach the user
 * through showNotice, and callers see a false result or an invalid tree.
 */
#include "core/PlugLoadSave.h"
#include "core/StopAndWait.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/PresetFiles.h"
#include "core/PresetRecords.h"
#include "library/LibraryManager.h"
#include <unordered_set>

// Preset files, the browsing list, favourites, preset records and the preset's asset.

namespace
{
    /** The last preset name asked for by download, shared by the module's processors. */
    struct LastDownloadRequest
    {
        juce::CriticalSection lock;
        // Emptied by a forced load or a dropped repeat, after which the next request goes out even
        // for the same name.
        juce::String name;
    };

    LastDownloadRequest& lastDownloadRequest()
    {
        // C++ builds a function's static once, on the first call, even when two threads arrive
        // together.
        static LastDownloadRequest instance;
        return instance;
    }

    const juce::Identifier nameId ("name"), presetNameId ("preset_name"), packId ("pack"), ownedId ("owned"),
                           stateId ("state"), assetId ("asset"), idId ("id"), productNameId ("product_name"),
                           productVersionId ("product_version");
}

//==============================================================================
juce::File InternalPlugin::getUserPresetFolder() const
{
    return userPresetsFolder.getChildFile (LibraryManager::safeFileName (getName()));
}

juce::File InternalPlugin::findPresetFile (const juce::String& productName, const juce::String& presetName) const
{
    const auto product = LibraryManager::safeFileName (productName);

    // With an empty product name getChildFile would give the presets folder itself, and the search
    // could reach presets of other products.
    if (product.isEmpty())
        return {};

    return PresetFiles::find (userPresetsFolder.getChildFile (product), commonPresetsFolder.getChildFile (product), presetName);
}

juce::File InternalPlugin::findUserPresetFile (const juce::String& presetName) const
{
    // The empty second folder keeps the search to the user's own presets; findPresetFile also
    // passes the common folder.
    return PresetFiles::find (getUserPresetFolder(), {}, presetName);
}

// Returns an invalid tree on failure, after the notice has been shown, so callers need only test
// isValid() and return.
juce::ValueTree InternalPlugin::readPresetFile (const juce::File& file)
{
    juce::String error;
    auto tree = PresetFiles::read (file, &error);

    // An unreadable preset is reported and left on disk: it may be the user's only copy.
    if (! tree.isValid())
        showNotice ("Preset \"" + file.getFileNameWithoutExtension() + "\" could not be read (" + error + ").");

    return tree;
}

//==============================================================================
bool InternalPlugin::loadPreset (const juce::String& requestedName, bool force)
{
    const ScopedCurrentProcessor current (this);
    // Set before any check, so it also stays true when the load below returns early or fails.
    presetLoadAttempted.store (true);

    const auto name = PresetFiles::safeName (requestedName);

    if (name.isEmpty())
        return false;

    const auto file = findPresetFile (getName(), name);

    // Asking again for the loaded preset does nothing unless forced, and case is ignored: with
    // "Warm Pad" loaded, "warm pad" returns false here.
    if (! force && getLoadedPresetName().equalsIgnoreCase (name))
        return false;

    // Forgetting the last request lets a forced load download the same name again instead of
    // having it dropped as a repeat by requestPresetDownload.
    if (force)
    {
        auto& last = lastDownloadRequest();
        const juce::ScopedLock sl (last.lock);
        last.name.clear();
    }

    downloadingPresetName = name;

    if (api.isDownloading (file))
        return false;

    // With no local file this call only asks for the download and returns false; the session stays
    // as it is.
    if (file == juce::File() || ! file.existsAsFile())
    {
        requestPresetDownload (name);
        return false;
    }

    auto preset = readPresetFile (file);

    if (! preset.isValid())
        return false;

    // A newer version known to the library is fetched; the file on disk is loaded meanwhile. Only the
    // library's record can tell of one: a file without a version, of a preset the library does not know
    // (or knows without a version), asks the server for nothing.
    const double fileVersion = preset.getProperty (productVersionId, -1.0);
    // -1 stands for "no version known", both here and for the file, and sorts below any real
    // version.
    double recordVersion = -1.0;
    {
        auto& library = sharedData->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        recordVersion = library.findPreset (getName(), name).getProperty (productVersionId, -1.0);
    }

    // A record at 1.2 and a file at 1.1 fetch the newer one, as does a record at 1.2 with a file
    // that has no version (-1). A record without a version fails the first test, whatever the file
    // says.
    if (recordVersion > 0.0 && recordVersion > fileVersion)
        requestPresetDownload (name);

    // Only a preset that is actually read replaces a session being applied.
    if (isLoading() && loadSave->isThreadRunning())
        StopAndWait::thread (loadSave.get());

    applyStateTree (preset);
    updatePresetInfo (preset, false);
    restoreState (preset);
    // A ValueTree is a handle to shared data, so anything that kept this same tree sees the
    // property go too. It must therefore stay until restoreState has run.
    preset.removeProperty (stateId, nullptr);

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    sendChangeMessage();
    return true;
}

void InternalPlugin::requestPresetDownload (const juce::String& name)
{
    {
        auto& last = lastDownloadRequest();
        // The lock covers just the comparison and the store. It is released before the record is
        // looked up, so it is not held while the library's lock is taken.
        const juce::ScopedLock sl (last.lock);

        // A second request for the same name in a row is dropped; the one after goes out again.
        if (name == last.name)
        {
            last.name.clear();
            return;
        }

        last.name = name;
    }

    // A record without a pack gives an empty text here, and the request is still sent.
    const auto pack = getPresetRecord (name).getProperty (packId).toString();
    api.downloadPreset (name, getName(), pack);
}

//==============================================================================
bool InternalPlugin::savePresetFile (juce::File* written)
{
    // Until loading ends the processor's state may be only partly the new session's, and a save
    // would write that mixture to disk.
    if (isLoading())
    {
        showNotice ("The preset was not saved: a session is still loading.");
        return false;
    }

    // The lock is waited for only a bounded time: a job holding it may itself be waiting for this thread.
    bool locked = false;

    // Tries the lock every 5 ms for about 3 seconds. The subtraction is unsigned, so it stays
    // right when the millisecond counter wraps: a start of 4294967290 and a reading of 4 give 10
    // ms.
    for (const auto start = juce::Time::getMillisecondCounter();
         ! (locked = stateLock.tryEnter()) && juce::Time::getMillisecondCounter() - start < 3000;)
        juce::Thread::sleep (5);

    if (! locked)
    {
        showNotice ("The preset was not saved: the processor is busy.");
        return false;
    }

    // The lock was taken by hand in the loop, so this object gives it back on whichever return
    // below is reached.
    struct ExitOnReturn { juce::CriticalSection& lock; ~ExitOnReturn() { lock.exit(); } } const release { stateLock };

    metaTree.setProperty (productNameId, getName(), nullptr);
    // Stored as text with two decimals, so 1.5 becomes "1.50"; loadPreset reads it back as a
    // number to compare versions.
    metaTree.setProperty (productVersionId, juce::String (getVersionNumber(), 2), nullptr);

    if (! metaTree.getChildWithName (assetId).isValid())
        metaTree.addChild (juce::ValueTree (assetId), 0, nullptr);

    juce::ValueTree preset ("Preset");

    for (int i = 0; i < metaTree.getNumProperties(); ++i)
    {
        const auto key = metaTree.getPropertyName (i);
        const auto& value = metaTree.getProperty (key);

        // The ownership flag describes this user's copy and must not travel in the file. An old
        // state is left out because buildStateTree adds the current one below, and object values
        // are skipped as well. Only properties are copied here, not metaTree's children.
        if (key != ownedId && key != stateId && ! value.isObject())
            preset.setProperty (key, value, nullptr);
    }

    buildStateTree (preset);

    auto name = preset.getProperty (nameId).toString();

    if (name.isEmpty())
        name = preset.getProperty (presetNameId).toString();

    // The name becomes a file name, so it is made safe first; a name with nothing usable left is
    // refused just below.
    name = PresetFiles::safeName (name);

    if (name.isEmpty())
    {
        showNotice ("The preset was not saved: it has no name.");
        return false;
    }

    preset.setProperty (presetNameId, name, nullptr);

    juce::String pack ("User");

    // Everyone but an admin saves into "User", whatever pack the preset came from. An admin keeps
    // the preset's own pack, or "Core" when the property is absent.
    if (sharedData->isAdminUser())
        pack = preset.getProperty (packId, "Core").toString();

    const auto folder = getUserPresetFolder();
    const auto file = PresetFiles::fileFor (folder, pack, name);

    if (file == juce::File())
    {
        showNotice ("The preset was not saved: \"" + pack + "\" is not a usable pack name.");
        return false;
    }

   #if JUCE_DEBUG
    {
        const auto dump = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("vt_debug_recursive.txt");
        dump.deleteFile();
        dumpTree (preset, dump);
    }
   #endif

    juce::String error;

    if (! PresetFiles::write (preset, file, &error))
    {
        showNotice ("The preset \"" + name + "\" could not be saved (" + error + ").");
        return false;
    }

    // Only once the new file is in place: the same preset elsewhere in the product's folder goes.
    const auto fileName = file.getFileName();
    const auto loose = folder.getChildFile (fileName);

    if (loose != file && loose.existsAsFile())
        loose.deleteFile();

    // The search goes through the subfolders, so a preset loaded from one pack and now saved under
    // "User" loses its old copy in that pack's folder. The file just written is spared by both
    // tests.
    for (const auto& other : folder.findChildFiles (juce::File::findFiles, true, fileName))
        if (other != file && other.getParentDirectory() != file.getParentDirectory())
            other.deleteFile();

    // Filled in only on success; after a failed save the caller's file is untouched.
    if (written != nullptr)
        *written = file;

    // A deep copy, since a plain assignment would share the data and follow every later edit of
    // sessionTree.
    loadedSessionTree = sessionTree.createCopy();
    sendChangeMessage();
    return true;
}

bool InternalPlugin::importPresetFile (const juce::File& file)
{
    // An import merges the file's tree into the preset's record, moves a loose file into its
    // pack's folder and adds the name to the browsing list. It does not load the preset into the
    // session.
    juce::String error;
    const auto tree = PresetFiles::read (file, &error);

    if (! tree.isValid())
    {
        // The file stays where it is; only a record that named it is dropped.
        {
            auto& library = sharedData->getLibraryManager();
            // presetRecords() takes this same lock again, which works because a
            // juce::CriticalSection can be re-entered by the thread that holds it.
            const juce::ScopedLock sl (library.getLock());
            auto records = presetRecords();
            auto rec = records.getChildWithProperty (nameId, file.getFileNameWithoutExtension());

            if (rec.isValid())
                records.removeChild (rec, nullptr);
        }

        showNotice ("Preset \"" + file.getFileNameWithoutExtension() + "\" could not be imported (" + error + ").");
        return false;
    }

    if (tree.getNumProperties() == 0)
        return false;

    auto name = PresetFiles::safeName (tree.getProperty (nameId).toString());

    // The name inside the file wins; the file's own name serves only when that one is missing or
    // has no usable characters.
    if (name.isEmpty())
        name = PresetFiles::safeName (file.getFileNameWithoutExtension());

    if (name.isEmpty())
        return false;

    {
        auto& library = sharedData->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        auto rec = getPresetRecord (name);

        if (rec.isValid())
        {
            // The record's local path is its own; a path written in a file is never taken.
            const auto path = rec.getProperty ("path");
            // This replaces all of the record's properties and children, which is why the path is
            // read before it and the name and path are put right after it.
            rec.copyPropertiesAndChildrenFrom (tree, nullptr);
            rec.setProperty (nameId, name, nullptr);
            rec.removeProperty ("path", nullptr);

            if (! path.isVoid())
                rec.setProperty ("path", path, nullptr);
        }
    }

    // A preset dropped straight into the product folder moves into its pack's folder.
    const auto folder = getUserPresetFolder();

    if (file.getParentDirectory() == folder)
    {
        const auto packFolder = PresetFiles::safeName (tree.getProperty (packId, "User").toString());
        const auto target = folder.getChildFile (packFolder.isNotEmpty() ? packFolder : juce::String ("User"))
                                  .getChildFile (file.getFileName());

        // The pack name comes from the file, so the target is checked to lie inside the product's
        // folder. An existing file there is not overwritten; when a test fails, the import goes on
        // with the file where it was.
        if (PresetFiles::isInside (target, folder) && ! target.exists() && target.getParentDirectory().createDirectory())
            file.moveFileTo (target);
    }

    {
        const juce::ScopedLock sl (presetListLock);
        browsingList.addIfNotAlreadyThere (name, false);
        browsingList.sortNatural();
    }

    return true;
}

void InternalPlugin::reloadPreset()
{
    // Copied first, because the steps below empty the trees that describe the loaded preset.
    const auto name = getLoadedPresetName();

    if (name.isEmpty())
        return;

    deleteLocalPreset (name);

    metaTree.removeAllProperties (nullptr);
    metaTree.removeAllChildren (nullptr);
    setSessionTree (juce::ValueTree ("state"));

    // Forced, so that neither the same-name check nor the repeated-request check stops it. With
    // the local file set aside, this loads a copy still found in the preset folders or asks for a
    // download.
    loadPreset (name, true);
}

void InternalPlugin::deleteLocalPreset (const juce::String& name)
{
    {
        auto& library = sharedData->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        auto records = presetRecords();
        // Records are looked up here by node type, made from the name's letters, digits and
        // underscores: "Warm Pad 2" gives "WarmPad2". A name with none of these gives an empty
        // text, which is no valid type, so the removal is skipped.
        const auto type = name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");

        if (type.isNotEmpty())
            records.removeChild (records.getChildWithName (type), nullptr);
    }

    // The local copy is set aside rather than deleted, so that a download that never arrives (or a
    // preset that only ever existed here) loses nothing.
    const auto file = findPresetFile (getName(), name);

    if (file.existsAsFile())
    {
        const auto aside = file.withFileExtension (".fx.bak");
        // One backup is kept per file: the one from an earlier call makes way for the current
        // copy.
        aside.deleteFile();
        file.moveFileTo (aside);
    }

    {
        const juce::ScopedLock sl (presetListLock);
        browsingList.removeString (PresetFiles::safeName (name), true);
    }

    rescanPresetFolders();
}

//==============================================================================
void InternalPlugin::loadPresetAt (int index)
{
    // Both the range check and the lookup use this one copy, so a rescan in between cannot shift
    // the index.
    const auto list = getPresetList();

    if (juce::isPositiveAndBelow (index, list.size()))
        loadPreset (list[index], false);
}

void InternalPlugin::loadNextPreset()     { stepPreset (true); }
void InternalPlugin::loadPreviousPreset() { stepPreset (false); }

void InternalPlugin::stepPreset (bool forward)
{
    const auto list = getPresetList();
    const auto product = getName();
    // The callback tells stepIndex whether a name has a file on disk. It holds product by
    // reference, so it must not outlive this call. A negative result means there is nowhere to
    // step, and the loaded preset stays.
    const int i = PresetFiles::stepIndex (list, getLoadedPresetName(), forward,
                                          [this, &product] (const juce::String& n) { return findPresetFile (product, n).existsAsFile(); });

    if (i >= 0)
        loadPreset (list[i], false);
}

juce::StringArray InternalPlugin::getPresetList() const
{
    // Returns a copy made under the lock, so the caller can go through it without holding
    // anything.
    const juce::ScopedLock sl (presetListLock);
    return browsingList;
}

juce::StringArray InternalPlugin::addToPresetList (const juce::StringArray& names)
{
    const juce::ScopedLock sl (presetListLock);
    bool added = false;

    // Names are matched ignoring case, as StringArray matches them (letter by letter in upper case), but
    // through a set: the menu hands over every preset of every pack, thousands at a time.
    std::unordered_set<juce::String> listed;
    for (const auto& name : browsingList)
        listed.insert (name.toUpperCase());

    // insert() reports true only for a name not seen yet, which also removes repeats within names
    // itself. With "Pad" listed, the names "PAD", "Lead" and "lead" add just "Lead".
    for (auto& name : names)
        if (name.isNotEmpty() && listed.insert (name.toUpperCase()).second)
        {
            browsingList.add (name);
            added = true;
        }

    if (added)
        browsingList.sortNatural();

    return browsingList;
}

bool InternalPlugin::rebuildPresetList (const std::function<bool()>& shouldExit)
{
    auto records = sharedData->getLibraryManager().getPresetTree (getName());

    if (shouldExit != nullptr && shouldExit())
        return false;

    // Something that is not a folder where the presets folder belongs is set aside, not deleted.
    if (userPresetsFolder.existsAsFile())
        userPresetsFolder.moveFileTo (userPresetsFolder.getNonexistentSibling());

    userPresetsFolder.createDirectory();

    const auto product = LibraryManager::safeFileName (getName());

    // Both folders feed the one list. The list's lock is passed on rather than held here across
    // the whole scan, and a stop request ends the rebuild before the records are switched and the
    // list is sorted.
    for (const auto& root : { commonPresetsFolder, userPresetsFolder })
        if (! PresetFiles::collectPresetNames (root.getChildFile (product), browsingList, presetListLock, shouldExit))
            return false;

    {
        auto& library = sharedData->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        // From now on presetRecords() finds that it already holds the library's tree and has
        // nothing to copy over.
        presetsTree = records;
    }

    const juce::ScopedLock sl (presetListLock);
    browsingList.sort (true);
    return true;
}

//==============================================================================
void InternalPlugin::setFavourite (int slot, const juce::String& name)
{
    if (slot < 0)
        return;

    // A slot past the end appends instead of leaving a gap: in a list of 2 names, slot 5 fills
    // index 2.
    if (slot < favourites.size())
        favourites.set (slot, name);
    else
        favourites.add (name);
}

juce::String InternalPlugin::getFavourite (int slot) const
{
    return favourites[slot];
}

juce::StringArray InternalPlugin::getPackFolders() const
{
    return sharedData->getLibraryManager().listPackFolders (getName());
}

juce::StringArray InternalPlugin::getPresetFilesOfPack (const juce::String& pack) const
{
    return sharedData->getLibraryManager().listPresetNames (getName(), pack);
}

juce::ValueTree InternalPlugin::getPacks()
{
    auto& library = sharedData->getLibraryManager();
    const juce::ScopedLock sl (library.getLock());

    for (const auto& rec : presetRecords())
    {
        auto pack = library.getPackByName (getName(), rec.getProperty (packId).toString());

        // Makes sure the pack of each preset record has a "presets" child before the tree is
        // handed out.
        if (! pack.getChildWithName ("presets").isValid())
            pack.appendChild (juce::ValueTree ("presets"), nullptr);
    }

    // The records made above live in the library's tree of the product's packs.
    if (auto tree = library.getPackTree (getName()); tree.isValid())
        packsTree = tree;

    // When the library has no tree for the product, this is still the one from an earlier call.
    return packsTree;
}

//==============================================================================
juce::ValueTree InternalPlugin::presetRecords()
{
    // The product's records live in the library; the processor's own tree stands in only until the
    // library can be reached.
    auto& library = sharedData->getLibraryManager();
    const juce::ScopedLock sl (library.getLock());
    auto records = library.getPresetTree (getName());

    // ValueTrees compare by identity, not content, so the merge runs when the library's tree is
    // first reached or has been replaced, and later calls skip it.
    if (records.isValid() && presetsTree != records)
    {
        // Where both trees hold a preset of the same name, the library's record wins. The others
        // are copied because a node can have only one parent.
        for (const auto& rec : presetsTree)
            if (! records.getChildWithProperty (nameId, rec.getProperty (nameId)).isValid())
                records.appendChild (rec.createCopy(), nullptr);

        presetsTree = records;
    }

    return presetsTree;
}

juce::ValueTree InternalPlugin::getPresetRecord (const juce::String& name)
{
    auto& library = sharedData->getLibraryManager();
    // Held across both calls, so the tree returned by presetRecords() cannot be changed by another
    // holder of the lock before the record is looked up in it.
    const juce::ScopedLock sl (library.getLock());
    return PresetRecords::getOrCreate (presetRecords(), name, getLoadedPresetName());
}

void InternalPlugin::updatePresetInfo (juce::ValueTree item, bool force)
{
    PresetRecords::MergeResult result;

    {
        auto& library = sharedData->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        result = PresetRecords::merge (presetRecords(), item, force, getName(), getLoadedPresetName());
    }

    // Sent after the lock is released, and only when the merge reports that it took the item in.
    if (result == PresetRecords::MergeResult::merged)
        sendChangeMessage();
}

int InternalPlugin::tidyPresetRecords (const std::function<bool()>& shouldExit)
{
    auto& library = sharedData->getLibraryManager();
    // Held for the whole pass, including the calls to shouldExit, so that callback must not wait
    // for a thread that needs the library.
    const juce::ScopedLock sl (library.getLock());
    const auto product = LibraryManager::safeFileName (getName());
    return PresetRecords::tidy (presetRecords(), getName(),
                                { userPresetsFolder.getChildFile (product), commonPresetsFolder.getChildFile (product) },
                                shouldExit);
}

//==============================================================================
bool InternalPlugin::isPresetOwned()
{
    return isPresetUsable (metaTree, sharedData->getUserID());
}

void InternalPlugin::setPresetOwned (bool owned)
{
    // A missing flag reads as false, so the second test is what gets an explicit false written
    // into a fresh tree.
    if ((bool) metaTree.getProperty (ownedId, false) != owned || ! metaTree.hasProperty (ownedId))
        metaTree.setProperty (ownedId, owned, nullptr);
}

juce::ValueTree InternalPlugin::getAssetTree()
{
    // The result is a handle into metaTree, so writing to it changes the preset's own data. Even
    // callers that only read add the empty child when it is missing.
    auto asset = metaTree.getChildWithName (assetId);

    if (! asset.isValid())
    {
        asset = juce::ValueTree (assetId);
        metaTree.addChild (asset, 0, nullptr);
    }

    return asset;
}

void InternalPlugin::setAssetOwned (bool owned)
{
    auto asset = getAssetTree();

    if ((bool) asset.getProperty (ownedId, false) != owned || ! asset.hasProperty (ownedId))
        asset.setProperty (ownedId, owned, nullptr);
}

bool InternalPlugin::refreshAssetOwnership()
{
    const int id = getAssetId();

    // Without an asset there is nothing to own, which counts as owned.
    if (id == -1)
        return true;

    auto& library = sharedData->getLibraryManager();
    const bool a = getAssetTree().getProperty (ownedId, false);
    const bool s = library.isSampleOwned (id);

    // Ownership may be known to the preset's asset (a) or to the library (s). Either is enough,
    // and the side that lacks it is brought up to date below; only when both say no is the result
    // false.
    if (! a && ! s)
        return false;

    if (s && ! a)
        setAssetOwned (true);

    if (a && ! s)
    {
        const juce::ScopedLock sl (library.getLock());
        auto record = library.getSampleById (id);

        if (record.isValid())
            record.setProperty (ownedId, true, nullptr);
    }

    return true;
}

juce::String InternalPlugin::getPresetVersionText()
{
    // A missing version reads as "0", so a preset at 3 with an unversioned asset gives "3 0".
    auto text = [] (const juce::var& v) { return v.isVoid() ? juce::String ("0") : v.toString(); };
    return text (metaTree.getProperty ("plugin_version")) + " " + text (getAssetTree().getProperty ("plugin_version"));
}

int InternalPlugin::getAssetId()
{
    // Three places are tried in order, with -1 meaning none: if the asset has no id and "asset_id"
    // is 42, the result is 42 and "asset_clip" is never read.
    int id = getAssetTree().getProperty (idId, -1);

    if (id == -1)
        id = metaTree.getProperty ("asset_id", -1);

    if (id == -1)
        id = metaTree.getProperty ("asset_clip", -1);

    return id;
}

juce::String InternalPlugin::getAssetLink()
{
    return PresetRecords::assetLink (getAssetTree());
}

void InternalPlugin::updateAssetInfo (juce::ValueTree item, bool force)
{
    // Does not wait: while another thread holds the state, for instance during a save, the update
    // is dropped and nothing here repeats it.
    const juce::ScopedTryLock tl (stateLock);

    if (! tl.isLocked())
        return;

    // Comes before the id checks, so the library is given the item even when it turns out not to
    // belong to this preset.
    sharedData->getLibraryManager().addSampleRecord (item.createCopy());

    if (! item.hasProperty (idId))
        return;

    auto asset = getAssetTree();
    const int itemId = item.getProperty (idId, -1);
    const int currentId = asset.getProperty (idId, -1);

    // With asset 9 in the preset, an item with id 7 is ignored unless forced. It is taken when the
    // preset's asset is also 7 or has no id yet.
    if (itemId == -1 || ! (force || currentId == -1 || itemId == currentId))
        return;

    for (int i = 0; i < item.getNumProperties(); ++i)
    {
        const auto key = item.getPropertyName (i);

        if (key == ownedId)
        {
            // The flag is only ever raised here: an item saying false does not take ownership
            // away, and an owned preset makes its asset owned whatever the item says.
            if (isPresetOwned() || (bool) item.getProperty (ownedId, false))
                asset.setProperty (ownedId, true, nullptr);
        }
        else
        {
            asset.setProperty (key, item.getProperty (key), nullptr);
        }
    }

    // Read after the merge, so it reflects the item's new values; a link whose file is already in
    // the cache is not downloaded again.
    const auto link = getAssetLink();

    if (link.isNotEmpty() && ! API_Adaptor::getCacheFileForUrl (juce::URL (link), false).existsAsFile())
        api.downloadToCache (link);

    sendChangeMessage();
}
