#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/PluginScanner.h"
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
} // namespace

//==============================================================================
PluginScannerWorker::PluginScannerWorker()
{
    // Only VST3 is hosted: this build has no VST2 SDK.
    workerFormats.addFormat (new juce::VST3PluginFormat());

    // Made on the message thread, where the weak reference is later read.
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    self = this;
}

PluginScannerWorker::~PluginScannerWorker() = default;

bool PluginScannerWorker::send (const juce::MemoryBlock& block)
{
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

    if (worker->initialiseFromCommandLine (commandLine, scannerWorkerId, CustomPluginScanner::workerLinkTimeoutMs))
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
