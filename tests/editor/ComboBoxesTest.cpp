#include "EditorTestSupport.h"
#include "core/ProcessorTestSupport.h"
#include "editor/ComboBoxes.h"
#include "params/WaveGenerator.h"
#include "params/WavetableManager.h"
#include "core/DataFolders.h"

using EditorComboBoxes = vntest::StyleSheetTest;

TEST_F (EditorComboBoxes, ParameterComboBoxFollowsItsParameterWeakly)
{
    auto param = std::make_unique<MidiParam> ("Shape", juce::NormalisableRange<float> (0.0f, 4.0f));
    QM_ComboBox box ("Shape", param.get());
    EXPECT_EQ (box.getName(), "QM combobox");
    EXPECT_EQ (box.nameLabel.getName(), "namelabel");
    EXPECT_EQ (box.nameLabel.getText(), "Shape");
    EXPECT_FALSE (box.nameLabel.isVisible());
    EXPECT_EQ (box.getParam(), param.get());

    MidiParam other ("Other", { 0.0f, 1.0f });
    box.setParam (&other);
    EXPECT_EQ (box.getParam(), &other);
    box.setParam (param.get());

    param.reset(); // the box must not keep a dangling parameter
    EXPECT_EQ (box.getParam(), nullptr);
    box.setParam (&other);
    EXPECT_EQ (box.getParam(), &other);
}

TEST_F (EditorComboBoxes, WavePathsSpanTheBoxAndFlatWavesGetAMarker)
{
    // Drawn from the wave tables, as the program draws them once they are built (built or not, a run
    // of earlier tests decided before): band-limited edges ring a little past the formula's peak.
    WaveGenerator generator;
    auto tables = WavetableManager::getInstance();
    for (int type = 0; type < 5; ++type)
    {
        tables->requestTable (type);
        ASSERT_TRUE (vntest::waitUntil ([&] { return tables->getTableIfReady (type) != nullptr; })) << type;
    }

    const auto paths = WaveformComboBox::buildWavePaths (generator, 100, 50);
    for (auto& p : paths)
    {
        EXPECT_FALSE (p.isEmpty());
        const auto b = p.getBounds();
        EXPECT_GE (b.getWidth(), 95.0f);
        EXPECT_GE (b.getHeight(), 50.0f * 0.8f);
        EXPECT_LE (b.getHeight(), 50.0f * 1.1f);
    }

    const auto none = WaveformComboBox::buildWavePaths (generator, 0, 50);
    for (auto& p : none)
        EXPECT_TRUE (p.isEmpty());
}

TEST_F (EditorComboBoxes, WaveformChooserBuildsSixItemsAndRendersOnAWorker)
{
    auto generator = std::make_shared<WaveGenerator>();
    juce::Component parent;
    parent.setSize (300, 200);

    auto box = std::make_unique<WaveformComboBox> ("Wave");
    parent.addAndMakeVisible (*box);
    box->setBounds (0, 0, 120, 100);
    EXPECT_EQ (box->getHeight(), 60); // made half as high as wide
    box->setWaveGenerator (generator);
    EXPECT_EQ (box->getNumItems(), 6);
    EXPECT_EQ (box->getItemId (5), 6);

    // A changed shape setting renders on the worker and arrives on the message thread.
    generator->setSkew (0.5f);
    box->timerCallback();
    EXPECT_EQ (box->getWorkerRuns(), 1);
    vntest::pumpUntil ([&] { return ! box->isRenderPending(); });
    EXPECT_FALSE (box->isRenderPending());
    EXPECT_EQ (box->getNumItems(), 6);
    vntest::savePng (vntest::render (*box), "waveform-chooser");

    // A silent generator redraws at once without a worker.
    generator->setVolume (0.0f);
    generator->setSkew (-0.5f);
    box->timerCallback();
    EXPECT_EQ (box->getWorkerRuns(), 1);

    // Destroying the box right after starting a worker joins it; nothing reaches the dead box.
    generator->setVolume (1.0f);
    generator->setSkew (0.25f);
    box->timerCallback();
    box.reset();
    vntest::pumpMessages (30);
}

// Each shape setting the icons are drawn from is looked at: a change of any one of them alone (a
// preset, undo or automation sets it elsewhere) draws the icons anew.
TEST_F (EditorComboBoxes, WaveformChooserRedrawsWhenAnyOneShapeSettingChanges)
{
    auto generator = std::make_shared<WaveGenerator>();
    juce::Component parent;
    parent.setSize (300, 200);
    WaveformComboBox box ("Wave");
    parent.addAndMakeVisible (box);
    box.setBounds (0, 0, 120, 100);
    box.setWaveGenerator (generator);
    box.timerCallback();
    vntest::pumpUntil ([&] { return ! box.isRenderPending(); });

    struct Case { const char* setting; double value; };
    for (const auto c : { Case { "skew", 0.5 }, Case { "blepOvertoneDepth", 20.0 }, Case { "toneOffset", 7.0 } })
    {
        SCOPED_TRACE (c.setting);
        juce::ValueTree state ("generator");
        generator->saveState (state);
        ASSERT_NE ((double) state.getProperty (c.setting), c.value);
        state.setProperty (c.setting, c.value, nullptr);
        generator->loadState (state);

        const int before = box.getWorkerRuns();
        box.timerCallback();
        EXPECT_EQ (box.getWorkerRuns(), before + 1);
        EXPECT_TRUE (vntest::pumpUntil ([&] { return ! box.isRenderPending(); }));

        // Nothing changed since: nothing is drawn.
        box.timerCallback();
        EXPECT_EQ (box.getWorkerRuns(), before + 1);
    }
}

