/*
 * Checks the parameter's context menu from both ends: the items that are built for a given
 * parameter state, and what handling a chosen id does to the parameter. Ids carry the data between
 * the two, a base number plus a value, so the handler needs only the id and the knob. Most tests
 * build the menu and flatten it into plain entries without showing it, then pass ids straight to
 * the handler. The last test opens a real menu window and compares the drawn text of the items
 * that have their own component with text drawn by the look-and-feel.
 */
#include "ControlsTestSupport.h"
#include "controls/ParameterMenu.h"
#include "editor/IconComboBox.h"
#include <climits>

using ControlsMenu = vntest::StyleSheetTest;
using vntest::KnobRig;
namespace Ids = ParameterMenuIds;

namespace
{
// Holds copies of the compared properties, so the entries stay valid after a temporary menu is
// destroyed.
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
        // Separators and headings have id 0 and cannot be chosen, so they are left out of the
        // counts and id checks.
        if (item.itemID != 0)
            items.add ({ item.itemID, item.text, item.isTicked });
    }
    return items;
}

/** Titles of the menu's own submenus. */
juce::StringArray submenuTitles (const juce::PopupMenu& menu)
{
    juce::StringArray titles;
    // The false argument keeps the iterator on the top level, so submenus nested deeper are not
    // listed.
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        if (it.getItem().subMenu != nullptr)
            titles.add (it.getItem().text);
    return titles;
}

// Returns null when no entry has the id. The pointer leads into the array passed in, so it may be
// used only while that array lives.
const MenuEntry* findItem (const juce::Array<MenuEntry>& items, int id)
{
    for (auto& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

// Sets the availability flags directly on the parameter's value object. The menu offers a
// quantisation submenu only for a set marked available, so this must run before the menu is built.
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
    // A pitch id is 40000 plus the quantisation value: the current value 1257 gives id 41257, so
    // "min blue" is the entry expected to be ticked.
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

    // Both 0 and -1 mean no beat quantisation and tick the first item, id 50000. The entries skip
    // 50001.
    for (const int current : { 0, -1 })
    {
        const auto beat = allItems (buildQuantiseMenu (current, false));
        ASSERT_EQ (beat.size(), 6);
        EXPECT_EQ (beat[0].id, 50000);
        EXPECT_TRUE (beat[0].ticked);
        EXPECT_EQ (findItem (beat, 50001), nullptr);
    }

    // Beat ids are 50000 plus the index, so index 4 ticks 50004 and must leave 50000 unticked.
    const auto beat = allItems (buildQuantiseMenu (4, false));
    EXPECT_TRUE (findItem (beat, 50004)->ticked);
    EXPECT_FALSE (findItem (beat, 50000)->ticked);
    EXPECT_EQ (findItem (beat, 50006)->text, "all ints");
}

TEST_F (ControlsMenu, SubmenusFollowTheOfferedQuantisation)
{
    struct Case { const char* name; bool beat, pitch, baseKey; const char* titles; };
    // A single offered kind is titled just "Quantization"; the words Beat and Pitch appear only
    // when both are offered and need telling apart. The base key submenu depends on its own flag.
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
    // Base key ids are 60000 plus the key, so key 2 ticks 60002. Id 60007 stands for key 7, whose
    // label is "G " with a trailing space.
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

    // The handler takes the base off again: 42741 - 40000 = 2741 for pitch, and 50003 - 50000 = 3
    // for beat.
    handleParameterMenuResult (42741, &rig.knob);
    EXPECT_EQ (rig.param.getValueObject()->getPitchQuantIndex(), 2741);

    handleParameterMenuResult (50003, &rig.knob);
    EXPECT_EQ (rig.param.getValueObject()->getBeatQuantIndex(), 3);

    // Invert toggles rather than sets, so the same id handled twice must bring back the starting
    // state.
    handleParameterMenuResult (Ids::invert, &rig.knob);
    EXPECT_TRUE (rig.param.isInverted());
    handleParameterMenuResult (Ids::invert, &rig.knob);
    EXPECT_FALSE (rig.param.isInverted());

    handleParameterMenuResult (Ids::debugParam, &rig.knob);
    EXPECT_TRUE (rig.param.getValueObject()->debugFlag);

    {
        // The recorder has to exist before the ids are handled, or the notice about pressing a key
        // would go unheard; the block ends its life right after the check.
        vntest::NoticeRecorder notices;
        handleParameterMenuResult (Ids::learnMidi, &rig.knob);
        EXPECT_TRUE (rig.param.isMidiLearning());
        handleParameterMenuResult (Ids::learnKey, &rig.knob);
        EXPECT_TRUE (rig.param.isKeyLearning());
        EXPECT_TRUE (notices.get().contains ("Press any key to map it to this parameter"));
    }

    // A mapping is added first so that clearing has something to remove.
    rig.param.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 64)));
    handleParameterMenuResult (Ids::clearTriggers, &rig.knob);
    EXPECT_FALSE (rig.param.hasMapping());

    // Dismissed menus and deleted knobs change nothing.
    handleParameterMenuResult (0, &rig.knob);
    // Invert is a good probe here, because a handler that went ahead would leave a visible change.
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
        // The controller numbers run from 20 up to at most 31, all different, so each message
        // makes a mapping of its own.
        for (int i = 0; i < triggers; ++i)
            rig.param.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20 + i, 64)));

        // Passing true adds the administrator items, so the ids are checked for clashes against
        // the longer form of the menu.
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
        // The unchanged count shows that no trigger id was taken for the clearing item.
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
    // For the name "Crossfade" the inversion item gets special wording, and the inverted state is
    // both written in the text and shown as a tick.
    EXPECT_EQ (findItem (items, Ids::invert)->text, "Hamster Style (inverted)");
    EXPECT_TRUE (findItem (items, Ids::invert)->ticked);
    EXPECT_NE (findItem (items, Ids::mixMods), nullptr);

    items = allItems (buildParameterMenu (p, true));
    ASSERT_NE (findItem (items, Ids::infoName), nullptr);
    EXPECT_EQ (findItem (items, Ids::infoName)->text, "Crossfade(Crossfade)");
    // The expected numbers are formatted by juce::String itself, so the comparison does not depend
    // on how many decimals it writes for a float.
    const juce::String zero (0.0f), one (1.0f);
    EXPECT_EQ (findItem (items, Ids::infoRange)->text, "range: [" + zero + " " + one + "] / [" + zero + " " + one + "]");
    EXPECT_NE (findItem (items, Ids::debugParam), nullptr);

    MidiParam plain ("crossfader", { 0.0f, 1.0f });
    // The name "crossfader", in lower case and with a final r, does not get the special wording.
    // The temporary array lives until the end of the full expression, so the returned pointer is
    // still valid when its text is read.
    EXPECT_EQ (findItem (allItems (buildParameterMenu (plain, false)), Ids::invert)->text, "Invert");
}

