#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

class MidiParam;
class QM_Slider;

/** Item ids of the knob menu. Ranges carry a value: share with parameter (id - shareFirst),
    beat quantisation index (id - beatFirst), pitch mask (id - pitchFirst), base key
    (id - baseKeyFirst), learned MIDI trigger (id - mappingFirst). */
namespace ParameterMenuIds
{
enum : int
{
    learnMidi     = 221,
    clearTriggers = 222,
    learnKey      = 223,
    mappedKey     = 9999,
    mixMods       = 11,
    invert        = 12,
    editParameter = 13,

    infoName      = 1111,
    infoRange     = 1112,
    infoUnits     = 1113,
    infoSkew      = 1114,
    infoValue     = 1115,
    infoMaster    = 1117,
    debugParam    = 1120,

    shareFirst    = 30000,
    pitchFirst    = 40000,
    beatFirst     = 50000,
    baseKeyFirst  = 60000,
    // Learned triggers have a range of their own, so that no number of triggers reaches a
    // fixed item.
    mappingFirst  = 70000
};
}

/** The items of the quantise submenus. */
struct QuantiseMenuItems
{
    struct Item { const char* text; int value; };

    /** Pitch scales: id = pitchFirst + mask, one bit per pitch class above the base key. */
    static const Item pitch[18];
    /** Beat divisions: id = beatFirst + index. */
    static const Item beat[6];
    /** Base key names for items baseKeyFirst + 0..11. */
    static const char* const baseKeys[12];
};

/** The beat (pitchMode false) or pitch submenu, ticking the item of the current index or mask. */
juce::PopupMenu buildQuantiseMenu (int current, bool pitchMode);

/** The knob menu of a parameter (without the "Parameter" submenu of its owner): administrator
    details when showInfo, "Learn", quantisation, base key, "Mix Mods", inversion and the
    parameter editor. */
juce::PopupMenu buildParameterMenu (MidiParam& param, bool showInfo);

/** Carries out a knob-menu result for the knob's parameter; nothing for results <= 0, a deleted
    knob or a parameter that is gone. */
void handleParameterMenuResult (int result, QM_Slider* knob);

/** Applies item k (1..n) of a knob's value-label list; nothing when dismissed (0), for a deleted
    knob or a parameter that is gone. */
void handleValueLabelChoice (int result, QM_Slider* knob);
