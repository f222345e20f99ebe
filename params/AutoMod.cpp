/*
 * Provides the base for modulators: their states, their links to parameters and a short output
 * history, plus a constant-value modulator built on it. A modulator's process fills a state's
 * output and ends in postProcess, which publishes the last value; applyModLinks then scales that
 * value by each link and hands it to the target parameters. The state list and current state are
 * guarded by one lock, which the audio path only tries to take. Links are edited in a plain list
 * and reach the audio thread as a freshly published set after each change.
 */
#include "params/AutoMod.h"
#include <array>
#include <cmath>
#include "params/ParameterValueObject.h"
#include "core/MySharedData.h"
#include "params/LookAndFeelIcons.h"

namespace
{
/** Each new modulator steps a tenth of the way round the hue circle. */
std::atomic<int> modulatorColourCounter { 0 };

constexpr int syncIconIndex = 66;

/** The modulators' colours: ten hues a tenth of a turn apart, from the hue of the default palette's
    border colour. A fixed table, because modulators are also built on the load/save thread, where the
    look-and-feel must not be read (the message thread may be rebuilding its palette). */
juce::Colour nextModulatorColour()
{
    // A local static is built once even when several threads arrive together, and is only read
    // afterwards.
    static const auto table = []
    {
        const auto base = juce::Colours::skyblue.withRotatedHue (0.02f)
                                                .withSaturation (0.9f)
                                                .withAlpha (1.0f)
                                                .withBrightness (0.9f);
        std::array<juce::Colour, 10> colours;
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = base.withRotatedHue ((float) i * 0.1f);
        return colours;
    }();

    // The first modulator takes entry 1, the tenth entry 0, and the eleventh entry 1 again.
    const auto counter = modulatorColourCounter.fetch_add (1) + 1;
    return table[(size_t) (counter % (int) table.size())];
}

/** The sync switch's icon comes from the look-and-feel, whose icons are rebuilt with its palette on the
    message thread: it is read there. */
void setSyncIcon (ParameterValueObject& vo)
{
    vo.setIconPath (getDefaultIconPath (syncIconIndex));
    vo.setAltIconPath (getDefaultIconPath (syncIconIndex));
}

juce::Path polyline (std::initializer_list<juce::Point<float>> pts)
{
    juce::Path p;
    bool first = true;
    for (auto pt : pts)
    {
        if (first) p.startNewSubPath (pt);
        else       p.lineTo (pt);
        first = false;
    }
    return p;
}

// Two axes with a plus sign above the base line: values on one side only.
juce::Path rangeIcon()
{
    juce::Path p;
    p.addPath (polyline ({ { 0, 0 }, { 0, 20 }, { 16, 20 } }));
    p.addPath (polyline ({ { 6, 8 }, { 14, 8 } }));
    p.addPath (polyline ({ { 10, 4 }, { 10, 12 } }));
    return p;
}

// An axis with its zero line halfway up, a plus above and a minus below: values on both sides.
juce::Path rangeAltIcon()
{
    juce::Path p;
    p.addPath (polyline ({ { 0, 0 }, { 0, 20 } }));
    p.addPath (polyline ({ { 0, 10 }, { 16, 10 } }));
    p.addPath (polyline ({ { 7, 3 }, { 13, 3 } }));
    p.addPath (polyline ({ { 10, 0 }, { 10, 6 } }));
    p.addPath (polyline ({ { 6, 16 }, { 14, 16 } }));
    return p;
}

/** "Loop Mode" off: the curve runs once, an arrow into a stop bar (a 20 by 16 box). */
juce::Path loopOffIcon()
{
    juce::Path p;
    p.addPath (polyline ({ { 1, 8 }, { 14, 8 } }));
    p.addPath (polyline ({ { 10, 4 }, { 14, 8 }, { 10, 12 } }));
    p.addPath (polyline ({ { 18, 2 }, { 18, 14 } }));
    return p;
}

/** "Loop Mode" on: an open ring with an arrow head, running clockwise (a 20 by 16 box). */
juce::Path loopOnIcon()
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // The arc runs from 0.3 pi to 1.8 pi, which leaves a quarter turn open for the arrow head.
    constexpr float cx = 10.0f, cy = 8.0f, rx = 8.0f, ry = 6.0f, endAngle = 1.8f * pi;