TEST_F (ControlsMenu, SharingTakesTheOwnersParameterAndItsNameUnlessAModulatorSetting)
{
    ObjectWithParamArray owner;
    auto* source = owner.getOrCreateParam (0);
    source->setLearnerId ("Source");
    source->setNormalisedValue (0.8f, false);

    struct Case { const char* name; const char* expectedLearnerName; };
    // Both parameters end up with the source's value object. "Cutoff" also takes over the name
    // "Source", while "Mod Depth" keeps its own name, on the parameter and on the knob.
    const Case cases[] = { { "Cutoff", "Source" }, { "Mod Depth", "Mod Depth" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vntest::HostedParam hosted (c.name);
        QM_Slider knob (&hosted.param);
        // The owner is where the handler looks for parameters to share; shareFirst is the id of
        // its parameter 0, the source made above.
        knob.paramOwner = &owner;

        handleParameterMenuResult (Ids::shareFirst, &knob);
        EXPECT_EQ (hosted.param.getValueObject(), source->getValueObject());
        EXPECT_EQ (hosted.param.getLearnerName(), c.expectedLearnerName);
        EXPECT_EQ (knob.getName(), c.expectedLearnerName);
        // Sharing is ended before the hosted parameter goes out of scope, so the next pass starts
        // from an unshared source.
        hosted.param.shareValueWith (nullptr, false);
    }
}

namespace
{
/** The bounds of the text-coloured pixels (light and grey) of an area of an image. */
juce::Rectangle<int> textInk (const juce::Image& image, juce::Rectangle<int> area)
{
    // The limits start the wrong way round, so the first matching pixel sets all four. With no
    // match left stays greater than right and the result is empty. Right and bottom are exclusive:
    // a single pixel at x 7 gives left 7, right 8 and width 1.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Bright and weakly saturated means white or grey lettering; a dark background and
            // strongly coloured icon pixels fall outside it.
            if (c.getBrightness() > 0.6f && c.getSaturation() < 0.35f)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x + 1);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y + 1);
            }
        }
    return left <= right ? juce::Rectangle<int> (left, top, right - left, bottom - top) : juce::Rectangle<int>();
}

