#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

/** One band-limited wavetable: 11 detail levels x numFrames skew frames x frameLength samples.
    Level 0 keeps all harmonics; level l keeps harmonics up to 1024 >> l. Frame f holds the wave
    rendered with skew f / 32 - 1. */
struct WavetableGrid
{
    static constexpr int numLevels = 11;

    WavetableGrid (int numFramesToUse, int frameLengthToUse);
    ~WavetableGrid();

    float* getFrame (int level, int frame) const noexcept { return data + ((size_t) level * (size_t) numFrames + (size_t) frame) * (size_t) frameLength; }

    float* data = nullptr;
    int frameLength = 2048;
    int numFrames = 65;
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (WavetableGrid)
};

struct WavetableRequest
{
    juce::String name;
    bool render = true;
    int waveType = 0;
    juce::String spare;
};

/** The process-wide renderer of band-limited wavetables.

    A background thread takes requests from a queue, renders one table per wave type and stores
    it under "ALG_" followed by the type. The thread runs from the first getInstance until JUCE shuts
    down (and again after a restart of JUCE in the same process). A stored table is never replaced or
    dropped while the manager lives, so a reader may keep a plain pointer to it; only finished tables
    are stored.

    The audio thread uses getTableIfReady and requestTableFromAudioThread, which neither build
    Strings nor wait for a lock nor allocate. */
class WavetableManager : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    ~WavetableManager() override;

    static std::shared_ptr<WavetableManager> getInstance();

    /** The wave types that have a shape of their own (0 sine .. 5 noise). */
    static constexpr int numWaveTypes = 6;
    static juce::String getTableName (int waveType) { return "ALG_" + juce::String (waveType); }

    void requestTable (int waveType);
    void addRequest (const WavetableRequest& request);

    /** The table of that name, or the (not ready) placeholder. Never empty. */
    std::shared_ptr<WavetableGrid> getTable (const juce::String& name) const;

    /** Real-time lookup: the ready table of a wave type 0..5, or null while it is missing (or when
        the render thread is storing a table right now). */
    const WavetableGrid* getTableIfReady (int waveType) const noexcept;

    /** Real-time request: queues the table of a wave type 0..5 unless it exists or is queued.
        Returns false when the queue was busy, so the caller should try again later. */
    bool requestTableFromAudioThread (int waveType) noexcept;

    /** True while requests wait or a table is being rendered. */
    bool isBusy() const;

    /** Renders a table for a wave type; returns null when the thread is asked to stop midway. */
    std::unique_ptr<WavetableGrid> renderTable (int waveType);

    /** One frame of the plain wave at a skew, with its discontinuity corrections, before
        band-limiting. */
    static void renderPlainFrame (int waveType, double skew, float* frame, int length);

    /** The mean of the plain wave of a type at a frame's skew: band-limiting removes it from the
        tables, so the formulas that stand in for a table subtract it too. */
    float getFormulaOffset (int waveType, int frame) const noexcept;

    /** Tables rendered and stored so far. */
    int getNumRendered() const noexcept { return numRendered.load(); }

    /** Band-limited step residuals for the eleven cut-off ratios (built once per process). */
    struct StepTable
    {
        std::vector<float> residual;
        int length() const noexcept { return (int) residual.size(); }
    };
    static const std::vector<StepTable>& getStepTables();
    static constexpr float stepRatios[11] = { 0.9f, 0.45f, 0.225f, 0.112f, 0.056f, 0.028f,
                                              0.014f, 0.007f, 0.0035f, 0.00175f, 0.000875f };

    void run() override;

private:
    WavetableManager();

    struct StopAtShutdown;
    void keepRendering();
    void stopRendering (StopAtShutdown*);

    StopAtShutdown* shutdownStop = nullptr;   // guarded by a lock in the .cpp

    mutable juce::ReadWriteLock tableLock;
    juce::CriticalSection queueLock;
    std::map<juce::String, std::shared_ptr<WavetableGrid>> tables;
    std::vector<WavetableRequest> requests;
    std::shared_ptr<WavetableGrid> placeholder;

    // Real-time side: names built once, and the ready tables by wave type.
    juce::String typeNames[numWaveTypes];
    std::atomic<const WavetableGrid*> readyByType[numWaveTypes] {};
    std::atomic<bool> rendering { false };
    std::atomic<int> numRendered { 0 };
    float formulaOffsets[numWaveTypes][65] {};

    JUCE_DECLARE_NON_COPYABLE (WavetableManager)
};
