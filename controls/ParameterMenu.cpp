/*
 * Builds a parameter's popup menu and carries out the choice made in it. The item id is the only
 * link between the two halves: the builders add a value to the base id of a group, and
 * handleParameterMenuResult finds the group and subtracts the same base again. A new entry
 * therefore needs its id in a builder and a matching branch in the handler. Value labels use a
 * separate numbering that starts at 1 and have a handler of their own.
 */
#include "controls/ParameterMenu.h"
#include "controls/QM_Slider.h"
#include "core/Notice.h"
#include "editor/IconComboBox.h"
#include "editor/StyleSheet.h"
#include "params/MidiParam.h"

// Each value travels inside a menu id: "major" is offered as pitchFirst + 2741 and comes back as
// 2741. Values must stay below 10000, the width of the group the handler tests, and "none" is 1
// here but 0 in the beat table.
const QuantiseMenuItems::Item QuantiseMenuItems::pitch[18] = {
    { "none", 1 },          { "semis", 4095 },       { "major", 2741 },      { "minor", 1453 },
    { "maj pent", 661 },    { "min pent", 1193 },    { "maj blue", 669 },    { "min blue", 1257 },
    { "spanish", 1459 },    { "gypsy", 2483 },       { "mixolydian", 1717 }, { "dorian", 1709 },
    { "phrygian", 1451 },   { "locrian", 2773 },     { "whole tone", 1365 }, { "diminished", 2925 },
    { "half Dim", 1755 },   { "Mel Minor Asc", 2733 }
};

const QuantiseMenuItems::Item QuantiseMenuItems::beat[6] = {
    { "none", 0 }, { "dotted", 2 }, { "straight", 3 }, { "triplets", 4 }, { "common", 5 }, { "all ints", 6 }
};

const char* const QuantiseMenuItems::baseKeys[12] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };

namespace
{
std::unique_ptr<juce::Drawable> styleIcon (int index)
{
    // The menu takes ownership of its icon, so it gets a copy and the style sheet keeps its own.
    // Without a default sheet the result is null and the item simply has no icon.
    if (auto* sheet = StyleSheet::getDefault())
        return sheet->getIcon (index).createCopy();
    return nullptr;
}

const juce::DrawablePath& styleIconPath (int index)
{
    // The function returns a reference, so the fallback has to outlive the call; hence the static.
    static const juce::DrawablePath empty;
    if (auto* sheet = StyleSheet::getDefault())
        return sheet->getIcon (index);
    return empty;
}

/** True when id lies in [first, first + count), compared as an unsigned difference. */
bool inRange (int id, int first, int count)
{
    // An id below first wraps round to a huge number and fails the single comparison: id 5 with
    // first 100 gives 4294967201.
    return (unsigned int) (id - first) < (unsigned int) count;
}

juce::PopupMenu buildBaseKeyMenu (int current)
{
    juce::PopupMenu menu;
    for (int k = 0; k < 12; ++k)
    {
        juce::PopupMenu::Item item (QuantiseMenuItems::baseKeys[k]);
        item.setID (ParameterMenuIds::baseKeyFirst + k)
            .setColour (juce::Colour (0xffadd8e6).withRotatedHue (0.02f * (float) k))
            .setTicked (k == current);
        menu.addItem (item);
    }
    return menu;
}
} // namespace

juce::PopupMenu buildQuantiseMenu (int current, bool pitchMode)
{
    juce::PopupMenu menu;

    if (pitchMode)
    {
        for (auto& item : QuantiseMenuItems::pitch)
            menu.addItem (ParameterMenuIds::pitchFirst + item.value, item.text, true, current == item.value);
    }
    else
    {
        for (auto& item : QuantiseMenuItems::beat)
        {
            // Zero and any negative index both tick "none"; the other entries need an exact match.
            const bool ticked = item.value == 0 ? current <= 0 : current == item.value;
            menu.addItem (ParameterMenuIds::beatFirst + item.value, item.text, true, ticked);
        }
    }

    return menu;
}

