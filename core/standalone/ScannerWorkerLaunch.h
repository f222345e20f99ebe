#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

/** The command-line id that makes the standalone program a plug-in scan worker. */
extern const char* const scannerWorkerId;

/** The worker end of a plug-in scan: it answers each request of its coordinator with the plug-in
    types of one file, found on the message thread, and ends the program when the link is lost.

    The link's own thread only hands each request to the message thread, so it keeps answering the
    link's pings however long a scan takes. While a scan is asked for, the worker tells its
    coordinator that it is still at work (a heartbeat) each time the message thread, where the
    plug-in runs, has used workPerBeatUs of processor time since the last one: a slow machine keeps
    beating, a plug-in that waits forever falls silent, and the coordinator takes only silence as a
    hang. Made on the message thread. */
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override;
    void handleConnectionLost() override;

    /** How often the heartbeat looks at the message thread's work, and the work that makes a beat. */
    static constexpr int beatCheckMs = 250;
    static constexpr juce::int64 workPerBeatUs = 1000;

private:
    void scan (const juce::String& formatName, const juce::String& identifier);
    void beatWhileScanning();
    bool send (const juce::MemoryBlock& block);

    juce::AudioPluginFormatManager workerFormats;
    std::mutex sendLock;                      // a reply and a heartbeat never interleave on the link
    std::atomic<int> scansAsked { 0 };        // asked for and not yet answered
    std::atomic<bool> linkLost { false };

    std::mutex beatLock;
    std::condition_variable beatWake;
    bool stopBeating = false;
    std::thread heartbeat;                    // started last, joined first
    juce::WeakReference<PluginScannerWorker> self;   // made on the message thread, copied by the link's

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScannerWorker)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerWorker)
};

/** Called first by the standalone program's start-up. True when the command line carries the scanner
    id: the process is then a scan worker and does nothing else (a worker that cannot reach its
    coordinator quits at once with exit code 1). False otherwise: the normal start-up runs. */
bool launchScannerWorker (const juce::String& commandLine);
