#pragma once
#include <juce_events/juce_events.h>
#include <functional>

/** Runs work on the message thread for a background thread and waits for it, polling the thread's exit
    request: work that has not started when the thread is asked to stop never runs; work that has started
    is waited for. Runs it directly when called on the message thread. Returns whether the work ran. */
bool runOnMessageThreadFor (juce::Thread& caller, std::function<void()> work);