juce::PopupMenu buildParameterMenu (MidiParam& param, bool showInfo)
{
    using namespace ParameterMenuIds;
    juce::PopupMenu menu;
    // Without a value object the quantisation and base key submenus are left out and the debug
    // item stays unticked.
    auto* vo = param.getValueObject();

    if (showInfo)
    {
        const auto& current = param.getCurrentRange();
        const auto& full = param.getFullRange();

        menu.addItem (infoName, param.getName (1024) + "(" + param.getStateId() + ")");
        menu.addItem (infoRange, "range: [" + juce::String (current.start) + " " + juce::String (current.end) + "] / ["
                                     + juce::String (full.start) + " " + juce::String (full.end) + "]");
        menu.addItem (infoUnits, "units: " + param.getUnits());
        menu.addItem (infoSkew, "skew: " + juce::String (param.getNormalisableRange().skew));
        menu.addItem (infoValue, "val: " + juce::String (param.getCurrentValue()) + " Prop: " + juce::String (param.getNormalisedValue()));
        menu.addItem (debugParam, "DEBUG Param", true, vo != nullptr && vo->debugFlag);
        menu.addSeparator();
    }

    menu.addSubMenu ("Learn", param.buildLearnMenu (mappingFirst), true, styleIcon (58));

    if (vo != nullptr)
    {
        const bool beat = vo->getRangeSet (ParameterValueObject::beatSet).available;
        const bool pitch = vo->getRangeSet (ParameterValueObject::pitchSet).available;

        // The longer titles appear only when both kinds are available, to tell the two submenus
        // apart; a lone one is just "Quantization".
        if (beat)
            menu.addSubMenu (pitch ? "Beat Quantization" : "Quantization", buildQuantiseMenu (vo->getBeatQuantIndex(), false),
                             true, styleIcon (60));

        if (pitch)
        {
            menu.addSubMenu (beat ? "Pitch Quantization" : "Quantization", buildQuantiseMenu (vo->getPitchQuantIndex(), true),
                             true, styleIcon (60));

            if (vo->getRangeSet (ParameterValueObject::pitchSet).baseKeySelectable)
                menu.addSubMenu ("Base Key", buildBaseKeyMenu (vo->getBaseKey()));
        }
    }

    menu.addCustomItem (mixMods, std::make_unique<CustomMenuItem> (styleIconPath (94), "Mix Mods", false), nullptr, "Mods");

    // Both forms carry the same id, so the handler treats them alike; only the wording and the
    // look of the item differ for a crossfade.
    if (param.getName (1024).equalsIgnoreCase ("Crossfade"))
        menu.addItem (invert, "Hamster Style (inverted)", true, param.isInverted());
    else
        menu.addCustomItem (invert, std::make_unique<CustomMenuItem> (styleIconPath (35), "Invert", param.isInverted()), nullptr, "Invert");

    menu.addItem (editParameter, "Edit Parameter...");
    return menu;
}

void handleParameterMenuResult (int result, QM_Slider* knob)
{
    using namespace ParameterMenuIds;

    // A popup menu reports 0 when it is dismissed without a choice.
    if (result <= 0 || knob == nullptr)
        return;

    auto* param = knob->getParam();
    if (param == nullptr)
        return;

    // Runs the knob's own change handler directly, with no broadcaster as the source, after edits
    // to sharing or quantisation.
    auto afterChange = [knob] { knob->changeListenerCallback (nullptr); };

    if (result == learnMidi)
    {
        param->startMidiLearn();
    }
    else if (result == clearTriggers)
    {
        param->clearMappings();
    }
    else if (result == learnKey)
    {
        param->setKeyLearning (true);
        showNotice ("Press any key to map it to this parameter");
    }
    else if (inRange (result, shareFirst, 10000))
    {
        if (knob->paramOwner == nullptr)
            return;

        // The rest of the id is the other parameter's index in the owner's array, which is why a
        // knob without an owner has already returned.
        if (auto* other = knob->paramOwner->getParam (result - shareFirst))
        {
            // The second argument is false only for parameters whose name starts with "Mod",
            // matched with case.
            param->shareValueWith (other, ! param->getName (1024).startsWith ("Mod"));
            afterChange();
        }
    }
    else if (inRange (result, beatFirst, 10000))
    {
        param->setBeatQuantisation (result - beatFirst);
        afterChange();
    }
    else if (inRange (result, pitchFirst, 10000))
    {
        param->setPitchQuantisation (result - pitchFirst);
        afterChange();
    }
    else if (inRange (result, baseKeyFirst, 10000))
    {
        // 59988 is a multiple of 12, so this yields the key number k only while baseKeyFirst is a
        // multiple of 12 no smaller than that. An id of 60001 would give 13 % 12 = 1, "C#".
        param->setBaseKey ((result - 59988) % 12);
    }
    else if (result == mixMods)
    {
        knob->openLinkEditor();
    }
    else if (result == invert)
    {
        param->setInverted (! param->isInverted());
        knob->repaint();
    }
    else if (result == editParameter)
    {
        knob->openParameterEditor();
    }
    else if (result == debugParam)
    {
        // The flag belongs to the value object, so parameters that share the object share the flag
        // too.
        if (auto* vo = param->getValueObject())
            vo->debugFlag = ! vo->debugFlag;
    }
}

void handleValueLabelChoice (int result, QM_Slider* knob)
{
    auto* param = knob != nullptr ? knob->getParam() : nullptr;
    // Results count from 1, so label k of the array arrives as k + 1; 0, a dismissed menu, is
    // dropped here with anything past the last label.
    if (param == nullptr || result < 1 || result > param->valueLabels.size())
        return;

    const int n = param->valueLabels.size();
    const auto text = param->valueLabels[result - 1];

    if (param->useValueLabels)
    {
        // A label is read as a number in the parameter's units, with fractions worked out by hand:
        // "1/8" gives 1 / 8 = 0.125. "1/0" would give infinity, which the isfinite test keeps from
        // reaching the parameter.
        const float x = text.startsWith ("1/") ? 1.0f / text.substring (2).getFloatValue() : text.getFloatValue();
        if (std::isfinite (x))
            editInOneGesture (*param, [param, x] { param->setValueInUnits (x); });
        return;
    }

    // Label k sits at (k - 1) / (n - 1) of the range; a single label stands at its start.
    const float proportion = n > 1 ? (float) (result - 1) / (float) (n - 1) : 0.0f;
    // The third of five labels gives 2 / 4 = 0.5, which hostPositionFor converts before it is set
    // as the normalised value.
    editInOneGesture (*param, [param, proportion] { param->setNormalisedValue (hostPositionFor (*param, proportion), true); });
}
