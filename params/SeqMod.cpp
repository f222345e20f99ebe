/*
 * Plays a loop of step levels as a modulation signal, and lets editors, a recorder and saved
 * states change those levels. They live in one table: its step starts are the input, and
 * renderTableLocked computes the entries in between from the shape parameters. process() reads the
 * table under a try-lock, stores the play position and, while recording, writes the source's
 * deviation there, leaving the rendering to the timer. stepLock guards the table and
 * lastWrittenIndex, so the methods ending in Locked need it held. Writes, renders and loads raise
 * tableVersion, which tells an editor that its drawing is old.
 */
#include "params/SeqMod.h"
#include "params/ParameterValueObject.h"
#include <cmath>

namespace
{
/** x mod m, always in 0..m (m > 0). */
double wrapPositive (double x, double m) noexcept
{
    // fmod keeps the sign of x, so a negative remainder is moved up by one m: -1 mod 4 gives -1,
    // then 3.
    auto r = std::fmod (x, m);
    return r < 0.0 ? r + m : r;
}

// Takes an index round the table: with n = 128, entry 128 is 0 and entry -1 is 127. n must be
// above zero.
int wrapIndex (juce::int64 i, int n) noexcept
{
    const auto r = i % n;
    return (int) (r < 0 ? r + n : r);
}

// Period of the timer that watches the recorded parameter and renders the steps the audio thread
// wrote.
constexpr int recordPollMs = 10;

/** The values of a saved step text: tokens split at every space (so two spaces make an empty token,
    which reads as 0), each read as a float; at most maxValues of them. */
juce::Array<float> parseStepText (const juce::String& text, int maxValues)
{
    juce::Array<float> values;
    auto t = text.getCharPointer();

    while (values.size() < maxValues)
    {
        auto end = t;
        while (! end.isEmpty() && *end != ' ')
            ++end;

        // Empty tokens count too: "1  2" with two spaces gives 1, 0, 2, and a space at the very
        // end adds a last 0.
        values.add (juce::String (t, end).getFloatValue());

        if (end.isEmpty())
            break;

        t = end;
        ++t;
    }

    return values;
}
} // namespace

SeqMod::SeqMod()
    : stepsParam ("Steps", { 4.0f, 64.0f, 1.0f }),
      shapeParam ("Shape", { 1.0f, 4.0f, 1.0f }),
      skewParam ("Skew", { -100.0f, 100.0f }),
      destParam ("Dest", { 1.0f, 5.0f, 1.0f }),
      amtParam ("Amt", { 0.0f, 100.0f }),
      lengthParam ("Length", { 0.125f, 8.0f })
{
    // The parameters get their ranges, defaults and labels before the change listeners are
    // attached, so none of this setup renders the table.
    modType = typeStepSeq;

    for (auto* p : { &stepsParam, &shapeParam, &destParam })
        if (auto* vo = p->getValueObject())
            vo->integerValues = true;

    stepsParam.setSkewForCentre (16.0);
    stepsParam.setDefaultValue (16.0f, false);
    stepsParam.setValueInUnits (16.0f);

    shapeParam.setDefaultValue (1.0f, false);
    shapeParam.setValue (1.0f);
    shapeParam.setValueLabels ({ "linear", "bezier", "quad", "exp" }, false);

    skewParam.setUnits ("%");
    skewParam.setDefaultValue (0.0f, false);
    skewParam.setValueInUnits (0.0f);

    destParam.setValue (1.0f);
    destParam.setValueLabels ({ "next", "prev", "max", "min", "zero" }, false);

    amtParam.setUnits ("%");
    amtParam.setDefaultValue (100.0f, false);
    amtParam.setValueInUnits (100.0f);

    lengthParam.setBeatQuantisation (3);
    lengthParam.setFullRange (0.125f, 8.0f);
    lengthParam.setRange (0.125f, 8.0f);
    lengthParam.setUnits ("");
    lengthParam.setSkewForCentre (1.0);
    lengthParam.setDefaultValue (1.0f, false);
    lengthParam.setValueInUnits (1.0f);
    lengthParam.setValueLabels ({ "1/8", "1/4", "1/2", "1", "2", "4", "8" }, true);
    lengthParam.displayFormat = "1/";

    // The table has entries from the start, all zero, because the code that reads or writes steps
    // gives up on an empty one.
    stepTable.insertMultiple (0, 0.0f, defaultTableSize);

    // Listening starts later, on the message thread. The weak reference turns null if the object
    // is deleted before the call arrives. Length is left out, as the table does not depend on it.
    juce::WeakReference<SeqMod> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* self = weakThis.get())
            for (auto* p : { &self->stepsParam, &self->skewParam, &self->shapeParam, &self->amtParam, &self->destParam })
                p->addChangeListener (self);
    });

    createOwnState();
}