    juce::Path p;
    p.addCentredArc (cx, cy, rx, ry, 0.0f, 0.3f * pi, endAngle, true);

    // JUCE measures arc angles clockwise from the top, hence sine for x and minus cosine for y.
    // The tip sits exactly on the arc's end, near (5.3, 3.1).
    const juce::Point<float> tip (cx + rx * std::sin (endAngle), cy - ry * std::cos (endAngle));
    // The derivative of the arc position by angle gives the direction of travel; scaled to length
    // 1, it lets the head be sized in plain units, 4 back and 3 to each side.
    auto along = juce::Point<float> (rx * std::cos (endAngle), ry * std::sin (endAngle));
    along /= along.getDistanceFromOrigin();
    const juce::Point<float> across (-along.y, along.x);
    p.addPath (polyline ({ tip - along * 4.0f + across * 3.0f, tip, tip - along * 4.0f - across * 3.0f }));
    return p;
}

void setUpSwitch (MidiParam& p)
{
    if (auto* vo = p.getValueObject())
        vo->integerValues = true;
}
} // namespace

namespace
{
// Accepts null because a link's weak reference reads as null once its parameter has been deleted.
ParameterValueObject* valueObjectOf (MidiParam* p)
{
    return p != nullptr ? p->getValueObject() : nullptr;
}

// Keeps the target's link count in step with the links list: each link added counts once and must
// be uncounted once, while its target can still be reached.
void countLink (MidiParam* p, int delta)
{
    if (auto* vo = valueObjectOf (p))
    {
        if (delta > 0) vo->addLink();
        else           vo->removeLink();
    }
}
} // namespace

//==============================================================================
ModTiming ModTiming::make (double sampleRate, double bpm, int numerator, double ppq, bool hasPpq) noexcept
{
    // Replaces unusable host values: a tempo of 0 or NaN becomes 120 and a numerator of 0 becomes
    // 4. An unknown sample rate stays 0, so callers need their own fallback before dividing by it.
    ModTiming t;
    t.sampleRate = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 0.0;
    t.bpm = (std::isfinite (bpm) && bpm > 0.0) ? bpm : 120.0;
    t.numerator = numerator > 0 ? numerator : 4;
    t.hasPpqPosition = hasPpq && std::isfinite (ppq);
    t.ppqPosition = t.hasPpqPosition ? ppq : 0.0;
    return t;
}

//==============================================================================
AutoMod::OutputBuffer::OutputBuffer (int initialCapacity)
    : allocated (juce::jmax (1, initialCapacity))
{
    // At least one zeroed sample is reserved, so setLast on an empty buffer needs no allocation.
    values.calloc ((size_t) allocated);
}

void AutoMod::OutputBuffer::setLast (float v) noexcept
{
    if (numUsed == 0)
        resize (1);
    values[numUsed - 1] = v;
}

// Shrinking keeps the memory, so growing back up to the reserved size does not allocate.
void AutoMod::OutputBuffer::resize (int newSize)
{
    newSize = juce::jmax (0, newSize);

    if (newSize > allocated)
    {
        // Only blocks longer than the reserved size get here.
        juce::HeapBlock<float> bigger ((size_t) newSize, true);
        std::copy (values.get(), values.get() + numUsed, bigger.get());
        values.swapWith (bigger);
        allocated = newSize;
    }

    // Samples coming back into use may hold old values: going from 512 to 256 and back to 512
    // clears samples 256 to 511.
    if (newSize > numUsed)
        std::fill (values.get() + numUsed, values.get() + newSize, 0.0f);

    numUsed = newSize;
}

