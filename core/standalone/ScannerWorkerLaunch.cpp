#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/PluginScanner.h"
#include <future>
#include <iostream>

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

/** Runs work on the message thread and waits for it. When the work cannot be posted nothing runs. A
    scan stuck past the hang limit ends the process: its message thread is lost to the plug-in. */
void runOnMessageThreadAndWait (const std::function<void()>& work)
{
    auto* mm = juce::MessageManager::getInstance();

    if (mm->isThisTheMessageThread())
    {
        work();
        return;
    }

    auto done = std::make_shared<std::promise<bool>>();
    auto finished = done->get_future();

    if (! juce::MessageManager::callAsync ([done, work] { work(); done->set_value (true); }))
        return;

    const auto start = juce::Time::getMillisecondCounter();

    while (finished.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) PluginScannerWorker::scanHangLimitMs)
        {
            std::cerr << "Vornelle scan worker: a plug-in did not return; the worker ends" << std::endl;
            std::_Exit (3);
        }
    }
}
} // namespace

//==============================================================================
PluginScannerWorker::PluginScannerWorker()
{
    // Only VST3 is hosted: this build has no VST2 SDK.
    workerFormats.addFormat (new juce::VST3PluginFormat());
}

PluginScannerWorker::~PluginScannerWorker() = default;

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return;

    const std::lock_guard<std::mutex> serial (workerLock);

    juce::String formatName, identifier;
    PluginScanMessages::readRequest (block, formatName, identifier);

    juce::OwnedArray<juce::PluginDescription> found;

    runOnMessageThreadAndWait ([&]
    {
        for (auto* format : workerFormats.getFormats())
        {
            if (format->getName() == formatName)
            {
                findPluginTypesInProcess (*format, found, identifier);
                break;
            }
        }
    });

    sendMessageToCoordinator (PluginScanMessages::makeReply (found));
}

void PluginScannerWorker::handleConnectionLost()
{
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