SeqMod::~SeqMod()
{
    // Weak references are cut first, so a listener call still waiting in the message queue finds
    // null instead of a half-destroyed object.
    masterReference.clear();
    stopTimer();

    for (auto* p : { &stepsParam, &skewParam, &shapeParam, &amtParam, &destParam })
        p->removeChangeListener (this);

    const juce::ScopedLock sl (stepLock);
    stepTable.clear();
}

//==============================================================================
int SeqMod::getNumSteps() const noexcept
{
    // Fractions are cut off and the result is at least 1, so callers can divide by it. A value
    // that is not finite counts as 16 steps.
    const float s = stepsParam.getCurrentValue();
    return std::isfinite (s) ? juce::jmax (1, (int) s) : 16;
}

// Rounds a position down to its step and returns the table entry where that step starts. With 128
// entries and 16 steps, 0.3 lies 0.05 into a step of 0.0625, so the step starts at 0.25, entry 32.
int SeqMod::stepStartIndex (double p, int n, int numSteps) noexcept
{
    if (n <= 0)
        return 0;
    if (! std::isfinite (p))
        p = 0.0;

    // Positions are taken round the loop, so any value lands inside the table.
    if (p < 0.0 || p >= 1.0)
        p -= std::floor (p);

    const double stepLength = 1.0 / juce::jmax (1, numSteps);
    double r = std::fmod (p, stepLength);

    // A remainder just short of a whole step is rounding error at a step start. With 10 steps,
    // fmod (0.3, 0.1) is about 0.09999: without this test 0.3 would fall back to 0.2, entry 25 of
    // 128 instead of 38.
    if (std::abs (r - stepLength) < 0.00001)
        r = 0.0;

    return wrapIndex ((juce::int64) ((p - r) * n), n);
}

float SeqMod::readTable (double p) const noexcept
{
    const int n = stepTable.size();

    if (n == 0 || ! std::isfinite (p))
        return 0.0f;

    // Blends the two neighbouring entries: in a table of 128, position 0.50390625 is x = 64.5,
    // halfway between entries 64 and 65. After the last entry the blend runs toward entry 0, so
    // the loop closes without a gap.
    const double x = n * p;
    const double fl = std::floor (x);
    const auto f = (float) (x - fl);
    const float a = stepTable.getUnchecked (wrapIndex ((juce::int64) fl, n));
    const float b = stepTable.getUnchecked (wrapIndex ((juce::int64) std::ceil (x), n));
    // Written and loaded levels are stored without a limit, so the range of -1..1 is enforced
    // here.
    return juce::jlimit (-1.0f, 1.0f, a + f * (b - a));
}

float SeqMod::getValueAt (float position)
{
    const juce::ScopedLock sl (stepLock);
    return readTable (position);
}

float SeqMod::getPlayPosition (const ModState* state, const ModTiming& timing) const
{
    if (state == nullptr)
        return 0.0f;

    const float lengthValue = lengthParam.getCurrentValue();
    // The length counts bars. The lower limit keeps the loop from shrinking to nothing, which
    // would mean dividing by zero below.
    const double bars = juce::jmax (1.0 / 64.0, std::isfinite (lengthValue) ? (double) lengthValue : 1.0);
    double position;

    if (syncParam.getValue() == 0.0f)
    {
        if (timing.sampleRate <= 0.0)
            return 0.0f;

        // Beats per bar times samples per beat times bars: 4 beats at 120 bpm and 48000 Hz make
        // 96000 samples for one bar, so a clock of 24000 is position 0.25.
        const double loopSamples = timing.numerator * timing.sampleRate / (timing.bpm / 60.0) * bars;
        position = wrapPositive ((double) state->sampleClock.load (std::memory_order_relaxed), loopSamples) / loopSamples;
    }
    else
    {
        // Four quarter notes count as one bar: at ppq 5 with a length of 1, 1.25 bars wrap to
        // position 0.25.
        position = wrapPositive (timing.ppqPosition * 0.25, bars) / bars;
    }

    // A bar of zero beats makes the loop zero samples long and fmod then yields NaN, which is
    // turned into 0 here.
    return std::isfinite (position) ? (float) juce::jlimit (0.0, 1.0, position) : 0.0f;
}

