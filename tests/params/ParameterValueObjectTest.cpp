/*
 * Checks how a ParameterValueObject stores a value, switches between its three range sets, snaps
 * pitches and beats, and tells listeners about changes. The tests build their own objects, so
 * ranges, listeners and quantisation indices do not carry over; the followed change count is
 * static and is therefore compared before and after a step. Choosing a quantisation drives much of
 * the state here: it selects the active range set, which in turn decides the units, the default
 * value that is read and the limits the value is clamped to.
 */
#include <gtest/gtest.h>
#include <optional>
#include "TestSupport.h"
#include "params/ParameterValueObject.h"
#include "params/RealtimeContext.h"

namespace
{
// Ignores the pointer it is given and only counts callbacks, so a test can tell one notification
// from two or none.
struct CountingListener : ParameterValueObject::Listener
{
    void valueObjectChanged (ParameterValueObject*) override { ++calls; }
    int calls = 0;
};
}

TEST (ParameterValueObject, StartsWithTheDocumentedRangeSets)
{
    ParameterValueObject vo;
    EXPECT_EQ (vo.getActiveRangeSet(), 0);
    EXPECT_EQ (vo.getFullRange().start, 0.0f);
    EXPECT_EQ (vo.getFullRange().end, 1.0f);
    EXPECT_FLOAT_EQ (vo.getRangeSet (1).fullRange.start, 0.015625f);
    EXPECT_FLOAT_EQ (vo.getRangeSet (1).fullRange.end, 4.0f);
    EXPECT_EQ (vo.getRangeSet (1).units, "meas");
    EXPECT_FALSE (vo.getRangeSet (1).available);
    EXPECT_EQ (vo.getRangeSet (2).fullRange.start, -24.0f);
    EXPECT_EQ (vo.getRangeSet (2).units, "semis");
    // Pitch index 1 is the off state, not a mask with one allowed note: the snapping test below
    // gets 3.7 back unchanged from an object left at this default.
    EXPECT_EQ (vo.getPitchQuantIndex(), 1);
    EXPECT_EQ (vo.getColour(), juce::Colour (0xFFFFFFFF));
    EXPECT_TRUE (vo.isEnabled());
    EXPECT_FALSE (vo.isTouched());
}

TEST (ParameterValueObject, TinyValuesAreStoredAsZeroAndRepeatsDoNotNotify)
{
    ParameterValueObject vo;
    CountingListener listener;
    vo.addListener (&listener);
    vo.addListener (&listener); // a second add is ignored

    vo.setValueAndNotify (0.3f, true);
    // The repeat must leave the count at 1. That same count also covers the double registration
    // above, since a listener held twice would already have been called twice by the first change.
    vo.setValueAndNotify (0.3f, true);
    EXPECT_EQ (listener.calls, 1);

    // 5e-9 is stored as exactly 0, hence the exact comparison. Going from 0.3 to 0 is a real
    // change, so it does notify.
    vo.setValueAndNotify (5e-9f, true);
    EXPECT_EQ (vo.getValue(), 0.0f);
    EXPECT_EQ (listener.calls, 2);

    // With false the value is still stored, but the listener count stays at 2.
    vo.setValueAndNotify (0.6f, false);
    EXPECT_EQ (vo.getValue(), 0.6f);
    EXPECT_EQ (listener.calls, 2);

    // Locals are destroyed in reverse order, so the listener dies before vo. Removing it first
    // keeps vo from holding a pointer to a dead object.
    vo.removeListener (&listener);
}

TEST (ParameterValueObject, AsynchronousNotificationArrivesOnTheMessageThread)
{
    ParameterValueObject vo;
    CountingListener listener;
    vo.addListener (&listener);

    // With false the call returns before any listener has run; the callback arrives only once
    // messages are pumped. With true, further down, it has happened by the time the call returns.
    vo.notifyListeners (false);
    EXPECT_EQ (listener.calls, 0);
    vntest::pumpMessages (30);
    EXPECT_EQ (listener.calls, 1);

    vo.notifyListeners (true);
    EXPECT_EQ (listener.calls, 2);
    vo.removeListener (&listener);
}

