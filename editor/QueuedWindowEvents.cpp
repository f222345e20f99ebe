// Compiled on its own (not in a unity batch): it needs JUCE's X11 declarations, which must be asked
// for before the first JUCE header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/QueuedWindowEvents.h"
#include "params/LinuxEventLoopInternal.h"

QueuedWindowEvents::QueuedWindowEvents (juce::Component& windowContent)
    : attachment (&windowContent, [] { handOverQueuedEvents(); })
{
}

int QueuedWindowEvents::handOverQueuedEvents()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return 0;

    // The length of Xlib's queue, read as XEventsQueued (QueuedAlready) reads it but without taking
    // the display's lock at every refresh: events are only read from the display on this thread, so
    // the count cannot grow meanwhile, and a count another thread changes is looked at again at the
    // next refresh.
    const int queued = QLength (display);
    const int connection = ConnectionNumber (display);

    // The same handler that runs when the connection is readable: it handles everything pending,
    // under JUCE's own locking.
    if (queued > 0 && connection >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);

    return queued;
   #else
    return 0;
   #endif
}
