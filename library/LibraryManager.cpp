/*
 * Keeps the library's five category trees under one root, answers lookups in them and moves them
 * between memory and files. Pack and sample lookups search under the library lock and ask the
 * server through apiClient for what they lack; "checkedServer" marks packs already asked about.
 * start() launches the reader and then the scanner, which waits for it. The writable list, filled
 * by readSettings() and categoryRead(), decides which files with content saveFiles() may replace,
 * and the destructor stops the threads before saving.
 */
#include "LibraryManager.h"
#include "AudioScanner.h"
#include "PackDownloader.h"
#include "PackInstaller.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/PresetFiles.h"
#include "core/RegularFiles.h"
#include "online/ServerPaths.h"
#include <unordered_set>
#include <utility>

LibraryManager::LibraryManager (Start when)
{
    packDownloader = std::make_unique<PackDownloader> (*this);

    // The folder has to exist by the time start() passes it on, because startAudioScanner() leaves
    // out folders that do not.
    const auto sampleDownloads = PackInstaller::userFolders().audioPacks;
    sampleDownloads.createDirectory();   // with its parent, the user's "Samples" folder

    // Each tree goes in at index 0, so they end up in reverse order, audioPacks first. root and
    // the members are handles on the same data.
    for (auto* category : { &tracks, &samples, &presets, &packs, &audioPacks })
        root.addChild (*category, 0, nullptr);

    reader = std::make_unique<LibraryReader> (*this);
    // Must come before the first scanner is made, whose constructor copies the extensions of the
    // registered formats.
    formatManager.registerBasicFormats();
    readSettings();

    inbox = std::make_unique<ApiResultInbox> (apiClient);
    apiClient.addChangeListener (this);

    installer = std::make_unique<PackInstallThread> ([this] (const juce::File&, const PackInstaller::Outcome& outcome)
    {
        // New audio is in the scanned folder: a new scan records it.
        if (outcome.otherFiles > 0)
            startAudioScanner (PackInstaller::userFolders().audioPacks);

        sendChangeMessage();
    });

    if (when == Start::now)
        start();
}

void LibraryManager::start()
{
    // exchange() returns the old value, so only the first call gets past this line.
    if (std::exchange (started, true))
        return;

    // Set before the scanner starts: waitForReader() gives up when no reader was started, and the
    // scan would end without walking anything.
    readerStarted = true;
    reader->startThread();
    startAudioScanner (PackInstaller::userFolders().audioPacks);
}

LibraryManager::~LibraryManager()
{
    stopThreads();
    // Removed before the rest is torn down, so that no change message reaches a half-destroyed
    // object.
    apiClient.removeChangeListener (this);
    saveFiles();
    apiClient.stopWorker();
}

// Only raises the flags and does not wait for the threads to end. Not to be called after
// stopThreads(), which drops the installer.
void LibraryManager::askThreadsToStop()
{
    installer->signalThreadShouldExit();
    packDownloader->signalThreadShouldExit();
    reader->signalThreadShouldExit();

    const juce::ScopedLock sl (scannerLock);
    if (scanner != nullptr)
        scanner->signalThreadShouldExit();
}

void LibraryManager::stopThreads()
{
    // Everything that changes the trees stops before the files are written. Each is asked first,
    // so that they wind down together.
    askThreadsToStop();

    // The installer goes first because its callback can start a new scan, which would otherwise
    // appear after the scanner was dropped.
    installer.reset();
    packDownloader->stop();
    {
        const juce::ScopedLock sl (scannerLock);
        scanner.reset();
    }
    reader->signalThreadShouldExit();
    // Waits without limit, as the reader may be in the middle of a file. The caller must not hold
    // the library lock, which the reader needs to put records in place.
    reader->waitForThreadToExit (-1);
}

//==============================================================================
juce::ValueTree LibraryManager::getCategory (const juce::String& name) const
{
    // The result is a handle, so changes to it change the library. The comparison respects case;
    // an unknown name gives an invalid tree.
    for (auto* category : { &samples, &tracks, &presets, &packs, &audioPacks })
        if (category->getType().toString() == name)
            return *category;

    return {};
}

// Slashes are removed, so "../x" becomes the single name "..x". Names of dots alone, such as "..",
// would lead out of a folder and give empty text, as does an empty name.
juce::String LibraryManager::safeFileName (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name).trim();
    return legal.containsOnly (".") ? juce::String() : legal;
}

juce::ValueTree LibraryManager::productChild (juce::ValueTree category, const juce::String& productName)
{
    if (productName.isEmpty())
        return {};

    const juce::ScopedLock sl (lock);
    // The product name is the child's type. A lookup of a product not seen before adds an empty
    // child for it.
    return category.getOrCreateChildWithName (productName, nullptr);
}

