/*
 * Turns positions between 0 and 1 into values in a parameter's own units and passes changes to the
 * host, the saved state and listeners. Host, MIDI, key and session input meet in
 * applyNormalisedValue, which stores the result in a ParameterValueObject that several parameters
 * may share. On the message thread the notifications follow at once; elsewhere they are queued as
 * bits and performQueuedWork sends them later. Positions passed in and out of getValue and
 * setNormalisedValue are host-facing, so an inverted parameter flips them on the way to the stored
 * position. Range edits must be followed by a reapplied position, or the value stays on the old
 * mapping.
 */
#include "params/MidiParam.h"
#include "core/Notice.h"
#include "core/SessionTree.h"
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

// Shared by all parameters and read at both ends of a gesture. When true, beginGesture and
// endGesture call the host on the spot; when false, they post to the message thread, where the end
// of a gesture is also held back until the value has rested.
std::atomic<bool> directHostGestures { true };

//==============================================================================
ParamAnchor::Use::Use (const ParamAnchor* a) noexcept
    : anchor (a)
{
    // A Use made from a null anchor stays empty, and its destructor has nothing to give back.
    if (anchor == nullptr)
        return;

    // Counted before the parameter is read: a destructor that has not yet cut the anchor loose
    // then sees this use and waits for it.
    anchor->openUses.fetch_add (1);
    param = anchor->param.load();

    if (param == nullptr)
    {
        // The parameter is already gone, so the count is returned here. Clearing anchor then keeps
        // the destructor from subtracting a second time, which would leave openUses below zero and
        // detach waiting.
        anchor->openUses.fetch_sub (1);
        anchor = nullptr;
    }
}

ParamAnchor::Use::~Use() noexcept
{
    if (anchor != nullptr)
        anchor->openUses.fetch_sub (1);
}

// Cuts the parameter loose, then waits for uses that got hold of it earlier. The pointer must be
// cleared first: a Use that counts itself after the wait has ended then finds null. A thread that
// still holds a Use of this anchor must not call this, as it would wait for itself.
void ParamAnchor::detach() noexcept
{
    param.store (nullptr);

    while (openUses.load() != 0)
        std::this_thread::yield();
}

namespace
{
/** v snapped to the range's interval and kept inside it. An empty or inverted range has nothing
    inside it but its start. */
float snapToRange (const juce::NormalisableRange<float>& r, float v) noexcept
{
    // JUCE rounds to the nearest interval step and then clamps: in 0..10 with interval 0.5, 3.3
    // becomes 3.5 and 12 becomes 10. Bounds that are not numbers fail this comparison too and give
    // the start.
    if (r.start <= r.end)
        return r.snapToLegalValue (v);
    return r.start;
}

/** JUCE's ranged-parameter conversions, on a given range. */
float positionOf (const juce::NormalisableRange<float>& r, float v) noexcept
{
    // Snapping first brings a value outside the range to the nearest end, so the conversion gets a
    // legal value.
    return r.convertTo0to1 (r.snapToLegalValue (v));
}

float valueAt (const juce::NormalisableRange<float>& r, float p) noexcept
{
    // The clamp matters because callers add modulation to the position: 0.9 plus 0.3 is read as 1.
    return r.snapToLegalValue (r.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p)));
}

const juce::NormalisableRange<float>& emptyRange()
{
    // Static, because getters that return a range by reference need something that outlives the
    // call when there is no value object.
    static const juce::NormalisableRange<float> range (0.0f, 1.0f);
    return range;
}

// Indexed by the same number as getRangeSet, and part of the property names in saved sessions.
// Reordering or renaming them would make stored bounds go unread, and loadState would fall back to
// the full range.
const char* const rangeKeyPrefixes[] = { "UnQ", "Beat", "Pitch" };

/** Copies start, end, interval and skew (not the mapping functions, which both ranges of a set
    already share), so a loader never replaces a function the audio thread may be calling. */
void copyBounds (const juce::NormalisableRange<float>& from, juce::NormalisableRange<float>& to) noexcept
{
    to.start = from.start;
    to.end = from.end;
    to.interval = from.interval;
    to.skew = from.skew;
    to.symmetricSkew = from.symmetricSkew;
}
}

//==============================================================================
MidiParam::MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range)
    : RangedAudioParameter (juce::ParameterID (paramName, 1), paramName, juce::AudioProcessorParameterWithIDAttributes()),
      valueObject (new ParameterValueObject())
{
    // The listeners are added after the first range is set, so nothing that step does comes back
    // into this object's callbacks during construction.
    initIdFromName (paramName);
    valueObject->setRangeSet (ParameterValueObject::unquantisedSet, range, 0, false);
    valueObject->addListener (this);
    valueObject->touchValue.addListener (this);
    valueObject->enabledValue.addListener (this);
}

MidiParam::~MidiParam()
{
    // Before anything is torn down: other threads stop reaching the parameter through its anchor.
    anchor->detach();

    // Queued work must never reach a half-destroyed parameter.
    detachFromPendingWork();
    stopTimer();

    if (auto* vo = valueObject.get())
    {
        // The value object may be shared with another parameter and live on after this one, so it
        // must not keep pointers to this listener.
        vo->touchValue.removeListener (this);
        vo->enabledValue.removeListener (this);
        vo->removeListener (this);
    }

    // Messages already posted by setEnabled and postHostGestureMessage hold weak references; from
    // here on they find null and do nothing.
    masterReference.clear();
    valueObject = nullptr;
    retiredValueObject = nullptr;
}

