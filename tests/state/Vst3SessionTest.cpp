/*
 * Loads the built VST3 as a host would and checks that an edited session survives being restored
 * and saved again. The first instance supplies a real host blob, the second restores an edited
 * version of it, and the third restores what the second produced. The helpers unwrap the
 * processor's tree from the host's XML and wrap it again, so the test can edit the session between
 * instances. Restoring does not finish inside setStateInformation, so the test keeps playing and
 * saving until the saved tree shows that the session was applied.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "TestSupport.h"
#include "core/SessionTree.h"
#include "TestPaths.h"

namespace
{
    // Returns the first plug-in type found in the file, prepared for playing, or null with the
    // reason in error.
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, VORNELLE_VST3_PATH);

        if (types.isEmpty())
        {
            error = "no plug-in in " + juce::String (VORNELLE_VST3_PATH);
            return {};
        }

        auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);

        if (plugin != nullptr)
        {
            // Two channels and 512 samples have to match the buffer that play passes to
            // processBlock.
            plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
            plugin->prepareToPlay (48000.0, 512);
        }

        return plugin;
    }

    /** The processor's own tree inside the host's VST3 blob, and the way back. */
    juce::ValueTree processorState (const juce::MemoryBlock& hostBlob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        juce::MemoryBlock component;

        if (xml != nullptr)
            if (auto* c = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (c->getAllSubText());

        // If the XML or its IComponent element is missing, component stays empty and the result is
        // an invalid tree, which callers can test for.
        return SessionTree::readBinary (component.getData(), component.getSize());
    }

    // Replaces only the processor's part and keeps the rest of the host's XML. The blob must
    // already hold an IComponent element, as one does when processorState gives a valid tree for
    // it.
    juce::MemoryBlock withProcessorState (const juce::MemoryBlock& hostBlob, const juce::ValueTree& state)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize());
        auto* c = xml->getChildByName ("IComponent");
        c->deleteAllTextElements();
        // toBase64Encoding writes JUCE's own variant with the size in front, which
        // fromBase64Encoding in processorState expects; standard Base64 would not be read back.
        c->addTextElement (SessionTree::toBinary (state).toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    /** Plays blocks and runs the message loop for a while, as a host would between two saves. */
    void play (juce::AudioPluginInstance& plugin, int milliseconds)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
             juce::Time::getMillisecondCounter() < end;)
        {
            // processBlock writes its output into the same buffer, so without clearing, one
            // block's output would be the next block's input.
            buffer.clear();
            midi.clear();
            plugin.processBlock (buffer, midi);
            vntest::pumpMessages (20);
        }
    }

    juce::MemoryBlock saveOf (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock blob;
        plugin.getStateInformation (blob);
        return blob;
    }

    /** Plays until the saved state meets a condition (the restored session has been applied). */
    juce::ValueTree playUntil (juce::AudioPluginInstance& plugin, std::function<bool (const juce::ValueTree&)> done)
    {
        auto state = processorState (saveOf (plugin));

        // Gives up after 60 seconds and returns the last state either way, so callers have to
        // check the result themselves. The condition is tested before the clock, so a state that
        // already meets it returns without playing.
        for (const auto end = juce::Time::getMillisecondCounter() + 60000;
             ! done (state) && juce::Time::getMillisecondCounter() < end;)
        {
            play (plugin, 100);
            state = processorState (saveOf (plugin));
        }

        return state;
    }
}

