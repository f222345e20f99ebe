#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/PluginScanner.h"
#include <iostream>
#if JUCE_LINUX || JUCE_BSD
 #include <pthread.h>
 #include <time.h>
#endif

const char* const scannerWorkerId = "QmScanner";

namespace
{
/** Holds the process's one worker and deletes it when JUCE shuts down. */
class ScannerWorkerHolder : public juce::DeletedAtShutdown
{
public:
    ~ScannerWorkerHolder() override { clearSingletonInstance(); }

    std::unique_ptr<PluginScannerWorker> worker;

    JUCE_DECLARE_SINGLETON (ScannerWorkerHolder, false)
};

JUCE_IMPLEMENT_SINGLETON (ScannerWorkerHolder)

bool carriesScannerId (const juce::String& commandLine)
{
    // Either JUCE's child-process form "--QmScanner:<pipe>" or the bare id.
    for (auto& token : juce::StringArray::fromTokens (commandLine, true))
    {
        const auto t = token.unquoted();
        if (t == scannerWorkerId || t.startsWith ("--" + juce::String (scannerWorkerId) + ":"))
            return true;
    }
    return false;
}

/** The processor time the thread that made it has used, in microseconds; -1 where the system does
    not tell. */
class ThreadWorkClock
{
public:
    ThreadWorkClock()
    {
       #if JUCE_LINUX || JUCE_BSD
        valid = pthread_getcpuclockid (pthread_self(), &clock) == 0;
       #endif
    }

    juce::int64 usedUs() const
    {
       #if JUCE_LINUX || JUCE_BSD
        timespec t {};
        if (valid && clock_gettime (clock, &t) == 0)
            return (juce::int64) t.tv_sec * 1000000 + (juce::int64) t.tv_nsec / 1000;
       #endif
        return -1;
    }

private:
   #if JUCE_LINUX || JUCE_BSD
    clockid_t clock {};
   #endif
    bool valid = false;
};
} // namespace

//==============================================================================
PluginScannerWorker::PluginScannerWorker()
{
    // Only VST3 is hosted: this build has no VST2 SDK.
    workerFormats.addFormat (new juce::VST3PluginFormat());

    // The message thread's clock is taken here, on it; the heartbeat reads it from its own thread.
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    self = this;
    heartbeat = std::thread ([this, clock = ThreadWorkClock()]
    {
        juce::Thread::setCurrentThreadName ("Scan heartbeat");
        juce::int64 workedAt = clock.usedUs();
        std::unique_lock<std::mutex> lock (beatLock);

        while (! beatWake.wait_for (lock, std::chrono::milliseconds (beatCheckMs), [this] { return stopBeating; }))
        {
            const auto used = clock.usedUs();

            if (scansAsked.load() == 0 || used < 0)
            {
                workedAt = used;
                continue;
            }

            if (used - workedAt < workPerBeatUs)
                continue;

            workedAt = used;
            lock.unlock();
            send (PluginScanMessages::makeHeartbeat());
            lock.lock();
        }
    });
}

PluginScannerWorker::~PluginScannerWorker()
{
    {
        const std::lock_guard<std::mutex> lock (beatLock);
        stopBeating = true;
    }
    beatWake.notify_all();
    heartbeat.join();
}

bool PluginScannerWorker::send (const juce::MemoryBlock& block)
{
    const std::lock_guard<std::mutex> serial (sendLock);
    return ! linkLost.load() && sendMessageToCoordinator (block);
}

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return;

    juce::String formatName, identifier;
    PluginScanMessages::readRequest (block, formatName, identifier);

    // Scanned on the message thread; this thread goes back to the link at once.
    ++scansAsked;

    const auto scanThere = [safe = self, formatName, identifier]
    {
        if (auto* worker = safe.get())
            worker->scan (formatName, identifier);
    };

    if (! juce::MessageManager::callAsync (scanThere))
        --scansAsked;   // never answered: the coordinator hears silence
}

void PluginScannerWorker::scan (const juce::String& formatName, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : workerFormats.getFormats())
    {
        if (format->getName() == formatName)
        {
            findPluginTypesInProcess (*format, found, identifier);
            break;
        }
    }

    send (PluginScanMessages::makeReply (found));
    --scansAsked;
}

void PluginScannerWorker::handleConnectionLost()
{
    linkLost = true;

    // The link's thread tells this while the message thread may be inside a plug-in that never
    // returns: a worker with a scan still asked for has nothing left to do and ends at once.
    if (scansAsked.load() > 0)
    {
        std::cerr << "Vornelle scan worker: the coordinator is gone during a scan; the worker ends" << std::endl;
        std::_Exit (3);
    }

    juce::JUCEApplicationBase::quit();
}

//==============================================================================
bool launchScannerWorker (const juce::String& commandLine)
{
    if (! carriesScannerId (commandLine))
        return false;

    auto worker = std::make_unique<PluginScannerWorker>();

    if (worker->initialiseFromCommandLine (commandLine, scannerWorkerId))
    {
        ScannerWorkerHolder::getInstance()->worker = std::move (worker);
        return true;
    }

    // Started as a worker with no coordinator to serve: never fall through to the normal program.
    std::cerr << "Vornelle: the plug-in scan worker could not reach its coordinator" << std::endl;

    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (1);
        juce::JUCEApplicationBase::quit();
    }

    return true;
}