void MidiParam::initIdFromName (const juce::String& paramName)
{
    // A name with nothing left after filtering leaves the identifier as it was, and a learner name
    // that is already set is not replaced.
    const auto filtered = filterIdentifier (paramName);
    if (filtered.isEmpty())
        return;

    learnerId = filtered;
    if (learnerName.isEmpty())
        setLearnerId (paramName);
}

//==============================================================================
float MidiParam::getValue() const
{
    // Gives the base position without modulation, as the host sees it: a stored 0.25 reads as 0.75
    // when inverted.
    if (auto* vo = valueObject.get())
    {
        const auto n = vo->getNormalisedValue();
        return isInverted() ? 1.0f - n : n;
    }
    return 0.0f;
}

void MidiParam::setValue (float newValue)
{
    // While the control is touched, incoming host values are dropped so automation does not pull
    // against the hand. Accepted values are applied without notification, since the host already
    // knows them.
    auto* vo = valueObject.get();
    if (vo == nullptr || vo->isTouched() || newValue == getValue())
        return;

    setNormalisedValue (newValue, false);
}

float MidiParam::getDefaultValue() const
{
    if (auto* vo = valueObject.get())
        return vo->getDefaultValue();
    return 0.0f;
}

juce::String MidiParam::getName (int) const
{
    return hostName.isNotEmpty() ? hostName : name;
}

juce::String MidiParam::getLabel() const
{
    if (auto* vo = valueObject.get())
        return vo->units;
    return {};
}

int MidiParam::getNumSteps() const
{
    if (isBoolean())
        return 2;

    if (auto* vo = valueObject.get())
    {
        // Both ends count as steps: a full range of 0..127 gives 128. The lower limit of 1 covers
        // an inverted range, whose difference is negative.
        if (vo->integerValues)
        {
            const auto& full = vo->getFullRange();
            return juce::jmax (1, (int) (full.end - full.start) + 1);
        }

        if (vo->getActiveRangeSet() != ParameterValueObject::unquantisedSet)
            return 32767;
    }

    return RangedAudioParameter::getNumSteps();
}

bool MidiParam::isDiscrete() const
{
    if (isBoolean())
        return true;

    if (auto* vo = valueObject.get())
        return vo->integerValues || vo->getActiveRangeSet() != ParameterValueObject::unquantisedSet;

    return false;
}

bool MidiParam::isBoolean() const
{
    if (auto* vo = valueObject.get())
    {
        // Depends on the active range set, so the answer can change when another set becomes
        // active. An integer range of 0..2 is discrete but not boolean.
        const auto& full = vo->getFullRange();
        return full.start == 0.0f && full.end == 1.0f && vo->integerValues;
    }
    return false;
}

juce::String MidiParam::getText (float normalised, int) const
{
    if (valueObject == nullptr)
        return {};
    return juce::String (convertFrom0to1 (normalised));
}

float MidiParam::getValueForText (const juce::String& text) const
{
    // The leading number is used, so "12.5 dB" reads as 12.5. Text that does not start with a
    // number reads as 0, which is then brought into the range.
    return convertTo0to1 (text.getFloatValue());
}

bool MidiParam::isOrientationInverted() const
{
    return isInverted();
}

juce::String MidiParam::getCurrentValueAsText() const
{
    if (valueObject == nullptr)
        return {};
    // Shows the value in effect, with modulation and the current range applied, not the base
    // position that getValue reports.
    return juce::String (getCurrentValue(), 2);
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    if (auto* vo = valueObject.get())
        return vo->getFullRange();
    return emptyRange();
}

//==============================================================================
void MidiParam::setNormalisedValue (float position, bool notify)
{
    // Without force, a position equal to the present one is dropped. Code that has changed the
    // mapping under an unchanged position must go through reapplyPosition or pass force itself.
    applyNormalisedValue (position, notify, false);
}

