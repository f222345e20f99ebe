#pragma once
#include <atomic>
#include <memory>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_data_structures/juce_data_structures.h>
#include "params/LockFreeQueue.h"
#include "params/DeferredReleasePool.h"
#include "params/MessageThreadDeleter.h"
#include "params/RealtimePublished.h"
#include "params/MidiParam.h"

class MySharedData;
class ParameterValueObject;
namespace juce { class Component; }

//==============================================================================
/** A modulator's connection to one parameter: output times scalar is added to the parameter.
    A scalar of exactly 0 disables the link without removing it. */
struct ModLink
{
    juce::WeakReference<MidiParam> target;
    float scalar = 0.0f;
};

/** Tempo and rate as a modulator sees them for one block, with the usual fall-backs applied:
    a tempo that is missing, 0 or not finite reads 120 bpm, a numerator that is 0 reads 4. */
struct ModTiming
{
    double sampleRate = 0.0;   // processing rate; 0 when unknown
    double bpm = 120.0;
    int numerator = 4;
    double ppqPosition = 0.0;  // quarter notes; 0 when the transport gives none
    bool hasPpqPosition = false;

    /** Length of n bars in milliseconds (a bar is `numerator` beats). */
    double barsToMs (double bars) const noexcept   { return bars * numerator * 60.0 / bpm * 1000.0; }

    /** Applies the fall-backs to raw transport values. */
    static ModTiming make (double sampleRate, double bpm, int numerator, double ppq, bool hasPpq) noexcept;
};

