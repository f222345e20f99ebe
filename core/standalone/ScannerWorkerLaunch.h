#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

/** The command-line id that makes the standalone program a plug-in scan worker. */
extern const char* const scannerWorkerId;

/** The worker end of a plug-in scan: it answers each request of its coordinator with the plug-in
    types of one file, found on the message thread, and ends the program when the link is lost.

    The link's own thread only hands each request to the message thread, so it keeps answering the
    link's pings however long a scan takes; the coordinator tells a plug-in that hangs from a slow one
    by the time this process could have run. Made on the message thread. */
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override;
    void handleConnectionLost() override;

private:
    void scan (const juce::String& formatName, const juce::String& identifier);
    bool send (const juce::MemoryBlock& block);

    juce::AudioPluginFormatManager workerFormats;
    std::atomic<int> scansAsked { 0 };        // asked for and not yet answered
    std::atomic<bool> linkLost { false };

    juce::WeakReference<PluginScannerWorker> self;   // made on the message thread, copied by the link's

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScannerWorker)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerWorker)
};

/** Called first by the standalone program's start-up. True when the command line carries the scanner
    id: the process is then a scan worker and does nothing else (a worker that cannot reach its
    coordinator quits at once with exit code 1). False otherwise: the normal start-up runs. */
bool launchScannerWorker (const juce::String& commandLine);