// For a Clipwright product the samples themselves are the presets, without a level per product.
// The lock can be taken again by the same thread, so productChild() may lock once more.
juce::ValueTree LibraryManager::getPresetTree (const juce::String& productName)
{
    const juce::ScopedLock sl (lock);
    return isClipwright (productName) ? samples : productChild (presets, productName);
}

juce::ValueTree LibraryManager::getPackTree (const juce::String& productName)
{
    const juce::ScopedLock sl (lock);
    return isClipwright (productName) ? audioPacks : productChild (packs, productName);
}

juce::ValueTree LibraryManager::findPreset (const juce::String& productName, const juce::String& presetName)
{
    const juce::ScopedLock sl (lock);
    // An empty product name gives an invalid tree, and searching that gives an invalid record, so
    // neither case needs a test.
    return getPresetTree (productName).getChildWithProperty ("name", presetName);
}

// Looks for the name as given, then for its display form. A missing record is made under the
// display name and returned even when it is not yet put in the tree. The caller gets it at once;
// the server's answer comes later.
juce::ValueTree LibraryManager::packByName (juce::ValueTree container, const juce::String& packName,
                                            const std::function<void()>& askServer)
{
    if (! container.isValid())
        return {};

    const juce::ScopedLock sl (lock);
    const auto displayName = prettifyName (packName);
    auto record = container.getChildWithProperty ("name", packName);

    if (! record.isValid())
        record = container.getChildWithProperty ("name", displayName);

    if (! record.isValid())
    {
        record = juce::ValueTree ("pack", { { "name", displayName } });

        // Before the files are read the reader would replace the tree anyway.
        if (isLoaded())
            container.appendChild (record, nullptr);
    }

    // A record found under the raw name is renamed. The next call with the raw name then finds it
    // through the second search.
    if (packName != displayName)
        record.setProperty ("name", displayName, nullptr);

    // A record with an id is known to the server already. One without is asked about once, until
    // readerFinished() clears the marks of earlier runs.
    if (! record.hasProperty ("id") && ! record.hasProperty ("checkedServer"))
    {
        record.setProperty ("checkedServer", true, nullptr);
        askServer();
    }

    return record;
}

juce::ValueTree LibraryManager::getPackByName (const juce::String& productName, const juce::String& packName)
{
    if (isClipwright (productName))
        return getAudioPackByName (packName);

    const juce::ScopedLock sl (lock);
    // Capturing by reference is fine because packByName() calls the function before it returns, or
    // not at all.
    return packByName (productChild (packs, productName), packName,
                       [&] { apiClient.requestPackByName (productName, packName); });
}

juce::ValueTree LibraryManager::getAudioPackByName (const juce::String& packName)
{
    return packByName (audioPacks, packName, [&] { apiClient.requestPackInfoByName (packName); });
}

juce::ValueTree LibraryManager::getPackById (const juce::String& productName, int id)
{
    if (isClipwright (productName))
        return getAudioPackById (id);

    const juce::ScopedLock sl (lock);
    auto container = productChild (packs, productName);

    if (! container.isValid())
        return {};

    auto record = container.getChildWithProperty ("id", id);

    // The id -1 is looked up but never asked for. For id 7 without a record, the first call adds
    // one, marks it and sends the request; the second finds the mark and just returns the record.
    if (id != -1 && ! record.getProperty ("checkedServer", false))
    {
        if (! record.isValid())
        {
            record = juce::ValueTree ("pack", { { "id", id } });
            container.appendChild (record, nullptr);
        }

        record.setProperty ("checkedServer", true, nullptr);
        apiClient.requestPackById (id);
    }

    return record;
}

juce::ValueTree LibraryManager::getAudioPackById (int id)
{
    const juce::ScopedLock sl (lock);
    auto record = audioPacks.getChildWithProperty ("id", id);

    // A record that is there is returned as it is, even while its answer is still awaited; only a
    // missing id leads to a request.
    if (record.isValid())
        return record;

    record = juce::ValueTree ("pack", { { "id", id }, { "checkedServer", true } });

    if (isLoaded())
        audioPacks.appendChild (record, nullptr);

    apiClient.requestPackInfoById (id);
    return record;
}

juce::ValueTree LibraryManager::getSampleById (int id)
{
    if (id == -1)
        return {};

    {
        const juce::ScopedLock sl (lock);
        auto record = samples.getChildWithProperty ("id", id);

        if (record.isValid())
            return record;
    }

    // No placeholder is made, unlike for packs: the caller gets an invalid tree until a record
    // with this id has been added.
    apiClient.requestAudioInfoById (id, false, false);
    return {};
}