TEST (Vst3Session, ModulatorsAndScaleComeBackExactly)
{
    juce::String error;
    auto first = loadVst3 (error);
    ASSERT_NE (first, nullptr) << error;
    play (*first, 300);

    // The session as a host has it, with two modulators and another scale and base note.
    const auto original = saveOf (*first);
    auto state = processorState (original);
    ASSERT_TRUE (state.isValid());
    // A handle into state, so the edits below end up in the tree that withProcessorState encodes.
    auto session = state.getChildWithName ("QMVornelle");
    ASSERT_TRUE (session.isValid());

    session.setProperty ("numOfMods", 2, nullptr);
    // The old mod0 has to go first, or getChildWithName would keep finding it ahead of the one
    // appended next.
    session.removeChild (session.getChildWithName ("mod0"), nullptr);
    session.appendChild (juce::ValueTree ("mod0").setProperty ("modType", 1, nullptr), nullptr);
    session.appendChild (juce::ValueTree ("mod1").setProperty ("modType", 3, nullptr), nullptr);
    session.getOrCreateChildWithName ("LPPlayer", nullptr).setProperty ("scale", "1453", nullptr)
                                                          .setProperty ("baseNote", 5, nullptr);

    auto second = loadVst3 (error);
    ASSERT_NE (second, nullptr) << error;
    const auto edited = withProcessorState (original, state);
    second->setStateInformation (edited.getData(), (int) edited.getSize());

    // Until it is applied the restored state is handed back as it came; applied, mod0 holds its settings.
    const auto applied = playUntil (*second, [] (const juce::ValueTree& s)
    {
        const auto mod0 = s.getChildWithName ("QMVornelle").getChildWithName ("mod0");
        // The mod0 put in above has one property and no children, which makes 1, and a missing
        // mod0 makes 0. Only a mod0 written by the plug-in itself gets past 1.
        return mod0.getNumProperties() + mod0.getNumChildren() > 1;
    });
    const auto appliedSession = applied.getChildWithName ("QMVornelle");
    EXPECT_EQ ((int) appliedSession["numOfMods"], 2);
    EXPECT_EQ ((int) appliedSession.getChildWithName ("mod0")["modType"], 1);
    EXPECT_EQ ((int) appliedSession.getChildWithName ("mod1")["modType"], 3);
    EXPECT_GT (appliedSession.getChildWithName ("mod0").getNumProperties() + appliedSession.getChildWithName ("mod0").getNumChildren(), 1);
    // mod1 also went in with modType alone, so a total above 1 shows that it was applied as well.
    EXPECT_GT (appliedSession.getChildWithName ("mod1").getNumProperties() + appliedSession.getChildWithName ("mod1").getNumChildren(), 1);
    EXPECT_EQ (appliedSession.getChildWithName ("LPPlayer")["scale"].toString(), "1453");
    EXPECT_EQ ((int) appliedSession.getChildWithName ("LPPlayer")["baseNote"], 5);

    // A third instance restores what the second saved and, once applied, saves exactly the same. The
    // probe is a key no session writes: it is gone once the state has been applied and written afresh.
    auto probed = applied.createCopy();
    // createCopy is deep, so the probe stays out of applied, which is compared with the restored
    // state at the end.
    probed.getChildWithName ("QMVornelle").setProperty ("probe", 1, nullptr);
    // The second instance's save provides only the host wrapping here; its processor part is
    // replaced by the probed tree.
    const auto saved = withProcessorState (saveOf (*second), probed);

    auto third = loadVst3 (error);
    ASSERT_NE (third, nullptr) << error;
    third->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto restored = playUntil (*third, [] (const juce::ValueTree& s)
    {
        return ! s.getChildWithName ("QMVornelle").hasProperty ("probe");
    });
    // Fails if playUntil ran out of time with the probe still there. An invalid tree has no probe
    // either, and the comparison below catches that case.
    EXPECT_FALSE (restored.getChildWithName ("QMVornelle").hasProperty ("probe"));
    EXPECT_TRUE (restored.isEquivalentTo (applied)) << "applied:\n" << applied.toXmlString() << "restored:\n" << restored.toXmlString();

    // Matches the prepareToPlay call in loadVst3, before the instances are destroyed at the end of
    // the test.
    for (auto* p : { first.get(), second.get(), third.get() })
        p->releaseResources();
}
