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
    wake open: wakes then cost the caller one atomic operation and no system call, and are answered
    together by one more run at the end of each holdMs period. The hold goes on while wakes come and
    ends lingerMs after the last one. So a caller that wakes it every audio block, or at every pad
    press of a player, writes to the descriptor once when it starts, not once per block or press,
    while the callback still runs within holdMs of any wake; an idle wake has no timer running. Build
    and destroy on the message thread (or while nothing can call wake()). */
class MessageThreadWake
{
public:
    explicit MessageThreadWake (std::function<void()> callback, int fallbackPollMs = 15, int holdMs = 10, int lingerMs = 250);
    ~MessageThreadWake();

    /** Any thread: asks for one run of the callback. Lock- and allocation-free. */
    void wake() noexcept;

    /** Whether wakes are delivered by the message loop itself (false: by the polling timer). */
    bool isEventDriven() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadWake)
};
