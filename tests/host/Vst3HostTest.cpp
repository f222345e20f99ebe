#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "TestSupport.h"
#include "AllocationCounter.h"
#include "TestPaths.h"

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, VORNELLE_VST3_PATH);

    if (types.isEmpty())
    {
        error = "no plug-in found in " + juce::String (VORNELLE_VST3_PATH);
        return {};
    }

    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

/** The processor's own state inside the host's VST3 blob (the component state, base64 in its XML). */
juce::ValueTree hostStateOf (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return {};

    juce::MemoryBlock component;
    if (auto* c = xml->getChildByName ("IComponent"))
        component.fromBase64Encoding (c->getAllSubText());
    return juce::ValueTree::readFromData (component.getData(), component.getSize());
}
} // namespace

TEST (Vst3Host, LoadsProcessesAndRestoresItsState)
{
    ASSERT_TRUE (juce::File (VORNELLE_VST3_PATH).exists()) << VORNELLE_VST3_PATH;

    juce::String error;
    auto plugin = loadPlugin (error);
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_EQ (plugin->getName(), "Vornelle");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    vntest::pumpMessages (200);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin ((float) (block * 512 + i) * 0.05f));
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 10);
        plugin->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    EXPECT_LE (buffer.getMagnitude (0, 512), 0.3f);

    // A steady block through the host's VST3 call, wrapper included, allocates and frees nothing on
    // the audio thread (the hosting side here allocates nothing either).
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0), 20);
        std::size_t allocated = 0, freed = 0;
        {
            const vntest::AllocationCounter allocations;
            plugin->processBlock (buffer, midi);
            allocated = allocations.count();
            freed = allocations.freeCount();
        }
        EXPECT_EQ (allocated, 0u);
        if (vntest::countsCAllocations())
            EXPECT_EQ (freed, 0u);
    }

    const auto saved = hostStateOf (*plugin);
    ASSERT_TRUE (saved.isValid());
    EXPECT_TRUE (saved.hasType ("state"));
    EXPECT_TRUE (saved.getChildWithName ("QMVornelle").isValid()); // the session, typed by the product name

    juce::MemoryBlock blob;
    plugin->getStateInformation (blob);
    plugin->releaseResources();

    auto second = loadPlugin (error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (vntest::pumpUntil ([&] { return hostStateOf (*second).isEquivalentTo (saved); }));

    // A broken blob is refused without harm.
    const char junk[] = "not a state";
    second->setStateInformation (junk, (int) sizeof (junk));
    vntest::pumpMessages (100);
    EXPECT_TRUE (hostStateOf (*second).isEquivalentTo (saved));
}

// Hosts destroy every instance and load the plug-in again in the same process; the plug-in's own
// message thread is then a new one. The second instance must still open its editor and play.
TEST (Vst3Host, LoadDestroyAllLoadAgainOpenEditorProcessClose)
{
    juce::String error;
    {
        auto first = loadPlugin (error);
        ASSERT_NE (first, nullptr) << error;
        first->setPlayConfigDetails (2, 2, 48000.0, 512);
        first->prepareToPlay (48000.0, 512);
        vntest::pumpMessages (100);
        first->releaseResources();
    }
    vntest::pumpMessages (200);

    auto second = loadPlugin (error);
    ASSERT_NE (second, nullptr) << error;
    second->setPlayConfigDetails (2, 2, 48000.0, 512);
    second->prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor (second->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);
    editor->addToDesktop (0);
    vntest::pumpMessages (200);
    EXPECT_GT (editor->getWidth(), 0);

    // The hosted player answers a quick tap inside one block with its note on and off, at the tap's times.
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    std::vector<std::tuple<bool, int, int>> notes;
    for (const auto giveUp = juce::Time::getMillisecondCounter() + 20000;
         notes.empty() && juce::Time::getMillisecondCounter() < giveUp;)
    {
        vntest::pumpMessages (10);
        audio.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 11, (juce::uint8) 127), 100);
        midi.addEvent (juce::MidiMessage::noteOn (1, 11, (juce::uint8) 0), 300);
        second->processBlock (audio, midi);
        for (const auto meta : midi)
            if (const auto m = meta.getMessage(); m.isNoteOnOrOff())
                notes.emplace_back (m.isNoteOn(), m.getNoteNumber(), meta.samplePosition);
    }
    const std::vector<std::tuple<bool, int, int>> tap { { true, 48, 100 }, { false, 48, 300 } };
    EXPECT_EQ (notes, tap);

    editor.reset();
    vntest::pumpMessages (100);
    second->releaseResources();
    second.reset();
}
