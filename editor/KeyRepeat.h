#pragma once

/** A key held down past the keyboard's repeat delay is sent again and again. On X11 each repeat
    comes as a release and a new press, unless the program asks the display to leave the releases
    out. JUCE takes a release for a repeat's only when the repeat's press is already queued behind it,
    which it often is not yet (the two may reach the program apart): the held key is then let go of
    and pressed again, a held pad stops and starts, a toggle turns over and back. With the releases
    left out, a held key comes as one press, its repeats as further presses, and one release when it
    is let go, however the events reach the program.

    The choice belongs to the program's connection to the display and lasts as long as it; every
    window of the program gets its keys through that connection. Elsewhere than on X11 repeats never
    come with releases, and nothing is asked. */
namespace KeyRepeat
{
    /** Asks the display to send a held key's repeats as presses alone. */
    void sendRepeatsWithoutReleases();

    /** Whether the display sends this program a held key's repeats as presses alone (asks it). */
    bool repeatsComeWithoutReleases();
}