// Produces two results: n, the base position kept for the host, and v, the value in effect after
// modulation. In a full range of 0..10 with interval 1, and where quantisePitch changes nothing, p
// = 0.34 maps to 3.4 and snaps to 3, so n is 0.3. A modulation sum of 0.2 moves that to 0.5 and v
// to 5; a current range of 0..4 then holds v at 4.
void MidiParam::applyNormalisedValue (float p, bool notify, bool force, uint32_t alsoQueue)
{
    // Work the caller queues goes out with this call's own, in one step: on every path out.
    const auto queueAlso = [this, alsoQueue]
    {
        if (alsoQueue != 0)
            queueWork (alsoQueue);
    };

    // NaN and infinity are turned away before anything is stored. force skips only the equality
    // test, for calls where the range or skew changed but the position did not.
    auto* vo = valueObject.get();
    if (vo == nullptr || ! std::isfinite (p) || (! force && p == getValue()))
    {
        queueAlso();
        return;
    }

    // Read against a 100 ms gesture time-out: on the audio thread the block's start time will do,
    // without a clock read per change.
    lastChangeTime.store (ScopedRealtimeContext::getMillisecondCounter(), std::memory_order_relaxed);

    // From here on p is the stored position, no longer the host-facing one. The flip comes before
    // the clamp, so an inverted 1.3 becomes -0.3 and ends at 0.
    if (isInverted())
        p = 1.0f - p;
    p = juce::jlimit (0.0f, 1.0f, p);

    float n = p, v = 0.0f;

    if (vo->hasPlainUnitRange())
    {
        // The range 0..1 without interval, skew or quantisation maps every step below onto itself.
        v = juce::jlimit (0.0f, 1.0f, n + vo->getModulationSum());
    }
    else
    {
        // One consistent copy of the ranges for the whole call: the message thread may be changing them.
        const auto ranges = vo->getActiveRanges();
        const auto& full = ranges.full;

        // Map through the active full range without snapping, then quantise.
        const auto mapped = full.convertFrom0to1 (p);
        const auto quantised = vo->quantisePitch (mapped);

        // The position is computed back from the quantised value, so the host gets the step that
        // was reached and not the raw input between two steps.
        n = positionOf (full, quantised);

        // Modulation is added to the position, not to the value, so its effect follows the range's
        // skew.
        v = valueAt (full, n + vo->getModulationSum());
        // The current range limits the modulated value first. Quantising may then move it off that
        // limit by a step, and the last snap keeps the result inside the full range.
        v = snapToRange (ranges.current, v);
        v = vo->quantisePitch (v);
        v = snapToRange (full, v);
        // Cuts towards zero: 3.7 becomes 3 and -3.7 becomes -3.
        if (vo->integerValues)
            v = std::trunc (v);
    }

    // Compares base positions, so a change caused by modulation alone is not reported to the host.
    // It must be read before the new position is stored in the next statement.
    const bool hostChanged = n != vo->getNormalisedValue();
    vo->setNormalisedValue (n);

    if (v == vo->getValue())
    {
        queueAlso();
        return;
    }

    // Counted before the value is stored: a block that sees the value changed (the change counts of
    // ParameterValueObject) sees the press too.
    countPress (v != 0.0f);

    // Off the message thread (audio, host or loader threads, or any real-time scope) the value is
    // stored at once and everything that notifies is left to the message thread.
    const bool direct = canNotifyDirectly();
    // Listeners are called from here only on the message thread; otherwise the value is stored
    // silently and workNotifyValue calls them later.
    vo->setValueAndNotify (v, notify && direct);

    if (! direct)
    {
        // Queued in one call so that workHostGesture and workHostValue arrive together. Split in
        // two, the message thread could run between them and send the host value outside its
        // gesture.
        queueWork (alsoQueue | workStateTree | (notify ? (workNotifyValue | workBroadcast) : 0u)
                                             | (notify && hostChanged ? workHostValue : 0u));
        return;
    }

    queueAlso();

    if (paramState.isValid())
        paramState.setProperty ("value", getValue(), nullptr);

    if (notify)
    {
        if (hostChanged)
            notifyHostOfValue();
        broadcastChange();
    }
}

void MidiParam::adoptParamState (juce::ValueTree loaded)
{
    // On the message thread the tree can be replaced directly, because paramState is read and
    // written there.
    if (canNotifyDirectly())
    {
        paramState = loaded;
        return;
    }

    // Off the message thread the loaded copy is staged; the message thread adopts it.
    {
        // Holds one tree: a second load before the message thread runs replaces the first, and the
        // later one is adopted.
        const juce::ScopedLock sl (stagedStateLock);
        stagedParamState = loaded;
    }
    queueWork (workStateTree);
}

void MidiParam::reapplyPosition()
{
    // Keeps the position and computes the value again, after a change of range or skew. In 0..100,
    // position 0.5 gives 50 with a skew of 1 but 25 with a skew of 0.5.
    applyNormalisedValue (getValue(), true, true);
}

void MidiParam::notifyHostOfValue()
{
    // JUCE calls setValue from here with the value just read. setValue finds it equal to getValue
    // and returns, so the notification does not start another change.
    setValueNotifyingHost (getValue());
}

void MidiParam::setValueInUnits (float v)
{
    // The host-facing position of v: an inverted parameter's position runs the other way.
    const auto n = convertTo0to1 (v);
    // applyNormalisedValue flips the position again, so the two cancel out: for 3 in an inverted
    // 0..10, 0.3 is passed as 0.7 and stored as 0.3.
    setNormalisedValue (isInverted() ? 1.0f - n : n, true);
}

float MidiParam::getCurrentValue() const noexcept
{
    if (auto* vo = valueObject.get())
        return vo->getValue();
    return 0.0f;
}

float MidiParam::convertTo0to1 (float v) const noexcept
{
    // Neither this nor convertFrom0to1 knows about inversion; callers that need a host-facing
    // position flip it themselves. Both work on the active full range, not on the narrower current
    // range.
    if (auto* vo = valueObject.get())
        return positionOf (vo->getActiveRanges().full, v);
    return positionOf (emptyRange(), v);
}

float MidiParam::convertFrom0to1 (float p) const noexcept
{
    if (auto* vo = valueObject.get())
        return valueAt (vo->getActiveRanges().full, p);
    return valueAt (emptyRange(), p);
}

float MidiParam::getNormalisedValue() const
{
    // The position of the value in effect, so unlike getValue it includes modulation and is not
    // flipped for an inverted parameter.
    if (auto* vo = valueObject.get())
        return convertTo0to1 (vo->getValue());
    return 0.0f;
}

