// Writes the seed corpora of the fuzz targets from a real processor: a state blob, a preset, a session,
// a settings file, a user file and a MIDI map, each as the program itself writes it. Run by
// tools/fuzz.sh --seeds; the corpora in fuzz/corpus/ came from it.
#include "core/MySharedData.h"
#include "core/PresetFiles.h"
#include "core/SessionTree.h"
#include "core/Vornelle_AP.h"
#include "core/DataFolders.h"

namespace
{
void write (const juce::File& corpus, const juce::String& target, const juce::String& name, const juce::MemoryBlock& data)
{
    const auto folder = corpus.getChildFile (target);
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (data.getData(), data.getSize());
}

juce::MemoryBlock binary (const juce::ValueTree& tree)
{
    return SessionTree::toBinary (tree);
}

juce::MemoryBlock text (const juce::String& s)
{
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

void writeSeeds (const juce::File& corpus)
{
    Vornelle_AP p;
    p.finishCreation();

    // One modulator of every kind the processor makes, and a learned trigger on a few parameters (kept
    // in the settings tree, so after the settings are loaded).
    p.loadSettings();
    for (int type : { 1, 2, 3, 4, 6 })
        p.addMod (type);
    p.addMetaMod();

    const juce::MidiMessage triggers[] = { juce::MidiMessage::controllerEvent (1, 7, 100),
                                           juce::MidiMessage::noteOn (2, 60, (juce::uint8) 127),
                                           juce::MidiMessage::programChange (3, 12),
                                           juce::MidiMessage::pitchWheel (16, 9000) };
    for (int i = 0, added = 0; i < p.getNumParams() && added < 4; ++i)
        if (auto* param = p.getParam (i))
            param->addMapping (MidiMapEntry (triggers[added++]));
    MidiLearner::flushPendingWork();

    const auto session = p.writeSession (true);
    write (corpus, "session_tree", "session", binary (session));
    write (corpus, "session_tree", "empty-session", binary (juce::ValueTree (session.getType())));

    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    write (corpus, "state_blob", "state", blob);
    juce::ValueTree legacy ("state");
    legacy.setProperty ("name", "Legacy", nullptr);
    legacy.setProperty ("state", juce::String::toHexString (binary (session).getData(), (int) binary (session).getSize(), 0), nullptr);
    write (corpus, "state_blob", "legacy-hex-state", binary (legacy));

    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", "Seed Preset", nullptr);
    preset.setProperty ("pack", "User", nullptr);
    preset.setProperty ("product_version", 9.34, nullptr);
    preset.appendChild (juce::ValueTree ("asset"), nullptr);
    preset.appendChild (session.createCopy(), nullptr);
    write (corpus, "preset_file", "preset.fx", text (PresetFiles::toText (preset)));
    preset.removeChild (1, nullptr);
    preset.setProperty ("state", legacy["state"], nullptr);
    write (corpus, "preset_file", "hex-state-preset.fx", text (PresetFiles::toText (preset)));

    p.setFavourite (0, "Seed Preset");
    p.saveSettings();
    juce::MemoryBlock settings;
    MySharedData::getSettingsFile (p.getName()).loadFileAsData (settings);
    write (corpus, "settings_file", "settings", settings);

    // The MIDI map target's parameter, with a trigger of every kind and a key.
    juce::ValueTree container ("settings");
    MidiParam param ("Fuzz Target", { 0.0f, 1.0f });
    param.loadSettings (container);
    for (auto& t : triggers)
        param.addMapping (MidiMapEntry (t));
    param.setMappedKey (juce::KeyPress ('k', juce::ModifierKeys::commandModifier, 0));
    MidiLearner::flushPendingWork();
    write (corpus, "midi_map", "mappings", binary (container));

    auto user = p.getSharedDataRef()->getUserData().createCopy();
    user.setProperty ("user_email", "someone@example.com", nullptr);
    user.setProperty ("user_id", 42, nullptr);
    user.setProperty ("balance", 7, nullptr);
    write (corpus, "user_file", "user", binary (user));

    // A whole sign-in reply as an earlier version stored it: known fields beside a session token, a
    // password and a nested record.
    auto reply = p.getSharedDataRef()->getUserData().createCopy();
    reply.setProperty ("id", 42, nullptr).setProperty ("email", "someone@example.com", nullptr)
         .setProperty ("name", "Someone", nullptr).setProperty ("token", "session-token", nullptr)
         .setProperty ("password", "secret", nullptr);
    reply.appendChild (juce::ValueTree ("Vornelle", { { "version", 9.34 }, { "license", "L-1" } }), nullptr);
    reply.appendChild (juce::ValueTree ("userInfo", { { "token", "nested-token" } }), nullptr);
    write (corpus, "user_file", "user-reply", binary (reply));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("vornelle-seeds-" + juce::String ((int) getpid()));
    setenv ("VORNELLE_USER_ROOT", scratch.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    setenv ("VORNELLE_COMMON_ROOT", scratch.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
    DataFolders::refreshFromEnvironment();

    {
        juce::ScopedJuceInitialiser_GUI juce;
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    }

    scratch.deleteRecursively();
    return 0;
}
