#include "params/ParameterValueObject.h"
#include <cmath>
#include "params/RealtimeContext.h"

ParameterValueObject::ParameterValueObject()
{
    auto& unq = rangeSets[unquantisedSet];
    unq.fullRange = unq.currentRange = juce::NormalisableRange<float> (0.0f, 1.0f);

    auto& beat = rangeSets[beatSet];
    beat.fullRange = beat.currentRange = juce::NormalisableRange<float> (0.015625f, 4.0f);
    beat.units = "meas";

    auto& pitch = rangeSets[pitchSet];
    pitch.fullRange = pitch.currentRange = juce::NormalisableRange<float> (-24.0f, 24.0f);
    pitch.units = "semis";

    publishRanges();
}

//==============================================================================
void ParameterValueObject::publishRanges() noexcept
{
    const juce::SpinLock::ScopedLockType sl (publishLock);

    const int next = 1 - publishedSlot.load (std::memory_order_relaxed);
    auto& slot = publishedRanges[next];
    const auto version = slot.version.load (std::memory_order_relaxed);
    slot.version.store (version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (int set = 0; set < 3; ++set)
    {
        const juce::NormalisableRange<float>* ranges[2] = { &rangeSets[set].fullRange, &rangeSets[set].currentRange };

        for (int r = 0; r < 2; ++r)
        {
            const auto& range = *ranges[r];
            auto* numbers = slot.numbers[set][r];
            numbers[0].store (range.start, std::memory_order_relaxed);
            numbers[1].store (range.end, std::memory_order_relaxed);
            numbers[2].store (range.interval, std::memory_order_relaxed);
            numbers[3].store (range.skew, std::memory_order_relaxed);
            slot.symmetricSkew[set][r].store (range.symmetricSkew, std::memory_order_relaxed);
        }
    }

    slot.version.store (version + 2, std::memory_order_release);
    publishedSlot.store (next, std::memory_order_release);

    const auto isPlainUnit = [] (const juce::NormalisableRange<float>& r)
    {
        return r.start == 0.0f && r.end == 1.0f && r.interval == 0.0f && r.skew == 1.0f && ! r.symmetricSkew;
    };

    for (int set = 0; set < 3; ++set)
    {
        plainUnitSet[set].store (isPlainUnit (rangeSets[set].fullRange) && isPlainUnit (rangeSets[set].currentRange),
                                 std::memory_order_relaxed);
    }

    noteOutsideChange();
}

ParameterValueObject::ActiveRanges ParameterValueObject::getActiveRanges() const noexcept
{
    for (;;)
    {
        const auto& slot = publishedRanges[publishedSlot.load (std::memory_order_acquire)];
        const auto version = slot.version.load (std::memory_order_acquire);

        // Only a writer that published twice during this read can be writing this copy: read again.
        if ((version & 1) != 0)
            continue;

        const int set = getActiveRangeSet();
        ActiveRanges result;
        juce::NormalisableRange<float>* ranges[2] = { &result.full, &result.current };

        for (int r = 0; r < 2; ++r)
        {
            const auto* numbers = slot.numbers[set][r];
            ranges[r]->start = numbers[0].load (std::memory_order_relaxed);
            ranges[r]->end = numbers[1].load (std::memory_order_relaxed);
            ranges[r]->interval = numbers[2].load (std::memory_order_relaxed);
            ranges[r]->skew = numbers[3].load (std::memory_order_relaxed);
            ranges[r]->symmetricSkew = slot.symmetricSkew[set][r].load (std::memory_order_relaxed);
        }

        std::atomic_thread_fence (std::memory_order_acquire);

        if (slot.version.load (std::memory_order_relaxed) == version)
            return result;
    }
}

ParameterValueObject::~ParameterValueObject()
{
    cancelPendingUpdate();
    masterReference.clear();
}

int ParameterValueObject::getDefaultSetIndex() const noexcept
{
    if (getBeatQuantIndex() != 0)
        return beatSet;
    if (getPitchQuantIndex() == 1)
        return unquantisedSet;
    return pitchSet;
}

float ParameterValueObject::getDefaultValue() const noexcept
{
    return rangeSets[(size_t) getDefaultSetIndex()].defaultValue;
}

float ParameterValueObject::getDefaultValueInUnits() const noexcept
{
    const auto& set = rangeSets[(size_t) getDefaultSetIndex()];
    return set.fullRange.start + set.defaultValue * (set.fullRange.end - set.fullRange.start);
}

void ParameterValueObject::setValueAndNotify (float v, bool notify)
{
    if (v >= -1e-8f && v <= 1e-8f)
        v = 0.0f;

    if (v == value.load (std::memory_order_relaxed))
        return;

    value.store (v, std::memory_order_relaxed);

    if (! ScopedRealtimeContext::isActive())
        noteOutsideChange();
    else if (followedByBlocks.load (std::memory_order_relaxed))
        changeCounts().realtime.fetch_add (1, std::memory_order_acq_rel);

    if (notify)
        listeners.call ([this] (Listener& l) { l.valueObjectChanged (this); });
}

void ParameterValueObject::notifyListeners (bool synchronous)
{
    if (synchronous)
        listeners.call ([this] (Listener& l) { l.valueObjectChanged (this); });
    else
        triggerAsyncUpdate();
}

void ParameterValueObject::handleAsyncUpdate()
{
    listeners.call ([this] (Listener& l) { l.valueObjectChanged (this); });
}

void ParameterValueObject::addListener (Listener* l)
{
    if (l != nullptr && ! listeners.contains (l))
        listeners.add (l);
}

void ParameterValueObject::removeListener (Listener* l)
{
    if (l != nullptr)
        listeners.remove (l);
}

//==============================================================================
void ParameterValueObject::setRangeSet (int kind, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable)
{
    switch (kind)
    {
        case unquantisedSet:
            rangeSets[unquantisedSet].fullRange = range;
            rangeSets[unquantisedSet].currentRange = range;
            break;

        case beatSet:
            rangeSets[beatSet].available = true;
            rangeSets[beatSet].units = "meas";
            rangeSets[beatSet].fullRange = range;
            rangeSets[beatSet].currentRange = range;
            break;

        case pitchSet:
            rangeSets[pitchSet].available = true;
            rangeSets[pitchSet].units = "semis";
            rangeSets[pitchSet].fullRange = range;
            rangeSets[pitchSet].currentRange = range;
            rangeSets[pitchSet].baseKey = baseKey;
            rangeSets[pitchSet].baseKeySelectable = baseKeySelectable;
            break;

        default:
            return;
    }

    publishRanges();
}

void ParameterValueObject::setFullRange (float start, float end)
{
    auto& set = rangeSets[(size_t) getActiveRangeSet()];
    set.fullRange.start = set.currentRange.start = start;
    set.fullRange.end = set.currentRange.end = end;
    publishRanges();
}

void ParameterValueObject::setCurrentRange (float start, float end)
{
    auto& set = rangeSets[(size_t) getActiveRangeSet()];
    set.currentRange.start = start;
    set.currentRange.end = end;
    publishRanges();
}

void ParameterValueObject::resetCurrentRange()
{
    auto& set = rangeSets[(size_t) getActiveRangeSet()];
    set.currentRange = set.fullRange;
    publishRanges();
}

void ParameterValueObject::setSkew (float skew)
{
    rangeSets[(size_t) getActiveRangeSet()].fullRange.skew = skew;
    publishRanges();
}

void ParameterValueObject::setDefaultValue (float v, bool isNormalised)
{
    if (! isNormalised)
    {
        const auto& full = getFullRange();
        const auto width = full.end - full.start;
        v = width != 0.0f ? (v - full.start) / width : 0.0f;
    }

    rangeSets[(size_t) getDefaultSetIndex()].defaultValue = v;
}

void ParameterValueObject::setUnits (const juce::String& u)
{
    if (u == units)
        return;

    units = u;

    // The unquantised set keeps the parameter's own units: the unit text of an active beat or
    // pitch quantisation must not replace them, or turning quantisation off would lose them.
    const auto active = getActiveRangeSet();
    const bool isQuantisedUnit = (active == beatSet && u == rangeSets[beatSet].units)
                              || (active == pitchSet && u == rangeSets[pitchSet].units);
    if (! isQuantisedUnit)
        rangeSets[unquantisedSet].units = u;
}

//==============================================================================
void ParameterValueObject::setBeatQuantisation (int index)
{
    if (index == 6 || index == 9)
    {
        integerValues = true;
        return;
    }

    const auto before = quantisationSnapshot();
    beatQuantIndex = index;

    if (index == 0)
    {
        activeRangeSet = unquantisedSet;
        units = rangeSets[unquantisedSet].units;
    }
    else
    {
        activeRangeSet = beatSet;
        rangeSets[beatSet].available = true;
        pitchQuantIndex = 1;
        rangeSets[beatSet].units = "meas";
        units = "meas";
    }

    finishQuantisationChange (before);
}

void ParameterValueObject::setPitchQuantisation (int index)
{
    const auto before = quantisationSnapshot();
    pitchQuantIndex = index;

    if (index == 1)
    {
        activeRangeSet = unquantisedSet;
        units = rangeSets[unquantisedSet].units;
    }
    else
    {
        auto& pitch = rangeSets[pitchSet];
        pitch.available = true;
        activeRangeSet = pitchSet;
        pitch.units = "semis";
        units = "semis";
        pitch.currentRange.start = pitch.fullRange.start;
        pitch.currentRange.end = pitch.fullRange.end;
        publishRanges();
        beatQuantIndex = 0;
    }

    finishQuantisationChange (before);
}

void ParameterValueObject::setBaseKey (int key)
{
    rangeSets[pitchSet].baseKey = key;
}

bool ParameterValueObject::clampIntoCurrentRange()
{
    const auto& current = getCurrentRange();
    const auto lo = current.start;
    const auto hi = juce::jmax (current.end, current.start);
    const auto v = getValue();
    const auto clamped = v < lo ? lo : juce::jmin (hi, v);

    if (clamped == v)
        return false;

    setValueAndNotify (clamped, true);
    return true;
}

ParameterValueObject::QuantisationState ParameterValueObject::quantisationSnapshot() const
{
    return { getBeatQuantIndex(), getPitchQuantIndex(), getActiveRangeSet(), units };
}

void ParameterValueObject::finishQuantisationChange (const QuantisationState& before)
{
    noteOutsideChange();   // the active range set may be another one now

    // Listeners read the units and the active range (a time in bars rather than milliseconds), so
    // they hear of every change here, also when the value itself stays where it was.
    if (! clampIntoCurrentRange() && ! (quantisationSnapshot() == before))
        notifyListeners (true);
}

float ParameterValueObject::quantisePitch (float v) const noexcept
{
    if (getBeatQuantIndex() != 0)
        return quantiseBeat (v);

    const int mask = getPitchQuantIndex();
    if (mask <= 1 || (mask & 0xfff) == 0 || ! std::isfinite (v))
        return v;

    // Octave base: the base key lowered by whole octaves until it is not above v.
    double k = rangeSets[pitchSet].baseKey;
    if (k > v)
        k -= 12.0 * std::ceil ((k - v) / 12.0);

    const double n = std::trunc ((double) v);
    const int e = (int) std::fmod (std::fmod (n - k, 12.0) + 12.0, 12.0);

    int position = -1;
    for (int bit = e; bit < 12; ++bit)
        if ((mask >> bit) & 1) { position = bit; break; }

    if (position < 0)
        for (int bit = 0; bit < 12; ++bit)
            if ((mask >> bit) & 1) { position = bit + 12; break; }

    return (float) (n - e + position);
}

float ParameterValueObject::quantiseBeat (float v) const noexcept
{
    return quantiseBeat (v, getBeatQuantIndex());
}

float ParameterValueObject::quantiseBeat (float v, int index) noexcept
{
    if (! std::isfinite (v) || std::abs (v) > 1.0e15f)
        return v;

    double m = std::abs ((double) v);
    if (m < 0.00390625)
        m = 0.0;

    double p = m > 0.0 ? std::pow (2.0, std::round (std::log2 (m))) : 0.0;
    double result = 0.0;

    switch (index)
    {
        case 2:
            if (m > 1.1 * p) p *= 2.0;
            result = 0.75 * p;
            break;

        case 3:
            result = p;
            break;

        case 4:
            if (m > 1.1 * p) p *= 2.0;
            result = 2.0 * p / 3.0;
            break;

        case 5:
            if (m >= 1.1 * p) p *= 2.0;
            if (m <= 0.52 * p)      result = m;
            else if (m <= 0.68 * p) result = 2.0 * p / 3.0;
            else if (m <= 0.8 * p)  result = 0.75 * p;
            else                    result = p;
            break;

        case 7:
        {
            const auto t = (long long) m;
            result = (double) (t - (t % 2) + 2);
            break;
        }

        case 8:
        {
            const auto t = (long long) m;
            const auto t1 = (long long) (m - 1.0);
            result = (double) (t - (t1 % 2) + 1);
            break;
        }

        case 10:
            // Above 1: the nearest whole number; at or below 1: the nearest whole reciprocal.
            if (m > 1.0)      result = std::round (m);
            else if (m > 0.0) result = std::round (1.0 / m);
            else              result = 0.0;
            break;

        case 11:
        {
            const auto t = (long long) m;
            result = (double) ((t / 5) * 5 + 1);
            break;
        }

        default:
            return v;
    }

    return (float) (v < 0.0f ? -result : result);
}

//==============================================================================
void ParameterValueObject::setColour (juce::Colour c, bool solid)
{
    colour = c;
    altIconStroke = juce::FillType (c);
    iconStroke = juce::FillType (solid ? c : c.withMultipliedAlpha (0.33f));
}

void ParameterValueObject::publishModulation() noexcept
{
    const auto sum = modulationSum.load (std::memory_order_relaxed);
    if (displayedModulation.load() != sum)
        displayedModulation.exchange (sum);
}

void ParameterValueObject::setTouched()
{
    touched = true;
    touchValue = true;
}