float MidiParam::applySkew (float p) const
{
    p = juce::jlimit (0.0f, 1.0f, p);
    // The same curve as JUCE's conversion to a position for a non-symmetric skew: 0.25 with a skew
    // of 0.5 gives 0.5.
    const auto skew = getNormalisableRange().skew;
    if (skew == 1.0f || p == 0.0f)
        return p;
    return std::pow (p, skew);
}

int MidiParam::getMidiValue()
{
    // Rounds down: position 0.5 gives 63, and 127 is reached only at 1.
    return (int) (getValue() * 127.0f);
}

//==============================================================================
const juce::NormalisableRange<float>& MidiParam::getFullRange() const noexcept
{
    if (auto* vo = valueObject.get())
        return vo->getFullRange();
    return emptyRange();
}

const juce::NormalisableRange<float>& MidiParam::getCurrentRange() const noexcept
{
    if (auto* vo = valueObject.get())
        return vo->getCurrentRange();
    return emptyRange();
}

void MidiParam::setFullRange (float start, float end)
{
    if (auto* vo = valueObject.get())
        vo->setFullRange (start, end);
}

void MidiParam::setRange (float start, float end)
{
    auto* vo = valueObject.get();
    if (vo == nullptr)
        return;

    // Unchanged bounds return before anything is notified, so repeated calls cost little.
    const auto& current = vo->getCurrentRange();
    if (current.start == start && current.end == end)
        return;

    // The full range is replaced, not extended, when it is still 0..1 or when the new bounds reach
    // outside it. With a full range of 0..100, asking for 20..50 narrows only the current range,
    // while 50..150 makes the full range 50..150.
    const auto& full = vo->getFullRange();
    if ((full.start == 0.0f && full.end == 1.0f) || start < full.start || end > full.end)
        vo->setFullRange (start, end);

    vo->setCurrentRange (start, end);

    // The old value is brought inside the new bounds and converted only after the ranges have
    // changed, because its position depends on the new full range. A value of 10 under new bounds
    // of 20..200 becomes 20.
    auto v = getCurrentValue();
    v = v < start ? start : juce::jmin (end, v);
    const auto n = convertTo0to1 (v);
    applyNormalisedValue (isInverted() ? 1.0f - n : n, true, true);
    // applyNormalisedValue broadcasts only if the value changed; listeners must hear about the new
    // range even when it did not.
    broadcastChange();
}

void MidiParam::setSkew (double skew)
{
    // A skew is used as an exponent and a divisor, so zero, negative and non-finite numbers are
    // refused and the old one stays.
    auto* vo = valueObject.get();
    if (vo == nullptr || ! std::isfinite (skew) || skew <= 0.0)
        return;

    if ((float) skew != vo->getFullRange().skew)
    {
        vo->setSkew ((float) skew);
        reapplyPosition();
    }
}

void MidiParam::setSkewForCentre (double centre)
{
    auto* vo = valueObject.get();
    if (vo == nullptr)
        return;

    auto& full = vo->getRangeSet (vo->getActiveRangeSet()).fullRange;
    // An empty range makes this infinite or NaN. The test below is written as a negation so that
    // both are refused along with centres at or beyond the ends.
    const auto ratio = (centre - full.start) / (double) (full.end - full.start);

    // A centre outside the range has no skew that puts it in the middle.
    if (! (ratio > 0.0 && ratio < 1.0))
        return;

    full.symmetricSkew = false;
    // Solves ratio to the power of skew = 0.5. For a centre of 25 in 0..100 the ratio is 0.25 and
    // the skew 0.5, so position 0.5 then reads as 25.
    full.skew = (float) (std::log (0.5) / std::log (ratio));
    // The range was edited in place; readers of the active ranges get the new skew once it is
    // published, so this must come before the position is reapplied.
    vo->publishRanges();
    reapplyPosition();
}

void MidiParam::setUnits (const juce::String& u)
{
    auto* vo = valueObject.get();
    if (vo == nullptr || u == vo->units)
        return;

    // Measures need the beat range set; without it the request is dropped and the old units stay.
    if (u == "meas" && ! vo->getRangeSet (ParameterValueObject::beatSet).available)
        return;

    vo->setUnits (u);
}

juce::String MidiParam::getUnits() const
{
    if (auto* vo = valueObject.get())
        return vo->units;
    return {};
}

void MidiParam::setDefaultValue (float v, bool isNormalised)
{
    if (auto* vo = valueObject.get())
        vo->setDefaultValue (v, isNormalised);
}

void MidiParam::setRangeSet (int kind, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable)
{
    if (auto* vo = valueObject.get())
        vo->setRangeSet (kind, range, baseKey, baseKeySelectable);
}

void MidiParam::setBeatQuantisation (int index)
{
    if (auto* vo = valueObject.get())
        vo->setBeatQuantisation (index);
}

void MidiParam::setPitchQuantisation (int index)
{
    if (auto* vo = valueObject.get())
        vo->setPitchQuantisation (index);
}

void MidiParam::setBaseKey (int key)
{
    if (auto* vo = valueObject.get())
        vo->setBaseKey (key);
}

//==============================================================================
void MidiParam::setModulationSum (float sum) noexcept
{
    if (auto* vo = valueObject.get())
        vo->setModulationSum (sum);
}

float MidiParam::getDisplayedModulation() const noexcept
{
    if (auto* vo = valueObject.get())
        return vo->getDisplayedModulation();
    return 0.0f;
}

