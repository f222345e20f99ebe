#include "core/standalone/ScannerWorkerLaunch.h"
#include <juce_events/juce_events.h>
#include <iostream>

const char* const scannerWorkerId = "QmScanner";

bool launchScannerWorker (const juce::String& commandLine)
{
    // Either the bare id or JUCE's child-process form "--QmScanner:<pipe>".
    const auto tokens = juce::StringArray::fromTokens (commandLine, true);
    bool isWorker = false;

    for (auto& t : tokens)
        if (t.unquoted() == scannerWorkerId || t.unquoted().startsWith ("--" + juce::String (scannerWorkerId) + ":"))
            isWorker = true;

    if (! isWorker)
        return false;

    std::cerr << "Vornelle: plug-in scan worker mode is not available in this build" << std::endl;

    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (2);
        juce::JUCEApplicationBase::quit();
    }
    return true;
}