float SeqMod::getPlayPosition()
{
    auto s = getCurrentState();
    return getPlayPosition (s.get(), getTiming());
}

//==============================================================================
void SeqMod::process (ModStatePtr statePtr)
{
    if (statePtr == nullptr || ! isEnabled() || getModType() == typeEmpty)
        return;

    auto& s = *statePtr;
    const auto timing = getTiming();
    const bool ownClock = syncParam.getValue() == 0.0f;
    const bool bipolar = rangeParam.getValue() != 0.0f;
    // Repeated for the whole block if the table turns out to be locked.
    const float held = s.output.getLast();
    const int n = juce::jmax (0, s.numSamples);
    auto* out = s.prepareOutput();

    const float lengthValue = lengthParam.getCurrentValue();
    const double bars = juce::jmax (1.0 / 64.0, std::isfinite (lengthValue) ? (double) lengthValue : 1.0);
    const double loopSamples = timing.sampleRate > 0.0
                                   ? timing.numerator * timing.sampleRate / (timing.bpm / 60.0) * bars
                                   : 0.0;
    auto clock = s.sampleClock.load (std::memory_order_relaxed);

    {
        // The audio thread must not wait for an editor or a render, so it only tries the lock.
        const juce::GenericScopedTryLock<juce::CriticalSection> sl (stepLock);

        if (sl.isLocked())
        {
            // Positions within the block: the own clock advances per sample, the transport only per block.
            double pos = 0.0;
            if (! ownClock)
                pos = getPlayPosition (&s, timing);
            else if (loopSamples > 0.0)
                pos = wrapPositive ((double) clock, loopSamples);

            for (int i = 0; i < n; ++i)
            {
                double p = pos;

                if (ownClock)
                {
                    p = loopSamples > 0.0 ? juce::jlimit (0.0, 1.0, pos / loopSamples) : 0.0;

                    // Subtracting the loop length instead of restarting at 0 keeps the fraction of
                    // a sample when the loop is not a whole number of samples, so no drift builds
                    // up inside the block.
                    if (loopSamples > 0.0 && (pos += 1.0) >= loopSamples)
                        pos -= loopSamples;
                }

                const float v = readTable (p);
                // Unipolar output maps -1..1 to 0..1, so a level of 0 comes out as 0.5.
                out[i] = bipolar ? v : juce::jlimit (0.0f, 1.0f, (v + 1.0f) * 0.5f);
            }
        }
        else
        {
            std::fill (out, out + n, held);
        }
    }

    // The clock moves on even when the table was locked, so a missed block does not make the loop
    // late. Under the transport it stands still.
    if (ownClock)
        clock += (juce::uint64) n;

    // Stored before the position is asked for, since getPlayPosition reads the clock from the
    // state. The position shown and recorded is therefore the one at the end of this block.
    s.sampleClock.store (clock, std::memory_order_relaxed);
    const float position = getPlayPosition (&s, timing);
    s.stageTime.store (position, std::memory_order_relaxed);
    postProcess (statePtr);

    // Recording: the message thread watches the source's gesture and renders the table; here only
    // the steps are written.
    if (recording.load() && sourceTouched.load())
    {
        const ParamAnchor::Use source (recordSource.getForReader());

        if (source)
        {
            // Steps record the distance from the value held when recording began: a source at 0.7
            // with a base of 0.5 writes 0.2.
            const float d = source->getValue() - recordBase.load();
            const juce::GenericScopedTryLock<juce::CriticalSection> sl (stepLock);

            if (sl.isLocked())
            {
                writeStepLocked (position, d, false);

                // A block without samples also writes the following step: with 16 steps at
                // position 0.25 that is the one at 0.3125.
                if (n == 0)
                    writeStepLocked (position + 1.0f / (float) getNumSteps(), d, false);

                // Raised after the steps are written, so the render that answers it finds them in
                // the table.
                renderPending = true;
            }
        }
    }
}

