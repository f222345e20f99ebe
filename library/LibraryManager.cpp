#include "LibraryManager.h"
#include "core/DataFolders.h"

LibraryManager::LibraryManager()
{
    library.appendChild (presets, nullptr);
    library.appendChild (packs, nullptr);
    library.appendChild (samples, nullptr);
}

LibraryManager::~LibraryManager()
{
    api.stopWorker();
}

juce::String LibraryManager::safeFileName (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name).trim();
    return legal.containsOnly (".") ? juce::String() : legal;
}

juce::ValueTree LibraryManager::getPresetTree (const juce::String& pluginName)
{
    const juce::ScopedLock sl (lock);
    const juce::Identifier type (pluginName.isNotEmpty() ? pluginName : juce::String ("Plugin"));
    auto tree = presets.getChildWithName (type);

    if (! tree.isValid())
    {
        tree = juce::ValueTree (type);
        presets.appendChild (tree, nullptr);
    }

    return tree;
}

juce::ValueTree LibraryManager::findPreset (const juce::String& pluginName, const juce::String& presetName)
{
    const juce::ScopedLock sl (lock);
    return getPresetTree (pluginName).getChildWithProperty ("name", presetName);
}

juce::ValueTree LibraryManager::getPackByName (const juce::String& pluginName, const juce::String& packName)
{
    const juce::ScopedLock sl (lock);
    const auto safeName = safeFileName (packName);

    for (auto pack : packs)
    {
        if (! pack.hasType ("pack") || pack.getProperty ("plugin").toString() != pluginName)
            continue;

        const auto name = pack.getProperty ("name").toString();
        if (name == packName || (safeName.isNotEmpty() && name == safeName))
            return pack;
    }

    juce::ValueTree pack ("pack");
    pack.setProperty ("name", packName, nullptr);
    pack.setProperty ("plugin", pluginName, nullptr);

    if (loaded)
        packs.appendChild (pack, nullptr);

    return pack;
}

juce::StringArray LibraryManager::listPackFolders (const juce::String& pluginName) const
{
    juce::StringArray names;
    const auto plugin = safeFileName (pluginName);

    if (plugin.isEmpty())
        return names;

    for (auto* root : { &commonPresetsFolder, &userPresetsFolder })
        for (auto& dir : root->getChildFile (plugin).findChildFiles (juce::File::findDirectories, false))
            names.addIfNotAlreadyThere (dir.getFileName());

    names.sort (true);
    return names;
}

juce::StringArray LibraryManager::listPresetNames (const juce::String& pluginName, const juce::String& pack) const
{
    juce::StringArray names;
    const auto plugin = safeFileName (pluginName);
    const auto packFolder = safeFileName (pack);

    if (plugin.isEmpty() || packFolder.isEmpty())
        return names;

    for (auto* root : { &commonPresetsFolder, &userPresetsFolder })
        for (auto& f : root->getChildFile (plugin).getChildFile (packFolder).findChildFiles (juce::File::findFiles, false, "*.fx"))
            names.addIfNotAlreadyThere (f.getFileNameWithoutExtension());

    names.sort (true);
    return names;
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
        record = juce::ValueTree (item.getType());
        samples.appendChild (record, nullptr);
    }

    record.copyPropertiesFrom (item, nullptr);
    for (const auto& child : item)
        record.appendChild (child.createCopy(), nullptr);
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

    api.requestAudioInfoById (id, false, false);
    return {};
}

bool LibraryManager::isSampleOwned (int id)
{
    return (bool) getSampleById (id).getProperty ("owned", false);
}