bool MidiParam::isModulated() const noexcept
{
    if (auto* vo = valueObject.get())
        return vo->getModulationSum() != 0.0f || vo->getPendingModulation() != 0.0f;
    return false;
}

bool MidiParam::isActive() const
{
    if (auto* vo = valueObject.get())
        return vo->isEnabled() || vo->isTouched();
    return false;
}

bool MidiParam::isTouched() const noexcept
{
    if (auto* vo = valueObject.get())
        return vo->isTouched();
    return false;
}

void MidiParam::setEnabled (bool shouldBeEnabled)
{
    // enabledValue is a message-thread object: other threads (state loading) hand the change over.
    if (! canNotifyDirectly())
    {
        // The parameter may be deleted before the message is delivered, so the lambda holds a weak
        // reference and not this.
        juce::WeakReference<MidiParam> weak (this);
        juce::MessageManager::callAsync ([weak, shouldBeEnabled]
        {
            if (auto* param = weak.get())
                param->setEnabled (shouldBeEnabled);
        });
        return;
    }

    auto* vo = valueObject.get();
    if (vo == nullptr || vo->isEnabled() == shouldBeEnabled)
        return;

    // Listeners of a juce::Value are called later, asynchronously. The direct broadcast tells this
    // parameter's listeners now; valueChanged sends another when the callback arrives.
    vo->enabledValue = shouldBeEnabled;
    broadcastChange();
}

void MidiParam::setValueLabels (const juce::StringArray& labels, bool use)
{
    valueLabels = labels;
    useValueLabels = use;
}

//==============================================================================
void MidiParam::beginGesture()
{
    // A second begin during an open touch is ignored, so the host gets one start per gesture.
    // Touch belongs to the value object, so parameters that share it count as touched together.
    auto* vo = valueObject.get();
    if (vo == nullptr || vo->isTouched())
        return;

    // An index of -1 means the parameter belongs to no processor, so there is no host to tell. The
    // touch is still recorded.
    if (getParameterIndex() != -1)
    {
        if (directHostGestures.load())
            beginChangeGesture();
        else
            postHostGestureMessage (true);
    }

    vo->setTouched();
}

void MidiParam::endGesture()
{
    auto* vo = valueObject.get();
    if (vo == nullptr || ! vo->isTouched())
        return;

    if (getParameterIndex() != -1)
    {
        if (directHostGestures.load())
            endChangeGesture();
        else
            postHostGestureMessage (false);
    }

    // The plain flag takes effect at once for isTouched; touchValue passes the release on to
    // whatever listens to that value.
    vo->touched = false;
    vo->touchValue = false;
}

void MidiParam::valueChanged (juce::Value& v)
{
    auto* vo = valueObject.get();
    if (vo == nullptr)
        return;

    if (v.refersToSameSourceAs (vo->touchValue))
    {
        // Covers touches made through touchValue itself, not through beginGesture. With direct
        // gestures on, nothing is sent to the host from here.
        const bool touchedNow = (bool) v.getValue();
        vo->touched = touchedNow;

        if (getParameterIndex() != -1 && ! directHostGestures.load())
            postHostGestureMessage (touchedNow);
    }
    else if (v.refersToSameSourceAs (vo->enabledValue))
    {
        broadcastChange();
    }
}

void MidiParam::postHostGestureMessage (bool touchedNow)
{
    juce::WeakReference<MidiParam> weak (this);
    juce::MessageManager::callAsync ([weak, touchedNow]
    {
        if (auto* param = weak.get())
            param->hostGestureMessage (touchedNow);
    });
}

void MidiParam::hostGestureMessage (bool touchedNow)
{
    if (getParameterIndex() == -1)
        return;

    if (touchedNow)
    {
        // A new touch while the previous gesture is still waiting to end continues it.
        stopTimer();
        // One touch can be posted twice, by beginGesture and again by valueChanged. The flag lets
        // the first message open the gesture and makes the second harmless.
        if (! hostGestureOpen)
        {
            beginChangeGesture();
            hostGestureOpen = true;
        }
    }
    else if (hostGestureOpen)
    {
        // The gesture is not ended yet: the timer checks every 10 ms until the value has been
        // still for 100 ms. With the last change at 1000 ms and a release at 1020, it closes on
        // the first tick at or after 1100.
        startTimer (10);
    }
}

void MidiParam::timerCallback()
{
    if (juce::Time::getMillisecondCounter() - lastChangeTime.load() < 100)
        return;

    stopTimer();
    // The index is checked again because the delayed end runs long after the message that asked
    // for it.
    if (hostGestureOpen && getParameterIndex() != -1)
        endChangeGesture();
    hostGestureOpen = false;
}

//==============================================================================
void MidiParam::countPress (bool on) noexcept
{
    // The upper half of the word counts presses and the lower half releases; unequal halves mean
    // pressed. From 0/0 a press gives 1/0, a repeated press changes nothing and a release gives
    // 1/1. A reader comparing two words can thus tell that a press came and went in between.
    auto word = pressWord.load (std::memory_order_relaxed);
    for (;;)
    {
        auto presses = (juce::uint32) (word >> 32), releases = (juce::uint32) word;
        if ((presses != releases) == on)
            return;

        // Each half counts on its own, wrapping without carrying into the other.
        ++(on ? presses : releases);
        // A failed exchange reloads word, and the loop tests the state again. If another thread
        // has just counted the same press, this one returns without counting it twice.
        if (pressWord.compare_exchange_weak (word, ((juce::uint64) presses << 32) | releases, std::memory_order_acq_rel))
            return;
    }
}

