#include "core/InternalPlugin.h"
#include "core/MessageThreadCall.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/PresetFiles.h"
#include "library/LibraryManager.h"
#include "online/ServerPaths.h"

// The processor's web requests and what it does with the replies.

namespace
{
    /** True when the result answers the endpoint (the request address without its fields). */
    bool isEndpoint (const ApiResult& result, const char* path)
    {
        return result.url.toString (false) == apiBaseUrl() + path;
    }

    juce::String fieldOf (const juce::URL& url, const juce::String& name)
    {
        const int i = url.getParameterNames().indexOf (name);
        return i >= 0 ? url.getParameterValues()[i] : juce::String();
    }

    const juce::String sampleBankSuffix ("_sample.flac");
}

//==============================================================================
bool InternalPlugin::onMessageThread (const std::function<void()>& work)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        work();
        return true;
    }

    // A background thread of ours waits, watching its own exit request.
    if (auto* thread = juce::Thread::getCurrentThread())
        return runOnMessageThreadFor (*thread, work);

    return false;
}

//==============================================================================
void InternalPlugin::requestUserInfo (bool sync)
{
    juce::String email;
    bool known = false;

    if (! onMessageThread ([&]
    {
        email = sharedData->getEmail();
        known = sharedData->getUserData().hasProperty ("userId");
    }))
        return;

    if (email.isEmpty() || email == MySharedData::noUserEmail || known)
        return;

    const auto reply = api.requestUserInfoByEmail (email, sync);

    if (sync && reply.hasProperty ("email") && ! reply.hasProperty ("error_message"))
    {
        juce::WeakReference<InternalPlugin> self (this);
        onMessageThread ([&]
        {
            if (self != nullptr)
                sharedData->mergeUserInfo (reply);
        });
    }
}

void InternalPlugin::requestCurrentPresetInfo (bool sync)
{
    int presetId = -1;
    bool hasId = false;
    juce::String name;

    // Only what the request needs is read under the lock; the request itself (which may wait for the
    // network for seconds) runs once the lock is released, so that a host restoring its state or the
    // load/save thread never finds it taken by a web call.
    if (! onMessageThread ([&]
    {
        if (! isPluginActive() || ! metaTree.isValid())
            return;

        const juce::ScopedTryLock tl (stateLock);

        if (! tl.isLocked())
            return;

        hasId = metaTree.hasProperty ("id");
        presetId = metaTree.getProperty ("id", -1);
        name = metaTree.getProperty ("name").toString();

        if (name.isEmpty())
            name = metaTree.getProperty ("preset_name").toString();
    }))
        return;

    if (hasId)
        api.requestPresetById (presetId, sync);
    else if (name.isNotEmpty())
        api.requestPresetByName (getName(), name, sync);
}

void InternalPlugin::requestAssetInfo (bool sync)
{
    bool valid = false, owned = false;
    int assetId = -1;
    juce::String sampleBank;

    if (! onMessageThread ([&]
    {
        if (! metaTree.isValid())
            return;

        valid = true;
        assetId = getAssetId();

        if (assetId != -1)
        {
            getAssetTree().removeAllChildren (nullptr);
            owned = isPresetOwned();
        }
        else
        {
            sampleBank = metaTree.getProperty ("SampleBankName").toString();
        }
    }) || ! valid)
        return;

    juce::ValueTree reply;

    if (assetId != -1)
    {
        api.requestAudioInfoById (assetId, sync, owned);

        if (sync && assetId > 0)
        {
            const auto last = api.getLastResult();

            if ((int) last.tree.getProperty ("id", -1) == assetId)
                reply = last.tree.createCopy();
        }
    }
    else if (sampleBank.isNotEmpty())
    {
        // Queued, the reply is taken by handleApiResponse, which recognises it by its file name: the
        // message thread never waits for the network.
        reply = api.requestAudioInfoByFilename (sampleBank + sampleBankSuffix, sync, {});
    }

    if (reply.isValid() && reply.getNumProperties() > 0)
    {
        juce::WeakReference<InternalPlugin> self (this);
        onMessageThread ([&]
        {
            if (self != nullptr)
                updateAssetInfo (reply, false);
        });
    }
}

//==============================================================================
void InternalPlugin::handleApiResponse (API_Adaptor&)
{
    // Whichever client broadcast, the replies acted on are this processor's own client's, newest first.
    // The walk goes over a copy: a reply that arrives meanwhile waits for the next change message.
    const auto copy = api.copyResults();

    for (int i = copy.size(); --i >= 0;)
    {
        const auto& result = copy.getReference (i);
        handleApiResult (result);
        api.removeResult (result);
    }
}

