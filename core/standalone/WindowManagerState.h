#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

/** What the window manager says of a top-level window's state, on X11 (elsewhere: nothing). A window
    manager maximises a window of its own accord (its key, its menu, a pager or a panel asking it):
    JUCE does not count that as the window's full-screen state, which only JUCE's own maximise sets. */
namespace WindowManagerState
{
/** Whether the window manager keeps the window maximised both ways (_NET_WM_STATE holds
    _NET_WM_STATE_MAXIMIZED_HORZ and _NET_WM_STATE_MAXIMIZED_VERT). Asks the server each time. */
bool isMaximised (juce::ComponentPeer* peer);

/** Asks the window manager to end its maximise: it gives the window the bounds it had before. */
void endMaximise (juce::ComponentPeer* peer);
} // namespace WindowManagerState
