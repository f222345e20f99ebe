// Compiled on its own (not in a unity batch): it needs JUCE's X11 declarations, which must be asked
// for before the first JUCE header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/KeyRepeat.h"
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/XKBlib.h>

namespace
{
/** Sets or reads the display connection's detectable auto-repeat (XKB, part of libX11, which JUCE
    has loaded already): its state after the call, false where the display cannot. */
bool detectableAutoRepeat (bool set)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return false;

    juce::DynamicLibrary x11 ("libX11.so.6");
    using Set = Bool (*) (Display*, Bool, Bool*);
    using Get = Bool (*) (Display*, Bool*);
    auto* setFunction = reinterpret_cast<Set> (x11.getFunction ("XkbSetDetectableAutoRepeat"));
    auto* getFunction = reinterpret_cast<Get> (x11.getFunction ("XkbGetDetectableAutoRepeat"));
    if (setFunction == nullptr || getFunction == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    const Bool state = set ? setFunction (display, True, &supported) : getFunction (display, &supported);
    return supported == True && state == True;
}
} // namespace

void KeyRepeat::sendRepeatsWithoutReleases() { detectableAutoRepeat (true); }
bool KeyRepeat::repeatsComeWithoutReleases() { return detectableAutoRepeat (false); }
#else
void KeyRepeat::sendRepeatsWithoutReleases() {}
bool KeyRepeat::repeatsComeWithoutReleases() { return true; }
#endif
