// Compiled on its own (not in a unity batch): it needs JUCE's X11 declarations, which must be asked
// for before the first JUCE header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "core/standalone/WindowManagerState.h"

namespace WindowManagerState
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
::Display* displayOf (juce::ComponentPeer* peer)
{
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return nullptr;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

bool isMaximised (juce::ComponentPeer* peer)
{
    auto* display = displayOf (peer);
    if (display == nullptr)
        return false;

    using namespace juce::XWindowSystemUtilities;
    const ScopedXLock lock;
    const auto horizontal = Atoms::getIfExists (display, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const auto vertical = Atoms::getIfExists (display, "_NET_WM_STATE_MAXIMIZED_VERT");
    const auto state = Atoms::getIfExists (display, "_NET_WM_STATE");
    if (horizontal == None || vertical == None || state == None)
        return false;   // no window manager has named them: none maximises this way

    const GetXProperty property (display, (::Window) peer->getNativeHandle(), state, 0, 64, false, XA_ATOM);
    if (! property.success || property.actualType != XA_ATOM || property.actualFormat != 32 || property.data == nullptr)
        return false;

    // Format 32 comes as an array of longs.
    const auto* atoms = reinterpret_cast<const unsigned long*> (property.data);
    bool maximisedHorizontally = false, maximisedVertically = false;
    for (unsigned long i = 0; i < property.numItems; ++i)
    {
        maximisedHorizontally = maximisedHorizontally || atoms[i] == horizontal;
        maximisedVertically = maximisedVertically || atoms[i] == vertical;
    }
    return maximisedHorizontally && maximisedVertically;
}

void endMaximise (juce::ComponentPeer* peer)
{
    if (displayOf (peer) != nullptr)
        juce::XWindowSystem::getInstance()->setMaximised ((::Window) peer->getNativeHandle(), false);
}
#else
bool isMaximised (juce::ComponentPeer*) { return false; }
void endMaximise (juce::ComponentPeer*) {}
#endif
} // namespace WindowManagerState