TEST (ParameterValueObject, BeatIndicesSixAndNineOnlySwitchOnWholeNumbers)
{
    // These two indices set integerValues and leave the beat index and the range set at 0, so they
    // never become the active beat quantisation.
    for (int index : { 6, 9 })
    {
        ParameterValueObject vo;
        vo.setBeatQuantisation (index);
        EXPECT_TRUE (vo.integerValues);
        EXPECT_EQ (vo.getBeatQuantIndex(), 0);
        EXPECT_EQ (vo.getActiveRangeSet(), 0);
    }
}

TEST (ParameterValueObject, PitchSnappingFollowsMaskAndBaseKey)
{
    // Bit n of the mask allows the note n semitones above the base key: 2741 has bits 0, 2, 4, 5,
    // 7, 9 and 11 set. The input is first truncated toward zero, then moved up to the next allowed
    // note, so 1.7 becomes 1, which is not allowed, and ends at 2. The search may cross the
    // octave: with 661, 10 and 11 are both missing and the result is 12.
    struct Case { int mask; int baseKey; float in; float expected; };
    const Case cases[] = {
        { 2741, 0, 1.7f, 2.0f },     // C# not allowed, D is
        { 2741, 0, 11.5f, 11.0f },   // B allowed
        { 661, 0, 10.2f, 12.0f },    // pentatonic: next C
        { 4095, 0, 3.7f, 3.0f },     // all semitones: truncation toward zero
        { 4095, 0, -3.7f, -3.0f },
        { 2741, 7, 3.2f, 4.0f },     // octave base -5 (G): 3 is e = 8 -> next allowed 9 -> 4
        { 2741, 0, -1.5f, -1.0f },   // base -12: -1 is B
    };

    for (const auto& c : cases)
    {
        ParameterValueObject vo;
        vo.setPitchQuantisation (c.mask);
        vo.setBaseKey (c.baseKey);
        EXPECT_FLOAT_EQ (vo.quantisePitch (c.in), c.expected) << "mask " << c.mask << " key " << c.baseKey << " in " << c.in;
    }

    ParameterValueObject unsnapped;
    // Mask 0 allows no note at all, yet the value comes back unsnapped.
    unsnapped.setPitchQuantisation (0);
    EXPECT_FLOAT_EQ (unsnapped.quantisePitch (3.7f), 3.7f);

    ParameterValueObject off;
    EXPECT_FLOAT_EQ (off.quantisePitch (3.7f), 3.7f);
}

TEST (ParameterValueObject, BeatQuantisationTable)
{
    // Index 5 picks the nearest among the kinds of step that indices 2, 3 and 4 give: 0.36 is
    // about 0.015 from 0.375 but 0.027 from 1/3, so it becomes 0.375. For indices 2 to 5 an input
    // as small as 0.003 collapses to 0, whereas index 10 raises 0.3 to 3. Index 1 passes its input
    // through.
    struct Case { int index; float in; float expected; };
    const Case cases[] = {
        { 2, 0.3f, 0.375f },  { 2, -0.3f, -0.375f }, { 2, 0.003f, 0.0f },
        { 3, 0.3f, 0.25f },   { 3, 0.4f, 0.5f },     { 3, 0.003f, 0.0f },
        { 4, 0.3f, 1.0f / 3.0f }, { 4, 0.003f, 0.0f },
        { 5, 0.5f, 0.5f },    { 5, 0.3f, 1.0f / 3.0f }, { 5, 0.36f, 0.375f }, { 5, 0.26f, 0.25f }, { 5, 0.003f, 0.0f },
        { 7, 3.5f, 4.0f },    { 7, 4.2f, 6.0f },
        { 8, 3.5f, 4.0f },    { 8, 4.5f, 4.0f },
        { 10, 2.6f, 3.0f },   { 10, 0.3f, 3.0f },
        { 11, 7.0f, 6.0f },   { 11, 12.0f, 11.0f },
        { 1, 0.3f, 0.3f },
    };

    // A tolerance is used because results such as 1/3 have no exact float form.
    for (const auto& c : cases)
        EXPECT_NEAR (ParameterValueObject::quantiseBeat (c.in, c.index), c.expected, 1e-6f) << "index " << c.index << " in " << c.in;
}

