#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

/** The value behind one or more MidiParams.

    Parameters that share a value point at the same object, so a change made through either is
    seen by both. It keeps the current value (in units) and its host-facing 0..1 position, three
    range sets (unquantised, beat, pitch) of which one is active, the quantisation settings, the
    modulation amounts accumulated by the modulators, the touch and enabled state, and what
    controls and LEDs draw. The central setter that maps and quantises lives in MidiParam.

    Threading: the fields read or written on the audio thread (value, normalised value,
    modulation, quantisation indices, active set, recording) are atomics, so any thread reads a
    whole value. Ranges, units and appearance are changed on the message thread (or while the
    owner is not processing); other threads read the ranges through getActiveRanges, which hands
    out whole copies as last published. */
class alignas (64) ParameterValueObject : public juce::ReferenceCountedObject,
                             public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void valueObjectChanged (ParameterValueObject* changed) = 0;
    };

    /** One of the three alternative range sets. */
    struct RangeSet
    {
        bool available = false;
        juce::NormalisableRange<float> fullRange;
        juce::NormalisableRange<float> currentRange;
        int baseKey = 0;
        bool baseKeySelectable = false;
        juce::String units;
        float defaultValue = 0.0f;
    };

    enum RangeSetIndex { unquantisedSet = 0, beatSet = 1, pitchSet = 2 };

    /** The active range set's full and current range as one consistent copy, for any thread. */
    struct ActiveRanges
    {
        juce::NormalisableRange<float> full, current;
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    //==============================================================================
    // Reading
    float getValue() const noexcept                     { return value.load (std::memory_order_relaxed); }
    float getNormalisedValue() const noexcept           { return normalisedValue.load (std::memory_order_relaxed); }
    const juce::NormalisableRange<float>& getFullRange() const noexcept    { return rangeSets[(size_t) getActiveRangeSet()].fullRange; }
    const juce::NormalisableRange<float>& getCurrentRange() const noexcept { return rangeSets[(size_t) getActiveRangeSet()].currentRange; }
    /** The default as a linear fraction (0..1) of its range set's full range. */
    float getDefaultValue() const noexcept;
    /** The default in units: the fraction taken linearly through its range set's full range. */
    float getDefaultValueInUnits() const noexcept;
    juce::Colour getColour() const noexcept             { return colour.withAlpha (1.0f); }
    bool hasModLinks() const noexcept                   { return linkCount > 0; }

    int getActiveRangeSet() const noexcept              { return juce::jlimit (0, 2, activeRangeSet.load (std::memory_order_relaxed)); }
    const RangeSet& getRangeSet (int index) const noexcept { return rangeSets[(size_t) juce::jlimit (0, 2, index)]; }
    /** For editing a set in place (message thread): call publishRanges() when done. */
    RangeSet& getRangeSet (int index) noexcept          { return rangeSets[(size_t) juce::jlimit (0, 2, index)]; }

    /** The active set's ranges as last published: never a range that is half changed, so the audio
        and host threads read them while the message thread edits. Lock-free and allocation-free.
        The copies carry start, end, interval, skew and symmetry, not mapping functions (the program
        makes no range with them). */
    ActiveRanges getActiveRanges() const noexcept;

    /** Changes whenever getActiveRanges may give something else (a publication, another active
        set): a reader that keeps what it worked out from the ranges compares it. Lock-free. */
    juce::uint32 getRangesStamp() const noexcept
    {
        const int slot = publishedSlot.load (std::memory_order_acquire);
        const auto version = publishedRanges[slot].version.load (std::memory_order_acquire);
        return ((version * 2u + (juce::uint32) slot) * 4u) + (juce::uint32) getActiveRangeSet();
    }

    /** Makes the range sets' current state what getActiveRanges returns. Every range setter here
        calls it; code that edits a set through getRangeSet calls it once its edit is complete. */
    void publishRanges() noexcept;
    /** True when the active set's full and current range are both 0..1 without interval, skew or
        symmetry, and neither beat nor pitch quantisation nor whole values apply: the central setter
        then has nothing to map. As last published; lock-free. */
    bool hasPlainUnitRange() const noexcept
    {
        return plainUnitSet[(size_t) getActiveRangeSet()].load (std::memory_order_relaxed)
            && getBeatQuantIndex() == 0 && getPitchQuantIndex() <= 1 && ! integerValues;
    }

    int getBeatQuantIndex() const noexcept              { return beatQuantIndex.load (std::memory_order_relaxed); }
    int getPitchQuantIndex() const noexcept             { return pitchQuantIndex.load (std::memory_order_relaxed); }
    int getBaseKey() const noexcept                     { return rangeSets[pitchSet].baseKey; }
    const juce::String& getUnits() const noexcept       { return units; }
    bool isTouched() const noexcept                     { return touched.load (std::memory_order_relaxed); }
    bool isEnabled() const                              { return (bool) enabledValue.getValue(); }

    //==============================================================================
    // Writing the value
    /** Stores v (any v within +-1e-8 as exactly 0) unless it equals the stored value; with notify
        the listeners are called at once on the calling thread. Without notify it is lock- and
        allocation-free (the audio thread stores modulated values this way). */
    void setValueAndNotify (float v, bool notify);

    /** A count of the value changes made outside a real-time scope (the message thread, loaders,
        hosts), across every value object of the process. An audio thread that reads values made
        elsewhere compares it between blocks instead of reading each value every block: while it is
        unchanged, no value was changed from outside. Read with acquire: the values changed before
        a count was taken are visible to a reader that sees that count. */
    static juce::uint32 getOutsideChangeCount() noexcept  { return changeCounts().outside.load (std::memory_order_acquire); }

    /** Counts a change of what a value reader sees that did not go through setValueAndNotify (a
        parameter given another value object, new ranges, another active range set). */
    static void noteOutsideChange() noexcept              { changeCounts().outside.fetch_add (1, std::memory_order_acq_rel); }

    /** A count of the changes of what a value reader sees that a block may have to follow: every
        change made outside a real-time scope, and the changes made in one (the audio threads' own,
        from MIDI and modulation) to values marked with setFollowedByBlocks. A reader that works
        something out from a few marked values keeps the count it read them at: while the count
        stays, so do they. The pads' values, which the audio thread changes with every note it
        plays, are not marked, so notes do not move the count. */
    static juce::uint32 getFollowedChangeCount() noexcept
    {
        auto& c = changeCounts();
        return c.outside.load (std::memory_order_acquire) + c.realtime.load (std::memory_order_acquire);
    }

    /** What a reader of marked values keeps between blocks. moved() tells whether the count moved
        since its last call (always at the first) and takes the new count: call it before reading. */
    struct FollowedChanges
    {
        bool moved() noexcept
        {
            const auto count = getFollowedChangeCount();
            if (known && count == seen)
                return false;
            seen = count;
            known = true;
            return true;
        }

        juce::uint32 seen = 0;
        bool known = false;
    };

    /** Marks this value as one that a block reads through getFollowedChangeCount (any thread). */
    void setFollowedByBlocks() noexcept                 { followedByBlocks.store (true, std::memory_order_relaxed); }

    /** Stores the host-facing 0..1 position. Only the central setter of MidiParam writes it. */
    void setNormalisedValue (float n) noexcept          { normalisedValue.store (n, std::memory_order_relaxed); }

    /** Calls every listener now (synchronous) or later on the message thread. */
    void notifyListeners (bool synchronous);

    void addListener (Listener* l);
    void removeListener (Listener* l);

    //==============================================================================
    // Ranges and defaults (the active set unless said otherwise)
    void setRangeSet (int kind, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable);
    void setFullRange (float start, float end);
    void setCurrentRange (float start, float end);
    void resetCurrentRange();
    void setSkew (float skew);
    void setDefaultValue (float v, bool isNormalised);
    void setUnits (const juce::String& u);

    //==============================================================================
    // Quantisation
    void setBeatQuantisation (int index);
    void setPitchQuantisation (int index);
    void setBaseKey (int key);
    /** The snapping the central setter applies: beat quantisation when a beat index is set,
        otherwise pitch snapping to the allowed pitch classes of the mask. */
    float quantisePitch (float v) const noexcept;
    /** Beat quantisation of v by the current beat index. */
    float quantiseBeat (float v) const noexcept;
    static float quantiseBeat (float v, int index) noexcept;

    //==============================================================================
    // Appearance
    void setColour (juce::Colour c, bool solid);
    void setIconPath (const juce::Path& p)              { iconPath = p; }
    void setAltIconPath (const juce::Path& p)           { altIconPath = p; }

    //==============================================================================
    // Modulation and gestures
    void publishModulation() noexcept;
    void clearDisplayedModulation() noexcept            { displayedModulation.store (0.0f); }
    float getDisplayedModulation() const noexcept       { return displayedModulation.load(); }
    float getModulationSum() const noexcept             { return modulationSum.load (std::memory_order_relaxed); }
    void setModulationSum (float s) noexcept            { modulationSum.store (s, std::memory_order_relaxed); }
    float getPendingModulation() const noexcept         { return pendingModulation.load (std::memory_order_relaxed); }
    /** Adds a linked modulator's scaled output for this block (audio thread). */
    void addPendingModulation (float d) noexcept        { pendingModulation.store (pendingModulation.load (std::memory_order_relaxed) + d, std::memory_order_relaxed); }
    /** Returns the block's pending modulation and clears it (audio thread). */
    float takePendingModulation() noexcept              { return pendingModulation.exchange (0.0f, std::memory_order_relaxed); }
    void setTouched();
    /** Raises the link count by one. */
    void addLink() noexcept                             { ++linkCount; }
    /** Lowers the link count by one, never below 0. */
    void removeLink() noexcept                          { if (linkCount > 0) --linkCount; }

    //==============================================================================
    // What the audio thread reads and writes whenever it sets a value comes first, in one or two
    // cache lines: in a host, other plug-ins have usually pushed them out of the cache by the next
    // block, and each line is a wait.
    std::atomic<float> value { 0.0f };
    std::atomic<float> normalisedValue { 0.0f };
    std::atomic<float> modulationSum { 0.0f };
    std::atomic<int> beatQuantIndex { 0 };
    std::atomic<int> pitchQuantIndex { 1 };
    std::atomic<int> activeRangeSet { 0 };
    bool integerValues = false;
private:
    std::atomic<bool> plainUnitSet[3] {};                     // per set, as last published
public:
    std::atomic<float> pendingModulation { 0.0f };
    std::atomic<bool> recording { false };
    std::atomic<bool> followedByBlocks { false };
    /** Mirror of touchValue that any thread may read (touchValue itself is a message-thread
        object). Kept in step by setTouched, MidiParam's gesture handling and touchValue's
        listeners. */
    std::atomic<bool> touched { false };
    int linkCount = 0;
    std::atomic<float> displayedModulation { 0.0f };

    juce::Path iconPath;
    juce::Path altIconPath;
    juce::FillType iconFill { juce::Colours::transparentBlack };
    juce::FillType iconStroke { juce::Colours::white };
    juce::FillType altIconFill { juce::Colours::transparentBlack };
    juce::FillType altIconStroke { juce::Colours::white };
    juce::Colour colour { 0x00FFFFFF };
    juce::String units;
    RangeSet rangeSets[3];
    juce::ListenerList<Listener> listeners;
    juce::Value touchValue { juce::var (false) };
    juce::Value enabledValue { juce::var (true) };
    bool debugFlag = false;

    void handleAsyncUpdate() override;

private:
    /** Both counts share one cache line: a block that compares them pays for one line. */
    struct alignas (64) ChangeCounts
    {
        std::atomic<juce::uint32> outside { 0 }, realtime { 0 };
    };
    static ChangeCounts& changeCounts() noexcept { static ChangeCounts counts; return counts; }

    /** Two copies of every set's range numbers, alternately rewritten: a reader takes the copy last
        completed and checks that no writer started on it meanwhile. */
    struct PublishedRanges
    {
        std::atomic<juce::uint32> version { 0 };              // odd while being written
        std::atomic<float> numbers[3][2][4] {};               // set, full/current, start/end/interval/skew
        std::atomic<bool> symmetricSkew[3][2] {};
    };

    PublishedRanges publishedRanges[2];
    std::atomic<int> publishedSlot { 0 };
    juce::SpinLock publishLock;                               // between writing threads

    struct QuantisationState
    {
        int beatIndex, pitchIndex, activeSet;
        juce::String units;
        bool operator== (const QuantisationState& o) const
        {
            return beatIndex == o.beatIndex && pitchIndex == o.pitchIndex && activeSet == o.activeSet && units == o.units;
        }
    };

    /** Keeps the value inside the active current range; true when that moved (and notified) it. */
    bool clampIntoCurrentRange();
    QuantisationState quantisationSnapshot() const;
    /** Clamps the value after a quantisation change and tells the listeners of the change. */
    void finishQuantisationChange (const QuantisationState& before);
    /** The range set whose default getDefaultValue reads. */
    int getDefaultSetIndex() const noexcept;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterValueObject)
    JUCE_DECLARE_NON_COPYABLE (ParameterValueObject)
};
