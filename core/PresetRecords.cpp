/*
 * Turns descriptions of presets into records in one product's tree and later weeds that tree.
 * merge reaches its record through recordName and getOrCreate, then either replaces it whole or
 * copies selected properties into it. tidy is a separate pass over the records, and assetLink only
 * reads. The trees are shared handles, so a change reaches the caller's data at once, without an
 * undo step; nothing here takes a lock.
 */
#include "core/PresetRecords.h"
#include "core/PresetFiles.h"
#include <unordered_set>

namespace PresetRecords
{
const juce::StringArray& removedKeys()
{
    static const juce::StringArray keys { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                                          "boothcart_asset_id", "boothcart_producer_name" };
    return keys;
}

juce::String recordName (const juce::String& name, const juce::String& loadedName)
{
    const auto result = PresetFiles::safeName (name);

    // When safeName gives "Warm PAD" while "Warm Pad" is loaded, the result is "Warm Pad", so a
    // change of case alone does not lead getOrCreate to a second record.
    if (loadedName.isNotEmpty() && result != loadedName && result.equalsIgnoreCase (loadedName))
        return PresetFiles::safeName (loadedName);

    return result;
}

juce::ValueTree getOrCreate (juce::ValueTree presets, const juce::String& name, const juce::String& loadedName)
{
    const auto wanted = recordName (name, loadedName);

    if (wanted.isEmpty() || ! presets.isValid())
        return {};

    // The comparison is case-sensitive, which is why recordName settles the spelling first.
    for (auto child : presets)
        if (child.getProperty ("name").toString() == wanted)
            return child;

    juce::ValueTree record ("Preset");
    record.setProperty ("name", wanted, nullptr);
    presets.appendChild (record, nullptr);
    return record;
}

namespace
{
    void removeUnmergedKeys (juce::ValueTree& rec)
    {
        for (const auto& key : removedKeys())
            rec.removeProperty (juce::Identifier (key), nullptr);
    }
}

MergeResult merge (juce::ValueTree presets, const juce::ValueTree& item, bool force,
                   const juce::String& product, const juce::String& loadedName)
{
    const auto name = item.getProperty ("name").toString();

    if (name.isEmpty() || item.getProperty ("product_name").toString() != product)
        return MergeResult::ignored;

    // Checked before getOrCreate, which could otherwise add a record for an item that is then
    // ignored.
    if (force && ! item.hasProperty ("id"))
        return MergeResult::ignored;

    auto rec = getOrCreate (presets, name, loadedName);

    if (! rec.isValid() || rec == item)
        return MergeResult::ignored;

    // -1 stands for a missing id. With ids 7 and 9 the record is replaced below; with 7 and an
    // unforced item without an id, or with no id on the record, properties are merged one by one.
    const int recId = rec.getProperty ("id", -1);
    const int itemId = item.getProperty ("id", -1);

    if (recId != -1 && recId != itemId)
    {
        if (! PresetFiles::safeName (rec.getProperty ("name").toString()).equalsIgnoreCase (PresetFiles::safeName (name)))
            return MergeResult::ignored;

        if (force || itemId != -1)
        {
            // Another server record of the same name: it replaces this one, but the local file path and
            // the record's own spelling of the name stay.
            const auto recordNameText = rec.getProperty ("name");
            // Saved before the copy, which discards the record's own properties.
            const auto path = rec.getProperty ("path");
            rec.copyPropertiesAndChildrenFrom (item, nullptr);
            rec.setProperty ("name", recordNameText, nullptr);
            rec.removeProperty ("path", nullptr);

            if (! path.isVoid())
                rec.setProperty ("path", path, nullptr);

            rec.removeProperty ("state", nullptr);
            rec.removeProperty ("dirty", nullptr);
            removeUnmergedKeys (rec);
            return MergeResult::replaced;
        }
    }

    if (item.hasType ("asset"))
        return MergeResult::ignored;

    for (int i = 0; i < item.getNumProperties(); ++i)
    {
        const auto key = item.getPropertyName (i);
        const auto& value = item.getProperty (key);

        if (key == juce::Identifier ("state") || key == juce::Identifier ("dirty") || key == juce::Identifier ("path"))
            continue;

        // An empty preset_name must not blank the one the record has.
        if ((key == juce::Identifier ("name") || key == juce::Identifier ("preset_name")) && value.toString().isEmpty())
            continue;

        if (key == juce::Identifier ("name"))
            continue;   // the record keeps the name it was found by

        if (key == juce::Identifier ("id"))
        {
            // This fills a missing id or repeats the same one; a differing item id has already led
            // to a replacement above.
            if (itemId != -1 && (force || ! rec.hasProperty ("id") || recId == -1))
                rec.setProperty ("id", itemId, nullptr);
        }
        else if (key == juce::Identifier ("owned"))
        {
            // Ownership goes from false to true and not back, so a description without it cannot
            // take it away.
            if (! (bool) rec.getProperty ("owned", false) && (bool) item.getProperty ("owned", false))
                rec.setProperty ("owned", true, nullptr);
        }
        else if (key == juce::Identifier ("download_link") && value.toString().endsWith ("fx"))
        {
            continue;
        }
        else if (rec.getProperty (key).toString() != value.toString())
        {
            // Compared as text, a number 5 and the string "5" are equal and the record keeps its
            // own type. An empty value for a key the record lacks adds nothing.
            rec.setProperty (key, value, nullptr);
        }
    }

    removeUnmergedKeys (rec);
    return MergeResult::merged;
}

int tidy (juce::ValueTree presets, const juce::String& product, const juce::Array<juce::File>& presetFolders,
          const std::function<bool()>& shouldExit)
{
    int removed = 0;
    // Display name + '\n' + pack of every record kept so far: a hashed set, since the tidy runs under
    // the library's lock and a library may hold tens of thousands of records.
    std::unordered_set<juce::String> kept;
    kept.reserve ((size_t) presets.getNumChildren());

    // Going backwards, removeChild shifts only records already visited, and of two duplicates the
    // later one is met first and kept.
    for (int i = presets.getNumChildren(); --i >= 0;)
    {
        if (shouldExit != nullptr && shouldExit())
            break;

        auto rec = presets.getChild (i);
        const auto name = prettifyName (rec.getProperty ("name").toString());

        bool remove = name.isEmpty();

        if (! remove)
        {
            rec.removeProperty ("state", nullptr);
            const auto pack = rec.getProperty ("pack").toString();

            if (pack.equalsIgnoreCase (product))
            {
                // Only a preset file inside the product's own preset folders is ever deleted here.
                const juce::File file (rec.getProperty ("path").toString().isNotEmpty()
                                           && juce::File::isAbsolutePath (rec.getProperty ("path").toString())
                                           ? juce::File (rec.getProperty ("path").toString()) : juce::File());

                // A missing or relative path gives an empty File, which fails this test, so no
                // file is deleted. The record goes either way.
                if (file.existsAsFile() && file.hasFileExtension ("fx"))
                    for (const auto& folder : presetFolders)
                        if (PresetFiles::isInside (file, folder))
                        {
                            file.deleteFile();
                            break;
                        }

                remove = true;
            }
            else if (! rec.hasProperty ("id") && ! rec.hasProperty ("path"))
            {
                remove = true;
            }
            else
            {
                // A prettified name holds no line break, so the first one in the key ends the name
                // and two different pairs cannot share a key.
                const auto key = name + "\n" + pack;
                remove = ! kept.insert (key).second;
            }
        }

        if (remove)
        {
            presets.removeChild (i, nullptr);
            ++removed;
        }
    }

    return removed;
}

juce::String assetLink (const juce::ValueTree& asset)
{
    juce::String link;

    // The first key present decides, even if its value is empty; with none of the three the result
    // is an empty string.
    for (auto* key : { "download_link", "audio_link", "preview_link" })
        if (asset.hasProperty (key))
        {
            link = asset.getProperty (key).toString();
            break;
        }

    return link.replace ("/API/Media/5462/", "/API/Media/1/");
}
} // namespace PresetRecords
