#include "core/PluginScanner.h"
#include "core/standalone/ScannerWorkerLaunch.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/RunnableTime.h"
#include "editor/StyleSheet.h"
#include <cstring>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <algorithm>
 #include <cerrno>
 #include <csignal>
 #include <vector>
 #include <sys/types.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

//==============================================================================
juce::MemoryBlock PluginScanMessages::makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    juce::MemoryOutputStream out;
    out.writeString (formatName);
    out.writeString (fileOrIdentifier);
    return out.getMemoryBlock();
}

void PluginScanMessages::readRequest (const juce::MemoryBlock& block, juce::String& formatName, juce::String& fileOrIdentifier)
{
    juce::MemoryInputStream in (block, false);
    formatName = in.readString();
    fileOrIdentifier = in.readString();
}

juce::MemoryBlock PluginScanMessages::makeReply (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement list ("LIST");

    for (auto* description : found)
        if (description != nullptr)
            list.addChildElement (description->createXml().release());

    const auto text = list.toString();
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::unique_ptr<juce::XmlElement> PluginScanMessages::parseReply (const juce::MemoryBlock& block)
{
    return juce::parseXML (block.toString());
}

//==============================================================================
void findPluginTypesInProcess (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
                               const juce::String& fileOrIdentifier)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool offMessageThread = mm != nullptr && ! mm->isThisTheMessageThread();

    if (format.getName() != "AudioUnit" || ! fileOrIdentifier.containsIgnoreCase ("AUv3") || ! offMessageThread)
    {
        format.findAllTypesForFile (results, fileOrIdentifier);
        return;
    }

    // An AUv3 is only described by an instance, which is made on the message thread.
    struct Outcome
    {
        juce::WaitableEvent done;
        juce::PluginDescription description;
        bool found = false;
    };

    auto outcome = std::make_shared<Outcome>();
    juce::PluginDescription wanted;
    wanted.fileOrIdentifier = fileOrIdentifier;
    wanted.pluginFormatName = format.getName();

    juce::MessageManager::callAsync ([&format, wanted, outcome]
    {
        format.createPluginInstanceAsync (wanted, 44100.0, 512,
                                          [outcome] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&)
                                          {
                                              if (instance != nullptr)
                                              {
                                                  outcome->description = instance->getPluginDescription();
                                                  outcome->found = true;
                                              }
                                              outcome->done.signal();
                                          });
    });

    if (outcome->done.wait (10000) && outcome->found)
        results.add (new juce::PluginDescription (outcome->description));
}

//==============================================================================
namespace
{
#if JUCE_LINUX || JUCE_BSD
/** The arguments of a running process, as written on its command line. */
juce::StringArray scanWorkerCommandLine (int pid)
{
    // Read to its end: the system gives such files no size.
    juce::MemoryBlock raw;
    juce::FileInputStream in (juce::File ("/proc/" + juce::String (pid) + "/cmdline"));
    if (! in.openedOk())
        return {};
    in.readIntoMemoryBlock (raw);

    juce::StringArray args;
    const auto* bytes = static_cast<const char*> (raw.getData());
    for (size_t start = 0, i = 0; i <= raw.getSize(); ++i)
    {
        if (i == raw.getSize() || bytes[i] == 0)
        {
            if (i > start)
                args.add (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
            start = i + 1;
        }
    }
    return args;
}

/** Whether a process has ended: it is gone, or a zombie its parent has yet to collect. */
bool scanWorkerHasEnded (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim();
    return state.isEmpty() || state.startsWithChar ('Z') || state.startsWithChar ('X');
}

int scanWorkerParentOf (int pid)
{
    // "pid (name) state ppid ...": the name may hold spaces and brackets, so read after the last ')'.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto rest = stat.fromLastOccurrenceOf (")", false, false).trim();
    return juce::StringArray::fromTokens (rest, " ", {})[1].getIntValue();
}
#endif

/** Finds the process id of a worker just launched by this process: its child whose command line
    carries the scanner id, and that no scanner has claimed yet. 0 when none is found. */
int claimNewWorkerProcess()
{
   #if JUCE_LINUX || JUCE_BSD
    static std::mutex claimLock;
    static std::vector<int> claimed;
    const std::lock_guard<std::mutex> sl (claimLock);

    // Forget the ids of processes that are gone (reaped): the system may hand them out again.
    claimed.erase (std::remove_if (claimed.begin(), claimed.end(),
                                   [] (int pid) { return ! juce::File ("/proc/" + juce::String (pid)).isDirectory(); }),
                   claimed.end());

    const auto prefix = "--" + juce::String (scannerWorkerId) + ":";
    const int self = (int) getpid();
    int newest = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0 || pid <= newest || std::find (claimed.begin(), claimed.end(), pid) != claimed.end())
            continue;

        if (scanWorkerParentOf (pid) != self)
            continue;

        for (const auto& arg : scanWorkerCommandLine (pid))
            if (arg.startsWith (prefix))
                newest = pid;
    }

