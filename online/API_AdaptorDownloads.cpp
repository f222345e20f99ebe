/*
 * Works out where a downloaded file belongs on disk, queues the request, runs it as a task and
 * publishes the outcome. downloadToCache and downloadPreset choose the target and pass it to
 * queueDownload; startFileDownload turns an address and a target into a task in downloadTasks, and
 * finished renames what was written and stores a result. The task list is guarded by downloadLock,
 * so code that already holds the lock uses isDownloadingLocked. reportFailedDownload delivers
 * failures until closing is set.
 */
#include "API_Adaptor.h"
#include "ServerPaths.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include <algorithm>

namespace
{
juce::String parameter (const juce::URL& url, const juce::String& name)
{
    const int index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

/** Cache names read "_" and "+" as spaces, and the legacy folder "5462" as "1". */
juce::String cacheNameRewrite (const juce::String& decodedPath)
{
    return decodedPath.replaceCharacter ('_', ' ').replaceCharacter ('+', ' ').replace ("/5462/", "/1/");
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}
} // namespace

//==============================================================================
juce::File API_Adaptor::getCacheFileForUrl (const juce::URL& url, bool useCommonFallback)
{
    // toString (false) leaves the parameters out, so this matches the preset address whatever
    // preset it asks for. Its path names no file: product and preset come from the parameters, and
    // no pack is known here.
    if (url.toString (false) == apiBaseUrl() + "presets/download_preset/")
        return ServerPaths::presetFile (parameter (url, "product_name"), {}, parameter (url, "preset_name"));

    const auto path = toNativePath (url.getSubPath (false));
    auto file = ServerPaths::fileInside (userDownloadsFolder, path, cacheNameRewrite);

    // The common folder is looked at only when the user's own file is missing. The result may then
    // be a file that exists in neither folder, so existence is the caller's to check.
    if (useCommonFallback && ! file.existsAsFile())
        file = ServerPaths::fileInside (commonDownloadsFolder, path, cacheNameRewrite);

    return file;
}

void API_Adaptor::downloadToCache (const juce::URL& url)
{
    if (url.isEmpty())
        return;

    const auto target = getCacheFileForUrl (url, false);

    if (target == juce::File())
    {
        juce::Logger::writeToLog ("Download refused: " + url.toString (false) + " maps to no file inside the cache");
        return;
    }

    queueDownload (url, target);
}

void API_Adaptor::abortAndDownloadToCache (const juce::String& address)
{
    if (address.isEmpty())
        return;

    // The exit flag is set before the streams are cancelled, so a worker released from a blocked
    // read finds it already set.
    signalThreadShouldExit();

    if (auto worker = getThreadId())
        streams.cancel (worker);

    downloadToCache (juce::URL (address));
}

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName)
{
    const auto displayName = prettifyName (presetName);
    const auto url = juce::URL (apiBaseUrl() + "presets/download_preset/")
                         .withParameter ("preset_name", displayName)
                         .withParameter ("product_name", ServerPaths::presetProductName (productName));
    // displayName serves both the address and the file, so the two agree. The product goes to the
    // server as presetProductName gives it, but presetFile gets it as the caller wrote it.
    const auto target = ServerPaths::presetFile (productName, packName, displayName);

    if (target == juce::File())
    {
        juce::Logger::writeToLog ("Preset download refused: no safe file for \"" + presetName + "\" of \""
                                  + productName + "\" in pack \"" + packName + "\"");
        return;
    }

    queueDownload (url, target);
}

void API_Adaptor::reportFailedDownload (const juce::URL& source, const juce::File& target, const juce::String& reason, int status)
{
    if (closing)
        return;

    ApiResult failure;
    // The file stands in url and the web address in source, the same layout that finished gives a
    // successful result.
    failure.url = juce::URL (target);
    failure.error = reason.isNotEmpty() ? reason : juce::String ("the download failed");
    failure.status = status;
    failure.source = source;
    failure.time = juce::Time::getMillisecondCounter();
    deliverToInboxes (failure);
}

void API_Adaptor::queueDownload (const juce::URL& url, const juce::File& target)
{
    // isDownloading sees running tasks only, so one file can be queued twice; startFileDownload
    // checks again before it starts anything.
    if (target == juce::File() || isDownloading (target))
        return;

    if (! ServerPaths::isFetchable (url))
    {
        juce::Logger::writeToLog ("Download refused: " + url.toString (false) + " is not an address files are fetched from");
        reportFailedDownload (url, target, "the address is not allowed: files come only over https", 0);
        sendChangeMessage();
        return;
    }

    target.getParentDirectory().createDirectory();
    queueRequest (url, ApiRequestKind::download, target.getFullPathName());
}