bool LibraryManager::isSampleOwned (int id)
{
    const juce::ScopedLock sl (lock);
    // An unknown sample counts as not owned, and looking it up sends a request for it.
    return (bool) getSampleById (id).getProperty ("owned", false);
}

void LibraryManager::addSampleRecord (const juce::ValueTree& item)
{
    const int id = item.getProperty ("id", -1);

    if (id == -1)
        return;

    const juce::ScopedLock sl (lock);
    auto record = samples.getChildWithProperty ("id", id);

    if (! record.isValid())
    {
        record = juce::ValueTree ("sample", { { "id", id } });
        samples.appendChild (record, nullptr);
    }

    // Replaces all the record held: a property that item lacks is gone afterwards. The id stays,
    // since item was found to have one.
    record.copyPropertiesAndChildrenFrom (item, nullptr);
}

//==============================================================================
namespace
{
/** Names (without extension) of a product folder's entries in both Presets roots, unique and sorted. */
juce::StringArray listInBothRoots (const juce::String& relativePath, int whatToFind, const juce::String& wildcard)
{
    juce::StringArray names;
    std::unordered_set<juce::String> listed;   // a pack of thousands of presets is listed in one pass

    for (const auto& presetsRoot : { commonPresetsFolder, userPresetsFolder })
    {
        // Pack names may come from the server: the path is checked like every server path.
        const auto folder = ServerPaths::fileInside (presetsRoot, relativePath);

        if (folder == juce::File() || ! folder.isDirectory())
            continue;

        // insert() reports true only for a name not seen before, so "Warm.fx" in both roots is
        // listed once. The set gets its own copy, which leaves name free to be moved.
        for (const auto& f : folder.findChildFiles (whatToFind, false, wildcard, juce::File::FollowSymlinks::no))
            if (auto name = f.getFileNameWithoutExtension(); listed.insert (name).second)
                names.add (std::move (name));
    }

    // The false makes case count, so "Zed" comes before "alpha".
    names.sort (false);
    return names;
}
} // namespace

juce::StringArray LibraryManager::listPackFolders (const juce::String& productName) const
{
    const auto product = safeFileName (productName);
    // A name such as ".." is empty after cleaning and gives an empty list before either Presets
    // root is looked at.
    return product.isEmpty() ? juce::StringArray() : listInBothRoots (product, juce::File::findDirectories, "*");
}

juce::StringArray LibraryManager::listPresetNames (const juce::String& productName, const juce::String& pack) const
{
    // Both parts are cleaned before they are joined, so neither can bring in a folder level of its
    // own: "a/b" becomes "ab".
    const auto product = safeFileName (productName);
    const auto packFolder = safeFileName (pack);

    if (product.isEmpty() || packFolder.isEmpty())
        return {};

    return listInBothRoots (product + "/" + packFolder, juce::File::findFiles, "*.fx");
}

void LibraryManager::downloadUrl (const juce::URL& url)
{
    // The text is taken without the query, so an address ending in "pack.zip?v=2" still counts as
    // a pack.
    const auto address = url.toString (false);
    const bool isPack = address.endsWith (".zip");

    if (! juce::URL::isProbablyAWebsiteURL (address) || ! ServerPaths::isFetchable (url))
    {
        // Only a refused pack is reported to the user; other refused downloads end silently.
        if (isPack)
            showNotice ("Install Failed: the address is not allowed: packs come only over https");

        return;
    }

    if (isPack && API_Adaptor::getCacheFileForUrl (url, false) == juce::File())
    {
        showNotice ("Install Failed: the address names no file the pack can be kept in");
        return;
    }

    apiClient.downloadToCache (url);
}

//==============================================================================
// The library files

juce::Array<juce::File> LibraryManager::getPathList() const
{
    const juce::ScopedLock sl (lock);
    // Returns a copy, which the caller can go through without the lock.
    return pathList;
}

void LibraryManager::readSettings()
{
    const auto file = LibraryFiles::folder().getChildFile (LibraryFiles::settingsName);

    // Only where nothing is: a link to nothing would have its target made.
    if (RegularFiles::whatIsAt (file) == RegularFiles::Kind::nothing)
        file.create();

    // A file just created is empty and loads as missing: the list stays empty, but the name
    // becomes writable below.
    const auto loaded = LibraryFiles::load (file, LibraryFiles::settingsType);
    juce::Array<juce::File> list;

    if (loaded.outcome == LibraryFiles::Outcome::read)
        LibraryFiles::loadPathList (loaded.tree, list);

    const juce::ScopedLock sl (lock);
    pathList = list;

    if (loaded.outcome != LibraryFiles::Outcome::unreadable)
        writable.addIfNotAlreadyThere (LibraryFiles::settingsName);
}

