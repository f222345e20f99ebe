#include "ControlsTestSupport.h"
#include "controls/ParameterMenu.h"

using ControlsMenu = vntest::StyleSheetTest;
using vntest::KnobRig;
namespace Ids = ParameterMenuIds;

namespace
{
struct MenuEntry
{
    int id;
    juce::String text;
    bool ticked;
};

/** Every item of a menu and its submenus, in order. */
juce::Array<MenuEntry> allItems (const juce::PopupMenu& menu)
{
    juce::Array<MenuEntry> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID != 0)
            items.add ({ item.itemID, item.text, item.isTicked });
    }
    return items;
}

/** Titles of the menu's own submenus. */
juce::StringArray submenuTitles (const juce::PopupMenu& menu)
{
    juce::StringArray titles;
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        if (it.getItem().subMenu != nullptr)
            titles.add (it.getItem().text);
    return titles;
}

const MenuEntry* findItem (const juce::Array<MenuEntry>& items, int id)
{
    for (auto& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

void offerQuantisation (MidiParam& p, bool beat, bool pitch, bool baseKey = false)
{
    auto* vo = p.getValueObject();
    vo->getRangeSet (ParameterValueObject::beatSet).available = beat;
    vo->getRangeSet (ParameterValueObject::pitchSet).available = pitch;
    vo->getRangeSet (ParameterValueObject::pitchSet).baseKeySelectable = baseKey;
}
} // namespace

TEST_F (ControlsMenu, QuantiseMenusCarryTheirValuesInTheirIds)
{
    const auto pitch = allItems (buildQuantiseMenu (1257, true));
    struct Case { const char* text; int id; bool ticked; };
    const Case pitchCases[] = {
        { "none", 40001, false }, { "semis", 44095, false }, { "major", 42741, false },
        { "maj blue", 40669, false }, { "min blue", 41257, true }, { "locrian", 42773, false },
        { "Mel Minor Asc", 42733, false },
    };
    EXPECT_EQ (pitch.size(), 18);
    for (const auto& c : pitchCases)
    {
        SCOPED_TRACE (c.text);
        auto* item = findItem (pitch, c.id);
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->text, c.text);
        EXPECT_EQ (item->ticked, c.ticked);
    }

    for (const int current : { 0, -1 })
    {
        const auto beat = allItems (buildQuantiseMenu (current, false));
        ASSERT_EQ (beat.size(), 6);
        EXPECT_EQ (beat[0].id, 50000);
        EXPECT_TRUE (beat[0].ticked);
        EXPECT_EQ (findItem (beat, 50001), nullptr);
    }

    const auto beat = allItems (buildQuantiseMenu (4, false));
    EXPECT_TRUE (findItem (beat, 50004)->ticked);
    EXPECT_FALSE (findItem (beat, 50000)->ticked);
    EXPECT_EQ (findItem (beat, 50006)->text, "all ints");
}

TEST_F (ControlsMenu, SubmenusFollowTheOfferedQuantisation)
{
    struct Case { const char* name; bool beat, pitch, baseKey; const char* titles; };
    const Case cases[] = {
        { "nothing offered", false, false, false, "Learn" },
        { "pitch only", false, true, false, "Learn,Quantization" },
        { "beat only", true, false, false, "Learn,Quantization" },
        { "both", true, true, false, "Learn,Beat Quantization,Pitch Quantization" },
        { "pitch with base key", false, true, true, "Learn,Quantization,Base Key" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiParam p ("Pitch", { 0.0f, 127.0f });
        offerQuantisation (p, c.beat, c.pitch, c.baseKey);
        EXPECT_EQ (submenuTitles (buildParameterMenu (p, false)).joinIntoString (","), c.titles);
    }
}

TEST_F (ControlsMenu, BaseKeyItemsAreNamedTickedAndSetTheKey)
{
    KnobRig rig (60, 60, { 0.0f, 127.0f });
    offerQuantisation (rig.param, false, true, true);
    rig.param.setBaseKey (2);

    const auto items = allItems (buildParameterMenu (rig.param, false));
    EXPECT_EQ (findItem (items, 60007)->text, "G ");
    EXPECT_TRUE (findItem (items, 60002)->ticked);
    EXPECT_FALSE (findItem (items, 60007)->ticked);

    handleParameterMenuResult (60007, &rig.knob);
    EXPECT_EQ (rig.param.getValueObject()->getBaseKey(), 7);
}

TEST_F (ControlsMenu, ResultsChangeTheParameter)
{
    KnobRig rig (60, 60, { 0.0f, 127.0f });
    offerQuantisation (rig.param, true, true);

    handleParameterMenuResult (42741, &rig.knob);
    EXPECT_EQ (rig.param.getValueObject()->getPitchQuantIndex(), 2741);

    handleParameterMenuResult (50003, &rig.knob);
    EXPECT_EQ (rig.param.getValueObject()->getBeatQuantIndex(), 3);

    handleParameterMenuResult (Ids::invert, &rig.knob);
    EXPECT_TRUE (rig.param.isInverted());
    handleParameterMenuResult (Ids::invert, &rig.knob);
    EXPECT_FALSE (rig.param.isInverted());

    handleParameterMenuResult (Ids::debugParam, &rig.knob);
    EXPECT_TRUE (rig.param.getValueObject()->debugFlag);

    {
        vntest::NoticeRecorder notices;
        handleParameterMenuResult (Ids::learnMidi, &rig.knob);
        EXPECT_TRUE (rig.param.isMidiLearning());
        handleParameterMenuResult (Ids::learnKey, &rig.knob);
        EXPECT_TRUE (rig.param.isKeyLearning());
        EXPECT_TRUE (notices.get().contains ("Press any key to map it to this parameter"));
    }

    rig.param.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 64)));
    handleParameterMenuResult (Ids::clearTriggers, &rig.knob);
    EXPECT_FALSE (rig.param.hasMapping());

    // Dismissed menus and deleted knobs change nothing.
    handleParameterMenuResult (0, &rig.knob);
    handleParameterMenuResult (Ids::invert, nullptr);
    EXPECT_FALSE (rig.param.isInverted());
}