//==============================================================================
/** Base of every modulator, and itself the empty modulator ("Mod", type 0).

    Threads: process() and postProcess() run on the audio thread; link editing, state loading and saving,
    editors and names belong to the message thread. Links are edited on a message-thread list and published
    as an immutable copy that the audio thread adopts without waiting; replaced copies are freed on the
    message thread once the audio thread has let go of them. */
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    enum ModTypeCode { typeEmpty = 0, typeLFO = 1, typeEnvFollower = 2, typeADSR = 3,
                       typeStepSeq = 4, typeMeta = 5, typeCurve = 6, typeMidi = 7 };

    //==============================================================================
    /** Fixed-capacity output buffer of a state: resizing within its capacity never allocates, and shrinking
        never frees. */
    class OutputBuffer
    {
    public:
        explicit OutputBuffer (int initialCapacity);

        int size() const noexcept              { return numUsed; }
        bool isEmpty() const noexcept          { return numUsed == 0; }
        int capacity() const noexcept          { return allocated; }
        float* data() noexcept                 { return values.get(); }
        const float* data() const noexcept     { return values.get(); }
        float& operator[] (int i) noexcept     { return values[i]; }
        float operator[] (int i) const noexcept { return values[i]; }

        /** Last value, 0 when empty. */
        float getLast() const noexcept         { return numUsed > 0 ? values[numUsed - 1] : 0.0f; }
        /** Sets the last value; an empty buffer gets one value first. */
        void setLast (float v) noexcept;

        /** Sets the size; new values are 0. Allocates only beyond the capacity. */
        void resize (int newSize);
        /** Makes the buffer at least n long (new values 0). */
        void ensureSize (int n)                { if (numUsed < n) resize (n); }

    private:
        juce::HeapBlock<float> values;
        int allocated = 0, numUsed = 0;
    };

    //==============================================================================
    /** The per-run record of a modulator. The processor writes inputLevel and numSamples before each run
        and reads the output afterwards. */
    class ModState : public juce::ReferenceCountedObject
    {
    public:
        static constexpr int reservedSamples = 8192;

        ModState();
        ~ModState() override = default;

        std::atomic<juce::uint64> sampleClock { 0 };
        float inputLevel = 0.0f;
        OutputBuffer output { reservedSamples };
        int numSamples = 0;
        std::atomic<float> stageTime { 0.0f };
        int stage = 0;
        bool gate = false;
        float releaseLevel = 0.0f;
        float runValue = 0.0f;
        float peak = 0.0f;
        float holdCount = 0.0f;

        /** The value of the last run, for editors on other threads. */
        std::atomic<float> lastValue { 0.0f };

        /** Makes the output exactly numSamples long (or 0 long for an empty block) and returns it. */
        float* prepareOutput() { output.resize (juce::jmax (0, numSamples)); return output.data(); }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModState)
    };

    using ModStatePtr = juce::ReferenceCountedObjectPtr<ModState>;

    //==============================================================================
    AutoMod();
    ~AutoMod() override;

    virtual void trigger (ModStatePtr state, bool hard);
    virtual void retrigger (bool hard);
    virtual void process (ModStatePtr state);
    virtual void loadState (juce::ValueTree tree);
    virtual void saveState (juce::ValueTree tree);
    /** The modulator's own knobs (those its state holds): what a computer key or MIDI can be
        learned to. Message thread. */
    virtual juce::Array<MidiParam*> getKnobParams()             { return {}; }
    /** A new editor for this modulator, owned by the caller. */
    virtual juce::Component* createEditor();

    /** Last step of every kind's process: records the state's value in the display history. Audio thread. */
    void postProcess (ModStatePtr state);

    /** The last 70 recorded values, oldest first. Message thread. */
    juce::Array<float> getHistory();

    juce::String getModName() const;
    static juce::String getTypeName (int typeCode);
    juce::Path getTypeIcon() const;
    /** The look-and-feel icon index of a type code's icon, -1 for an unknown code. */
    static int getTypeIconIndex (int typeCode) noexcept;

    void setModType (int code);
    int getModType() const noexcept         { return modType.load (std::memory_order_relaxed); }
    /** A count of the changes of kind made by setModType to modulators of any processor (a
        modulator's kind is otherwise set once, before it is published). A reader that knows which
        modulators are empty slots compares it. Any thread. */
    static juce::uint32 getTypeChangeCount() noexcept { return typeChanges().load (std::memory_order_acquire); }

    bool isEnabled() const noexcept         { return enabled.load (std::memory_order_relaxed); }
    void setEnabled (bool shouldBeEnabled)  { enabled.store (shouldBeEnabled); }

    void addModState (ModStatePtr state);
    void removeModState (ModStatePtr state);
    ModStatePtr getCurrentState() const;

    //==============================================================================
    // Links (message thread). Each edit publishes the link list to the audio thread and keeps the target
    // value objects' link counts right: every link counts once on its parameter's value object while it
    // exists (restored links included), so callers never change linkCount themselves. On the audio thread
    // read the links through getAudioLinks() only.

    /** Appends a link to param and counts it on the param's value object. Returns its index, -1 for null. */
    int addLink (MidiParam* param, float scalar);
    void setLinkScalar (int index, float scalar);
    void removeLink (int index);
    /** Releases every link (uncounting each one whose parameter still exists); keeps the list's storage. */
    void clearLinks();
    const juce::Array<ModLink>& getLinks() const noexcept   { return links; }
    int getNumLinks() const noexcept                        { return links.size(); }
    int indexOfLink (const MidiParam* param) const;

    /** Immutable copy of a modulator's links, as the audio thread reads them: each target is held by
        its parameter's anchor (read it through a ParamAnchor::Use), never by a weak reference. */
    struct LinkSet : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<LinkSet>;

        struct Target
        {
            ParamAnchor::Ptr anchor;   // null for a link whose parameter was gone when it was published
            float scalar = 0.0f;
        };

        juce::Array<Target> links;
    };

    /** Audio thread: adopts the newest published links when that can be done without waiting, and returns
        the set in use (null when the modulator has never had links). Valid until the next call. */
    const LinkSet* getAudioLinks() noexcept     { return publishedLinks.getForReader(); }

    //==============================================================================
    /** Rate and transport for this block, read from the shared data without a lock. */
    ModTiming getTiming() const noexcept;

    //==============================================================================
    std::atomic<bool> enabled { true };
    juce::Colour colour;
    LockFreeQueue historyQueue;
    static constexpr int historyLength = 70;
    float historyRing[historyLength] {};
    int historyWritePos = 0;
    juce::String customName;
    juce::ReferenceCountedArray<ModState> modStates;
    juce::CriticalSection lock;
    std::shared_ptr<MySharedData> sharedData;
    MidiParam syncParam;
    MidiParam rangeParam;
    MidiParam loopModeParam;
    juce::WeakReference<MidiParam> ownerParam;

