#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include "params/MidiLearner.h"
#include "params/ParameterValueObject.h"
#include "params/RealtimeContext.h"

/** How host gestures reach the host: true sends begin/end straight away; false (set by the
    processor for hosts that want it) lets a gesture end only after 100 ms without a new value. */
extern std::atomic<bool> directHostGestures;

class MidiParam;

/** Lets code that must not wait (the audio thread) use a parameter that the message thread may
    delete at any moment, where a weak reference would not do (its lookup is not thread-safe).

    A parameter holds one anchor for its whole life; modulation links and the step recorder keep
    references to the anchor. A Use keeps the parameter from being destroyed while it lasts (a few
    operations): the parameter's destructor first cuts the anchor loose, then waits until no Use is
    open. */
class ParamAnchor : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParamAnchor>;

    /** The parameter for the lifetime of this object, or null once it is gone (or for a null anchor). */
    class Use
    {
    public:
        explicit Use (const ParamAnchor* anchor) noexcept;
        ~Use() noexcept;

        MidiParam* get() const noexcept                 { return param; }
        MidiParam* operator->() const noexcept          { return param; }
        explicit operator bool() const noexcept         { return param != nullptr; }

    private:
        const ParamAnchor* anchor = nullptr;
        MidiParam* param = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Use)
    };

    /** The parameter, or null once it is gone. On the thread that deletes parameters (the message thread). */
    MidiParam* get() const noexcept                     { return param.load(); }

private:
    friend class MidiParam;
    explicit ParamAnchor (MidiParam* p) noexcept : param (p) {}

    /** The parameter is going: no new Use sees it, and this waits until the open ones have ended. */
    void detach() noexcept;

    std::atomic<MidiParam*> param;
    mutable std::atomic<int> openUses { 0 };

    JUCE_DECLARE_NON_COPYABLE (ParamAnchor)
};

/** The one parameter type: a host-visible ranged parameter, a MIDI and key learner and a
    listener of its (possibly shared) value object.

    setNormalisedValue, getValue and the MIDI path are real-time safe: called from the audio or a
    host thread (or inside a ScopedRealtimeContext) they store the value and queue listener,
    host and state-tree notifications for the message thread. */