float MidiParam::togglePosition() const noexcept
{
    // The flipped value, as the host-facing position (which runs the other way when inverted).
    const float target = getCurrentValue() < 0.5f ? 1.0f : 0.0f;
    return isInverted() ? 1.0f - target : target;
}

void MidiParam::prefetchMidiState() const noexcept
{
    // First of two stages: this one fetches the pointer itself. prefetchMidiTargets has to read
    // that pointer to fetch what it points to, so it belongs after this call.
    prefetchMatchingState();
    prefetchForAudio (&valueObject);
}

void MidiParam::prefetchMidiTargets() const noexcept
{
    prefetchMatchingTargets();
    prefetchForAudio (valueObject.get());
}

void MidiParam::setValueFromMidi (float v)
{
    // In mode 2 a release is ignored while another trigger is still held, so the value falls only
    // with the last one.
    if (v == 0.0f && buttonMode == 2 && anyTriggerHeld())
        return;

    if (buttonMode == 1)
    {
        // In mode 1 the strength of the input does not matter: 0.8 flips the value just as 1 does,
        // and the zero that follows on release is ignored.
        if (v == 0.0f)
            return;
        v = togglePosition();
    }

    if (canNotifyDirectly())
    {
        beginGesture();
        setNormalisedValue (v, true);
        endGesture();
    }
    else
    {
        // Audio thread: store now; the host hears the change inside its own gesture, sent from
        // the message thread.
        applyNormalisedValue (v, true, false, workHostGesture);
    }
}

bool MidiParam::handleMappedKey (const juce::KeyPress& key, bool isDown)
{
    // The return value says whether the key was used up. While learning, a key press becomes the
    // new mapping and does not move the value.
    if (isKeyLearning() && isDown)
    {
        setMappedKey (key);
        showNotice ("Mapped Key: " + key.getTextDescription());
        return true;
    }

    if (mappedKey.getKeyCode() == 0)
        return false;

    // A mapping without modifiers also answers when some are held, so a plain A still fires with
    // shift down. A mapping with modifiers needs an exact match.
    const bool matches = key == mappedKey
                      || (mappedKey.getModifiers() == juce::ModifierKeys() && isSameKeyCode (key.getKeyCode(), mappedKey.getKeyCode()));
    if (! matches)
        return false;

    float v = isDown ? 1.0f : 0.0f;
    if (buttonMode == 1)
    {
        // In toggle mode the key-up changes nothing, but it is still reported as used so that it
        // does not go on to another handler.
        if (! isDown)
            return true;
        v = togglePosition();
    }

    beginGesture();
    setNormalisedValue (v, true);
    endGesture();
    return true;
}

//==============================================================================
void MidiParam::valueObjectChanged (ParameterValueObject* changed)
{
    // A callback from an object this parameter has since replaced is ignored.
    if (changed == valueObject.get())
        broadcastChange();
}

void MidiParam::performQueuedWork (uint32_t bits)
{
    // The state tree comes first, so the listeners and the host called below find it up to date.
    if ((bits & workStateTree) != 0)
    {
        {
            const juce::ScopedLock sl (stagedStateLock);
            // The staged tree is taken and cleared in one step under the lock, so a later run does
            // not adopt it again.
            if (stagedParamState.isValid())
                paramState = std::exchange (stagedParamState, juce::ValueTree());
        }

        // The value is read now, not when the work was queued, so an adopted tree holds the latest
        // position even if it moved after loading.
        if (paramState.isValid())
            paramState.setProperty ("value", getValue(), nullptr);
    }

    if ((bits & workNotifyValue) != 0)
        if (auto* vo = valueObject.get())
            vo->notifyListeners (true);

    if ((bits & workHostValue) != 0)
    {
        // A hand already on the control has its own gesture open, and ending a wrapped one here
        // would cut it short. A gesture bit without a host value sends nothing.
        const bool wrapInGesture = (bits & workHostGesture) != 0 && ! isTouched();
        if (wrapInGesture)
            beginGesture();
        notifyHostOfValue();
        if (wrapInGesture)
            endGesture();
    }

    // The base class gets the whole set, including workBroadcast, which is not acted on above.
    MidiLearner::performQueuedWork (bits);
}

//==============================================================================
void MidiParam::setValueObject (ParameterValueObject* pvo)
{
    // The old listeners are removed before the new ones are added, so passing the object already
    // in use does not register this parameter twice.
    if (auto* old = valueObject.get())
    {
        old->touchValue.removeListener (this);
        old->enabledValue.removeListener (this);
        old->removeListener (this);
    }

    // Marked before the pointer is stored, so a block that picks up the new object finds it
    // already followed.
    if (pvo != nullptr && followedByBlocks.load (std::memory_order_relaxed))
        pvo->setFollowedByBlocks();

    // Keeps the replaced object alive until the next swap, for another thread that may have just
    // read the old pointer. One object is held, so a second swap releases it.
    retiredValueObject = valueObject;
    // The value read through this parameter may differ now: on or off, as a press or a release.
    countPress (pvo != nullptr && pvo->getValue() != 0.0f);
    valueObject = pvo;
    ParameterValueObject::noteOutsideChange();

    if (pvo != nullptr)
    {
        pvo->touchValue.addListener (this);
        pvo->enabledValue.addListener (this);
        pvo->addListener (this);
    }

    broadcastChange();
}

