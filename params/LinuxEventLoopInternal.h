#pragma once
// JUCE's declarations of its Linux message loop's descriptors, which carry no include guard of their
// own: included through here, two sources of one unity batch can both use them.
#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif
