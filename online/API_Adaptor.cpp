#include "API_Adaptor.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include <deque>
#include <mutex>

const juce::String apiBaseUrl = "https://api.quenmark.com/";

namespace
{
std::mutex& transportMutex()
{
    static std::mutex m;
    return m;
}

API_Adaptor::Transport& installedTransport()
{
    static API_Adaptor::Transport t;
    return t;
}

juce::CriticalSection& userDataLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::ValueTree& sharedUserData()
{
    static juce::ValueTree tree { "userData" };
    return tree;
}

std::atomic<bool> sessionStarted { false };
std::atomic<bool> crashLogHandled { false };


void addJsonToTree (juce::ValueTree& tree, const juce::var& value)
{
    if (auto* obj = value.getDynamicObject())
    {
        for (auto& prop : obj->getProperties())
        {
            const auto& child = prop.value;

            if (child.isObject() || child.isArray())
            {
                juce::ValueTree sub (prop.name);
                addJsonToTree (sub, child);
                tree.appendChild (sub, nullptr);
            }
            else
            {
                tree.setProperty (prop.name, child, nullptr);
            }
        }
    }
    else if (auto* arr = value.getArray())
    {
        for (auto& item : *arr)
        {
            juce::ValueTree sub ("item");

            if (item.isObject() || item.isArray())
                addJsonToTree (sub, item);
            else
                sub.setProperty ("value", item, nullptr);

            tree.appendChild (sub, nullptr);
        }
    }
}
} // namespace

//==============================================================================
class API_Adaptor::Worker : public juce::Thread
{
public:
    Worker() : juce::Thread ("API connection") {}

    void add (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> g (queueMutex);
            queue.push_back (std::move (job));
        }
        notify();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::function<void()> job;
            {
                const std::lock_guard<std::mutex> g (queueMutex);
                if (! queue.empty())
                {
                    job = std::move (queue.front());
                    queue.pop_front();
                }
            }

            if (job)
                job();
            else
                wait (100);
        }
    }

private:
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
};

//==============================================================================
void API_Adaptor::setTransport (Transport transport)
{
    const std::lock_guard<std::mutex> g (transportMutex());
    installedTransport() = std::move (transport);
}

API_Adaptor::API_Adaptor() : worker (std::make_unique<Worker>())
{
    worker->startThread();

    // The first client of a run reports the previous run's crash log, then removes it.
    if (! crashLogHandled.exchange (true))
    {
        const auto crashFile = userDataRoot.getChildFile ("crashLog");

        if (crashFile.existsAsFile())
        {
            enqueue ([this, crashFile]
            {
                juce::String reply;
                const auto request = endpoint ("crashlogs/report_crash/")
                                         .withFileToUpload ("crash_file", crashFile, "text/plain");
                if (send (request, 10000, reply))
                    crashFile.deleteFile();
            });
        }
    }
}

API_Adaptor::~API_Adaptor()
{
    stopWorker (10000);
}

void API_Adaptor::stopWorker (int timeoutMs)
{
    if (worker != nullptr)
        worker->stopThread (timeoutMs);
}

juce::URL API_Adaptor::endpoint (const juce::String& path) { return juce::URL (apiBaseUrl + path); }

void API_Adaptor::setUserData (juce::ValueTree tree)
{
    const juce::ScopedLock sl (userDataLock());
    sharedUserData() = tree;
}

juce::ValueTree API_Adaptor::getUserData()
{
    const juce::ScopedLock sl (userDataLock());
    return sharedUserData();
}

juce::String API_Adaptor::getUserEmail() { return getUserData().getProperty ("email").toString(); }

bool API_Adaptor::send (const juce::URL& request, int timeoutMs, juce::String& replyText)
{
    Transport transport;
    {
        const std::lock_guard<std::mutex> g (transportMutex());
        transport = installedTransport();
    }

    if (! transport)
        return false;   // offline: no transport installed

    if (timeoutMs >= 150000)
        longPost = true;

    const bool ok = transport (request, timeoutMs, replyText);
    longPost = false;
    return ok;
}

void API_Adaptor::enqueue (std::function<void()> job)
{
    if (worker != nullptr && worker->isThreadRunning())
        worker->add (std::move (job));
}