//==============================================================================
void SeqMod::writeStep (float position, float value)
{
    // Waits for the lock and renders at once, unlike the recording path in process(), which can
    // afford neither.
    const juce::ScopedLock sl (stepLock);
    writeStepLocked (position, value, true);
}

// Sets the level of the step that holds position. With fillGaps on, the steps passed over since
// the last write get levels on a line between the two, so a fast drag leaves no holes.
void SeqMod::writeStepLocked (float position, float value, bool render)
{
    const int n = stepTable.size();

    if (n == 0)
        return;

    if (! std::isfinite (value))
        value = 0.0f;

    const int steps = getNumSteps();
    const int idx = stepStartIndex (position, n, steps);

    if (fillGaps.load() && lastWrittenIndex >= 0 && lastWrittenIndex < n && lastWrittenIndex != idx)
    {
        int distance = std::abs (idx - lastWrittenIndex);
        int direction = idx > lastWrittenIndex ? 1 : -1;

        // Takes the shorter way round the loop. From entry 120 to 8 of 128 the distance is 112, so
        // it becomes 16 and the direction turns forward, through 127 and 0.
        if (distance > n / 2)
        {
            distance = n - distance;
            direction = -direction;
        }

        const float a = stepTable.getUnchecked (lastWrittenIndex);
        int j = lastWrittenIndex;

        // Walks entry by entry and ends at idx. distance cannot be 0, since the two indices
        // differ.
        for (int k = 0;; ++k)
        {
            const float frac = (float) k / (float) distance;

            if (frac < 0.0f || frac > 1.0f || j == idx)
                break;

            const int e = stepStartIndex ((double) j / n, n, steps);

            // A step is set again for each of its entries the walk visits, and the last one
            // counts. Going from entry 0 at level 0 to entry 24 at level 1 with steps of 8
            // entries, the step at 8 ends with 15/24 = 0.625. Both end steps are left out, so the
            // old one keeps its level.
            if (e != lastWrittenIndex && e != idx)
                stepTable.setUnchecked (e, a + frac * (value - a));

            j = wrapIndex (j + direction, n);
        }
    }

    stepTable.setUnchecked (idx, value);
    lastWrittenIndex = idx;
    tableVersion.fetch_add (1, std::memory_order_relaxed);

    if (render)
        renderTableLocked();
}

void SeqMod::setFillGaps (bool on)
{
    fillGaps = on;

    if (! on)
    {
        const juce::ScopedLock sl (stepLock);
        // Forgets where the last stroke ended, so the next one is not joined to it, unless a step
        // is written while filling is off.
        lastWrittenIndex = -1;
    }
}

void SeqMod::setAllSteps (float value)
{
    if (! std::isfinite (value))
        value = 0.0f;

    const juce::ScopedLock sl (stepLock);
    // Step starts and the entries between them get the same value, and no render follows.
    std::fill (stepTable.begin(), stepTable.end(), value);
    tableVersion.fetch_add (1, std::memory_order_relaxed);
}

void SeqMod::renderTable()
{
    // While this lock is held, process() repeats its last value.
    const juce::ScopedLock sl (stepLock);
    renderTableLocked();
}