void API_Adaptor::startFileDownload (const juce::URL& url, const juce::File& requestedTarget)
{
    // Held to the end, so that looking for a running download of this file and adding the new task
    // are one step; otherwise two threads could both start it.
    const juce::ScopedLock sl (downloadLock);

    auto target = requestedTarget;

    // Only the file name changes, not its folders: "Kick_01.wav" becomes "Kick 01.wav", as
    // cacheNameRewrite reads it.
    if (target.getFileName().containsChar ('_'))
        target = target.getSiblingFile (target.getFileName().replaceCharacter ('_', ' '));

    // A picture or other file that is there already is not fetched again; a preset always is, and the
    // old file stays usable until the new one is complete. Every kind is written under a ".tmp" name
    // and renamed when complete, so that a cut download never leaves a partial file under its name.
    if (target.exists() && target.getFileExtension() != ".fx")
        return;

    const auto written = target.getSiblingFile (target.getFileName() + ".tmp");

    if (! ServerPaths::isFetchable (url) || isDownloadingLocked (written) || isDownloadingLocked (target))
        return;

    auto slot = std::find_if (downloadTasks.begin(), downloadTasks.end(),
                              [] (const auto& task) { return task == nullptr || task->isDone(); });

    // A finished or empty slot is reused first, so the list never grows past maxDownloadTasks.
    // With every slot busy the request is dropped, not kept waiting.
    if (slot == downloadTasks.end() && (int) downloadTasks.size() >= maxDownloadTasks)
    {
        juce::Logger::writeToLog ("Download dropped: " + juce::String (maxDownloadTasks) + " downloads are running");
        return;
    }

    written.getParentDirectory().createDirectory();
    auto task = std::make_unique<FileDownloadTask> (url, written, effectiveTimeout (downloadTimeoutMs), this);

    if (slot != downloadTasks.end())
        *slot = std::move (task);   // the finished task in that slot goes
    else
        downloadTasks.push_back (std::move (task));
}

bool API_Adaptor::isDownloading (const juce::File& file) const
{
    const juce::ScopedLock sl (downloadLock);
    return isDownloadingLocked (file);
}

int API_Adaptor::getNumRunningDownloads() const
{
    const juce::ScopedLock sl (downloadLock);
    return (int) std::count_if (downloadTasks.begin(), downloadTasks.end(),
                                [] (const auto& task) { return task != nullptr && ! task->isDone(); });
}

// The caller must hold downloadLock. An empty File asks whether any download at all is running;
// otherwise the file matches under its temporary or its final name.
bool API_Adaptor::isDownloadingLocked (const juce::File& file) const
{
    for (const auto& task : downloadTasks)
    {
        if (task == nullptr || task->isDone())
            continue;

        if (file == juce::File() || sameFile (file, task->getTargetLocation()) || sameFile (file, task->getFinalFile()))
            return true;
    }

    return false;
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto written = task->getTargetLocation();
    const auto* ownTask = dynamic_cast<FileDownloadTask*> (task);
    const auto source = ownTask != nullptr ? ownTask->getUrl() : juce::URL();

    // The result of a finished download: the file written, and the address it came from.
    const auto storeFile = [this, &source] (const juce::File& file)
    {
        WebReply reply;
        reply.text = file.getFullPathName();
        auto result = makeResult (juce::URL (file), reply);
        result.source = source;
        store (result);
    };

    if (success && written.getFileName().endsWith (".tmp"))
    {
        // Only the last extension goes: "Bass.fx.tmp" becomes "Bass.fx", whose ".fx" then selects
        // the preset check.
        const auto finalFile = written.withFileExtension ({});
        juce::String problem;

        // A preset replaces the one on disk only when it can be read as a preset.
        if (finalFile.getFileExtension() == ".fx" && ! PresetFiles::read (written, &problem).hasType ("Preset"))
        {
            juce::Logger::writeToLog ("Downloaded preset " + finalFile.getFileName() + " is not usable: "
                                      + (problem.isNotEmpty() ? problem : juce::String ("not a preset")));
            written.deleteFile();
        }
        else if (written.existsAsFile() && written.replaceFileIn (finalFile))
        {
            // Stored only after the rename, so the result names a complete file.
            storeFile (finalFile);
        }
    }
    else if (success)
    {
        storeFile (written);
    }
    else
    {
        written.deleteFile();
        reportFailedDownload (source, written.hasFileExtension (".tmp") ? written.withFileExtension ({}) : written,
                              ownTask != nullptr ? ownTask->getError() : juce::String(), task->statusCode());
    }

    downloadProgress = 0;
    sendChangeMessage();
}

// All downloads share this one value, so it shows whichever task reported last. The product is
// formed in 64 bits before the division: 50 of 200 bytes gives 5000 / 200 = 25. A total of 0 is
// taken as complete, which also avoids dividing by zero.
void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    if (totalLength == 0)
        downloadProgress = 100;
    else if (totalLength > 0)
        downloadProgress = (int) (bytesDownloaded * 100 / totalLength);
    else
        downloadProgress = 0;   // length unknown: no percentage to show
}
