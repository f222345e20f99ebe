/*
 * Checks the processor base through TestProduct, a small concrete product: what it tells a host,
 * which bus layouts it takes, how published parameters and live mode behave, and what it saves and
 * shares. Each test builds its own processors, and several close an inner scope first, because the
 * result they check shows only once a processor is gone. A parameter added to a processor belongs
 * to the test, so the list is cleared before either one dies. Settings load in the background, so
 * a test that reads them first pumps the message loop.
 */
#include "editor/AP_Editor.h"
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "ProcessorTestSupport.h"
#include "core/DataFolders.h"

using vntest::TestProduct;

namespace
{
// One bus each way, even for a disabled set: that case is a bus with no channels, not a missing
// bus.
juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (Processor, HostFacingDescription)
{
    TestProduct p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 1);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    EXPECT_TRUE (p.getProgramName (1).isEmpty());
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 1.0);
    EXPECT_EQ (p.getInputChannelName (0), "1");
    EXPECT_FLOAT_EQ (p.getVersionNumber(), 9.33f);

    juce::PluginDescription d;
    p.fillInPluginDescription (d);
    EXPECT_EQ (d.manufacturerName, "Quenmark Software");
    EXPECT_EQ (d.pluginFormatName, "custom");
    EXPECT_EQ (d.uniqueId, -1);
    EXPECT_FALSE (p.intPlugEnabled.getValueObject()->iconPath.isEmpty());
    EXPECT_FALSE (p.live.getValueObject()->iconPath.isEmpty());
    EXPECT_FALSE (d.isInstrument);

    // The type is taken when a processor is constructed, so it is set just before and put back
    // just after; otherwise later processors on this thread would count as standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    TestProduct standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    standalone.fillInPluginDescription (d);
    EXPECT_TRUE (d.isInstrument);
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    TestProduct p;
    using S = juce::AudioChannelSet;
    // Matching is not enough: 5.1 to 5.1 and disabled to disabled agree on both sides and are
    // still refused.
    const std::tuple<S, S, bool> cases[] = {
        { S::mono(), S::mono(), true },
        { S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), false },
        { S::disabled(), S::stereo(), false },
        { S::disabled(), S::disabled(), false },
        { S::create5point1(), S::create5point1(), false },
    };
    for (auto& [in, out, expected] : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (in, out)), expected) << in.getDescription() << " / " << out.getDescription();
}

TEST (Processor, NullPlayHeadNeverReplacesAStoredOne)
{
    TestProduct p;
    auto sd = getSharedData();
    p.setPlayHead (&sd->playHead);
    p.setPlayHead (nullptr);
    EXPECT_EQ (p.getPlayHead(), &sd->playHead);
}

TEST (Processor, LiveModeEnablesOnlyWhileAParameterIsTouched)
{
    TestProduct p;
    MidiParam published ("Published", { 0.0f, 1.0f });
    p.params.add (&published);
    p.finishCreation();
    ASSERT_EQ (p.getParameters().size(), 1);
    auto* hostParam = p.getParameters()[0];

    // "Live" off: gestures change nothing.
    hostParam->beginChangeGesture();
    hostParam->endChangeGesture();
    EXPECT_FLOAT_EQ (p.intPlugEnabled.getCurrentValue(), 1.0f);

    p.setLiveMode (true);
    EXPECT_EQ (p.intPlugEnabled.buttonMode.load(), 2);
    // The value stays 1 while touched, drops to 0 on release and returns to 1 at the next touch.
    hostParam->beginChangeGesture();
    EXPECT_FLOAT_EQ (p.intPlugEnabled.getCurrentValue(), 1.0f);
    hostParam->endChangeGesture();
    EXPECT_FLOAT_EQ (p.intPlugEnabled.getCurrentValue(), 0.0f);
    hostParam->beginChangeGesture();
    EXPECT_FLOAT_EQ (p.intPlugEnabled.getCurrentValue(), 1.0f);
    hostParam->endChangeGesture();

    p.setLiveMode (false);
    EXPECT_EQ (p.intPlugEnabled.buttonMode.load(), 1);
    // The list holds the address of a local that is destroyed before p, so it must be emptied
    // here.
    p.params.clear();
}

