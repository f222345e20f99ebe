#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <mutex>

/** The command-line id that makes the standalone program a plug-in scan worker. */
extern const char* const scannerWorkerId;

/** The worker end of a plug-in scan: it answers each request of its coordinator with the plug-in
    types of one file, found on the message thread, and ends the program when the link is lost. */
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override;
    void handleConnectionLost() override;

    /** A scan that has not finished after this long has made JUCE's link drop the worker already (its
        connection thread stopped answering pings); a worker stuck inside a plug-in then ends itself. */
    static constexpr int scanHangLimitMs = 10000;

private:
    juce::AudioPluginFormatManager workerFormats;
    std::mutex workerLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerWorker)
};

/** Called first by the standalone program's start-up. True when the command line carries the scanner
    id: the process is then a scan worker and does nothing else (a worker that cannot reach its
    coordinator quits at once with exit code 1). False otherwise: the normal start-up runs. */
bool launchScannerWorker (const juce::String& commandLine);