TEST (ParameterValueObject, ChoosingBeatQuantisationClampsIntoTheBeatRangeAndNotifies)
{
    ParameterValueObject vo;
    CountingListener listener;
    vo.addListener (&listener);
    // 10 lies above the default full range of 0 to 1 and is stored without clamping. That matters
    // below: a value cut to 1 would already fit the beat range and could not come out as 4.
    vo.setValueAndNotify (10.0f, false);

    vo.setBeatQuantisation (3);
    EXPECT_EQ (vo.getActiveRangeSet(), 1);
    EXPECT_TRUE (vo.getRangeSet (1).available);
    EXPECT_EQ (vo.getPitchQuantIndex(), 1);
    EXPECT_FLOAT_EQ (vo.getValue(), 4.0f);
    // The one call comes from choosing the quantisation, as the value itself was set silently.
    EXPECT_EQ (listener.calls, 1);
    vo.removeListener (&listener);
}

TEST (ParameterValueObject, QuantisationOffRestoresTheParametersOwnUnits)
{
    ParameterValueObject vo;
    vo.setUnits ("Hz");
    // Replacing the range of set 1 leaves its units alone, so "meas" is still expected afterwards.
    vo.setRangeSet (1, juce::NormalisableRange<float> (0.015625f, 2.0f), 0, false);

    vo.setBeatQuantisation (3);
    EXPECT_EQ (vo.units, "meas");
    vo.setBeatQuantisation (0);
    EXPECT_EQ (vo.units, "Hz");

    // Turning pitch snapping on clears the beat index, so the two quantisations are not active
    // together.
    vo.setPitchQuantisation (2741);
    EXPECT_EQ (vo.units, "semis");
    EXPECT_EQ (vo.getActiveRangeSet(), 2);
    EXPECT_EQ (vo.getBeatQuantIndex(), 0);
    vo.setPitchQuantisation (1);
    EXPECT_EQ (vo.units, "Hz");
    EXPECT_EQ (vo.getActiveRangeSet(), 0);
}

TEST (ParameterValueObject, PitchIndexOneKeepsBeatIndex)
{
    ParameterValueObject vo;
    vo.setBeatQuantisation (2);
    // Pitch index 1 returns to range set 0 but does not clear the beat index, so a beat index
    // other than 0 does not prove that set 1 is active.
    vo.setPitchQuantisation (1);
    EXPECT_EQ (vo.getBeatQuantIndex(), 2);
    EXPECT_EQ (vo.getActiveRangeSet(), 0);
}

TEST (ParameterValueObject, DefaultValueIsNormalisedIntoTheSetThatIsRead)
{
    ParameterValueObject vo;
    vo.setFullRange (0.0f, 10.0f);
    // False means the value is in the range's own units: 2.5 within 0 to 10 is kept as 0.25. True,
    // used below, means it is already normalised, so 0.75 is read back as it is.
    vo.setDefaultValue (2.5f, false);
    EXPECT_FLOAT_EQ (vo.getDefaultValue(), 0.25f);

    vo.setBeatQuantisation (3);
    // Each set has its own default, so the 0.25 written to set 0 is not seen here and is found
    // again after switching back.
    EXPECT_FLOAT_EQ (vo.getDefaultValue(), 0.0f);
    vo.setDefaultValue (0.75f, true);
    EXPECT_FLOAT_EQ (vo.getDefaultValue(), 0.75f);
    vo.setBeatQuantisation (0);
    EXPECT_FLOAT_EQ (vo.getDefaultValue(), 0.25f);
}

TEST (ParameterValueObject, RangeSettersActOnTheActiveSet)
{
    ParameterValueObject vo;
    vo.setRangeSet (0, juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f, 0.5f), 0, false);
    vo.setCurrentRange (10.0f, 20.0f);
    EXPECT_EQ (vo.getFullRange().end, 100.0f);
    EXPECT_EQ (vo.getCurrentRange().start, 10.0f);

    vo.resetCurrentRange();
    EXPECT_EQ (vo.getCurrentRange().start, 0.0f);
    EXPECT_EQ (vo.getCurrentRange().interval, 1.0f);
    EXPECT_FLOAT_EQ (vo.getCurrentRange().skew, 0.5f);

    // Setting only the ends keeps the skew of 0.5 and also moves the current range to the new
    // start.
    vo.setFullRange (-5.0f, 5.0f);
    EXPECT_EQ (vo.getCurrentRange().start, -5.0f);
    EXPECT_FLOAT_EQ (vo.getFullRange().skew, 0.5f);

    vo.setRangeSet (2, juce::NormalisableRange<float> (-12.0f, 12.0f), 5, true);
    EXPECT_TRUE (vo.getRangeSet (2).available);
    EXPECT_EQ (vo.getRangeSet (2).baseKey, 5);
    EXPECT_TRUE (vo.getRangeSet (2).baseKeySelectable);
    // Valid set indices are 0 to 2. The active set must keep its end of 5 rather than take the 2
    // passed here.
    vo.setRangeSet (7, juce::NormalisableRange<float> (0.0f, 2.0f), 0, false); // ignored
    EXPECT_EQ (vo.getFullRange().end, 5.0f);
}