TEST (Processor, PublishedParametersAreProxiesTheHostOwns)
{
    auto p = std::make_unique<TestProduct>();
    MidiParam published ("Cutoff", { 0.0f, 1.0f });
    p->params.add (&published);
    p->finishCreation();
    p->finishCreation();   // publishes only what is new
    ASSERT_EQ (p->getParameters().size(), 1);
    // Set on the proxy, read from the published parameter: with a range of 0 to 1, the normalised
    // 0.25 is also the plain value.
    p->getParameters()[0]->setValueNotifyingHost (0.25f);
    EXPECT_NEAR (published.getValue(), 0.25f, 1e-6f);
    EXPECT_EQ (p->getParameterName (0), "Cutoff");
    p->params.clear();
    p.reset();   // the parameter outlives the processor without a double delete
    EXPECT_NEAR (published.getValue(), 0.25f, 1e-6f);
}

TEST (Processor, SettingsAreWrittenOnlyByAnActiveProcessor)
{
    // A file left by an earlier run would hide whether this one wrote anything.
    const auto file = MySharedData::getSettingsFile ("Test Product");
    file.deleteFile();
    {
        TestProduct inactive;
    }
    EXPECT_FALSE (file.exists());

    {
        TestProduct active;
        active.setPluginActive (true);
        // Without this wait the tree could still be loading when it is read below.
        vntest::finishLoadSave (active);
        EXPECT_TRUE ((bool) active.settingsTree.hasProperty ("pluginName"));

        // A second activation finds the tree loaded and starts nothing.
        active.setPluginActive (true);
        EXPECT_FALSE (active.isLoading());
        active.favourites.set (3, "Warm");
        active.armToRec = true;
    }
    ASSERT_TRUE (file.existsAsFile());
    bool corrupt = false;
    const auto saved = MySharedData::readTreeFromFile (file, corrupt);
    // The slot number goes into the property name unchanged: slot 3 becomes favorite3.
    EXPECT_EQ (saved.getProperty ("favorite3").toString(), "Warm");
    EXPECT_TRUE ((bool) saved.getProperty ("armToRec"));
    EXPECT_TRUE (saved.getChildWithName ("Live").isValid());
}

TEST (Processor, SharedDataListsLiveProcessors)
{
    // Held here so the list can still be asked after both processors are gone.
    auto sd = getSharedData();
    {
        TestProduct a, b;
        EXPECT_EQ (sd->getLiveProcessors().size(), 2);
        EXPECT_EQ (a.getSharedDataRef(), b.getSharedDataRef());
    }
    EXPECT_TRUE (sd->getLiveProcessors().isEmpty());
}

TEST (Processor, ParentIsTheThreadsCurrentProcessor)
{
    TestProduct outer;
    {
        InternalPlugin::ScopedCurrentProcessor scope (&outer);
        TestProduct inner;
        EXPECT_EQ (inner.getParentProcessor(), &outer);
    }
    EXPECT_EQ (InternalPlugin::getCurrentProcessor(), nullptr);
    // Built after the scope has ended, so there is no current processor to take as parent.
    TestProduct orphan;
    EXPECT_EQ (orphan.getParentProcessor(), nullptr);
}

TEST (Processor, EditorNamesTheProductAndOwnsItsPage)
{
    TestProduct p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* apEditor = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (apEditor, nullptr);
    ASSERT_NE (apEditor->layout.getPage(), nullptr);
    // 300 is the width TestProduct gives its page, so the page came from the product's own hook.
    EXPECT_EQ (apEditor->layout.getPage()->getWidth(), 300);
    // Must come while the editor still exists; the unique_ptr deletes it at the end of the test,
    // before p.
    p.editorBeingDeleted (editor.get());
}