    if (newest > 0)
        claimed.push_back (newest);
    return newest;
   #else
    return 0;
   #endif
}

/** Waits for a worker process that is to end: one that crashed or quit is collected at once, one
    that got the coordinator's stop message has a moment to quit by itself, and one that is still
    there after that (stuck inside a plug-in) is killed. Nothing of it is left behind. */
void reapWorkerProcess (int pid)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    if (pid <= 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) CustomPluginScanner::workerQuitGraceMs;

    for (;;)
    {
        int status = 0;
        const auto result = waitpid ((pid_t) pid, &status, WNOHANG);
        if (result == (pid_t) pid || (result < 0 && errno != EINTR))
            return;   // collected, or not a child of ours any more

        if (juce::Time::getMillisecondCounter() >= deadline)
            break;

        juce::Thread::sleep (5);
    }

    ::kill ((pid_t) pid, SIGKILL);

    int status = 0;
    while (waitpid ((pid_t) pid, &status, 0) < 0 && errno == EINTR)
    {}
   #else
    juce::ignoreUnused (pid);
   #endif
}
} // namespace

//==============================================================================
class CustomPluginScanner::Superprocess : public juce::ChildProcessCoordinator
{
public:
    explicit Superprocess (CustomPluginScanner& s) : owner (s) {}

    // Ends the worker while this object can still take the connection's last callbacks.
    ~Superprocess() override { killWorkerProcess(); }

    void handleMessageFromWorker (const juce::MemoryBlock& block) override
    {
        owner.replyReceived (PluginScanMessages::parseReply (block));
    }

    void handleConnectionLost() override { owner.workerConnectionLost(); }

private:
    CustomPluginScanner& owner;
};

//==============================================================================
CustomPluginScanner::CustomPluginScanner() = default;

CustomPluginScanner::~CustomPluginScanner()
{
    const std::lock_guard<std::mutex> serial (scanLock);
    dropWorker();
}

void CustomPluginScanner::setWorkerExecutable (const juce::File& executable)
{
    const std::lock_guard<std::mutex> serial (scanLock);
    workerExecutable = executable;
}

bool CustomPluginScanner::shouldScanInProcess() const
{
    return scanInProcess.load() || launchFailed
           || (juce::JUCEApplicationBase::getInstance() == nullptr && workerExecutable == juce::File());
}

bool CustomPluginScanner::startWorker()
{
    const auto executable = workerExecutable != juce::File()
                                ? workerExecutable
                                : juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    if (! executable.existsAsFile())
        return false;

    {
        // A new worker starts with clean flags; nothing later erases what its connection reports.
        const std::lock_guard<std::mutex> lock (replyLock);
        connectionLost = false;
        gotResult = false;
        reply.reset();
    }

    superprocess = std::make_unique<Superprocess> (*this);
    workerRunning = true;
    ++numLaunches;

    // A worker is known by being the newest child that carries the scanner id: scanners of other lists
    // launch theirs one at a time with this one, so that each claims its own.
    static std::mutex launchLock;
    const std::lock_guard<std::mutex> oneLaunch (launchLock);

    if (superprocess->launchWorkerProcess (executable, scannerWorkerId, workerLinkTimeoutMs, 0))
    {
        workerPid = claimNewWorkerProcess();

       #if JUCE_LINUX || JUCE_BSD
        // No live child of ours carries the scanner id: the program started is no worker, or it ended
        // before it took a request. Nothing is sent to it (the send would wait for the link's time-out).
        if (workerPid == 0)
        {
            dropWorker();
            return false;
        }
       #endif

        return true;
    }

    // The process may have started without ever connecting.
    workerPid = claimNewWorkerProcess();

    dropWorker();
    return false;
}

bool CustomPluginScanner::workerHasEnded() const
{
   #if JUCE_LINUX || JUCE_BSD
    return workerPid > 0 && scanWorkerHasEnded (workerPid);
   #else
    return false;
   #endif
}