protected:
    /** Gives the modulator a state of its own and makes it current (the kinds call this in their constructors). */
    void createOwnState();

    /** Makes state the current state. From the audio thread (mayWait false) only a state the modulator is
        run with is taken, and only when the lock is free, so no state is ever released there. */
    void makeCurrentState (const ModStatePtr& state, bool mayWait);

    /** Frees the link list's storage as well (loadState). */
    void clearAndFreeLinks();

    std::atomic<int> modType { 0 };
    static std::atomic<juce::uint32>& typeChanges() noexcept { static std::atomic<juce::uint32> n { 0 }; return n; }

private:
    void publishLinks();
    bool isRunWith (const ModState* state) const noexcept;

    ModStatePtr currentState, ownState;

    juce::Array<ModLink> links;          // message thread
    RealtimePublished<LinkSet> publishedLinks;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoMod)
};

// A modulator or state whose last reference is dropped on the audio thread is destroyed on the message thread.
VN_DELETE_ON_MESSAGE_THREAD (AutoMod)
VN_DELETE_ON_MESSAGE_THREAD (AutoMod::ModState)

using ModStatePtr = AutoMod::ModStatePtr;

/** A reference-counted list with its own lock, for the processor's editable and audio-thread lists.

    assignFrom() lets the audio thread adopt an edited list: it allocates nothing while this list's storage
    is large enough (it starts with room for `reservedSize` elements and never shrinks through assignFrom),
    and the elements it drops are destroyed on the message thread when this was their last reference. */
template <typename ElementType>
class RefCountedModArray : public juce::ReferenceCountedArray<ElementType, juce::CriticalSection>
{
public:
    static constexpr int reservedSize = 64;
    RefCountedModArray()   { this->ensureStorageAllocated (reservedSize); }

    /** Makes this list hold exactly source's elements. Takes source's lock, then this list's. */
    void assignFrom (const RefCountedModArray& source)
    {
        const juce::ScopedLock sourceLock (source.getLock());
        const juce::ScopedLock ownLock (this->getLock());
        this->clearQuick();
        for (int i = 0; i < source.size(); ++i)
            this->add (source.getObjectPointerUnchecked (i));
    }
};

class ModList : public RefCountedModArray<AutoMod> {};
class ModStateList : public RefCountedModArray<AutoMod::ModState> {};

/** Makes states exactly as long as mods, one state per modulator at the same index.
    Takes the modulator list's lock, then the state list's, then each new state's modulator's. */
void syncModStates (ModStateList& states, ModList& mods);

/** Adds every enabled modulator's current output times each link's scalar into the linked parameters'
    pending modulation, and tints their modulation colour. Audio thread; allocates nothing for blocks of up
    to ModState::reservedSamples. */
void applyModLinks (ModList& mods, ModStateList& states, ModStateList& fallbackStates,
                    int numSamples, bool ensureOutputSize, ParameterValueObject* onlyValueObject);

//==============================================================================
/** The meta modulator: its output is its "Meta" knob (-100..100 %) divided by 100. Its state is the
    knob's (value and ranges). */
class MetaMod : public AutoMod,
                public juce::ChangeListener
{
public:
    MetaMod();
    ~MetaMod() override;

    void process (ModStatePtr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override   { return nullptr; }
    juce::Array<MidiParam*> getKnobParams() override { return { &metaParam }; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    MidiParam metaParam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaMod)
};

VN_DELETE_ON_MESSAGE_THREAD (MetaMod)