TEST_F (ControlsMenu, LearnedTriggersNeverShareAnIdWithAFixedItem)
{
    // With 9 to 11 triggers, ids 3 + i reached "Mix Mods" (11), "Invert" (12) and the editor (13).
    for (int triggers = 0; triggers <= 12; ++triggers)
    {
        SCOPED_TRACE (triggers);
        KnobRig rig (60, 60);
        for (int i = 0; i < triggers; ++i)
            rig.param.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20 + i, 64)));

        const auto items = allItems (buildParameterMenu (rig.param, true));
        juce::Array<int> ids;
        for (auto& item : items)
        {
            EXPECT_FALSE (ids.contains (item.id)) << "duplicate id " << item.id;
            ids.add (item.id);
        }
        for (int i = 0; i < triggers; ++i)
            EXPECT_TRUE (ids.contains (Ids::mappingFirst + i));

        // Choosing a trigger item does nothing.
        for (int i = 0; i < triggers; ++i)
            handleParameterMenuResult (Ids::mappingFirst + i, &rig.knob);
        EXPECT_FALSE (rig.param.isInverted());
        EXPECT_EQ (rig.param.getMappings().size(), triggers);
    }
}

TEST_F (ControlsMenu, AdministratorDetailsAndTheInversionItem)
{
    MidiParam p ("Crossfade", { 0.0f, 1.0f });
    p.setInverted (true);

    auto items = allItems (buildParameterMenu (p, false));
    EXPECT_EQ (findItem (items, Ids::infoName), nullptr);
    ASSERT_NE (findItem (items, Ids::invert), nullptr);
    EXPECT_EQ (findItem (items, Ids::invert)->text, "Hamster Style (inverted)");
    EXPECT_TRUE (findItem (items, Ids::invert)->ticked);
    EXPECT_NE (findItem (items, Ids::mixMods), nullptr);

    items = allItems (buildParameterMenu (p, true));
    ASSERT_NE (findItem (items, Ids::infoName), nullptr);
    EXPECT_EQ (findItem (items, Ids::infoName)->text, "Crossfade(Crossfade)");
    const juce::String zero (0.0f), one (1.0f);
    EXPECT_EQ (findItem (items, Ids::infoRange)->text, "range: [" + zero + " " + one + "] / [" + zero + " " + one + "]");
    EXPECT_NE (findItem (items, Ids::debugParam), nullptr);

    MidiParam plain ("crossfader", { 0.0f, 1.0f });
    EXPECT_EQ (findItem (allItems (buildParameterMenu (plain, false)), Ids::invert)->text, "Invert");
}

TEST_F (ControlsMenu, SharingTakesTheOwnersParameterAndItsNameUnlessAModulatorSetting)
{
    ObjectWithParamArray owner;
    auto* source = owner.getOrCreateParam (0);
    source->setLearnerId ("Source");
    source->setNormalisedValue (0.8f, false);

    struct Case { const char* name; const char* expectedLearnerName; };
    const Case cases[] = { { "Cutoff", "Source" }, { "Mod Depth", "Mod Depth" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vntest::HostedParam hosted (c.name);
        QM_Slider knob (&hosted.param);
        knob.paramOwner = &owner;

        handleParameterMenuResult (Ids::shareFirst, &knob);
        EXPECT_EQ (hosted.param.getValueObject(), source->getValueObject());
        EXPECT_EQ (hosted.param.getLearnerName(), c.expectedLearnerName);
        EXPECT_EQ (knob.getName(), c.expectedLearnerName);
        hosted.param.shareValueWith (nullptr, false);
    }
}
