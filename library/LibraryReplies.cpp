#include "LibraryManager.h"
#include "PackDownloader.h"
#include "PackInstaller.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "online/ServerLimits.h"
#include "online/ServerPaths.h"

namespace
{
/** A reply's number field as an int: a whole number, or text holding one; false otherwise. */
bool readId (const juce::ValueTree& tree, const juce::Identifier& key, int& id)
{
    const auto& value = tree.getProperty (key);

    if (value.isInt() || value.isInt64() || value.isBool())
    {
        id = (int) value;
        return true;
    }

    if (value.isDouble())
    {
        id = (int) value;
        return (double) id == (double) value;
    }

    const auto text = value.toString().trim();

    if (value.isString() && text.isNotEmpty() && text.containsOnly ("-0123456789"))
    {
        id = text.getIntValue();
        return juce::String (id) == text;
    }

    return false;
}

bool hasName (const juce::ValueTree& reply)
{
    return reply.getProperty ("name").toString().isNotEmpty();
}
} // namespace

//==============================================================================
void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The library reads its replies from its own inbox: what other listeners of the client remove
    // from the shared list, or a reply that replaced another of the same address, still arrives here.
    if (source == &apiClient)
        for (const auto& result : inbox->take())
            handleResult (result);

    sendChangeMessage();
}

void LibraryManager::handleResult (const ApiResult& result)
{
    const auto address = result.url.toString (false);
    const auto base = apiBaseUrl();

    if (address.startsWith ("file"))
    {
        // A pack archive that did not arrive: the user hears why, as for one that does not install.
        if (result.failed())
        {
            const auto target = result.url.getLocalFile();

            if (target.getFileExtension() == ".zip" && ServerPaths::isInside (target, userDownloadsFolder))
                showNotice ("Install Failed: " + result.error);

            return;
        }

        const juce::File file (result.text);

        if (juce::File::isAbsolutePath (result.text) && file.getFileExtension() == ".zip" && file.existsAsFile())
        {
            installArchive (file, result.source);
            apiClient.removeResult (result);
        }

        apiClient.purgeOldResults();
        return;
    }

    if (result.failed())
        return;

    if (address == base + "clip/get_pack_info/")
    {
        addPresetRecords (result.tree);
    }
    else if (address == base + "presets/get_pack/")
    {
        if (result.tree.hasProperty ("plugin"))
            addPluginPresetRecords (result.tree.getProperty ("plugin").toString(), result.tree);
    }
    else if (address == base + "clip/purchase/")
    {
        int clipId = -1;

        if (readId (result.tree, "clip_id", clipId))
        {
            const juce::ScopedLock sl (lock);
            auto record = getSampleById (clipId);

            if (record.isValid())
                record.setProperty ("owned", 1, nullptr);
        }
    }
}

void LibraryManager::installArchive (const juce::File& archive, const juce::URL& source)
{
    // Only the download cache's own archives are installed, and only those that came from an
    // address files are fetched from (https, or this machine).
    if (! ServerPaths::isInside (archive, userDownloadsFolder))
        return;

    if (! ServerPaths::isFetchable (source))
    {
        juce::Logger::writeToLog ("Pack " + archive.getFileName() + " not installed: it did not come over https");
        archive.deleteFile();
        showNotice ("Install Failed: it did not come over https");
        return;
    }

    installer->add (archive);
}

bool LibraryManager::isInstalling() const
{
    return installer != nullptr && installer->isBusy();
}

//==============================================================================
void LibraryManager::addPresetRecords (const juce::ValueTree& reply)
{
    const juce::ScopedLock sl (lock);
    mergePackReply (audioPacks, reply);
}

void LibraryManager::addPluginPresetRecords (const juce::String& productName, const juce::ValueTree& reply)
{
    if (isClipwright (productName))
        return addPresetRecords (reply);

    const juce::ScopedLock sl (lock);
    mergePackReply (productChild (packs, productName), reply);
}

void LibraryManager::mergePackReply (juce::ValueTree container, const juce::ValueTree& reply)
{
    int id = -1;

    if (! container.isValid() || ! readId (reply, "id", id) || ! hasName (reply))
        return;

    auto record = container.getChildWithProperty ("id", id);

    if (! record.isValid())
    {
        // The record that a look-up by name made before the server knew the pack's id.
        const auto name = reply.getProperty ("name");

        for (const auto& child : container)
        {
            if (child.getProperty ("name") == name && ! child.hasProperty ("id"))
            {
                container.removeChild (child, nullptr);
                break;
            }
        }

        record = juce::ValueTree ("pack");
        container.appendChild (record, nullptr);
    }

    record.copyPropertiesFrom (reply, nullptr);

    auto presetList = record.getOrCreateChildWithName ("presets", nullptr);
    const auto replyPresets = reply.getChildWithName ("presets");

    // A pack lists its presets; the server decides how many, so only the first ones are taken.
    for (int i = 0; i < ServerLimits::listEntriesTaken (replyPresets.getNumProperties()); ++i)
    {
        const auto name = replyPresets.getProperty (replyPresets.getPropertyName (i)).toString();

        if (name.isNotEmpty() && ! presetList.getChildWithProperty ("name", name).isValid())
            presetList.appendChild (juce::ValueTree ("preset", { { "name", name } }), nullptr);
    }
}

//==============================================================================
void LibraryManager::downloadPack (const juce::String& productName, int packId)
{
    if (packDownloader->isThreadRunning())
        packDownloader->stop();

    if (productName.isEmpty())
        return;

    const auto pack = getPackById (productName, packId);
    juce::String packName;
    {
        const juce::ScopedLock sl (lock);
        packName = pack.getProperty ("name").toString();
    }

    if (packName.isNotEmpty())
        apiClient.requestPackByName (productName, packName);

    if (pack.isValid())
        packDownloader->start (pack);
}

void LibraryManager::stopDownloads()
{
    if (packDownloader->isThreadRunning())
        packDownloader->stop();
}

bool LibraryManager::isDownloadingPack (int packId) const
{
    return packDownloader->isDownloadingPack (packId);
}

float LibraryManager::getDownloadProgress() const
{
    return packDownloader->getProgress();
}
