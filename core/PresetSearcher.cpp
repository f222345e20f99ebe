#include "core/PresetSearcher.h"
#include "core/StopAndWait.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "library/LibraryManager.h"
#include <unordered_map>

namespace
{
using FilesByName = std::unordered_map<juce::String, juce::File>;

/** The preset files below a product folder by file name (without ".fx"); of several with one name the
    most recently modified, of equally recent ones the first found, as findPresetFile chooses. */
FilesByName mapPresetFiles (const juce::File& productFolder, const std::function<bool()>& shouldExit)
{
    FilesByName files;
    std::unordered_map<juce::String, juce::Time> times;

    if (! productFolder.isDirectory())
        return files;

    for (const auto& entry : juce::RangedDirectoryIterator (productFolder, true, "*.fx", juce::File::findFiles))
    {
        if (shouldExit())
            break;

        const auto file = entry.getFile();
        const auto name = file.getFileNameWithoutExtension();
        const auto time = entry.getModificationTime();
        const auto known = times.find (name);

        if (known == times.end() || time > known->second)
        {
            files[name] = file;
            times[name] = time;
        }
    }

    return files;
}
} // namespace

//==============================================================================
InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& processor)
    : juce::Thread ("Preset Searching"),
      processorRef (&processor),
      sharedData (processor.getSharedDataRef()),
      owner (processor)
{
    startTimer (400);
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stopTimer();
    StopAndWait::thread (*this);
}

void InternalPlugin::PresetSearcher::timerCallback()
{
    auto* p = processorRef.get();

    if (p == nullptr)
        return;

    if (! p->isPluginActive() || indexed.load())
    {
        stopTimer();
        return;
    }

    if (! isBusy())
        requestIndex();
}

void InternalPlugin::PresetSearcher::requestRebuild()  { request (false, juce::Thread::Priority::normal); }
void InternalPlugin::PresetSearcher::requestIndex()    { request (true, juce::Thread::Priority::low); }

void InternalPlugin::PresetSearcher::request (bool index, juce::Thread::Priority priority)
{
    const juce::ScopedLock sl (requestLock);
    (index ? indexRequested : rebuildRequested) = true;

    if (running)
        return;   // the run in progress takes it up before it ends

    // A thread that has just given up its jobs may still be on its way out: let it go first.
    waitForThreadToExit (5000);
    running = true;
    startThread (priority);
}

bool InternalPlugin::PresetSearcher::isBusy() const
{
    const juce::ScopedLock sl (requestLock);
    return running;
}

void InternalPlugin::PresetSearcher::run()
{
    const std::function<bool()> shouldExit = [this] { return shouldStop(); };

    for (;;)
    {
        bool index = false;

        {
            const juce::ScopedLock sl (requestLock);

            if (threadShouldExit() || ! (indexRequested || rebuildRequested))
            {
                running = false;
                return;
            }

            index = indexRequested;
            indexRequested = false;
            rebuildRequested = false;   // the index builds the browsing list too
        }

        searcherMode = index ? indexMode : rebuildMode;

        if (index && indexed.load())
            continue;

        // At start-up the browsing list is built as well, so that program changes can step through the
        // presets before anything else asks for a rebuild.
        if (owner.rebuildPresetList (shouldExit))
        {
            ++numRebuilds;
            searcherMode = rebuilt;
        }

        if (index && ! threadShouldExit())
            indexProductPresets();
    }
}

void InternalPlugin::PresetSearcher::indexProductPresets()
{
    const std::function<bool()> shouldExit = [this] { return shouldStop(); };
    auto& library = sharedData->getLibraryManager();
    const auto product = owner.getName();
    const auto productFolder = LibraryManager::safeFileName (product);

    FilesByName userFiles, commonFiles;

    if (productFolder.isNotEmpty())
    {
        userFiles = mapPresetFiles (userPresetsFolder.getChildFile (productFolder), shouldExit);
        commonFiles = mapPresetFiles (commonPresetsFolder.getChildFile (productFolder), shouldExit);
    }

    auto fileFor = [&] (const juce::String& name) -> juce::File
    {
        const auto stem = PresetFiles::safeName (name);
        for (auto* files : { &userFiles, &commonFiles })
            if (auto found = files->find (stem); found != files->end())
                return found->second;
        return {};
    };

    juce::Array<juce::ValueTree> records;
    {
        const juce::ScopedLock sl (library.getLock());
        for (const auto& record : library.getPresetTree (product))
            if (! record.hasProperty ("id"))
                records.add (record);
    }

    for (auto record : records)
    {
        if (threadShouldExit())
            return;

        juce::String name;
        {
            const juce::ScopedLock sl (library.getLock());
            name = record.getProperty ("name").toString();
        }

        const auto file = name.isNotEmpty() ? fileFor (name) : juce::File();

        if (file == juce::File())
            continue;

        // Read without a lock; a file that does not parse leaves its record as it was.
        auto tree = PresetFiles::read (file);

        if (! tree.isValid())
            continue;

        tree.setProperty ("pack", file.getParentDirectory().getFileName(), nullptr);

        {
            const juce::ScopedLock sl (library.getLock());
            record.removeProperty ("state", nullptr);

            for (int i = 0; i < tree.getNumProperties() && ! threadShouldExit(); ++i)
            {
                const auto key = tree.getPropertyName (i);

                if (key != juce::Identifier ("state") && ! record.hasProperty (key))
                    record.setProperty (key, tree.getProperty (key).toString(), nullptr);
            }

            if (! record.getChildWithName ("asset").isValid())
                record.appendChild (juce::ValueTree ("asset"), nullptr);
        }

        // The file's sample goes to the library's sample records; only the loaded preset's own
        // description takes it (on the message thread, where that description lives).
        if (auto asset = tree.getChildWithName ("asset"); asset.isValid())
        {
            auto copy = asset.createCopy();
            library.addSampleRecord (copy);

            juce::MessageManager::callAsync ([ref = processorRef, name, copy]
            {
                if (auto* p = ref.get())
                    if (p->getLoadedPresetName() == name)
                        p->updateAssetInfo (copy, false);
            });
        }
    }

    owner.tidyPresetRecords (shouldExit);

    if (threadShouldExit())
        return;

    indexed = true;
    owner.sendChangeMessage();
}

//==============================================================================
void InternalPlugin::rescanPresetFolders()
{
    if (presetSearcher != nullptr && presetSearcher->processorRef.get() != nullptr && isPluginActive())
        presetSearcher->requestRebuild();
}