ApiResult API_Adaptor::makeResult (const juce::URL& request, const juce::String& replyText)
{
    ApiResult r;
    r.reply = replyToTree (replyText);
    r.text = replyText;
    r.url = request;
    r.arrivalTime = juce::Time::getMillisecondCounter();
    return r;
}

void API_Adaptor::storeResult (ApiResult result)
{
    {
        const juce::ScopedLock sl (resultLock);
        if (result.id == 0)
            result.id = nextResultId++;
        if (result.arrivalTime == 0)
            result.arrivalTime = juce::Time::getMillisecondCounter();
        results.add (result);
    }
    sendChangeMessage();
}

void API_Adaptor::startSession (const juce::String& productName, float version)
{
    if (sessionStarted.exchange (true))
        return;

    const auto request = endpoint ("usage/start_session/")
                             .withParameter ("user_email", getUserEmail())
                             .withParameter ("product_name", productName)
                             .withParameter ("version", juce::String (version, 2))
                             .withParameter ("os", juce::SystemStats::getOperatingSystemName())
                             .withParameter ("region", juce::SystemStats::getUserRegion());
    enqueue ([this, request] { juce::String reply; send (request, 5000, reply); });
}

void API_Adaptor::requestUserInfoByEmail (juce::ValueTree& result, const juce::String& email, bool sync)
{
    const auto request = endpoint ("registration/get_user_info/").withParameter ("user_email", email);

    if (sync)
    {
        juce::String reply;
        result = juce::ValueTree ("userData");

        if (send (request, 6000, reply))
            result.copyPropertiesAndChildrenFrom (replyToTree (reply), nullptr);
        return;
    }

    ApiResult unused;
    postRequest (unused, request, false);
}

void API_Adaptor::postRequest (ApiResult& result, const juce::URL& request, bool sync)
{
    if (sync)
    {
        juce::String reply;
        send (request, 5000, reply);
        result = makeResult (request, reply);
        storeResult (result);
        result = getLastResult();
        return;
    }

    enqueue ([this, request]
    {
        juce::String reply;
        if (send (request, 5000, reply))
            storeResult (makeResult (request, reply));
    });
}

void API_Adaptor::requestPresetById (ApiResult& result, int presetId, bool sync)
{
    auto request = endpoint ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId));
    const auto email = getUserEmail();
    if (email.isNotEmpty())
        request = request.withParameter ("user_email", email);
    postRequest (result, request, sync);
}

void API_Adaptor::requestPresetByName (ApiResult& result, const juce::String& productName,
                                       const juce::String& presetName, bool sync)
{
    auto request = endpoint ("presets/get_preset/").withParameter ("preset_name", presetName)
                                                   .withParameter ("product_name", productName);
    const auto email = getUserEmail();
    if (email.isNotEmpty())
        request = request.withParameter ("user_email", email);
    postRequest (result, request, sync);
}

void API_Adaptor::requestAudioInfoById (int id, bool sync, bool owned)
{
    if (id < 1)
        return;

    auto request = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (id));
    if (owned)
        request = request.withParameter ("owned", "1");
    request = request.withParameter ("user_email", getUserEmail());

    if (sync)
    {
        juce::String reply;
        if (send (request, 3000, reply))
            storeResult (makeResult (request, reply));
        return;
    }

    ApiResult unused;
    postRequest (unused, request, false);
}

juce::File API_Adaptor::getCacheFileForUrl (const juce::URL& url, bool useCommonFallback)
{
    if (url.toString (false).contains ("presets/download_preset/"))
    {
        const auto names = url.getParameterNames();
        const auto values = url.getParameterValues();
        auto param = [&] (const char* key) { const int i = names.indexOf (key); return i >= 0 ? values[i] : juce::String(); };

        auto safe = [] (const juce::String& name)
        {
            const auto legal = juce::File::createLegalFileName (name).trim();
            return legal.containsOnly (".") ? juce::String ("_") : legal;
        };

        return userPresetsFolder.getChildFile (safe (param ("product_name")))
                                .getChildFile (safe (param ("preset_name")) + ".fx");
    }

    auto path = juce::URL::removeEscapeChars (url.getSubPath (false))
                    .replaceCharacter ('_', ' ').replaceCharacter ('+', ' ')
                    .replace ("/5462/", "/1/");

    // Keep the mapped file inside its folder whatever the address holds.
    juce::StringArray parts;
    for (auto& part : juce::StringArray::fromTokens (path, "/\\", ""))
        if (part.isNotEmpty() && part != "." && part != "..")
            parts.add (part);
    path = parts.joinIntoString ("/");

    auto file = userDownloadsFolder.getChildFile (path);

    if (useCommonFallback && ! file.exists())
        file = commonDownloadsFolder.getChildFile (path);

    if (file.getFileName().endsWith ("_p.mp3"))
    {
        const auto stem = file.getFileName().dropLastCharacters (6);
        for (auto& ext : audioFileExtensions)
        {
            const auto sibling = file.getSiblingFile (stem + ext);
            if (sibling.existsAsFile())
                return sibling;
        }
    }

    return file;
}