class MidiParam final : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Value::Listener,
                  public juce::Timer
{
public:
    MidiParam (const juce::String& name, juce::NormalisableRange<float> range);
    ~MidiParam() override;

    //==============================================================================
    // juce::AudioProcessorParameter
    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override;
    bool isAutomatable() const override                 { return true; }
    bool isMetaParameter() const override               { return false; }
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    //==============================================================================
    // Value
    /** The central setter: maps the host-facing position through the active range, quantises,
        adds the modulation sum, stores and (with notify) tells listeners and the host. */
    void setNormalisedValue (float position, bool notify);
    void setValueInUnits (float v);
    float getCurrentValue() const noexcept;
    float getNormalisedValue() const;
    /** A value's host-facing position and back: JUCE's conversions, but through the ranges as last
        published (ParameterValueObject::getActiveRanges), so any thread may call them while the
        message thread changes the ranges. */
    float convertTo0to1 (float v) const noexcept;
    float convertFrom0to1 (float p) const noexcept;
    float applySkew (float p) const;
    int getMidiValue() override;

    //==============================================================================
    // Ranges, units and quantisation
    const juce::NormalisableRange<float>& getFullRange() const noexcept;
    const juce::NormalisableRange<float>& getCurrentRange() const noexcept;
    void setFullRange (float start, float end);
    void setRange (float start, float end);
    void setSkew (double skew);
    void setSkewForCentre (double centre);
    void setUnits (const juce::String& u);
    juce::String getUnits() const;
    void setDefaultValue (float v, bool isNormalised);
    void setRangeSet (int kind, juce::NormalisableRange<float> range, int baseKey = 0, bool baseKeySelectable = false);
    void setBeatQuantisation (int index);
    void setPitchQuantisation (int index);
    void setBaseKey (int key);

    //==============================================================================
    // Modulation and state flags
    void setModulationSum (float sum) noexcept;
    float getDisplayedModulation() const noexcept;
    bool isModulated() const noexcept;
    bool isActive() const;
    bool isTouched() const noexcept;
    void setEnabled (bool shouldBeEnabled);
    ParameterValueObject* getValueObject() const noexcept   { return valueObject.get(); }
    /** The anchor through which other threads reach this parameter safely. */
    ParamAnchor* getAnchor() const noexcept                 { return anchor.get(); }
    void setValueLabels (const juce::StringArray& labels, bool use);

    //==============================================================================
    // Presses
    /** How many times the value went from 0 to anything else (presses) and back (releases) through
        this parameter: every change of the central setter, from a control, a key, MIDI or the host,
        and every new value object bound. A press is an event, not a state a reader may miss: a click
        whose press and release come together counts one of each, and a value held on (a key or
        button held, more MIDI at 1) counts no more. Real-time safe (one atomic word); readers keep
        the count they last followed and take what came since (presses and releases alternate, so
        the count says in what order). The value is on exactly when presses and releases differ. */
    struct PressCount
    {
        juce::uint32 presses = 0, releases = 0;

        bool isOn() const noexcept                              { return presses != releases; }
        bool operator== (const PressCount& o) const noexcept    { return presses == o.presses && releases == o.releases; }
        bool operator!= (const PressCount& o) const noexcept    { return ! operator== (o); }
    };
    PressCount getPressCount() const noexcept
    {
        const auto word = pressWord.load (std::memory_order_acquire);
        return { (juce::uint32) (word >> 32), (juce::uint32) word };
    }

    //==============================================================================
    // Gestures
    void beginGesture();
    void endGesture();

    //==============================================================================
    // Keys and MIDI
    void setValueFromMidi (float v) override;
    /** Audio thread: starts bringing in what a MIDI event for this parameter reads (see
        prefetchForAudio): first the parameter's own state, then, once that has arrived, its value
        and triggers. */
    void prefetchMidiState() const noexcept;
    void prefetchMidiTargets() const noexcept;
    bool handleMappedKey (const juce::KeyPress& key, bool isDown);

    //==============================================================================
    // Sharing
    void shareValueWith (MidiParam* other, bool takeName);
    void setValueObject (ParameterValueObject* pvo);
    /** Marks this parameter's value object, and every one it is given later, as followed by blocks
        (see ParameterValueObject::getFollowedChangeCount). */
    void setFollowedByBlocks() noexcept;

    //==============================================================================
    // State
    void saveState (juce::ValueTree container);
    void loadState (juce::ValueTree container);
    void saveSettings (juce::ValueTree container);
    void loadSettings (juce::ValueTree container);

    /** Sets the learner id and name from the parameter's name (constructor). */
    void initIdFromName (const juce::String& name);

    //==============================================================================
    // What the audio thread reads for every value it sets comes first (see MidiLearner).
    ParameterValueObject::Ptr valueObject;
    std::atomic<juce::uint32> lastChangeTime { 0 };
    std::atomic<int> buttonMode { 0 };
    /** The press count (getPressCount): presses in the high half, releases in the low one. */
    std::atomic<juce::uint64> pressWord { 0 };

    juce::ValueTree paramState { "paramState" };
    juce::StringArray valueLabels;
    bool useValueLabels = false;
    juce::Colour modColour { juce::Colours::white };
    bool audioRate = false;
    std::atomic<bool> followedByBlocks { false };
    int saveMode = 0;
    juce::String displayFormat;

    // ParameterValueObject::Listener, juce::Value::Listener, juce::Timer
    void valueObjectChanged (ParameterValueObject* changed) override;
    void valueChanged (juce::Value& v) override;
    void timerCallback() override;

protected:
    void performQueuedWork (uint32_t bits) override;

private:
    /** Stores a new position. Off the message thread the notifications are queued, together with
        alsoQueue (queued even when the value stays), in one step. */
    void applyNormalisedValue (float position, bool notify, bool force, uint32_t alsoQueue = 0);
    void reapplyPosition();
    void adoptParamState (juce::ValueTree loaded);
    void notifyHostOfValue();
    void postHostGestureMessage (bool touchedNow);
    void hostGestureMessage (bool touchedNow);
    float togglePosition() const noexcept;
    /** Counts a press or a release when the value turns on or off (any thread, lock-free). */
    void countPress (bool on) noexcept;

    const ParamAnchor::Ptr anchor { new ParamAnchor (this) };

    // The value object last replaced by setValueObject, kept alive so that an audio-thread call
    // that read the old pointer just before the swap never uses a freed object.
    ParameterValueObject::Ptr retiredValueObject;
    bool hostGestureOpen = false;

    // A state tree loaded off the message thread, waiting to become paramState.
    juce::CriticalSection stagedStateLock;
    juce::ValueTree stagedParamState;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE (MidiParam)
};

//==============================================================================
/** A named run of parameter indices first..last (inclusive). */
struct ParamGroup
{
    int first = 0;
    int last = 0;
    juce::String name;
};

/** An indexed array of parameters; a base of the processor. It lists parameters owned elsewhere,
    except those it creates itself in getOrCreateParam, which it owns and deletes. */
class ObjectWithParamArray
{
public:
    ObjectWithParamArray() = default;
    virtual ~ObjectWithParamArray();

    virtual int getNumParams() const                            { return params.size(); }
    virtual MidiParam* getParam (int index) const               { return juce::isPositiveAndBelow (index, params.size()) ? params.getUnchecked (index) : nullptr; }
    virtual juce::String getObjectName() const                  { return "gah"; }
    virtual ParameterValueObject* getValueObject (int index) const;

    /** The parameter at index, appending new 0..1 parameters named "Parameter<n>" (with an empty
        learner name) until it exists. Takes getParamArrayLock() while it appends. */
    MidiParam* getOrCreateParam (int index);
    /** Name of the last group whose range contains index, or empty. */
    juce::String getGroupName (int index) const;

    /** Held while the array grows; code on the audio thread that walks params try-locks it (a spin
        lock: the only section under it is one append, and trying it costs the audio thread one
        atomic exchange). */
    const juce::SpinLock& getParamArrayLock() const noexcept { return paramArrayLock; }

    juce::Array<ParamGroup> groups;
    juce::Array<MidiParam*> params;

private:
    juce::SpinLock paramArrayLock;
    juce::OwnedArray<MidiParam> createdParams;

    JUCE_DECLARE_NON_COPYABLE (ObjectWithParamArray)
};

/** Fills menu with owner's parameters as items 30000 + index, ticked where a parameter uses
    current's value object. A processor owner lists only named parameters, under group headers. */
void buildParamMenu (ObjectWithParamArray* owner, juce::PopupMenu& menu, MidiParam* current);