// Called by the reader for each category file. An unreadable file stays out of writable; a missing
// or moved one makes the name writable but leaves the tree as it is.
void LibraryManager::categoryRead (const juce::String& name, const LibraryFiles::Loaded& loaded)
{
    if (loaded.outcome == LibraryFiles::Outcome::unreadable)
        return;

    const juce::ScopedLock sl (lock);
    writable.addIfNotAlreadyThere (name);

    if (loaded.outcome != LibraryFiles::Outcome::read)
        return;

    auto category = getCategory (name);
    category.copyPropertiesFrom (loaded.tree, nullptr);
    // Records made before this point are lost, which is why the scanner waits for the reader and
    // packByName() adds nothing before loading is done.
    category.removeAllChildren (nullptr);

    // The records move over as they are: the loaded tree is not used again.
    juce::Array<juce::ValueTree> records;
    // Collected first because a tree node can have only one parent: the records must leave the
    // loaded tree before they can be added here, and removing them during the loop would upset it.
    for (const auto& child : loaded.tree)
        records.add (child);

    // loaded is const, but this copy is a handle on the same tree, so the children are detached
    // from it.
    auto source = loaded.tree;
    source.removeAllChildren (nullptr);

    for (auto& record : records)
        category.appendChild (record, nullptr);
}

void LibraryManager::readerFinished (bool completed)
{
    if (completed)
    {
        const juce::ScopedLock sl (lock);
        // Cleared before loaded is set, so marks saved by an earlier run do not keep this one from
        // asking again.
        LibraryFiles::clearCheckedServer (packs);
        LibraryFiles::clearCheckedServer (audioPacks);
        loaded = true;
    }

    // Signalled after a run cut short too, so that no thread goes on waiting for a reader that has
    // ended.
    readerDone.signal();

    if (completed)
        sendChangeMessage();
}

// Looks every 50 ms whether to stop. True means that the reader has ended, not that it read every
// file; false that it was never started or the caller wants to stop.
bool LibraryManager::waitForReader (const std::function<bool()>& shouldStop)
{
    while (! readerDone.wait (50))
        if (! readerStarted || (shouldStop != nullptr && shouldStop()))
            return false;

    return true;
}

bool LibraryManager::saveFiles()
{
    // Each tree is copied out under the lock and written without it. A file that this run has not
    // read keeps its content; where there is none to keep (the reader stopped before it came to a
    // file that does not exist, or to an empty one), the records of this run are written. A FIFO or
    // a broken link the reader could not move aside is neither: it stays as the user was told.
    const auto mayWrite = [this] (const juce::String& name)
    {
        const auto file = LibraryFiles::folder().getChildFile (name);
        const auto kind = RegularFiles::whatIsAt (file);
        return writable.contains (name) || kind == RegularFiles::Kind::nothing
            || (kind == RegularFiles::Kind::regular && file.getSize() == 0);
    };

    juce::StringArray names;
    juce::Array<juce::ValueTree> trees;
    {
        // Held while mayWrite() reads writable and the trees are copied. names and trees grow
        // together, so the same index belongs to both.
        const juce::ScopedLock sl (lock);

        for (const auto& name : LibraryFiles::categoryNames())
        {
            if (mayWrite (name))
            {
                names.add (name);
                // A deep copy: a plain handle would share its data with threads that may change it
                // during the write.
                trees.add (getCategory (name).createCopy());
            }
        }

        if (mayWrite (LibraryFiles::settingsName))
        {
            juce::ValueTree settings (LibraryFiles::settingsType);
            LibraryFiles::savePathList (settings, pathList);
            names.add (LibraryFiles::settingsName);
            trees.add (settings);
        }
    }

    // Taken after the library lock is released, so that a wait of up to 10 seconds for another
    // program does not block lookups.
    const LibraryFiles::ScopedWriteLock writeLock;

    if (! writeLock.isLocked())
    {
        juce::Logger::writeToLog ("Library files not written: another program is writing them");
        return false;
    }

    auto folder = LibraryFiles::folder();

    // Something that is not a folder where the library belongs is set aside, not deleted.
    if (folder.existsAsFile())
        folder.moveFileTo (folder.getNonexistentSibling());

    if (! folder.createDirectory())
        return false;

    bool allWritten = true;

    for (int i = 0; i < names.size(); ++i)
    {
        // A file that fails does not stop the others, but makes the result false.
        if (! LibraryFiles::write (folder.getChildFile (names[i]), trees.getReference (i)))
        {
            juce::Logger::writeToLog ("Library file " + names[i] + " could not be written");
            allWritten = false;
        }
    }

    return allWritten;
}