void API_Adaptor::downloadToFile (const juce::URL& request, const juce::File& target)
{
    if (target == juce::File() || target.isDirectory())
        return;

    {
        const juce::ScopedLock sl (downloadLock);
        activeDownloads.add (target);
    }

    enqueue ([this, request, target]
    {
        juce::String data;
        bool ok = send (request, 150000, data);

        if (ok)
        {
            const auto temp = target.withFileExtension (target.getFileExtension() + ".tmp");
            ok = target.getParentDirectory().createDirectory()
                 && temp.replaceWithText (data, false, false, nullptr)
                 && temp.getSize() == (juce::int64) data.getNumBytesAsUTF8()
                 && temp.moveFileTo (target);

            if (! ok)
                temp.deleteFile();
        }

        {
            const juce::ScopedLock sl (downloadLock);
            activeDownloads.removeFirstMatchingValue (target);
        }

        if (ok)
        {
            ApiResult r;
            r.text = target.getFullPathName();
            r.url = juce::URL (target);
            storeResult (r);
        }
    });
}

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& pack)
{
    auto product = productName.startsWith ("QM ") ? productName.substring (3) : productName;
    const auto name = prettifyName (presetName);
    const auto request = endpoint ("presets/download_preset/").withParameter ("preset_name", name)
                                                              .withParameter ("product_name", product);

    const auto folder = userPresetsFolder.getChildFile (PresetFiles::safeName (product));
    auto target = PresetFiles::fileFor (folder, pack, name);

    if (target == juce::File())
        target = PresetFiles::fileFor (folder, {}, name);

    if (target != juce::File())
        downloadToFile (request, target);
}

void API_Adaptor::downloadToCache (const juce::String& urlText)
{
    if (urlText.isEmpty())
        return;

    const juce::URL url (urlText);
    downloadToFile (url, getCacheFileForUrl (url, false));
}

void API_Adaptor::abortAndDownloadToCache (const juce::String& urlText)
{
    downloadToCache (urlText);
}

bool API_Adaptor::isDownloading (const juce::File& target) const
{
    const juce::ScopedLock sl (downloadLock);
    return target == juce::File() ? ! activeDownloads.isEmpty() : activeDownloads.contains (target);
}

ApiResult API_Adaptor::getLastResult() const
{
    const juce::ScopedLock sl (resultLock);
    return results.isEmpty() ? ApiResult() : results.getLast();
}

int API_Adaptor::getNumResults() const
{
    const juce::ScopedLock sl (resultLock);
    return results.size();
}

ApiResult API_Adaptor::getResult (int index) const
{
    const juce::ScopedLock sl (resultLock);
    return juce::isPositiveAndBelow (index, results.size()) ? results.getReference (index) : ApiResult();
}

void API_Adaptor::purgeOldResults()
{
    const auto now = juce::Time::getMillisecondCounter();
    const juce::ScopedLock sl (resultLock);
    results.removeIf ([now] (const ApiResult& r) { return now - r.arrivalTime > 5000; });
}

void API_Adaptor::removeResult (const ApiResult& result)
{
    const auto key = result.url.toString (true);
    const juce::ScopedLock sl (resultLock);
    results.removeIf ([&key] (const ApiResult& r) { return r.url.toString (true) == key; });
}

juce::ValueTree API_Adaptor::replyToTree (const juce::String& jsonText)
{
    juce::ValueTree tree ("response");
    juce::var parsed;

    if (jsonText.isNotEmpty() && juce::JSON::parse (jsonText, parsed).wasOk())
        addJsonToTree (tree, parsed);

    return tree;
}
