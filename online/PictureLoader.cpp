#include "PictureLoader.h"
#include "core/SharedWhileHeld.h"
#include "API_Adaptor.h"
#include "ServerPaths.h"
#include <algorithm>
#include <mutex>

std::shared_ptr<PictureLoader> PictureLoader::getShared()
{
    return sharedWhileHeld<PictureLoader> ([] { return new PictureLoader(); });
}

PictureLoader::~PictureLoader()
{
    cancelPendingUpdate();

    // Each task is cancelled and waited for; its half-written file goes with it.
    for (auto& job : jobs)
        job->task.reset();

    jobs.clear();
}

bool PictureLoader::request (const juce::String& address, Client& client)
{
    const juce::URL url (address);

    if (! ServerPaths::isFetchable (url))
        return false;

    const auto target = API_Adaptor::getCacheFileForUrl (url, false);

    if (target == juce::File())
        return false;

    for (auto& job : jobs)
    {
        if (job->address == address)
        {
            if (std::find (job->clients.begin(), job->clients.end(), &client) == job->clients.end())
                job->clients.push_back (&client);

            return true;
        }
    }

    auto job = std::make_unique<Job>();
    job->address = address;
    job->url = url;
    job->target = target;
    job->clients.push_back (&client);
    jobs.push_back (std::move (job));

    startWaitingJobs();
    return true;
}

void PictureLoader::withdraw (Client& client)
{
    notifying.erase (std::remove (notifying.begin(), notifying.end(), &client), notifying.end());

    for (auto& job : alreadyThere)
        job->clients.erase (std::remove (job->clients.begin(), job->clients.end(), &client), job->clients.end());

    bool slotFreed = false;

    for (auto it = jobs.begin(); it != jobs.end();)
    {
        auto& clients = (*it)->clients;
        clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());

        if (! clients.empty())
        {
            ++it;
            continue;
        }

        // Nobody waits for it any more: a download that runs is cancelled (its half-written file
        // goes with it), so that pictures far from view never hold a slot.
        if (auto* task = (*it)->task.get())
        {
            (*it)->task.reset();
            --numRunning;
            slotFreed = true;

            // Its thread has ended: whatever it reported before it was cancelled is dropped here,
            // before another task can be made at the same address.
            const juce::ScopedLock sl (arrivalLock);
            arrivals.erase (std::remove_if (arrivals.begin(), arrivals.end(), [task] (const Arrival& a) { return a.task == task; }),
                            arrivals.end());
        }

        it = jobs.erase (it);
    }

    if (slotFreed)
        startWaitingJobs();
}

void PictureLoader::startWaitingJobs()
{
    for (size_t i = 0; i < jobs.size() && numRunning < maxRunning;)
    {
        auto& job = jobs[i];

        if (job->task != nullptr)
        {
            ++i;
            continue;
        }

        // Fetched meanwhile for someone else: nothing to download. Reported from the message loop,
        // never from inside a client's call.
        if (job->target.existsAsFile())
        {
            alreadyThere.push_back (std::move (job));
            jobs.erase (jobs.begin() + (std::ptrdiff_t) i);
            triggerAsyncUpdate();
            continue;
        }

        job->target.getParentDirectory().createDirectory();
        const auto written = job->target.getSiblingFile (job->target.getFileName() + ".tmp");
        juce::URL::DownloadTaskListener* const listener = this;
        job->task = std::make_unique<FileDownloadTask> (job->url, written,
                                                        API_Adaptor::effectiveTimeout (API_Adaptor::downloadTimeoutMs), listener);
        ++numRunning;
        ++i;
    }
}

void PictureLoader::finished (juce::URL::DownloadTask* task, bool success)
{
    // On the download's thread: a whole download replaces the cache file; a failed one has removed
    // what it wrote.
    const auto written = task->getTargetLocation();
    success = success && written.existsAsFile() && written.replaceFileIn (written.withFileExtension ({}));

    {
        const juce::ScopedLock sl (arrivalLock);
        arrivals.push_back ({ task, success });
    }

    triggerAsyncUpdate();
}

void PictureLoader::handleAsyncUpdate()
{
    std::vector<Arrival> arrived;
    {
        const juce::ScopedLock sl (arrivalLock);
        arrived.swap (arrivals);
    }

    for (const auto& arrival : arrived)
    {
        const auto it = std::find_if (jobs.begin(), jobs.end(), [&] (const auto& job) { return job->task.get() == arrival.task; });

        if (it == jobs.end())
            continue;

        auto job = std::move (*it);
        jobs.erase (it);
        --numRunning;
        job->task.reset();   // its thread has reported and only returns now
        const auto file = arrival.success ? job->target : juce::File();
        complete (*job, file);
    }

    auto ready = std::move (alreadyThere);
    alreadyThere.clear();

    for (auto& job : ready)
        complete (*job, job->target);

    startWaitingJobs();
}

void PictureLoader::complete (const Job& job, const juce::File& file)
{
    // A client may withdraw, or go, while another hears of the same picture: withdraw takes it off
    // this list too. Clients are told only from handleAsyncUpdate, which never runs inside itself.
    notifying = job.clients;

    while (! notifying.empty())
    {
        auto* client = notifying.front();
        notifying.erase (notifying.begin());
        client->pictureArrived (job.address, file);
    }
}