// The chooser looks at its generator's shape only while it shows, and seldom while it is still.
TEST_F (EditorComboBoxes, WaveformChooserLooksAtItsGeneratorOnlyWhileItShows)
{
    auto generator = std::make_shared<WaveGenerator>();
    juce::Component window;
    window.setSize (300, 200);
    WaveformComboBox box ("Wave");
    window.addAndMakeVisible (box);
    box.setBounds (0, 0, 120, 100);
    box.setWaveGenerator (generator);
    EXPECT_FALSE (box.isTimerRunning()) << "in no window";

    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    EXPECT_TRUE (box.isTimerRunning());

    box.setVisible (false);
    EXPECT_FALSE (box.isTimerRunning());

    // Shown again after the shape changed: it catches up at once.
    generator->setSkew (0.5f);
    box.setVisible (true);
    EXPECT_TRUE (box.isTimerRunning());
    EXPECT_EQ (box.getWorkerRuns(), 1);
    vntest::pumpUntil ([&] { return ! box.isRenderPending(); });

    // Still for a second of looks: it slows down and draws nothing.
    for (int i = 0; i < 1000 / WaveformComboBox::pollMs; ++i)
        box.timerCallback();
    EXPECT_EQ (box.getTimerInterval(), WaveformComboBox::idlePollMs);
    EXPECT_EQ (box.getWorkerRuns(), 1);

    // A shape set elsewhere is caught at the slow pace, and it looks often again.
    generator->setSkew (-0.5f);
    box.timerCallback();
    EXPECT_EQ (box.getWorkerRuns(), 2);
    EXPECT_EQ (box.getTimerInterval(), WaveformComboBox::pollMs);
    vntest::pumpUntil ([&] { return ! box.isRenderPending(); });
    window.removeFromDesktop();
}

namespace
{
void writeComboPreset (const juce::String& product, const juce::String& pack, const juce::String& name)
{
    auto file = userPresetsFolder.getChildFile (product).getChildFile (pack).getChildFile (name + ".fx");
    file.getParentDirectory().createDirectory();
    juce::XmlElement xml ("Preset");
    xml.setAttribute ("name", name);
    file.replaceWithText (xml.toString());
}

void clearPresets (const juce::String& product)
{
    userPresetsFolder.getChildFile (product).deleteRecursively();
}

/** A product that only notes the names it is asked to load. */
struct LoadRecorder : vntest::TestProduct
{
    bool loadPreset (const juce::String& name, bool) override { loaded.add (name); return true; }
    juce::StringArray loaded;
};
} // namespace

TEST_F (EditorComboBoxes, PresetMenuGroupsByPackAndLoadsByName)
{
    vntest::TestProduct processor;
    const auto product = processor.getName();
    clearPresets (product);
    writeComboPreset (product, "Keys", "Alpha");
    writeComboPreset (product, "Keys", "Beta");
    writeComboPreset (product, "Pads", "Gamma");

    PresetsComboBox box (&processor);
    box.setSize (100, 80);
    EXPECT_EQ (box.getHeight(), 50);

    box.rebuildMenu();
    EXPECT_EQ (box.getMenu().getNumItems(), 3); // Keys, Pads, No Pack

    juce::StringArray names;
    for (int r = 1; box.getPresetForResult (r).isNotEmpty(); ++r)
        names.add (box.getPresetForResult (r));
    EXPECT_EQ (names, juce::StringArray ({ "Alpha", "Beta", "Gamma" }));
}

// Names are matched ignoring case, as the browsing list matches them: two files whose names differ only in
// case are one entry of the list, and each file's menu item leads to that entry.
TEST_F (EditorComboBoxes, NamesThatDifferOnlyInCaseAreOneEntryThatEachFilesItemLeadsTo)
{
    vntest::TestProduct processor;
    const auto product = processor.getName();
    clearPresets (product);
    writeComboPreset (product, "Keys", "Alpha");
    writeComboPreset (product, "Pads", "alpha");
    writeComboPreset (product, "Pads", "Beta");

    PresetsComboBox box (&processor);
    box.rebuildMenu();
    EXPECT_EQ (processor.getPresetList(), juce::StringArray ({ "Alpha", "Beta" }));

    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (box.getMenu(), true); it.next();)
        if (const auto& item = it.getItem(); item.itemID > 0)
            items.add (item.text + " -> " + box.getPresetForResult (item.itemID));
    EXPECT_EQ (items, juce::StringArray ({ "Alpha -> Alpha", "Beta -> Beta", "alpha -> Alpha" }));
    clearPresets (product);
}