juce::Component* openMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    // JUCE names its popup windows "menu". Searching from the end finds the one last in the
    // desktop's order.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
            return c;
    return nullptr;
}
} // namespace

TEST_F (ControlsMenu, MixModsAndInvertAreWrittenLikeThePlainItems)
{
    KnobRig rig (60, 60);
    rig.parent.setTopLeftPosition (300, 200);
    rig.parent.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    rig.parent.setVisible (true);
    // The pointer is parked away from the panel at 300, 200, because an item under the pointer
    // would be drawn highlighted and its colours would no longer compare.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 5.0f, 5.0f });

    // The menu window is made at once; it is looked at before the message loop runs (a virtual
    // display gives the test process no focus, and a menu of a process in the background closes).
    rig.knob.showParameterMenu();
    auto* menu = openMenuWindow();
    ASSERT_NE (menu, nullptr);

    const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
    vntest::savePng (image, "knob-menu");
    auto& lf = menu->getLookAndFeel();

    // Each item with an icon of its own is compared with its text drawn as a plain item by the
    // menu's look-and-feel, on the menu's own background.
    juce::StringArray compared;
    for (auto* row : menu->getChildren())
    {
        // A menu row with a custom component holds it as its child; rows without exactly one such
        // child are plain items and are skipped.
        auto* item = row->getNumChildComponents() == 1 ? dynamic_cast<CustomMenuItem*> (row->getChildComponent (0)) : nullptr;
        if (item == nullptr)
            continue;

        SCOPED_TRACE (item->text);
        compared.add (item->text);
        const auto area = menu->getLocalArea (item, item->getLocalBounds());
        // The left part, as wide as the row is high, is cut off to keep the icon out of the
        // measured text.
        const auto written = textInk (image, area.withTrimmedLeft (area.getHeight()));
        ASSERT_FALSE (written.isEmpty());

        int plainWidth = 0, plainHeight = 0;
        lf.getIdealPopupMenuItemSize (item->text, false, 0, plainWidth, plainHeight);
        juce::Image plain (juce::Image::ARGB, area.getWidth(), plainHeight, true);
        {
            juce::Graphics g (plain);
            // The background is sampled from the row itself, 3 px from its right edge, so the soft
            // edges of both texts blend into the same colour and pass the ink test alike.
            g.fillAll (image.getPixelAt (area.getRight() - 3, area.getCentreY()));
            // The flags describe an active item that is not highlighted or ticked and has no
            // submenu, the state the custom items are in.
            lf.drawPopupMenuItem (g, plain.getBounds(), false, true, false, false, false, item->text, {}, nullptr, nullptr);
        }
        const auto reference = textInk (plain, plain.getBounds());

        // One pixel in height and two in width allow for rounding of glyph positions; another font
        // size would exceed that on the longer text.
        EXPECT_NEAR (written.getHeight(), reference.getHeight(), 1) << written.toString() << " / " << reference.toString();
        EXPECT_NEAR (written.getWidth(), reference.getWidth(), 2) << written.toString() << " / " << reference.toString();
    }

    // Without this check a menu with no custom rows would pass, since the loop would have compared
    // nothing.
    EXPECT_EQ (compared.joinIntoString (","), "Mix Mods,Invert");

    juce::PopupMenu::dismissAllActiveMenus();
    // Closing the menu is finished by messages, so they run before the panel leaves the desktop.
    vntest::pumpMessages (50);
    rig.parent.removeFromDesktop();
}