TEST (ParameterValueObject, ColourAndModulationPublishing)
{
    ParameterValueObject vo;
    // The alpha of 0x80 makes the difference visible between the stored colour, which keeps it,
    // and getColour(), which returns an opaque one.
    const auto c = juce::Colour (0x80FF0000);
    vo.setColour (c, false);
    EXPECT_EQ (vo.colour, c);
    EXPECT_EQ (vo.getColour(), c.withAlpha (1.0f));
    EXPECT_EQ (vo.altIconStroke.colour, c);
    EXPECT_EQ (vo.iconStroke.colour, c.withMultipliedAlpha (0.33f));
    vo.setColour (c, true);
    EXPECT_EQ (vo.iconStroke.colour, c);

    // A new sum stays hidden from the display until publishModulation() is called.
    vo.setModulationSum (0.25f);
    EXPECT_EQ (vo.getDisplayedModulation(), 0.0f);
    vo.publishModulation();
    EXPECT_EQ (vo.getDisplayedModulation(), 0.25f);
    vo.clearDisplayedModulation();
    EXPECT_EQ (vo.getDisplayedModulation(), 0.0f);

    vo.addPendingModulation (0.1f);
    vo.addPendingModulation (0.2f);
    // Pending amounts add up, and taking them also resets them to 0, so the same modulation is not
    // handed out twice.
    EXPECT_NEAR (vo.takePendingModulation(), 0.3f, 1e-6f);
    EXPECT_EQ (vo.getPendingModulation(), 0.0f);

    EXPECT_FALSE (vo.hasModLinks());
    vo.addLink();
    EXPECT_TRUE (vo.hasModLinks());
    vo.removeLink();
    // The extra removal must leave the count at 0, not at -1.
    vo.removeLink();
    EXPECT_EQ (vo.linkCount, 0);
}

TEST (ParameterValueObject, TheFollowedChangeCountMovesForEveryChangeABlockMustFollow)
{
    // Outside a real-time scope every change counts; inside one (the audio thread's own changes
    // from MIDI and modulation) only the changes of values marked as followed do, so the notes the
    // pads play do not make every reader look at its values again.
    ParameterValueObject followed, unmarked;
    followed.setFollowedByBlocks();
    float v = 0.0f;

    const struct { const char* name; bool realtime; ParameterValueObject* vo; bool counts; } cases[] = {
        { "followed, message thread",    false, &followed, true },
        { "unmarked, message thread",    false, &unmarked, true },
        { "followed, audio thread",      true,  &followed, true },
        { "unmarked, audio thread",      true,  &unmarked, false },
    };
    for (const auto& c : cases)
    {
        const auto before = ParameterValueObject::getFollowedChangeCount();
        {
            // The optional lets the real-time scope exist only for some cases, and the enclosing
            // block ends it before the check and the next case.
            std::optional<ScopedRealtimeContext> rt;
            if (c.realtime)
                rt.emplace();
            // Raising v every time makes each write a real change, so an unmoved count cannot be
            // put down to a repeated value.
            c.vo->setValueAndNotify (v += 1.0f, false);
        }
        EXPECT_EQ (ParameterValueObject::getFollowedChangeCount() != before, c.counts) << c.name;
    }

    // New ranges change what a value means: they count wherever they are published.
    const auto before = ParameterValueObject::getFollowedChangeCount();
    unmarked.setFullRange (-10.0f, 10.0f);
    EXPECT_NE (ParameterValueObject::getFollowedChangeCount(), before);
}