TEST_F (EditorComboBoxes, PresetsTheMenuFindsJoinTheProcessorsListSoNavigationReachesThem)
{
    struct Stepper : vntest::TestProduct
    {
        bool loadPreset (const juce::String& name, bool) override
        {
            loaded.add (name);
            metaTree.setProperty ("name", name, nullptr);
            return true;
        }
        void loadNextPreset() override { InternalPlugin::loadNextPreset(); }
        juce::StringArray loaded;
    } processor;

    const auto product = processor.getName();
    clearPresets (product);
    writeComboPreset (product, "Keys", "Beta");
    writeComboPreset (product, "Keys", "Alpha");
    writeComboPreset (product, "Pads", "Gamma");
    ASSERT_TRUE (processor.getPresetList().isEmpty()); // the preset searcher has not run

    PresetsComboBox box (&processor);
    box.rebuildMenu();
    EXPECT_EQ (processor.getPresetList(), juce::StringArray ({ "Alpha", "Beta", "Gamma" }));

    for (int i = 0; i < 3; ++i)
        processor.loadNextPreset();
    EXPECT_EQ (processor.loaded, juce::StringArray ({ "Alpha", "Beta", "Gamma" }));
}

TEST_F (EditorComboBoxes, PresetMenuIsEmptyWithoutPackFoldersAndWhileTheStateIsLocked)
{
    vntest::TestProduct processor;
    clearPresets (processor.getName());
    PresetsComboBox box (&processor);
    box.rebuildMenu();
    EXPECT_EQ (box.getMenu().getNumItems(), 0);

    writeComboPreset (processor.getName(), "Keys", "Alpha");
    {
        std::atomic<bool> locked { false }, release { false };
        std::thread holder ([&]
        {
            const juce::ScopedLock sl (processor.getStateLock());
            locked = true;
            while (! release)
                juce::Thread::sleep (1);
        });
        while (! locked)
            juce::Thread::sleep (1);

        box.rebuildMenu(); // only tries the lock
        EXPECT_EQ (box.getMenu().getNumItems(), 0);
        release = true;
        holder.join();
    }

    box.rebuildMenu();
    EXPECT_GE (box.getMenu().getNumItems(), 2);
}

TEST_F (EditorComboBoxes, ChangedPresetShowsStarsAndNoTick)
{
    vntest::TestProduct processor;
    PresetsComboBox box (&processor);
    box.setSize (120, 24);
    processor.sessionTree.setProperty ("changed", 1, nullptr);
    box.rebuildMenu();
    EXPECT_TRUE (box.getText().startsWith ("*"));
    EXPECT_TRUE (box.getText().endsWith ("*"));
    vntest::savePng (vntest::render (box), "preset-box");
}

TEST_F (EditorComboBoxes, MenuResultLoadsTheNameItWasBuiltWith)
{
    LoadRecorder processor;

    clearPresets (processor.getName());
    writeComboPreset (processor.getName(), "Keys", "Alpha");
    writeComboPreset (processor.getName(), "Keys", "Beta");

    PresetsComboBox box (&processor);
    box.rebuildMenu();
    const auto name = box.getPresetForResult (2);
    ASSERT_EQ (name, "Beta");

    // The preset list changes before the user picks: the item still loads "Beta".
    writeComboPreset (processor.getName(), "Keys", "Aardvark");
    box.handleMenuResult (2);
    EXPECT_EQ (processor.loaded, juce::StringArray ({ "Beta" }));

    box.handleMenuResult (0);
    box.handleMenuResult (99);
    EXPECT_EQ (processor.loaded.size(), 1);
}

TEST_F (EditorComboBoxes, EveryPresetMenuItemLoadsThePresetItNames)
{
    LoadRecorder processor;

    clearPresets (processor.getName());
    writeComboPreset (processor.getName(), "Keys", "Alpha");
    writeComboPreset (processor.getName(), "Keys", "Beta");
    writeComboPreset (processor.getName(), "Pads", "Gamma");

    PresetsComboBox box (&processor);
    box.rebuildMenu();

    // What the user sees: each item of the pack submenus, picked as the menu reports it.
    juce::StringArray shown;
    for (juce::PopupMenu::MenuItemIterator it (box.getMenu(), true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
            continue;

        shown.add (item.text);
        processor.loaded.clear();
        box.handleMenuResult (item.itemID);
        EXPECT_EQ (processor.loaded, juce::StringArray (item.text)) << "item " << item.itemID;
    }

    EXPECT_EQ (shown, juce::StringArray ({ "Alpha", "Beta", "Gamma" }));
    clearPresets (processor.getName());
}