// Recomputes the entries between step starts in place. Step starts are read and never written, so
// rendering twice with the same settings changes nothing. With fewer steps, however, some former
// step starts become entries in between and their levels are overwritten.
void SeqMod::renderTableLocked()
{
    const int n = stepTable.size();

    if (n == 0)
        return;

    tableVersion.fetch_add (1, std::memory_order_relaxed);

    const int steps = getNumSteps();
    const double stepLength = 1.0 / steps;
    const int dest = (int) destParam.getCurrentValue();
    const float amt = amtParam.getCurrentValue();
    const int shape = (int) shapeParam.getCurrentValue();
    const float k = skewParam.getCurrentValue();
    const float sk = skewParam.getValue();
    auto* table = stepTable.getRawDataPointer();

    for (int i = 0; i < n; ++i)
    {
        // For entry 36 of 128 with 16 steps, start is 0.25, so iStart is 32, iNext 40 and iPrev
        // 24. stepStartIndex wraps the end of the last step to entry 0, and the added 1.0 makes
        // the first step's predecessor the last one.
        const double x = (double) i / n;
        const double start = x - std::fmod (x, stepLength);
        const int iStart = stepStartIndex (start, n, steps);
        const int iNext = stepStartIndex (start + stepLength, n, steps);
        const int iPrev = stepStartIndex (std::fmod (start - stepLength + 1.0, 1.0), n, steps);

        // The iNext test protects a level that rounding put early: with 10 steps in 128 entries
        // the second step starts at entry 12, yet 12/128 = 0.09375 is still before 0.1. Equal
        // indices leave no span to divide by below.
        if (i == iStart || i == iNext || iStart == iNext)
            continue;

        const float a = table[iStart];
        float b = table[iNext];
        // The last step runs to the end of the table, not back to entry 0: from 120 to 128, entry
        // 124 gets t = 0.5.
        const int iEnd = iNext == 0 ? n : iNext;
        const float t = (float) (i - iStart) / (float) (iEnd - iStart);

        switch (dest)
        {
            case destPrev: b = table[iPrev]; break;
            case destMax:  b = 1.0f; break;
            case destMin:  b = -1.0f; break;
            case destZero: b = 0.0f; break;
            default:       break;
        }

        // The amount pulls the target back toward the step's own level: a = 0.2, b = 1 and 50 %
        // give 0.6, and 0 % gives flat steps.
        if (amt != 100.0f)
            b = a + (b - a) * amt / 100.0f;

        float value;
        // Middle control point of the curves below. As sk goes from 0 to 1, c goes from -0.1 to
        // 1.1, and at sk = 0.5 it is 0.5, which makes the Bezier a straight line.
        const float c = 1.2f * sk - 0.1f;
        const float u = juce::jlimit (0.0f, 1.0f, t);

        switch (shape)
        {
            case shapeLinear:
                // Skew changes the slope: 0 gives a straight line to b, -50 a flat step, and 50
                // doubles the slope, so b is passed halfway.
                value = a + t * (1.0f + 2.0f * k / 100.0f) * (b - a);
                break;
            case shapeBezier:
                value = a + (u * u + 2.0f * u * (1.0f - u) * c) * (b - a);
                break;
            case shapeQuad:
            {
                // Fades from the curve with control point c to its mirror image with 1 - c, which
                // bends the two halves in opposite ways.
                const float e = (1.0f - t) * (u * u + 2.0f * u * (1.0f - u) * c)
                              + t * (u * u + 2.0f * u * (1.0f - u) * (1.0f - c));
                value = a + e * (b - a);
                break;
            }
            case shapeExp:
                // For sk from 0 to 1 the exponent runs from 0.25 to 4: it rises early at low
                // values, late at high ones, and is straight at sk = 0.2.
                value = a + std::pow (t, 3.75f * sk + 0.25f) * (b - a);
                break;
            default:
                value = 0.0f;
                break;
        }

        table[i] = std::isfinite (value) ? juce::jlimit (-1.0f, 1.0f, value) : 0.0f;
    }
}

int SeqMod::getTableSize()
{
    const juce::ScopedLock sl (stepLock);
    return stepTable.size();
}

juce::Array<float> SeqMod::getTable()
{
    // The copy is made under the lock, so a caller can go through it at leisure and never sees a
    // half-rendered table.
    const juce::ScopedLock sl (stepLock);
    return stepTable;
}

//==============================================================================
MidiParam* SeqMod::getRecordSource() const noexcept
{
    // Null has two causes: no source was set, or the anchor's parameter no longer exists.
    auto* anchor = recordSource.getPublished();
    return anchor != nullptr ? anchor->get() : nullptr;
}

void SeqMod::stopRecording()
{
    stopTimer();
    // Fetched before null is published, as its recording mark still has to be cleared below.
    auto* old = getRecordSource();
    recordSource.publish (nullptr);
    recording = false;
    sourceTouched = false;

    if (old != nullptr)
        if (auto* vo = old->getValueObject())
            vo->recording = false;

    // Steps written since the last timer tick would otherwise stay unrendered, because the timer
    // has stopped.
    if (renderPending.exchange (false))
        renderTable();

    const juce::ScopedLock sl (stepLock);
    lastWrittenIndex = -1;
}