AutoMod::ModState::ModState()
{
    MessageThreadDeleter::ensureDraining();
}

//==============================================================================
AutoMod::AutoMod()
    : sharedData (getSharedData()),
      syncParam ("Sync", { 0.0f, 1.0f }),
      rangeParam ("Range", { 0.0f, 1.0f }),
      loopModeParam ("Loop Mode", { 0.0f, 1.0f })
{
    MessageThreadDeleter::ensureDraining();
    colour = nextModulatorColour();
    historyQueue.setSize (100);

    setUpSwitch (syncParam);
    setUpSwitch (rangeParam);
    setUpSwitch (loopModeParam);

    if (auto* vo = syncParam.getValueObject())
    {
        vo->setColour (juce::Colours::gold, false);

        if (canNotifyDirectly())
        {
            setSyncIcon (*vo);
        }
        else
        {
            // The modulator may be deleted before this message runs; the weak reference then
            // yields null.
            juce::MessageManager::callAsync ([weakThis = juce::WeakReference<AutoMod> (this)]
            {
                if (auto* self = weakThis.get())
                    if (auto* syncVo = self->syncParam.getValueObject())
                        setSyncIcon (*syncVo);
            });
        }
    }

    if (auto* vo = rangeParam.getValueObject())
    {
        vo->setColour (juce::Colours::white, true);
        // These icons are plain shapes drawn without the look-and-feel, so they can be set on
        // whichever thread builds the modulator.
        vo->setIconPath (rangeIcon());
        vo->setAltIconPath (rangeAltIcon());
    }

    if (auto* vo = loopModeParam.getValueObject())
    {
        vo->setIconPath (loopOffIcon());
        vo->setAltIconPath (loopOnIcon());
    }

    rangeParam.setDefaultValue (1.0f, true);
    rangeParam.setValue (1.0f);
    loopModeParam.setDefaultValue (1.0f, true);
    loopModeParam.setValue (1.0f);

    // Starts with an empty set, so a set is published before the first link is made.
    publishedLinks.publish (new LinkSet());
}

AutoMod::~AutoMod()
{
    // Cleared first, so that a pending sync icon call finds null instead of a half-destroyed
    // modulator.
    masterReference.clear();

    // Targets that are still alive get their link counts back before the list goes.
    for (auto& l : links)
        countLink (l.target.get(), -1);
    links.clear();
    ownerParam = nullptr;

    {
        const juce::ScopedLock sl (lock);
        currentState = nullptr;
        ownState = nullptr;
        modStates.clear();
    }

    publishedLinks.releaseAll();
}

//==============================================================================
void AutoMod::trigger (ModStatePtr state, bool hard)
{
    // The state has to be current before retrigger, which takes no state and works on the current
    // one. This path may wait for the lock.
    if (state != nullptr && state != getCurrentState())
        makeCurrentState (state, true);

    retrigger (hard);
}

void AutoMod::retrigger (bool) {}

void AutoMod::process (ModStatePtr) {}

void AutoMod::loadState (juce::ValueTree)
{
    clearAndFreeLinks();
}

void AutoMod::saveState (juce::ValueTree) {}

//==============================================================================
void AutoMod::postProcess (ModStatePtr state)
{
    if (state == nullptr)
        return;

    const float value = state->output.getLast();
    // Stored before the lock is tried, so the last value is up to date even when the rest is
    // skipped.
    state->lastValue.store (value, std::memory_order_relaxed);

    // The audio thread must not wait here; when the lock is busy, this block merely adds nothing
    // to the history.
    const juce::GenericScopedTryLock<juce::CriticalSection> sl (lock);

    if (! sl.isLocked() || modStates.isEmpty())
        return;

    // A state removed in the meantime must not become current again. The one being replaced is
    // still held by modStates or ownState, so this assignment does not free it on the audio
    // thread.
    if (currentState != state && isRunWith (state.get()))
        currentState = state;

    historyQueue.write (value);
}