void MidiParam::setFollowedByBlocks() noexcept
{
    // Remembered here as well as in the object, because setValueObject must pass it on to objects
    // that arrive later.
    followedByBlocks.store (true, std::memory_order_relaxed);
    if (auto* vo = valueObject.get())
        vo->setFollowedByBlocks();
}

void MidiParam::shareValueWith (MidiParam* other, bool takeName)
{
    if (other == nullptr)
    {
        // A null partner ends the sharing: the parameter gets a fresh object of its own, switched
        // off and without a learner name.
        setValueObject (new ParameterValueObject());
        setEnabled (false);
        learnerName = {};
    }
    else
    {
        displayFormat = other->displayFormat;
        if (takeName)
            learnerName = other->learnerName;

        auto* otherVo = other->getValueObject();
        // Both parameters now use one object, so value, ranges, units and touch are common to
        // them. Enabling it below therefore enables it for the other as well.
        setValueObject (otherVo);
        if (otherVo != nullptr)
            setEnabled (otherVo->isEnabled() || otherVo->isTouched());
    }

    broadcastChange();
}

//==============================================================================
void MidiParam::saveState (juce::ValueTree container)
{
    auto* vo = valueObject.get();
    if (! container.isValid() || vo == nullptr)
        return;

    auto child = container.getOrCreateChildWithName (getStateId(), nullptr);

    // The range sets are written whether or not they are active, so switching units after a reload
    // finds their bounds again.
    for (int i = 0; i < 3; ++i)
    {
        const auto& set = vo->getRangeSet (i);
        const juce::String prefix (rangeKeyPrefixes[i]);
        const juce::Identifier minKey (prefix + "_Prop_CurrentRange_min");
        const juce::Identifier maxKey (prefix + "_Prop_CurrentRange_max");

        // Bounds equal to the full range are not written (and a stale one is dropped).
        if (set.currentRange.start != set.fullRange.start) child.setProperty (minKey, set.currentRange.start, nullptr);
        else                                                child.removeProperty (minKey, nullptr);

        if (set.currentRange.end != set.fullRange.end)      child.setProperty (maxKey, set.currentRange.end, nullptr);
        else                                                child.removeProperty (maxKey, nullptr);
    }

    child.setProperty ("units", vo->units, nullptr);
    child.setProperty ("QIndex", vo->getBeatQuantIndex(), nullptr);
    child.setProperty ("pitch_QIndex", vo->getPitchQuantIndex(), nullptr);
    // Written in units but taken from the host-facing position: an inverted 0..10 parameter at 3
    // stores 7. loadState reverses this, provided the inversion and the range are the same by
    // then.
    child.setProperty ("value", convertFrom0to1 (getValue()), nullptr);
    child.getOrCreateChildWithName ("Automator", nullptr);
}

void MidiParam::loadState (juce::ValueTree container)
{
    if (! container.isValid() || juce::Thread::currentThreadShouldExit())
        return;

    auto* vo = valueObject.get();
    if (vo == nullptr)
        return;

    auto child = container.getOrCreateChildWithName (getStateId(), nullptr);
    // A copy is kept, so later value updates to paramState do not write into the container being
    // loaded.
    adoptParamState (child.createCopy());
    vo->clearDisplayedModulation();
    vo->setModulationSum (0.0f);

    // State without a value means the default: the ranges, units and enabled state are left alone.
    if (! child.hasProperty ("value"))
    {
        setValueInUnits (vo->getDefaultValueInUnits());
        return;
    }

    setEnabled (true);
    if (juce::Thread::currentThreadShouldExit())
        return;

    // The ranges are edited in place and published once complete: the audio thread goes on with the
    // old ones until then, never a range half read from the state.
    for (int i = 0; i < 3; ++i)
    {
        auto& set = vo->getRangeSet (i);
        // The full range is copied first so that the current range gets the same interval and
        // skew; only its two ends come from the state.
        copyBounds (set.fullRange, set.currentRange);
        const juce::String prefix (rangeKeyPrefixes[i]);
        set.currentRange.start = child.getProperty (prefix + "_Prop_CurrentRange_min", set.fullRange.start);
        set.currentRange.end = child.getProperty (prefix + "_Prop_CurrentRange_max", set.fullRange.end);

        // A damaged (empty, inverted or unreadable) current range falls back to the full range.
        if (! (set.currentRange.start < set.currentRange.end))
            copyBounds (set.fullRange, set.currentRange);
    }

    vo->publishRanges();

    // Indices from a stored session: a number of any size (or none) is read without overflow.
    constexpr int anyIndex = std::numeric_limits<int>::max();
    int q = SessionTree::readCount (child, "QIndex", 0, anyIndex);
    const int p = SessionTree::readCount (child, "pitch_QIndex", 1, anyIndex);
    const auto paramName = getName (1024);

    // These names get fixed ranges whatever was stored. setFullRange is called first because
    // setRange leaves a wider full range in place.
    if (vo->units == "%" && paramName.contains ("Mix"))
    {
        q = 0;
        vo->setFullRange (0.0f, 100.0f);
        setRange (0.0f, 100.0f);
    }
    else if (paramName.equalsIgnoreCase ("Pan"))
    {
        q = 0;
        vo->setFullRange (-100.0f, 100.0f);
        setRange (-100.0f, 100.0f);
    }

    // A quantisation index is applied only where its range set exists, and only when it differs
    // from the present one.
    if (vo->getRangeSet (ParameterValueObject::beatSet).available && q != vo->getBeatQuantIndex())
        vo->setBeatQuantisation (q);
    if (vo->getRangeSet (ParameterValueObject::pitchSet).available && p != vo->getPitchQuantIndex())
        vo->setPitchQuantisation (p);

    const auto savedUnits = child.getProperty ("units", vo->units).toString();
    if (savedUnits != vo->units)
        setUnits (savedUnits);

    // The value goes last because its position depends on the range active by then: 50 is 0.5 in
    // 0..100 but 0.25 in 0..200.
    setNormalisedValue (convertTo0to1 ((float) child["value"]), true);
    broadcastChange();
}

