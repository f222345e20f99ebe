#pragma once
#include "params/AutoMod.h"

/** Step sequencer: a loop of steps held as a fine table (128 entries unless a saved state says otherwise).
    Step starts hold the step levels; the entries between them are rendered toward a destination by a shape.
    The loop follows its own sample clock or the transport. It can record a parameter's movements into
    its steps.

    The audio thread reads the table under a try-lock taken once per block; when an editor holds the lock
    it repeats the last value for that block. */
class SeqMod : public AutoMod,
               public juce::ChangeListener,
               private juce::Timer
{
public:
    enum Shape { shapeLinear = 1, shapeBezier = 2, shapeQuad = 3, shapeExp = 4 };
    enum Dest { destNext = 1, destPrev = 2, destMax = 3, destMin = 4, destZero = 5 };
    static constexpr int defaultTableSize = 128;
    /** Most entries a loaded table may have. */
    static constexpr int maxTableSize = 4096;

    SeqMod();
    ~SeqMod() override;

    void process (ModStatePtr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Array<MidiParam*> getKnobParams() override { return { &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &lengthParam, &rangeParam, &syncParam }; }
    juce::Component* createEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Table value at a position 0..1 (message thread; waits for the step lock). */
    float getValueAt (float position);
    /** Play position 0..1 of the current state. */
    float getPlayPosition();
    /** Play position 0..1 of a state for the given timing. */
    float getPlayPosition (const ModState* state, const ModTiming& timing) const;

    void writeStep (float position, float value);
    void setFillGaps (bool on);
    void setAllSteps (float value);
    void setRecordSource (MidiParam* param);
    /** The parameter being recorded, null when none (or when it is gone). Message thread. */
    MidiParam* getRecordSource() const noexcept;
    void setRecordArmed (bool armed)      { recordArmed = armed; }
    void renderTable();

    /** Changes whenever the table does (any thread may read it): an editor compares it with the
        one it drew. */
    juce::uint32 getTableVersion() const noexcept { return tableVersion.load (std::memory_order_relaxed); }

    int getTableSize();
    /** A copy of the table (message thread). */
    juce::Array<float> getTable();

    /** Step-start index of a position in a table of size n with the given number of steps. */
    static int stepStartIndex (double position, int tableSize, int numSteps) noexcept;

    std::atomic<bool> recording { false };
    std::atomic<bool> recordArmed { false };
    std::atomic<bool> fillGaps { false };
    int lastWrittenIndex = -1;
    juce::CriticalSection stepLock;
    std::atomic<float> recordBase { -1.0f };

    MidiParam stepsParam, shapeParam, skewParam, destParam, amtParam, lengthParam;

private:
    juce::Array<float> stepTable;   // guarded by stepLock

    int getNumSteps() const noexcept;
    float readTable (double position) const noexcept;          // stepLock held
    /** Writes a step level; without render the entries between the steps are left for renderTable. */
    void writeStepLocked (float position, float value, bool render);   // stepLock held
    void renderTableLocked();                                    // stepLock held
    void timerCallback() override;
    void stopRecording();

    // The recorded parameter, reached by the audio thread through its anchor.
    RealtimePublished<ParamAnchor> recordSource;
    std::atomic<bool> sourceTouched { false };
    // Steps recorded on the audio thread wait for the message thread to render the table.
    std::atomic<bool> renderPending { false };
    std::atomic<juce::uint32> tableVersion { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SeqMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqMod)
};

VN_DELETE_ON_MESSAGE_THREAD (SeqMod)
