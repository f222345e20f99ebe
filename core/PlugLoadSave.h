#pragma once
#include "core/InternalPlugin.h"
#include "core/StopAndWait.h"

/** "Plug Load-Save Thread": runs one job per start. It holds the state lock for the whole job (except a
    preset save, which takes the lock itself on the message thread), waits a bounded time for the output
    fade and hands the work that touches parameters and trees to the message thread. */
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    enum Mode { loadSettingsMode = 0, applySessionMode = 2, savePresetMode = 3 };

    /** Longest wait for the fade-out before a session is applied anyway (no audio blocks arriving). */
    static constexpr int fadeTimeoutMs = 1000;

    explicit PlugLoadSave (InternalPlugin& p) : juce::Thread ("Plug Load-Save Thread"), owner (p) {}
    ~PlugLoadSave() override { StopAndWait::thread (*this); }

    void run() override;

    /** Runs work on the message thread and waits for it, giving up when asked to stop. Work that has not
        started by then never runs; work that has started is waited for. */
    void runOnMessageThread (std::function<void()> work);

    InternalPlugin& owner;
    juce::ValueTree job;
    std::atomic<int> mode { 0 };
    /** The restore generation the current job applies (see InternalPlugin::setStateInformation). */
    std::atomic<int> generation { 0 };

private:
    bool waitForFadeOut();
    void runSettingsLoad();
};