void MidiParam::saveSettings (juce::ValueTree container)
{
    if (! container.isValid())
        return;

    auto child = container.getOrCreateChildWithName (getStateId(), nullptr);
    child.setProperty ("inverted", isInverted(), nullptr);

    // saveState adds a second node of the same name inside this one, and loadSettings reads the
    // same nesting. With a save mode of 0 the value is left out.
    if (saveMode != 0)
        saveState (child);
}

void MidiParam::loadSettings (juce::ValueTree container)
{
    if (! container.isValid())
        return;

    auto child = container.getOrCreateChildWithName (getStateId(), nullptr);
    loadMappings (child);
    // Must come before loadState: the stored value is host-facing, and loading it with the old
    // inversion would mirror it.
    setInverted (child.getProperty ("inverted", false));

    if (saveMode != 0)
        loadState (child);
}

//==============================================================================
ObjectWithParamArray::~ObjectWithParamArray()
{
    // Only the list is emptied. Parameters made by getOrCreateParam belong to createdParams, which
    // deletes them.
    params.clear();
}

ParameterValueObject* ObjectWithParamArray::getValueObject (int index) const
{
    if (auto* p = getParam (index))
        return p->getValueObject();
    return nullptr;
}

MidiParam* ObjectWithParamArray::getOrCreateParam (int index)
{
    // Fills every gap up to the index: with one parameter present, asking for index 3 creates
    // Parameter1 to Parameter3. A negative index creates nothing.
    while (index >= params.size())
    {
        auto* param = createdParams.add (new MidiParam ("Parameter" + juce::String (params.size()),
                                                        juce::NormalisableRange<float> (0.0f, 1.0f)));
        param->setLearnerId ({});

        // The parameter is built before the lock is taken, so other threads spin only while it is
        // appended.
        const juce::SpinLock::ScopedLockType sl (paramArrayLock);
        params.add (param);
    }

    return getParam (index);
}

juce::String ObjectWithParamArray::getGroupName (int index) const
{
    juce::String result;
    // Bounds are inclusive. Where groups overlap the last match wins, as in buildParamMenu, and an
    // index outside them gives an empty name.
    for (const auto& g : groups)
        if (index >= g.first && index <= g.last)
            result = g.name;
    return result;
}

//==============================================================================
void buildParamMenu (ObjectWithParamArray* owner, juce::PopupMenu& menu, MidiParam* current)
{
    if (owner == nullptr)
        return;

    // Ticks follow the value object, not the parameter, so an item is ticked when it shares its
    // value with current.
    auto* currentVo = current != nullptr ? current->getValueObject() : nullptr;
    auto isTicked = [currentVo] (MidiParam* p) { return currentVo != nullptr && p->getValueObject() == currentVo; };

    if (dynamic_cast<juce::AudioProcessor*> (owner) == nullptr)
    {
        // The item ID is 30000 plus the index, here and below. Skipped parameters leave gaps in
        // the IDs, so the index can be recovered by subtraction.
        for (int i = 0; i < owner->getNumParams(); ++i)
            if (auto* p = owner->getParam (i))
                if (p->getName (1024).isNotEmpty())
                    menu.addItem (30000 + i, p->getName (1024), true, isTicked (p));
        return;
    }

    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto groupColour = lf.isColourSpecified (10006) ? lf.findColour (10006) : juce::Colours::grey;
    int headers = 0;
    int previousGroup = -1;

    for (int i = 0; i < owner->getNumParams(); ++i)
    {
        auto* p = owner->getParam (i);
        if (p == nullptr || p->getLearnerName().isEmpty())
            continue;

        int group = -1;
        for (int g = 0; g < owner->groups.size(); ++g)
            if (i >= owner->groups.getReference (g).first && i <= owner->groups.getReference (g).last)
                group = g;

        juce::PopupMenu::Item item (p->getLearnerName());
        item.setID (30000 + i).setTicked (isTicked (p));

        if (group >= 0)
        {
            // A header is added when the group changes. An ungrouped item resets previousGroup to
            // -1, so a group that resumes after it gets its header again.
            if (group != previousGroup)
            {
                menu.addSectionHeader (owner->groups.getReference (group).name);
                ++headers;
            }
            // The hue turns by a tenth of the circle per header, so neighbouring groups differ and
            // the colours repeat after ten.
            item.setColour (groupColour.withSaturation (0.5f).withRotatedHue ((float) headers / 10.0f));
        }

        previousGroup = group;
        menu.addItem (item);
    }
}
