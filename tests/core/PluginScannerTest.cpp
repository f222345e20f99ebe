/*
 * Checks the steps of a plug-in scan from message to list, then the window that shows the list. A
 * request carries a format name and a file as bytes, and a reply carries the descriptions found as
 * XML. The scanner tests follow one identifier through an in-process search, then whole scans
 * where no worker program is set or the one set cannot start. Some results depend on the message
 * thread, so those tests pump messages while or after they scan.
 */
#include <gtest/gtest.h>
#include "standalone/ScanTestSupport.h"
#include "editor/EditorTestSupport.h"
#include "core/MySharedData.h"
#include <thread>

namespace
{
/** A format named like Apple's: its AUv3 plug-ins are only described by an instance. */
struct FakeAudioUnitFormat : juce::AudioPluginFormat
{
    // The test passes this one format two identifiers, so with the name fixed it is the identifier
    // that decides between a listing and an instance.
    juce::String getName() const override { return "AudioUnit"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& id) override
    {
        // The array owns the new description. The "listed " prefix marks a result that came
        // through here and not from an instance.
        auto* d = results.add (new juce::PluginDescription());
        d->name = "listed " + id;
    }
    bool fileMightContainThisPluginType (const juce::String&) override            { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override   { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override          { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override           { return true; }
    bool canScanForPlugins() const override                                       { return true; }
    bool isTrivialToScan() const override                                         { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override                   { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return true; }

    // Notes the calling thread, rate and block size, then calls back at once with a graph MIDI
    // input node and an empty error text. No real plug-in is needed, and the node's own name,
    // "MIDI Input", shows later where the description came from.
    void createPluginInstance (const juce::PluginDescription&, double rate, int block, PluginCreationCallback callback) override
    {
        createdOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        createdRate = rate;
        createdBlock = block;
        callback (std::make_unique<juce::AudioProcessorGraph::AudioGraphIOProcessor> (
                      juce::AudioProcessorGraph::AudioGraphIOProcessor::midiInputNode), {});
    }

    std::atomic<bool> createdOnMessageThread { false };
    double createdRate = 0;
    int createdBlock = 0;
};

// Builds a description without any file on disk: "Beta" with 2 gives "/plugins/Beta.vst3" and the
// unique id 2.
juce::PluginDescription scannedPlugin (const juce::String& name, int id)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = id;
    return d;
}
} // namespace

TEST (PluginScanMessages, RequestIsTwoZeroTerminatedUtf8Texts)
{
    // The ü takes two bytes in UTF-8, so a length counted in characters would come out one short.
    const juce::String file (juce::CharPointer_UTF8 ("/p/S\xc3\xbcn Plug.vst3"));
    const auto block = PluginScanMessages::makeRequest ("VST3", file);
    const char bytes[] = "VST3\0/p/S\xc3\xbcn Plug.vst3";   // the literal adds the last zero
    // The size is given because the text has a zero in its middle, where a plain C string would
    // end: 5 bytes for "VST3" and its zero, 18 for the path and its zero, 23 in all.
    const std::string expected (bytes, sizeof (bytes));
    ASSERT_EQ (block.getSize(), expected.size());
    EXPECT_EQ (std::memcmp (block.getData(), expected.data(), expected.size()), 0);

    juce::String formatRead, fileRead;
    PluginScanMessages::readRequest (block, formatRead, fileRead);
    EXPECT_EQ (formatRead, "VST3");
    EXPECT_EQ (fileRead, file);
}

TEST (PluginScanMessages, ReplyIsAListOfDescriptionsInOrderWithoutATerminatingZero)
{
    juce::OwnedArray<juce::PluginDescription> found;
    // Beta goes in before Alpha, so a reply sorted by name would fail the checks below.
    found.add (new juce::PluginDescription (scannedPlugin ("Beta", 2)));
    found.add (new juce::PluginDescription (scannedPlugin ("Alpha", 1)));

    const auto block = PluginScanMessages::makeReply (found);
    juce::XmlElement list ("LIST");
    // The list element takes ownership of each child, hence the release().
    for (auto* d : found)
        list.addChildElement (d->createXml().release());
    const auto text = list.toString();
    ASSERT_EQ (block.getSize(), text.getNumBytesAsUTF8());   // no terminating zero
    EXPECT_EQ (std::memcmp (block.getData(), text.toRawUTF8(), block.getSize()), 0);

    auto xml = PluginScanMessages::parseReply (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("LIST"));
    ASSERT_EQ (xml->getNumChildElements(), 2);

    juce::PluginDescription first, second;
    EXPECT_TRUE (first.loadFromXml (*xml->getChildElement (0)));
    EXPECT_TRUE (second.loadFromXml (*xml->getChildElement (1)));
    EXPECT_EQ (first.name, "Beta");
    EXPECT_EQ (second.name, "Alpha");

    // A scan that found nothing still gives a list element, without children; null is kept for a
    // reply that cannot be parsed.
    const auto empty = PluginScanMessages::parseReply (PluginScanMessages::makeReply ({}));
    ASSERT_NE (empty, nullptr);
    EXPECT_EQ (empty->getNumChildElements(), 0);

    EXPECT_EQ (PluginScanMessages::parseReply (juce::MemoryBlock ("no xml", 6)), nullptr);
}

TEST (PluginScanner, AnAUv3IsDescribedByAnInstanceMadeOnTheMessageThread)
{
    FakeAudioUnitFormat format;
    juce::OwnedArray<juce::PluginDescription> auv3, other;
    std::atomic<bool> done { false };

    // The scan has its own thread so that this one stays free to pump messages, which creating the
    // instance on the message thread relies on.
    std::thread scan ([&]
    {
        findPluginTypesInProcess (format, auv3, "com.example.auv3.Thing");
        findPluginTypesInProcess (format, other, "/Library/Audio/Plug-Ins/Components/Thing.component");
        done = true;
    });
    const bool finished = vntest::pumpUntil ([&] { return done.load(); });
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // still joinable would terminate the program. The join also makes the plain fields and arrays
    // written during the scan ready to read here.
    scan.join();

    ASSERT_TRUE (finished);
    ASSERT_EQ (auv3.size(), 1);
    EXPECT_EQ (auv3[0]->name, "MIDI Input");
    EXPECT_TRUE (format.createdOnMessageThread.load());
    EXPECT_EQ (format.createdRate, 44100.0);
    EXPECT_EQ (format.createdBlock, 512);
    ASSERT_EQ (other.size(), 1);
    EXPECT_EQ (other[0]->name, "listed /Library/Audio/Plug-Ins/Components/Thing.component");
}

TEST (PluginScanner, WithoutAnApplicationTheScanRunsInThisProcess)
{
    // As in the plug-ins: no application object and no worker program set.
    auto sd = getSharedData();
    juce::OwnedArray<juce::PluginDescription> found;
    // The false asks for a scan even if the file is already in the list.
    sd->knownPlugins.scanAndAddFile (vntest::vornelleVst3(), false, found, *sd->formatManager.getFormat (0));
    sd->knownPlugins.scanFinished();

    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Vornelle");
    EXPECT_EQ (sd->pluginScanner->getNumWorkerLaunches(), 0);
    // The list tells its listeners of a change by a posted message, so messages are pumped while
    // sd still holds the shared data.
    sd->knownPlugins.clear();
    vntest::pumpMessages (50);
}

TEST (PluginScanner, AWorkerThatCannotStartBlackListsNothing)
{
    juce::KnownPluginList list;
    juce::VST3PluginFormat format;
    auto scanner = std::make_unique<CustomPluginScanner>();
    // The list takes ownership of the scanner below; this pointer stays good for as long as the
    // list keeps it.
    auto* custom = scanner.get();
    custom->setWorkerExecutable (juce::File ("/nonexistent/Vornelle"));
    list.setCustomScanner (std::move (scanner));

    vntest::NoticeRecorder notices;
    vntest::ScanRun run (list, format, { vntest::vornelleVst3(), vntest::tinyVst3 ("Pair") });
    ASSERT_TRUE (run.finish());

    // The scan fell back to this process: both files listed, none black-listed, the user told once.
    EXPECT_EQ (vntest::namesOf (list), juce::StringArray ({ "Tiny One", "Tiny Two", "Vornelle" }));
    EXPECT_FALSE (custom->hasWorker());
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ (custom->getNumWorkerLaunches(), 0);
    EXPECT_EQ (notices.get().size(), 1);
}

TEST (PluginListWindow, ManagePluginsOpensTheListWhichKeepsTheSharedDataUntilClosed)
{
    std::weak_ptr<MySharedData> weak;
    {
        // This reference ends with the block, so if the weak pointer is still alive afterwards,
        // something other than the test holds the data.
        auto sd = getSharedData();
        weak = sd;
        EXPECT_TRUE (sd->perform (juce::ApplicationCommandTarget::InvocationInfo (204)));
    }

    PluginListWindow* window = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<PluginListWindow*> (juce::Desktop::getInstance().getComponent (i)))
            window = w;

    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (weak.expired());
    EXPECT_EQ (window->getName(), "Available Plugins");
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (window->getTitleBarHeight(), 20);
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (window->getContentComponent()), nullptr);
    EXPECT_EQ (window->getCloseButton() != nullptr, true);
    EXPECT_EQ (window->getMinimiseButton(), nullptr);
    EXPECT_EQ (window->getBackgroundColour(), window->findColour (10000));
    vntest::savePng (vntest::render (*window), "plugin-list-window");

    // A SafePointer turns null when its component is deleted, which shows that closing destroys
    // the window; the plain pointer must not be used after that.
    juce::Component::SafePointer<PluginListWindow> safe (window);
    window->closeButtonPressed();
    EXPECT_EQ (safe.getComponent(), nullptr);
    // Passes only if the window held the last reference: one left over anywhere else would keep
    // the data alive.
    EXPECT_TRUE (weak.expired());
}
