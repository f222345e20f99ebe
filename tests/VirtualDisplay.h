#pragma once

namespace vntest
{
/** On an X server without a window manager (a bare Xvfb), JUCE 7 sets window properties with
    atoms that only a window manager creates, and the server rejects them (BadAtom). This creates
    those atoms before JUCE opens its display and keeps the connection open for the whole run,
    so the server keeps them. Does nothing without a display. */
void prepareVirtualDisplay();
}