void SeqMod::setRecordSource (MidiParam* param)
{
    if (param == nullptr)
    {
        // A null source ends the recording but leaves it armed.
        stopRecording();
        recordArmed = true;
        return;
    }

    recordArmed = true;
    recordBase = param->getValue();
    rangeParam.setValue (1.0f);   // recorded values are deviations, so the output is bipolar
    sourceTouched = param->isTouched();
    recordSource.publish (param->getAnchor());
    // Set after the base and the source: process() tests this flag first, so it does not record
    // against an old base.
    recording = true;
    startTimer (recordPollMs);
}

void SeqMod::timerCallback()
{
    if (renderPending.exchange (false))
        renderTable();

    auto* source = getRecordSource();

    if (source == nullptr || ! recording.load())
    {
        // A source that is gone (its modulator was removed) ends the recording.
        stopRecording();
        return;
    }

    // Polled here and passed on through an atomic, so process() writes steps only while the source
    // is being held.
    const bool touched = source->isTouched();
    sourceTouched = touched;

    if (auto* vo = source->getValueObject())
        vo->recording = touched;

    // Let go: the parameter returns to where it was when recording started.
    if (! touched && source->getValue() != recordBase.load())
        source->setValue (recordBase.load());
}

//==============================================================================
void SeqMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Each parameter listened to shapes the entries between the steps, so any change means a full
    // render.
    renderTable();
}

void SeqMod::loadState (juce::ValueTree tree)
{
    clearAndFreeLinks();

    // A loading thread that was told to stop leaves here, with the links already dropped but no
    // parameter changed yet.
    if (juce::Thread::currentThreadShouldExit())
        return;

    for (auto* p : { &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &rangeParam, &syncParam, &lengthParam })
        p->loadState (tree);

    // At most maxTableSize values are taken: the table is read on the audio thread and rendered whole
    // on every edit, and this program never writes a longer one.
    const auto data = tree.getProperty ("autoData");
    juce::Array<float> loaded;
    bool hasData = false;

    if (auto* arr = data.getArray())
    {
        hasData = true;
        const int count = juce::jmin (arr->size(), maxTableSize);
        loaded.ensureStorageAllocated (count);
        for (int i = 0; i < count; ++i)
            loaded.add ((float) arr->getReference (i));
    }
    else if (data.isString() && data.toString().isNotEmpty())
    {
        hasData = true;
        loaded = parseStepText (data.toString(), maxTableSize);
    }

    for (auto& v : loaded)
        if (! std::isfinite (v))
            v = 0.0f;

    {
        const juce::ScopedLock sl (stepLock);

        // The new table is built aside and swapped in; data without any value keeps the table as it is,
        // since the table may never be empty.
        if (! loaded.isEmpty())
            stepTable.swapWith (loaded);
        else if (! hasData)
            std::fill (stepTable.begin(), stepTable.end(), 0.0f);

        // A shorter table may no longer have the entry last written, so gap filling must not start
        // from it.
        if (lastWrittenIndex >= stepTable.size())
            lastWrittenIndex = -1;

        tableVersion.fetch_add (1, std::memory_order_relaxed);
    }

    // After the swap this holds the old table. It is freed outside the lock, to keep the time the
    // audio thread is shut out short.
    loaded.clear();
    // Comes last because it needs both the loaded parameters and the new table.
    renderTable();
}

void SeqMod::saveState (juce::ValueTree tree)
{
    for (auto* p : { &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &lengthParam, &rangeParam, &syncParam })
        p->saveState (tree);

    const auto table = getTable();
    juce::String text;
    // A level such as -0.3333 and its space take 8 bytes.
    text.preallocateBytes ((size_t) table.size() * 8);

    for (int i = 0; i < table.size(); ++i)
    {
        if (i > 0)
            text << ' ';
        // Four decimals and single spaces, with none at the end, which is the form parseStepText
        // reads back without extra values.
        text << juce::String (table.getUnchecked (i), 4);
    }

    tree.setProperty ("autoData", text, nullptr);
}
