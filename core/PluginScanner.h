#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class MySharedData;

/** The messages between the scan coordinator and its worker process. */
namespace PluginScanMessages
{
    /** Request: the format's name, then the plug-in's file or identifier, each UTF-8 with one zero byte. */
    juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);
    void readRequest (const juce::MemoryBlock& block, juce::String& formatName, juce::String& fileOrIdentifier);

    /** Reply: the UTF-8 text (no terminating zero) of a "LIST" element holding the found descriptions in order. */
    juce::MemoryBlock makeReply (const juce::OwnedArray<juce::PluginDescription>& found);
    /** The reply's element, or null when its text is not XML. */
    std::unique_ptr<juce::XmlElement> parseReply (const juce::MemoryBlock& block);
}

/** Lists the plug-in types of one file with the format itself, on the calling thread. An "AudioUnit"
    identifier naming an AUv3 is instead instantiated asynchronously (44100 Hz, 512 samples) and its
    own description taken, waiting at most 10000 ms; such a caller must not be the message thread. */
void findPluginTypesInProcess (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
                               const juce::String& fileOrIdentifier);

/** Scans each file of the shared plug-in list in a worker process (a second copy of the standalone
    program started with the scanner id), so that a plug-in that crashes or hangs takes down only the
    worker and only that file fails. The plug-ins, which have no application object, scan in process. */
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    CustomPluginScanner();
    ~CustomPluginScanner() override;

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;
    void scanFinished() override;

    /** The program started as worker; by default the running executable. Setting one also makes a module
        without an application object (a test) scan out of process. */
    void setWorkerExecutable (const juce::File& executable);

    /** A worker that has not replied once it could have run this long on one file is taken as hung in
        the plug-in, and the file fails. The time counted is the worker's wall time less the time it
        waited for a core (RunnableTimeClock): a plug-in that sleeps, polls or spins forever reaches the
        limit in as much time on any machine, while a good one that works slowly beside a heavy load is
        charged only for the time it had. */
    static constexpr int defaultSilenceLimitMs = 30000;

    /** Another silence limit for the scans from now on; nothing in the program sets it. */
    void setSilenceLimitMs (int ms) noexcept         { silenceLimitMs = juce::jmax (1, ms); }

    /** How long either end of the link waits for the other to open it, or to be heard from, before
        it takes the link as lost (JUCE's ping time-out): long enough for a worker to start on a loaded
        machine. A worker that crashes or quits is found as its process ends, without this wait, and
        one that hangs by the silence limit. */
    static constexpr int workerLinkTimeoutMs = 120000;

    /** How long a dropped worker may take to quit by itself before it is killed. Every worker that
        ends is waited for, so none is left behind as a defunct process. */
    static constexpr int workerQuitGraceMs = 300;

    /** Whether a worker process is connected now, and how many have been started. */
    bool hasWorker() const noexcept                  { return workerRunning.load(); }
    int getNumWorkerLaunches() const noexcept { return numLaunches.load(); }

    /** Set to scan every file in process; nothing in the program sets it. */
    std::atomic<bool> scanInProcess { false };

private:
    class Superprocess;

    bool shouldScanInProcess() const;
    bool startWorker();
    void dropWorker();
    bool workerHasEnded() const;
    bool scanAfterLaunchFailure (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                                 const juce::String& fileOrIdentifier);
    void replyReceived (std::unique_ptr<juce::XmlElement> parsed);
    void workerConnectionLost();

    std::unique_ptr<Superprocess> superprocess;
    std::mutex replyLock;
    std::condition_variable replyReady;
    std::unique_ptr<juce::XmlElement> reply;
    bool gotResult = false, connectionLost = false;
    std::atomic<int> silenceLimitMs { defaultSilenceLimitMs };

    std::mutex scanLock;          // one request at a time: there is one worker and one reply slot
    juce::File workerExecutable;
    bool launchFailed = false;    // until the scan run ends: the rest of it is scanned in process
    int workerPid = 0;            // the connected worker's process, 0 when unknown
    std::atomic<int> numLaunches { 0 };
    std::atomic<bool> workerRunning { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginScanner)
};

/** The window "Available Plugins": JUCE's plug-in list with its scan commands over the shared list.
    It deletes itself when closed, and at shut-down should it still be open; it keeps the shared data
    alive meanwhile. */
class PluginListWindow : public juce::DocumentWindow,
                         private juce::DeletedAtShutdown
{
public:
    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};