void CustomPluginScanner::dropWorker()
{
    // Never under replyLock: the connection reports its loss while it is taken down.
    superprocess.reset();
    workerRunning = false;

    // JUCE's link only asks the worker to stop; the process it started is never waited for, and one
    // that ended would stay in the process table as long as this program runs.
    reapWorkerProcess (std::exchange (workerPid, 0));
}

bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    const std::lock_guard<std::mutex> serial (scanLock);

    if (shouldScanInProcess())
    {
        dropWorker();
        findPluginTypesInProcess (format, result, fileOrIdentifier);
        return true;
    }

    bool workerLost = false;
    {
        const std::lock_guard<std::mutex> lock (replyLock);
        workerLost = connectionLost;
    }

    if (workerLost)
        dropWorker();   // it went between two files: the next one gets a fresh worker

    const bool freshWorker = superprocess == nullptr;

    if (freshWorker && ! startWorker())
        return scanAfterLaunchFailure (format, result, fileOrIdentifier);

    {
        // Cleared before the request goes out, so a quick reply or a lost connection is never erased.
        const std::lock_guard<std::mutex> lock (replyLock);
        gotResult = false;
        reply.reset();
    }

    if (! superprocess->sendMessageToWorker (PluginScanMessages::makeRequest (format.getName(), fileOrIdentifier)))
    {
        dropWorker();

        // A worker that never took its first request did not start: that is no fault of the file.
        if (freshWorker)
            return scanAfterLaunchFailure (format, result, fileOrIdentifier);

        return false;
    }

    std::unique_ptr<juce::XmlElement> received;
    bool stopped = false, lost = false, timedOut = false, ended = false;

    {
        // Counted from the request on: the time the worker could have run, however loaded the machine.
        RunnableTimeClock worked (workerPid);
        std::unique_lock<std::mutex> lock (replyLock);

        while (! gotResult)
        {
            if (shouldExit())
            {
                stopped = true;
                break;
            }

            if (worked.sampleMs() >= (double) silenceLimitMs.load())
            {
                timedOut = true;
                break;
            }

            // A worker that crashed or quit: its link may not tell for a long while.
            if (workerHasEnded())
            {
                ended = true;
                break;
            }

            replyReady.wait_for (lock, std::chrono::milliseconds (50));
        }

        lost = connectionLost || ended;
        received = std::move (reply);
    }

    if (stopped)
    {
        dropWorker();
        return true;
    }

    if (lost || timedOut)
    {
        dropWorker();
        return false;
    }

    if (received != nullptr)
    {
        for (auto* element : received->getChildIterator())
        {
            auto description = std::make_unique<juce::PluginDescription>();

            if (description->loadFromXml (*element))
                result.add (description.release());
        }
    }

    return true;
}

bool CustomPluginScanner::scanAfterLaunchFailure (juce::AudioPluginFormat& format,
                                                  juce::OwnedArray<juce::PluginDescription>& result,
                                                  const juce::String& fileOrIdentifier)
{
    // No file is black-listed for the worker's failure: the rest of this scan runs in this process,
    // as it does in the plug-ins.
    launchFailed = true;
    showNotice ("The plug-in scanner could not start its worker process; plug-ins are scanned in this program.");
    findPluginTypesInProcess (format, result, fileOrIdentifier);
    return true;
}

void CustomPluginScanner::scanFinished()
{
    const std::lock_guard<std::mutex> serial (scanLock);
    dropWorker();
    launchFailed = false;
}

void CustomPluginScanner::replyReceived (std::unique_ptr<juce::XmlElement> parsed)
{
    {
        const std::lock_guard<std::mutex> lock (replyLock);
        reply = std::move (parsed);
        gotResult = true;
    }
    replyReady.notify_one();
}

void CustomPluginScanner::workerConnectionLost()
{
    {
        const std::lock_guard<std::mutex> lock (replyLock);
        reply.reset();
        gotResult = true;
        connectionLost = true;
    }
    replyReady.notify_one();
}

//==============================================================================
PluginListWindow::PluginListWindow()
    : juce::DocumentWindow ("Available Plugins",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      sharedData (getSharedData())
{
    auto* list = new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPlugins,
                                                settingsFolder.getChildFile ("RecentlyCrashedPluginsList"),
                                                nullptr, true);
    setContentOwned (list, true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setBackgroundColour (findColour (VnColourIds::panelBackground));
    setColour (juce::DocumentWindow::textColourId, findColour (VnColourIds::accent));
}

PluginListWindow::~PluginListWindow()
{
    clearContentComponent();
    sharedData.reset();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}
