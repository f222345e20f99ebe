#pragma once
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>

/** Runs a callback on the message thread soon after wake() is called from any thread, the audio
    thread included. wake() neither locks nor allocates: it sets a flag and, on Linux, writes once to
    an event descriptor that the message loop watches (JUCE's loop, or the host's for a plug-in).
    While nobody calls wake() nothing runs at all, so an idle program is not woken by polling. Where
    the message loop cannot watch the descriptor, a timer looks at the flag every fallbackPollMs.

    The callback runs on the message thread, once for any number of wakes before it. A run holds the
    wake open for holdMs: wakes within that time cost the caller one atomic operation and no system
    call, and are answered together by one more run when the hold ends. So a caller that wakes it
    every audio block writes to the descriptor about once per hold, not once per block, while the
    callback still runs within holdMs of any wake.

    With lingerMs, the hold goes on, one holdMs look after another, until lingerMs passed without a
    wake. For a caller that wakes it less often than every holdMs but again and again (a pad pressed
    every few blocks), only the first wake after a quiet spell writes to the descriptor: waking a
    sleeping message thread is a system call that can cost the audio thread tens of microseconds on
    a busy machine. Once the linger ends, nothing runs until the next wake. Build and destroy on the
    message thread (or while nothing can call wake()). */
class MessageThreadWake
{
public:
    explicit MessageThreadWake (std::function<void()> callback, int fallbackPollMs = 15, int holdMs = 10, int lingerMs = 0);
    ~MessageThreadWake();

    /** Any thread: asks for one run of the callback. Lock- and allocation-free. */
    void wake() noexcept;

    /** Whether wakes are delivered by the message loop itself (false: by the polling timer). */
    bool isEventDriven() const noexcept;

    /** How many wakes wrote to the descriptor (each one a system call on the waking thread). */
    int getSignalCount() const noexcept;

    /** Whether no run is pending and no hold is open: the next wake writes to the descriptor. */
    bool isResting() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadWake)
};