juce::Array<float> AutoMod::getHistory()
{
    // Moves waiting values from the queue into a ring and returns a copy of the ring, oldest
    // first. With two or fewer waiting, they stay queued and the previous history is returned.
    int ready = historyQueue.getNumReady();

    if (ready > 2)
    {
        if (ready > historyLength)
        {
            // Drops the oldest values, since the ring could not hold them anyway.
            historyQueue.discard (ready - historyLength);
            ready = historyLength;
        }

        // The ring may wrap, so the read is split. For a ring of 100 with the write position at 90
        // and 30 values ready, 10 go to the end, 20 to the start, and the position becomes 20.
        const int firstRun = juce::jmin (ready, historyLength - historyWritePos);
        int got = historyQueue.read (historyRing + historyWritePos, firstRun);

        // The second part is read only after a full first one; otherwise a gap of old values would
        // be left in the ring.
        if (got == firstRun && ready > firstRun)
            got += historyQueue.read (historyRing, ready - firstRun);

        historyWritePos = (historyWritePos + got) % historyLength;
    }

    juce::Array<float> result;
    result.ensureStorageAllocated (historyLength);

    // The write position is the next slot to be overwritten, so it holds the oldest value.
    for (int i = 0; i < historyLength; ++i)
        result.add (historyRing[(historyWritePos + i) % historyLength]);

    return result;
}

juce::String AutoMod::getTypeName (int typeCode)
{
    switch (typeCode)
    {
        case typeLFO:         return "LFO";
        case typeEnvFollower: return "Env Follower";
        case typeADSR:        return "ADSR";
        case typeStepSeq:     return "Step Seq";
        case typeMeta:        return "Meta";
        case typeCurve:       return "Curve";
        case typeMidi:        return "Midi";
        default:              return "Mod";
    }
}

juce::String AutoMod::getModName() const
{
    return customName.isNotEmpty() ? customName : getTypeName (getModType());
}

int AutoMod::getTypeIconIndex (int typeCode) noexcept
{
    switch (typeCode)
    {
        case typeEmpty:       return 61;
        case typeLFO:         return 87;
        case typeEnvFollower: return 93;
        case typeADSR:        return 84;
        case typeStepSeq:     return 92;
        case typeMeta:        return 1;
        case typeCurve:       return 93;
        case typeMidi:        return 0;
        // A negative index tells getTypeIcon to return an empty path.
        default:              return -1;
    }
}

juce::Path AutoMod::getTypeIcon() const
{
    const int index = getTypeIconIndex (getModType());
    return index >= 0 ? getDefaultIconPath (index) : juce::Path();
}

void AutoMod::setModType (int code)
{
    // The exchange compares and stores in one step, so setting the same code again neither counts
    // as a type change nor sends a message.
    if (modType.exchange (code) != code)
    {
        typeChanges().fetch_add (1, std::memory_order_acq_rel);
        sendChangeMessage();
    }
}

//==============================================================================
bool AutoMod::isRunWith (const ModState* state) const noexcept
{
    // Reads ownState and modStates, so the caller must hold the lock.
    if (state == nullptr)
        return false;

    if (state == ownState.get())
        return true;

    for (auto* s : modStates)
        if (s == state)
            return true;

    return false;
}