void InternalPlugin::handleApiResult (const ApiResult& result)
{
    if (result.url.toString (false).startsWith ("file"))
    {
        handleFinishedDownload (result);
        handleOtherApiResult (result, true);
        return;
    }

    const auto& reply = result.tree;

    // A failed request or a reply that reports an error is not acted on.
    if (result.failed() || reply.hasProperty ("error_message"))
        return;

    if (isEndpoint (result, "registration/get_user_info/"))
    {
        if (reply.hasProperty ("email"))
            sharedData->mergeUserInfo (reply.createCopy());
    }
    else if (isEndpoint (result, "presets/get_pack/"))
    {
        const auto name = reply.getProperty ("name").toString();
        auto pack = packsTree.getChildWithProperty ("name", name);

        if (! pack.isValid())
        {
            pack = juce::ValueTree ("pack");
            pack.setProperty ("name", name, nullptr);
            packsTree.appendChild (pack, nullptr);
        }

        if ((int) reply.getProperty ("id", -1) == -1)
        {
            pack.setProperty ("id", -1, nullptr);
        }
        else
        {
            for (int i = 0; i < reply.getNumProperties(); ++i)
                pack.setProperty (reply.getPropertyName (i), reply.getProperty (reply.getPropertyName (i)), nullptr);

            // A later reply replaces the lists an earlier one brought.
            for (const auto& child : reply)
            {
                pack.removeChild (pack.getChildWithName (child.getType()), nullptr);
                pack.appendChild (child.createCopy(), nullptr);
            }
        }

        handleOtherApiResult (result);
    }
    else if (isEndpoint (result, "presets/get_preset/"))
    {
        const auto preset = reply.getChild (0);

        if (preset.isValid() && preset.getProperty ("name").toString().isNotEmpty() && preset.hasProperty ("id"))
        {
            updatePresetInfo (preset.createCopy(), true);
            handleOtherApiResult (result);
        }
    }
    else if (isEndpoint (result, "clip/get_audio_info/"))
    {
        const int currentAsset = getAssetId();
        const bool forThisAsset = reply.isValid() && reply.hasProperty ("id")
                                  && (int) reply.getProperty ("id") == currentAsset;

        // A reply asked for by the sample-bank name of a preset that has no asset id yet.
        const auto fileName = fieldOf (result.url, "filename");
        const auto sampleBank = metaTree.getProperty ("SampleBankName").toString();
        const bool forThisSampleBank = currentAsset == -1 && sampleBank.isNotEmpty()
                                       && fileName == sampleBank + sampleBankSuffix && reply.hasProperty ("id");

        if (forThisAsset || forThisSampleBank)
            updateAssetInfo (reply.createCopy(), false);

        handleOtherApiResult (result);
    }
    else if (isEndpoint (result, "presets/purchase/") || isEndpoint (result, "clip/purchase/"))
    {
        if (reply.hasProperty ("balance"))
            sharedData->setBalance ((double) reply.getProperty ("balance"));

        if (reply.hasProperty ("clip_id") && (int) reply.getProperty ("clip_id") == getAssetId())
            setAssetOwned (true);

        if (isEndpoint (result, "presets/purchase/"))
            setPresetOwned (true);

        handleOtherApiResult (result);
    }
    else if (isEndpoint (result, "presets/update/") || isEndpoint (result, "presets/upload_preset/"))
    {
        const auto preset = reply.getChild (0);

        if (preset.hasProperty ("id"))
        {
            updatePresetInfo (preset.createCopy(), true);
            showNotice ("Preset Saved");
        }
    }
}

void InternalPlugin::handleFinishedDownload (const ApiResult& result)
{
    if (! juce::File::isAbsolutePath (result.text))
        return;

    juce::File file (result.text);
    const auto extension = file.getFileExtension();

    if (extension != ".fx" && extension != ".tmp")
        return;

    // "Warm Pad.fx" and a left-over "Warm Pad.fx.tmp" both name the preset "Warm Pad".
    auto presetName = file.getFileNameWithoutExtension();

    if (presetName.endsWithIgnoreCase (".fx"))
        presetName = presetName.dropLastCharacters (3);

    // The file's own pack decides its folder. The place is made by the web client's one function for
    // server-given names, so a pack or name such as "../.." can never lead out of the Presets folder.
    const auto pack = PresetFiles::read (file).getProperty ("pack").toString();

    if (pack.isNotEmpty())
    {
        const auto destination = ServerPaths::presetFile (getName(), pack, presetName);

        if (destination != juce::File() && destination != file && file.isAChildOf (userDataRoot)
            && destination.getParentDirectory().createDirectory() && file.moveFileTo (destination))
            file = destination;
    }

    const bool isLoaded = presetName.equalsIgnoreCase (getLoadedPresetName());
    const bool isRequested = presetName.equalsIgnoreCase (downloadingPresetName);

    // The preset the user picked arrives: it joins the records and the list, and is loaded. A newer
    // copy of the loaded preset is imported too.
    if (isLoaded || isRequested)
    {
        const auto found = findPresetFile (getName(), presetName);

        if (found.existsAsFile() && importPresetFile (found))
            sendChangeMessage();
    }

    if (isRequested)
    {
        downloadingPresetName.clear();

        if (findPresetFile (getName(), presetName).existsAsFile())
            loadPreset (presetName, true);
    }
}
