#include "FuzzSupport.h"
#include "core/DataFolders.h"
#include "core/MidiPorts.h"
#include "core/Notice.h"
#include "core/Vornelle_AP.h"
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
// JUCE's Linux message queue (juce_linux_Messaging.cpp): one message, or false when none is waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
juce::File& rootFolder()
{
    static juce::File folder;
    return folder;
}

struct SilentLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

/** The machine's MIDI ports stay out of reach: none is listed (the processor polls the list ten times a
    second, each time asking the system), none is opened, so no input can make bytes reach a device. */
struct NoMidiPorts final : MidiPorts
{
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return {}; }
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override  { return {}; }
    std::unique_ptr<MidiPortOutput> openOutput (const juce::String&) override { return {}; }
};

NoMidiPorts noMidiPorts;
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
std::unique_ptr<SilentLogger> logger;
std::unique_ptr<Vornelle_AP> theProcessor;

void setEnv (const char* name, const juce::File& folder)
{
    folder.createDirectory();
    setenv (name, folder.getFullPathName().toRawUTF8(), 1);
}

void shutDown()
{
    theProcessor.reset();
    MidiPorts::setReplacement (nullptr);
    Notices::setSink ({});
    juceInit.reset();
    juce::Logger::setCurrentLogger (nullptr);
    rootFolder().deleteRecursively();
}

/** The target's name: its executable's, without "fuzz_". */
std::string& targetName()
{
    static std::string name;
    return name;
}

bool hasFlag (int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]).rfind ("-" + name + "=", 0) == 0)
            return true;
    return false;
}

/** Adds the project's libFuzzer limits to the command line, where it does not set them itself. */
void addDefaultFlags (int* argc, char*** argv)
{
    static std::vector<std::string> added;
    static std::vector<char*> args;

    auto addUnlessSet = [&] (const std::string& name, const std::string& value)
    {
        if (! hasFlag (*argc, *argv, name))
            added.push_back ("-" + name + "=" + value);
    };

    addUnlessSet ("rss_limit_mb", "2048");      // no input may make the reader grow without bound
    addUnlessSet ("malloc_limit_mb", "512");    // nor ask for one huge block
    addUnlessSet ("timeout", "30");             // an input taking longer counts as a hang
    // A leak scan after every input that allocates costs far more than the input in a process this
    // size; leaks are still reported when the run ends, and growth without bound hits the limit above.
    addUnlessSet ("detect_leaks", "0");

    const auto dict = std::string (VN_FUZZ_DIR) + "/" + targetName() + ".dict";

    if (juce::File (dict).existsAsFile())
        addUnlessSet ("dict", dict);

    if (const char* artifacts = std::getenv ("VORNELLE_FUZZ_ARTIFACTS"))
    {
        juce::File (artifacts).createDirectory();
        addUnlessSet ("artifact_prefix", std::string (artifacts) + "/" + targetName() + "-");
    }

    // Flags go before the corpus folders, which libFuzzer reads as the arguments that are not flags.
    args.assign (*argv, *argv + 1);
    for (auto& a : added)
        args.push_back (a.data());
    args.insert (args.end(), *argv + 1, *argv + *argc);
    args.push_back (nullptr);

    *argc = (int) args.size() - 1;
    *argv = args.data();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    targetName() = juce::File (juce::String (juce::CharPointer_UTF8 ((*argv)[0]))).getFileName()
                       .fromFirstOccurrenceOf ("fuzz_", false, false).toStdString();
    addDefaultFlags (argc, argv);

    auto& root = rootFolder();
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("vornelle-fuzz-" + juce::String (targetName()) + "-" + juce::String ((int) getpid()));
    root.deleteRecursively();
    root.createDirectory();

    // Everything the program could write goes below the root: JUCE's special folders follow HOME and XDG.
    setEnv ("HOME", root.getChildFile ("home"));
    setEnv ("XDG_CONFIG_HOME", root.getChildFile ("home/.config"));
    setEnv ("XDG_DATA_HOME", root.getChildFile ("home/.local/share"));
    setEnv ("XDG_CACHE_HOME", root.getChildFile ("home/.cache"));
    setEnv ("TMPDIR", root.getChildFile ("tmp"));
    setEnv ("VORNELLE_USER_ROOT", root.getChildFile ("user"));
    setEnv ("VORNELLE_COMMON_ROOT", root.getChildFile ("common"));
    DataFolders::refreshFromEnvironment();

    // The web API at a closed port of this machine: whatever an input makes the program ask for never
    // leaves it. The processor asking at all is a finding of its own (see dispatchPending).
    setenv ("VORNELLE_API_URL", "http://127.0.0.1:1/", 1);
    // A finding must reach libFuzzer's handler (which saves the input), not the program's crash log.
    setenv ("VORNELLE_NO_CRASH_HANDLER", "1", 1);

    logger = std::make_unique<SilentLogger>();
    juce::Logger::setCurrentLogger (logger.get());
    juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    Notices::setSink ([] (const juce::String&) {});
    MidiPorts::setReplacement (&noMidiPorts);

    // Exit handlers run in the reverse order of their registration, function-local statics included:
    // the statics that the processor makes on first use must exist before shutDown is registered, so
    // that they are still there when shutDown deletes the processor and shuts JUCE down.
    vnfuzz::processor();
    std::atexit (shutDown);
    return 0;
}

namespace vnfuzz
{
juce::File root()
{
    return rootFolder();
}

Vornelle_AP& processor()
{
    if (theProcessor == nullptr)
    {
        theProcessor = std::make_unique<Vornelle_AP>();
        theProcessor->finishCreation();
        waitForProcessor();
    }

    return *theProcessor;
}

void dispatchPending()
{
    // Bounded, so that a message that keeps posting itself cannot keep one input running for ever.
    for (int i = 0; i < 10000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;

    // No input read here may make the processor turn to the server: not a request queued, not a
    // download started, not a reply (even a failed one) stored.
    if (theProcessor != nullptr)
    {
        auto& api = theProcessor->getApiAdaptor();

        if (api.getNumQueuedRequests() > 0 || api.isDownloading() || api.getNumResults() > 0)
        {
            fprintf (stderr, "vnfuzz: the input made the processor turn to the web API\n");
            abort();
        }
    }
}

bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        dispatchPending();

        if (condition())
            return true;

        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::yield();
    }
}

void waitForProcessor()
{
    auto& p = *theProcessor;

    // Two quiet rounds in a row: a finished job may still have posted one last message.
    int quiet = 0;
    const bool idle = dispatchUntil ([&]
    {
        quiet = (p.isBusy() || p.hasPendingState()) ? 0 : quiet + 1;
        return quiet >= 2;
    });

    if (! idle)
    {
        fprintf (stderr, "vnfuzz: the processor did not come to rest\n");
        abort();
    }
}

void writeFile (const juce::File& file, const uint8_t* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);

    // The stream opens at the end of an existing file: the previous input is cut off from the start.
    if (out.openedOk() && out.setPosition (0))
    {
        out.truncate();

        if (size > 0)   // an empty block may have no data at all
            out.write (data, size);
    }
}
} // namespace vnfuzz