void AutoMod::addModState (ModStatePtr state)
{
    if (state == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    // Adding the same state twice keeps one entry.
    modStates.addIfNotAlreadyThere (state.get());
}

void AutoMod::removeModState (ModStatePtr state)
{
    if (state == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    // The audio thread never drops the current state, so it must not outlive its place in modStates.
    if (currentState == state)
        currentState = ownState;

    modStates.removeObject (state.get());
}

AutoMod::ModStatePtr AutoMod::getCurrentState() const
{
    // The counted pointer is copied under the lock, so the caller's state stays alive after the
    // lock is released.
    const juce::ScopedLock sl (lock);
    return currentState;
}

void AutoMod::createOwnState()
{
    const juce::ScopedLock sl (lock);
    // This state is what removeModState falls back to when the current one is taken away.
    ownState = new ModState();
    currentState = ownState;
}

void AutoMod::makeCurrentState (const ModStatePtr& state, bool mayWait)
{
    if (state == nullptr)
        return;

    // A caller that may wait can also bring in an unknown state, which joins modStates first so
    // that the current state is always held there or as ownState.
    if (mayWait)
    {
        const juce::ScopedLock sl (lock);

        if (! isRunWith (state.get()))
            modStates.add (state.get());

        currentState = state;
        return;
    }

    // Without waiting, only a state already known is accepted, so the list never grows on this
    // path. A busy lock leaves the current state as it was.
    const juce::GenericScopedTryLock<juce::CriticalSection> sl (lock);

    if (sl.isLocked() && currentState != state && isRunWith (state.get()))
        currentState = state;
}

//==============================================================================
int AutoMod::addLink (MidiParam* param, float scalar)
{
    if (param == nullptr)
        return -1;

    // The same parameter is not looked for: adding it twice makes two links, each with its own
    // scalar and count. The returned index holds until an earlier link is removed.
    links.add ({ juce::WeakReference<MidiParam> (param), scalar });
    countLink (param, 1);
    publishLinks();
    return links.size() - 1;
}

void AutoMod::setLinkScalar (int index, float scalar)
{
    if (! juce::isPositiveAndBelow (index, links.size()))
        return;

    // A scalar that is not finite becomes 0, which applyModLinks skips.
    links.getReference (index).scalar = std::isfinite (scalar) ? scalar : 0.0f;
    publishLinks();
}

void AutoMod::removeLink (int index)
{
    if (! juce::isPositiveAndBelow (index, links.size()))
        return;

    // Uncounted before removal, because the list entry holds the reference to the target. Later
    // links then move down by one index.
    countLink (links.getReference (index).target.get(), -1);
    links.remove (index);
    publishLinks();
}

void AutoMod::clearLinks()
{
    if (links.isEmpty())
        return;

    for (auto& l : links)
        countLink (l.target.get(), -1);

    // Keeps the list's storage for reuse; clearAndFreeLinks gives it back as well.
    links.clearQuick();
    publishLinks();
}

void AutoMod::clearAndFreeLinks()
{
    clearLinks();
    links.clear();
}

int AutoMod::indexOfLink (const MidiParam* param) const
{
    // Returns the first match. A link whose target has been deleted reads as null, so it cannot
    // match a live parameter.
    for (int i = 0; i < links.size(); ++i)
        if (links.getReference (i).target.get() == param)
            return i;

    return -1;
}

void AutoMod::publishLinks()
{
    // Builds a complete new set instead of changing the published one, so the audio thread never
    // sees a half-edited list. A deleted target gets a null anchor, which keeps positions equal to
    // those in links.
    LinkSet::Ptr fresh (new LinkSet());
    fresh->links.ensureStorageAllocated (links.size());

    for (const auto& l : links)
    {
        auto* param = l.target.get();
        fresh->links.add ({ param != nullptr ? param->getAnchor() : nullptr, l.scalar });
    }

    publishedLinks.publish (fresh);
}

//==============================================================================
ModTiming AutoMod::getTiming() const noexcept
{
    if (sharedData == nullptr)
        return ModTiming::make (0.0, 120.0, 4, 0.0, false);

    const double sr = sharedData->getCurrentSampleRate();
    // Zero stands for a tempo the play head does not give; ModTiming::make turns it into 120.
    double bpm = 0.0, ppq = 0.0;
    bool hasPpq = false;
    int numerator = sharedData->playHead.getNumerator();

    if (auto pos = sharedData->playHead.getPosition())
    {
        if (auto b = pos->getBpm())          bpm = *b;
        if (auto q = pos->getPpqPosition())  { ppq = *q; hasPpq = true; }
    }

    return ModTiming::make (sr, bpm, numerator, ppq, hasPpq);
}

//==============================================================================
void syncModStates (ModStateList& states, ModList& mods)
{
    // Both locks are held throughout, mods before states; code taking both must keep this order to
    // avoid a deadlock.
    const juce::ScopedLock ml (mods.getLock());
    const juce::ScopedLock sl (states.getLock());

    while (states.size() < mods.size())
    {
        AutoMod::ModStatePtr state (new AutoMod::ModState());
        states.add (state.get());

        // States and modulators are paired by index: with 2 states and 4 modulators, the new
        // states 2 and 3 go to modulators 2 and 3.
        if (auto* mod = mods.getObjectPointerUnchecked (states.size() - 1))
            mod->addModState (state);
    }

    while (states.size() > mods.size())
        states.removeLast();
}

void applyModLinks (ModList& mods, ModStateList& states, ModStateList& fallbackStates,
                    int numSamples, bool ensureOutputSize, ParameterValueObject* onlyValueObject)
{
    // The lists are the audio thread's own copies: read without their locks (or a reference count).
    for (int i = 0; i < mods.size(); ++i)
    {
        auto* mod = mods.begin()[i];

        if (mod == nullptr || ! mod->isEnabled() || mod->getModType() == AutoMod::typeEmpty)
            continue;

        // Modulators beyond the end of states use the fallback state at the same index; with
        // neither, the modulator is skipped.
        auto* state = i < states.size() ? states.begin()[i]
                                        : (i < fallbackStates.size() ? fallbackStates.begin()[i] : nullptr);

        if (state == nullptr)
            continue;

        if (ensureOutputSize && state->output.size() < numSamples)
            state->output.resize (numSamples);

        const auto* linkSet = mod->getAudioLinks();

        if (linkSet == nullptr)
            continue;

        // One value serves the whole block: the last sample, not the full output.
        const float current = state->output.getLast();

        for (const auto& link : linkSet->links)
        {
            if (link.scalar == 0.0f)
                continue;

            // The parameter may have been deleted since the links were published, so each use asks
            // the anchor again and skips the link when nothing is there.
            const ParamAnchor::Use param (link.anchor.get());

            if (! param)
                continue;

            auto* vo = param->getValueObject();

            // With onlyValueObject given, links to other value objects are left alone.
            if (vo == nullptr || (onlyValueObject != nullptr && vo != onlyValueObject))
                continue;

            const float v = current * link.scalar;

            if (! std::isfinite (v))
                continue;

            // The tint grows with the modulation's size, whatever its sign: a v of -0.5 mixes in
            // 0.2 of the modulator's colour. Several links to one parameter tint it in turn.
            param->modColour = param->modColour.interpolatedWith (mod->colour, std::abs (v) * 0.4f);
            vo->addPendingModulation (v);
        }
    }
}

//==============================================================================
MetaMod::MetaMod()
    : metaParam ("Meta", { -100.0f, 100.0f })
{
    metaParam.setRange (-100.0f, 100.0f);
    metaParam.setUnits ("%");
    metaParam.setDefaultValue (0.0f, false);
    metaParam.setValueInUnits (0.0f);
    metaParam.audioRate = true;
    modType = typeMeta;
}

MetaMod::~MetaMod() = default;

void MetaMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);   // the links go: the session lists them again
    metaParam.loadState (tree);
}

void MetaMod::saveState (juce::ValueTree tree)
{
    metaParam.saveState (tree);
}

void MetaMod::process (ModStatePtr state)
{
    if (state == nullptr || ! isEnabled() || getModType() == typeEmpty)
        return;

    // Percent becomes -1..1, so 25 % gives 0.25.
    const float value = metaParam.getCurrentValue() / 100.0f;
    auto* out = state->prepareOutput();
    // The whole output gets the same value, so the last sample that postProcess and applyModLinks
    // read is the knob's value; one that is not finite becomes 0.
    std::fill (out, out + state->output.size(), std::isfinite (value) ? value : 0.0f);
    postProcess (state);
}
