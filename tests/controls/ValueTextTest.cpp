/*
 * Checks the text shown for a parameter's value by setting up a MidiParam and comparing what
 * getValueText returns, character for character. Most cases are rows of a table: textFor builds a
 * fresh parameter from each row, so no state passes from one to the next. The remaining tests
 * cover a null parameter and parameters whose text comes from a list of labels.
 */
#include <gtest/gtest.h>
#include "controls/QM_Slider.h"

namespace
{
/** A parameter over a range holding value v in units with the given units, display format and
    beat quantisation index, stored as it is (no snapping), as the value text reads it. */
struct TextCase
{
    const char* name;
    // The range matters as well as the value: in semis, 60 on 0..127 reads as the note C4, while
    // 12 on -24..24 reads "12 semis".
    float start, end;
    const char* units;
    // "1/" shows the reciprocal, so -0.5 reads -1/2; ":1" shows 1 / (1 - value), so 0.75 reads
    // 4.0:1.
    const char* format;
    // At 0 a measure value stays decimal: 0.25 reads "0.25 meas", where index 3 gives "1/4 ".
    int beatIndex;
    float value;
    // UTF-8 bytes; the space after the number stays even when no unit follows it.
    const char* expected;
};

juce::String textFor (const TextCase& c)
{
    MidiParam p ("p", { c.start, c.end });
    auto* vo = p.getValueObject();
    vo->units = c.units;
    vo->beatQuantIndex = c.beatIndex;
    p.displayFormat = c.format;
    vo->setValueAndNotify (c.value, false);
    return getValueText (&p);
}
} // namespace

TEST (ValueText, MusicalUnits)
{
    // A triplet lasts 2/3 of its note and a dotted note 3/2: 1/6 is 1/4 * 2/3, and 0.375 is 1/4 *
    // 3/2.
    const TextCase cases[] = {
        { "quarter of a measure, beat quantised", 0.0f, 4.0f, "meas", "", 3, 0.25f, "1/4 " },
        { "triplet quarter", 0.0f, 4.0f, "meas", "", 4, 1.0f / 6.0f, "1/4 trip" },
        { "dotted quarter", 0.0f, 4.0f, "meas", "", 2, 0.375f, "1/4 dot" },
        { "3/16 passes the triplet test first", 0.0f, 4.0f, "meas", "", 5, 3.0f / 16.0f, "1/4 trip" },
        { "triplet eighth", 0.0f, 4.0f, "meas", "", 4, 1.0f / 12.0f, "1/8 trip" },
        { "measures without beat quantisation", 0.0f, 4.0f, "meas", "", 0, 0.25f, "0.25 meas" },
        { "a whole measure is not a fraction", 0.0f, 4.0f, "meas", "", 3, 1.0f, "1 meas" },
        { "negative reciprocal", -4.0f, 4.0f, "", "1/", 0, -0.5f, "-1/2 " },
        { "milliseconds become seconds", 0.0f, 5000.0f, "ms", "", 0, 1500.0f, "1.5 s" },
        { "hertz become kilohertz", 20.0f, 20000.0f, "Hz", "", 0, 2000.0f, "2 kHz" },
        { "note 60 on a 0..127 range", 0.0f, 127.0f, "semis", "", 0, 60.0f, "C4" },
        { "notes are written with flats", 0.0f, 127.0f, "semis", "", 0, 61.0f, "Db4" },
        { "semitones on a -24..24 range", -24.0f, 24.0f, "semis", "", 0, 12.0f, "12 semis" },
        { "ratio", 0.0f, 0.99f, "", ":1", 0, 0.75f, "4.0:1 " },
        { "ratio at its top is infinite", 0.0f, 1.0f, "", ":1", 0, 1.0f, "\xe2\x88\x9e:1 " },
        { "below 1: two decimals", -1.0f, 1.0f, "", "", 0, 0.5f, "0.50 " },
        { "negative below 1: two decimals", -1.0f, 1.0f, "", "", 0, -0.5f, "-0.50 " },
        { "between 1 and 10: one decimal", -10.0f, 10.0f, "%", "", 0, -2.5f, "-2.5 %" },
        { "above 10: whole", 0.0f, 100.0f, "%", "", 0, 42.7f, "42 %" },
        { "just below a whole number is rounded", 0.0f, 100.0f, "dB", "", 0, 2.9995f, "3 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Decoded explicitly because the infinity sign is not ASCII, which a juce::String made
        // from a plain char pointer expects.
        EXPECT_EQ (textFor (c), juce::String (juce::CharPointer_UTF8 (c.expected)));
    }
}

TEST (ValueText, NoParameterGivesNoText)
{
    EXPECT_TRUE (getValueText (nullptr).isEmpty());
}

TEST (ValueText, TextLabelsNameEveryPositionTheyStandFor)
{
    // 24 labels: label k stands at (k - 1) / 23 of the range; truncating 23 * (7 / 23) in floats
    // gives 6, which named the wrong label.
    MidiParam p ("Mode", { 0.0f, 1.0f });
    juce::StringArray labels;
    for (int i = 0; i < 24; ++i)
        labels.add ("mode " + juce::String (i));
    p.setValueLabels (labels, false);

    for (int i = 0; i < 24; ++i)
    {
        SCOPED_TRACE (i);
        // The cast keeps this from being an integer division, which would give 0 for every i below
        // 23.
        p.setNormalisedValue ((float) i / 23.0f, false);
        EXPECT_EQ (getValueText (&p), labels[i]);
    }
}

TEST (ValueText, NumberLabelsShowTheNumber)
{
    MidiParam p ("Length", { 0.0f, 8.0f });
    p.setValueLabels ({ "1/8", "1/4", "1", "8" }, true);
    // The top of the range selects the last label, "8"; as a number label its text ends in a
    // space.
    p.getValueObject()->setValueAndNotify (8.0f, false);
    EXPECT_EQ (getValueText (&p), "8 ");
}
