#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

/** Makes sure that window-system events are handled even while the program is idle.

    On X11, JUCE handles events when the display connection becomes readable. Any round trip to the
    server on the way (asking for the pointer position, a window's attributes) reads the events that
    are waiting into Xlib's own queue, after which the connection is no longer readable: without
    further traffic, a close request or a click would wait there until something else happens. While
    the interface repainted all the time that traffic never stopped; an idle one has none. This hands
    such queued events to JUCE's handler at each display refresh of the component's window (a
    callback that runs anyway, so nothing extra wakes the program). Elsewhere it does nothing. */
class QueuedWindowEvents
{
public:
    explicit QueuedWindowEvents (juce::Component& windowContent);

    /** Hands events that wait in Xlib's queue to JUCE's handler; returns how many were waiting. */
    static int handOverQueuedEvents();

private:
    juce::VBlankAttachment attachment;
};
