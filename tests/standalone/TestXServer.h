#pragma once
#include <juce_graphics/juce_graphics.h>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vntest
{
/** A private Xvfb server for running the built program in a real window, with the few Xlib calls a
    test needs (loaded at run time): find a top-level window by name, grab its pixels, and ask it to
    close the way a window manager's close button does. */
class TestXServer
{
public:
    /** With a window manager (openbox, when it is installed), windows are framed and named as on a desktop. */
    explicit TestXServer (int screenWidth = 1280, int screenHeight = 1024, bool withWindowManager = false);
    /** The display this process already uses ($DISPLAY), for input given there as a user gives it: no
        server is started, and none is ended. Not running when there is none. Every process on a display
        sees a key or button held there: give input only on a display no other test shares (a process
        of runAloneOnADisplayOfItsOwn), never on the suite's xvfb-run one. */
    struct ThisProcessesDisplay {};
    explicit TestXServer (ThisProcessesDisplay);
    ~TestXServer();

    /** Starts a window manager (openbox) on this server, as a user's desktop has one: windows are
        then framed, placed and maximised by it. False when there is none to start. */
    bool startWindowManager();

    /** False when Xvfb or libX11 is missing or the server did not come up. */
    bool isRunning() const noexcept { return display != nullptr; }
    juce::String getDisplayName() const { return displayName; }

    /** The top-level window whose name is title, or 0 (inside a window manager's frame too). */
    unsigned long findWindow (const juce::String& title) const;
    /** Every window on the server a few levels down, one a line (id, parent's id, state, bounds,
        WM_NAME, _NET_WM_NAME, WM_STATE): what a failure to find a window is told with. */
    juce::String describeWindows() const;
    /** The title a window manager shows for a window: its _NET_WM_NAME, else its WM_NAME. */
    juce::String getTitle (unsigned long window) const;
    /** Whether the window manager has taken the window on (framed it, or keeps it minimised). */
    bool isManaged (unsigned long window) const;
    /** Whether the server has mapped the window and each of its parents (a round trip to the server):
        it has then sent the window's client the exposures that mapping it made. */
    bool isViewable (unsigned long window) const;
    /** The processes whose work shows on this server: the server itself and every program started on
        it (the window manager, the program under test). */
    std::vector<int> getProcesses() const;
    /** Whether a window manager runs on this server. */
    bool hasWindowManager() const noexcept { return windowManager != nullptr; }
    /** In screen coordinates. */
    juce::Rectangle<int> getWindowBounds (unsigned long window) const;
    juce::Image grab (unsigned long window) const;
    /** A part of a window, in the window's coordinates. */
    juce::Image grab (unsigned long window, juce::Rectangle<int> area) const;
    /** Whether window a is stacked above window b (both top-level windows of this server). */
    bool isAbove (unsigned long a, unsigned long b) const;
    /** What the screen shows in an area: the windows on top, as a user sees them. */
    juce::Image grabScreen (juce::Rectangle<int> area) const;

    /** Sends WM_DELETE_WINDOW, as a window manager does when its close button is pressed. */
    void requestClose (unsigned long window) const;
    /** Asks the window manager to maximise a window both ways, or to end that, as its own maximise
        (a key, its menu) or a pager does: it then sets the window's _NET_WM_STATE. */
    void maximiseByWindowManager (unsigned long window, bool maximise) const;
    /** Whether the window manager keeps the window maximised both ways. */
    bool isMaximisedByWindowManager (unsigned long window) const;

    /** Pointer input as a user gives it (XTest): false when the XTest library is missing. Screen coordinates. */
    bool canUsePointer() const noexcept { return display != nullptr && xtest != nullptr; }
    /** buttonNumber: 1 the left button, 3 the right. */
    void click (juce::Point<int> where, int numberOfClicks = 1, unsigned int buttonNumber = 1) const;
    void drag (juce::Point<int> from, juce::Point<int> to) const;
    void movePointer (juce::Point<int> where) const;
    /** A mouse button pressed or let go where the pointer is; buttonNumber as for click. */
    void button (bool down, unsigned int buttonNumber = 1) const;
    /** A key pressed or let go on the keyboard, as a user gives it (XTest), to the window with the
        focus; key is an X key name ("g", "Down", "Return"). */
    void key (const char* keyName, bool down) const;
    /** Gives a window the keyboard focus, as a window manager does when it is clicked. */
    void focus (unsigned long window) const;
    /** Shows a plain window of another client (a grey area, as another program's window), which a
        window manager gives the focus as it shows; it goes with the server. */
    unsigned long openOtherWindow (juce::Rectangle<int> area) const;
    /** A key pressed and let go. */
    void tap (const char* keyName) const { key (keyName, true); key (keyName, false); }
    /** Turns the server's key repeat on at its usual rate, as each server has it by default: a key
        held past 660 ms is sent again every 40 ms. True when it is on. It holds for every client of
        the server. */
    bool repeatKeys() const;

private:
    struct Api;
    std::unique_ptr<Api> api;
    std::unique_ptr<juce::ChildProcess> server, windowManager;
    juce::String displayName;
    void* display = nullptr;
    void* xtest = nullptr;
    void moveTo (juce::Point<int>) const;
    bool waitForWindowManagerToServe (juce::uint32 deadline) const;
    unsigned long findIn (unsigned long parent, const juce::String& title, int depth) const;
    void describeIn (unsigned long parent, int depth, juce::String& text) const;
    juce::String readTextProperty (unsigned long window, const char* name) const;
    juce::Image grabArea (unsigned long window, juce::Rectangle<int> area) const;
    /** Sends a client message about window (type, then its data's longs) to a window (to; 0: window
        itself), with an event mask. */
    void sendClientMessage (unsigned long window, const char* type, std::initializer_list<long> data,
                            unsigned long to, long mask) const;
};

/** Runs the test now running again, alone, in a new process of this test program whose display is an X
    server of its own (started here, without a window manager): a key held or a click given there, and
    the keyboard focus, reach no other test and no other test's reach it, however the suite runs (a
    process per test or per suite, or by hand under one xvfb-run). In the test's process: waits for that
    process (a deadline only a hang reaches), fails with its output when it fails, skips when it skips or
    when no server can be started, and returns true: the test ends there. In that process: returns
    false, and the test's body goes on. A test calls it first:
        if (vntest::ranAloneOnADisplayOfItsOwn())
            return;                                                                                    */
bool ranAloneOnADisplayOfItsOwn();
} // namespace vntest
