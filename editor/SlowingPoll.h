#pragma once
#include <juce_events/juce_events.h>

/** The pace of a timer that looks often while what it watches moves and seldom once that has been
    still for a second: every fastMs, then every idleMs, and fast again at the next move. */
struct SlowingPoll
{
    SlowingPoll (int fast, int idle) : fastMs (fast), idleMs (idle) {}

    /** At the end of one look of the timer: restarts it at the pace now due. */
    void lookedAt (juce::Timer& timer, bool moved)
    {
        const int elapsed = timer.getTimerInterval();
        quietMs = moved ? 0 : quietMs + elapsed;
        const int wanted = quietMs >= 1000 ? idleMs : fastMs;
        if (wanted != elapsed)
            timer.startTimer (wanted);
    }

    /** Something moved outside the timer's looks (a press, a new watched thing): fast from now. */
    void hurry (juce::Timer& timer)
    {
        quietMs = 0;
        if (timer.getTimerInterval() != fastMs)
            timer.startTimer (fastMs);
    }

    const int fastMs, idleMs;
    int quietMs = 0;
};
