#pragma once
#include "core/InternalPlugin.h"

/** "Preset Searching": the processor's background index of its presets. Once after start-up (its 400 ms
    timer finds the processor active) it builds the browsing list from the product's preset folders and
    fills the product's library records that have no server id from their files, then tidies the
    records. On request it rebuilds the browsing list; a request made during a run is served after it. */
class InternalPlugin::PresetSearcher : public juce::Thread,
                                       public juce::Timer
{
public:
    enum Mode { idle = 0, rebuildMode = 1, indexMode = 2, rebuilt = 3 };

    explicit PresetSearcher (InternalPlugin& processor);
    ~PresetSearcher() override;

    void run() override;
    void timerCallback() override;

    /** Queues a job and starts the thread when it is not running. */
    void requestRebuild();
    void requestIndex();

    /** Fills the product's records without "id" from their preset files and tidies the records. */
    void indexProductPresets();

    /** Whether a job is running or waiting (message thread, tests). */
    bool isBusy() const;
    int getNumRebuilds() const noexcept                 { return numRebuilds.load(); }

    juce::WeakReference<InternalPlugin> processorRef;
    std::atomic<bool> indexed { false };
    std::atomic<int> searcherMode { idle };
    std::shared_ptr<MySharedData> sharedData;

private:
    void request (bool index, juce::Thread::Priority priority);
    bool shouldStop() const                             { return threadShouldExit(); }

    InternalPlugin& owner;   // the thread is stopped before its owner goes
    juce::CriticalSection requestLock;
    bool rebuildRequested = false, indexRequested = false, running = false;
    std::atomic<int> numRebuilds { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSearcher)
};
