/*
 * Starts a private Xvfb server, or connects to the display this process was given, and works the
 * windows on it from outside: finds them by title, reads their place, stacking and pixels, and
 * sends pointer, key and close requests. Xlib and XTest are opened with dlopen, so a machine
 * without them yields an object with no connection rather than a program that cannot start. The
 * methods share one connection (display) and one table of Xlib functions (api), set up by the
 * constructors and taken down in a fixed order by the destructor. The last part runs a single test
 * again in a child process on a server of its own and reports the child's result as this test's.
 */
#include "TestXServer.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>
#include <gtest/gtest.h>

extern char** environ;

namespace vntest
{
namespace
{
// Windows of the program under test come and go while the tree is being read; Xlib's default
// handler would end the test process on the resulting BadWindow. Such errors only mean "not found".
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

// The Xlib functions used here, looked up by name at run time. Macros such as DefaultRootWindow
// and XGetPixel are not in the table: they read the structures directly or call through them. The
// pointers are valid until the destructor closes lib.
struct TestXServer::Api
{
    void* lib = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    Status (*getWMName) (Display*, Window, XTextProperty*) = nullptr;
    int (*xfree) (void*) = nullptr;
    Status (*getWindowAttributes) (Display*, Window, XWindowAttributes*) = nullptr;
    XImage* (*getImage) (Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int) = nullptr;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*flush) (Display*) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    XErrorHandler (*setErrorHandler) (XErrorHandler) = nullptr;
    Bool (*translateCoordinates) (Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
    Window (*getSelectionOwner) (Display*, Atom) = nullptr;
    int (*getWindowProperty) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*, unsigned char**) = nullptr;
    KeySym (*stringToKeysym) (const char*) = nullptr;
    Window (*createSimpleWindow) (Display*, Window, int, int, unsigned int, unsigned int, unsigned int, unsigned long, unsigned long) = nullptr;
    int (*mapWindow) (Display*, Window) = nullptr;
    int (*setInputFocus) (Display*, Window, int, Time) = nullptr;
    KeyCode (*keysymToKeycode) (Display*, KeySym) = nullptr;
    int (*destroyWindow) (Display*, Window) = nullptr;
    int (*changeProperty) (Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
    int (*connectionNumber) (Display*) = nullptr;
    int (*autoRepeatOn) (Display*) = nullptr;
    int (*getKeyboardControl) (Display*, XKeyboardState*) = nullptr;
    Bool (*setAutoRepeatRate) (Display*, unsigned int, unsigned int, unsigned int) = nullptr;

    // True once the library and every name in the list were found. The chain stops at the first
    // name that is missing and leaves the later pointers null, so the table must not be used after
    // false. The library stays open in that case and the destructor closes it.
    bool load()
    {
        // RTLD_NOW makes a library with unresolved functions fail here instead of in the middle of
        // a test; RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
        lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return false;

        // The type to cast to is taken from the field itself, bound by reference so that the
        // address lands in the table. Nothing compares that type with the library: each field must
        // be kept equal to the declaration in Xlib.h by hand.
        auto get = [this] (auto& fn, const char* name) { fn = reinterpret_cast<std::decay_t<decltype (fn)>> (dlsym (lib, name)); return fn != nullptr; };
        return get (openDisplay, "XOpenDisplay") && get (closeDisplay, "XCloseDisplay") && get (internAtom, "XInternAtom")
            && get (queryTree, "XQueryTree") && get (getWMName, "XGetWMName") && get (xfree, "XFree")
            && get (getWindowAttributes, "XGetWindowAttributes") && get (getImage, "XGetImage")
            && get (sendEvent, "XSendEvent") && get (flush, "XFlush") && get (sync, "XSync")
            && get (setErrorHandler, "XSetErrorHandler") && get (translateCoordinates, "XTranslateCoordinates")
            && get (getSelectionOwner, "XGetSelectionOwner") && get (getWindowProperty, "XGetWindowProperty")
            && get (stringToKeysym, "XStringToKeysym") && get (createSimpleWindow, "XCreateSimpleWindow") && get (mapWindow, "XMapWindow") && get (setInputFocus, "XSetInputFocus") && get (keysymToKeycode, "XKeysymToKeycode")
            && get (destroyWindow, "XDestroyWindow") && get (changeProperty, "XChangeProperty")
            && get (connectionNumber, "XConnectionNumber") && get (autoRepeatOn, "XAutoRepeatOn")
            && get (getKeyboardControl, "XGetKeyboardControl") && get (setAutoRepeatRate, "XkbSetAutoRepeatRate");
    }
};

// A server that cannot be started or reached is shown by display staying null; the steps after the
// connection are then skipped.
TestXServer::TestXServer (int screenWidth, int screenHeight, bool withWindowManager) : api (std::make_unique<Api>())
{
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! api->load())
        return;

    // The server picks a free display number itself and reports it once it accepts connections:
    // test processes running side by side never end up on one server.
    server = std::make_unique<juce::ChildProcess>();
    // "-displayfd 1" has the server write its display number to its standard output, which is read
    // below. The screen is given as width, height and depth, such as "1280x1024x24"; grabArea
    // counts on the 24 bit depth for its colours.
    if (! server->start (juce::StringArray { "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", juce::String (screenWidth) + "x" + juce::String (screenHeight) + "x24", "-nolisten", "tcp" },
                         juce::ChildProcess::wantStdOut))
        return;

    juce::String number;
    // One byte at a time up to the line's end: the server keeps its end of the pipe open, so
    // asking for more could wait without end. A server that dies early gives no byte, which ends
    // the loop with number empty.
    for (char c = 0; server->readProcessOutput (&c, 1) == 1 && c != '\n';)
        number << c;

    // containsOnly also holds for an empty string, hence the second test. The line "99" becomes
    // the display ":99".
    if (number.trim().containsOnly ("0123456789") && number.trim().isNotEmpty())
    {
        displayName = ":" + number.trim();
        display = api->openDisplay (displayName.toRawUTF8());
    }

    if (display == nullptr)
        server->kill();

    if (display == nullptr)
        return;

    // Xlib keeps one error handler for the whole process, so this also covers other connections
    // made through the same library.
    api->setErrorHandler (ignoreXErrors);

    // A bare server has no window manager, which is what normally creates these atoms; JUCE's windows
    // use them, so they are made here and live as long as this connection.
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        api->internAtom ((Display*) display, name, False);
    api->sync ((Display*) display, False);

    // A missing libXtst is no failure of the constructor: windows can still be found, grabbed and
    // closed, and only the simulated pointer and key input is lost.
    xtest = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);

    // The result is not kept: if the manager is absent or does not come to serve in time, the
    // server is still there to use without it.
    if (withWindowManager)
        startWindowManager();
}

// Connects to a server that something else runs. The member server stays null, so the destructor
// closes this connection and leaves that server running. No atoms are made and no window manager
// is started here.
TestXServer::TestXServer (ThisProcessesDisplay) : api (std::make_unique<Api>())
{
    const auto* name = std::getenv ("DISPLAY");
    if (name == nullptr || ! api->load())
        return;

    displayName = name;
    display = api->openDisplay (name);
    if (display == nullptr)
        return;

    api->setErrorHandler (ignoreXErrors);
    xtest = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
}

// Clients go before the server: closing a connection whose server is already dead is an I/O error
// to Xlib, which by default ends the process. The libraries are closed last, after the final call
// through the table.
TestXServer::~TestXServer()
{
    if (windowManager != nullptr)
        windowManager->kill();
    if (display != nullptr)
        api->closeDisplay ((Display*) display);
    if (server != nullptr)
        server->kill();
    // Null when the constructor returned before trying the library, or when the library could not
    // be opened.
    if (api->lib != nullptr)
        dlclose (api->lib);
    if (xtest != nullptr)
        dlclose (xtest);
}

// The process ids of the server and of those started with this display in their environment. /proc
// shows the environment a process was started with, so a later change of DISPLAY inside it does
// not count. On the display this process was itself started with, the list can include this
// process.
std::vector<int> TestXServer::getProcesses() const
{
    std::vector<int> found;
    if (display == nullptr)
        return found;

    // The server: the other end of this connection.
    ucred peer {};
    socklen_t length = sizeof (peer);
    // For a Unix socket the kernel names the process at the other end. Where it has none to name,
    // the pid is 0 and is left out.
    if (getsockopt (api->connectionNumber ((Display*) display), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0)
        found.push_back ((int) peer.pid);

    // Its clients: every process started with this display.
    const auto wanted = ("DISPLAY=" + displayName).toStdString();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        // Processes are the entries with a number for a name. Without this test, /proc/self would
        // give this process a second time.
        if (! name.containsOnly ("0123456789"))
            continue;

        // Read to its end: /proc's files give no size.
        juce::MemoryBlock environment;
        juce::FileInputStream in (entry.getFile().getChildFile ("environ"));
        // A process that has ended since the listing, or that belongs to another user, cannot be
        // read and is passed over.
        if (! in.openedOk())
            continue;
        in.readIntoMemoryBlock (environment);

        // The variables, each ended by a zero byte: the wanted one whole, between two.
        const auto variables = std::string (1, '\0') + std::string (static_cast<const char*> (environment.getData()), environment.getSize());
        // With a zero byte on both sides, "DISPLAY=:9" matches neither "DISPLAY=:99" nor
        // "OLD_DISPLAY=:9". The zero put in front of the whole text lets the first variable match
        // too.
        if (variables.find (std::string (1, '\0') + wanted + '\0') != std::string::npos)
            found.push_back (name.getIntValue());
    }

    return found;
}

// False if there is no connection, no openbox, or if it fails to start, ends early or does not
// serve in time. In the last two cases windowManager stays set and the destructor kills it.
bool TestXServer::startWindowManager()
{
    const juce::File program ("/usr/bin/openbox");
    if (display == nullptr || ! program.existsAsFile())
        return false;

    windowManager = std::make_unique<juce::ChildProcess>();
    // Started through env so that DISPLAY is set for the manager alone and this process's
    // environment stays as it is. With flags of 0 no output is asked for, so there is no unread
    // pipe that could fill and stall it.
    if (! windowManager->start (juce::StringArray { "/usr/bin/env", "DISPLAY=" + displayName, program.getFullPathName() }, 0))
    {
        windowManager.reset();
        return false;
    }

    // A window manager takes the selection WM_S0 as it starts to manage the screen.
    auto* d = (Display*) display;
    const auto selection = api->internAtom (d, "WM_S0", False);
    // It may take its time on a busy machine: only a hang reaches the deadline.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    // An owner of 0 means that nobody holds the selection yet.
    while (api->getSelectionOwner (d, selection) == 0)
    {
        if (! windowManager->isRunning() || juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (25);
    }
    // The same end is passed on, not a new one: both waits together share the 60 seconds.
    return waitForWindowManagerToServe (end);
}

// Needs windowManager to be set. The deadline is a point on the getMillisecondCounter clock, not a
// length of time. False means that the manager ended or the deadline came before the probe was
// taken on.
bool TestXServer::waitForWindowManagerToServe (juce::uint32 deadline) const
{
    // Openbox takes WM_S0, and with it the requests to show and place top-level windows, well before
    // its event loop runs. Requests that come in between are read into its queue as it starts, and its
    // loop then sleeps until the server sends something more before it handles any of them: on a quiet
    // test server nothing more may come, and a program started then keeps a window that stays 1x1,
    // unmapped and unmanaged. So a window of the test's own is shown, and a property of the root is
    // changed (an event that wakes the manager) until the manager has taken that window on: from then
    // on its loop runs and handles each request as it comes.
    auto* d = (Display*) display;
    const auto root = DefaultRootWindow (d);
    // An ordinary window, not an override-redirect one: a manager leaves those alone, and the wait
    // would run to its deadline.
    const auto probe = api->createSimpleWindow (d, root, 0, 0, 16, 16, 0, 0, 0);
    api->mapWindow (d, probe);
    const auto wake = api->internAtom (d, "VORNELLE_TEST_WAKE", False);

    bool serving = false;
    for (long n = 0; windowManager->isRunning() && juce::Time::getMillisecondCounter() < deadline; ++n)
    {
        // Xlib reads items of format 32 as an array of long, even where long has 64 bits, so n has
        // to be a long. Replacing keeps the property at one item however many turns it takes.
        api->changeProperty (d, root, wake, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&n), 1);
        // This read waits for the server's answer, and so also sends out the requests still in
        // Xlib's buffer, the probe's creation and mapping among them.
        serving = isManaged (probe);
        if (serving)
            break;
        juce::Thread::sleep (25);
    }

    api->destroyWindow (d, probe);
    // The probe itself is gone from the server before a caller starts to look for windows.
    api->sync (d, False);
    return serving;
}

// The checked way in for callers: moveTo does not test for a connection or for libXtst itself, so
// click and drag make the same check before they use it.
void TestXServer::movePointer (juce::Point<int> where) const
{
    if (canUsePointer())
        moveTo (where);
}

void TestXServer::moveTo (juce::Point<int> p) const
{
    using Motion = int (*) (Display*, int, int, int, unsigned long);
    // The prototype is written out above because no XTest header is included. Screen -1 means the
    // screen the pointer is on, and the last argument is a delay of 0.
    if (auto fn = (Motion) dlsym (xtest, "XTestFakeMotionEvent"))
        fn ((Display*) display, -1, p.x, p.y, 0);
    api->sync ((Display*) display, False);
    // The sync only makes sure that the server has the event; the pause gives the program under
    // test time to act on it.
    juce::Thread::sleep (30);
}

// One press or one release. Each press needs its release, as in drag, or the server holds the
// button down through whatever comes next.
void TestXServer::button (bool down, unsigned int buttonNumber) const
{
    using Button = int (*) (Display*, unsigned int, int, unsigned long);
    if (auto fn = (Button) dlsym (xtest, "XTestFakeButtonEvent"))
        fn ((Display*) display, buttonNumber, down ? True : False, 0);
    api->sync ((Display*) display, False);
    juce::Thread::sleep (30);
}

void TestXServer::focus (unsigned long window) const
{
    if (display == nullptr || window == 0)
        return;
    // Goes straight to the server, past any window manager. For a window that is not viewable the
    // server answers with an error, which ignoreXErrors swallows, so the focus stays where it was.
    api->setInputFocus ((Display*) display, (Window) window, RevertToPointerRoot, CurrentTime);
    api->sync ((Display*) display, False);
}

// The window belongs to this connection and goes when that closes, at the latest. It is given no
// title, so findWindow does not find it: keep the id returned, which is 0 without a connection.
unsigned long TestXServer::openOtherWindow (juce::Rectangle<int> area) const
{
    if (display == nullptr)
        return 0;
    auto* d = (Display*) display;
    const auto window = api->createSimpleWindow (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned int) area.getWidth(),
                                                 (unsigned int) area.getHeight(), 0, 0, 0x808080);
    api->mapWindow (d, window);
    api->sync (d, False);
    return window;
}

void TestXServer::key (const char* keyName, bool down) const
{
    using Key = int (*) (Display*, unsigned int, int, unsigned long);
    // The name is Xlib's, such as "Return" or "a". A keysym that is on no key gives code 0, and
    // nothing is sent. The code stands for the key, not the character: "A" and "a" give the same
    // one, so a capital needs Shift held by a call of its own.
    const auto code = api->keysymToKeycode ((Display*) display, api->stringToKeysym (keyName));
    if (auto fn = (Key) dlsym (xtest, "XTestFakeKeyEvent"); fn != nullptr && code != 0)
        fn ((Display*) display, code, down ? True : False, 0);
    api->sync ((Display*) display, False);
    juce::Thread::sleep (30);
}

bool TestXServer::repeatKeys() const
{
    if (display == nullptr)
        return false;
    api->autoRepeatOn ((Display*) display);
    // The first repeat comes after 660 ms and the next ones 40 ms apart: a key held for 1000 ms
    // repeats at 660, 700 and so on to 980, nine times.
    api->setAutoRepeatRate ((Display*) display, XkbUseCoreKbd, 660, 40);
    XKeyboardState state {};
    api->getKeyboardControl ((Display*) display, &state);
    // Tells whether the server has repeat switched on, not whether it took the rate.
    return state.global_auto_repeat == AutoRepeatModeOn;
}

void TestXServer::click (juce::Point<int> where, int numberOfClicks, unsigned int buttonNumber) const
{
    if (! canUsePointer())
        return;
    moveTo (where);

    // Every press and release sent at once: the server stamps them within a moment of each other, so a
    // loaded machine that holds this thread between them cannot turn a double click into two clicks.
    using Button = int (*) (Display*, unsigned int, int, unsigned long);
    if (auto fn = (Button) dlsym (xtest, "XTestFakeButtonEvent"))
        for (int i = 0; i < numberOfClicks; ++i)
        {
            // Not through button(), which syncs and sleeps 30 ms after each event: the four events
            // of a double click would be spread over some 120 ms.
            fn ((Display*) display, buttonNumber, True, 0);
            fn ((Display*) display, buttonNumber, False, 0);
        }
    // The calls above only fill Xlib's buffer; this sends them together and waits until the server
    // has handled them.
    api->sync ((Display*) display, False);
    juce::Thread::sleep (30);
}

void TestXServer::drag (juce::Point<int> from, juce::Point<int> to) const
{
    if (! canUsePointer())
        return;
    moveTo (from);
    button (true);
    // Ten steps, so that the program sees movement with the button held and not a single jump.
    // Multiplying before dividing makes the last step land exactly on the target: over 25 pixels
    // the first step is 2 and the tenth is 25.
    for (int i = 1; i <= 10; ++i)
        moveTo (from + (to - from) * i / 10);
    button (false);
}

// The title must match whole, and the window must be showing: one that exists but is not mapped
// yet gives 0, as no window does. Waiting for a result other than 0 is therefore waiting until the
// window is shown.
unsigned long TestXServer::findWindow (const juce::String& title) const
{
    if (display == nullptr)
        return 0;
    // A window manager puts each top-level window into a frame of its own: look one level down too.
    return findIn (DefaultRootWindow ((Display*) display), title, 2);
}

unsigned long TestXServer::findIn (unsigned long parentWindow, const juce::String& title, int depth) const
{
    auto* d = (Display*) display;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;

    // A status of 0 means that the window went away before it could be read; it then counts as
    // having no match.
    if (api->queryTree (d, parentWindow, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XTextProperty name {};
            if (api->getWMName (d, children[i], &name) != 0 && name.value != nullptr)
            {
                if (title == juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems))
                {
                    XWindowAttributes attr;
                    // Viewable means mapped along with all the windows around it, so a window in a
                    // hidden frame does not count.
                    if (api->getWindowAttributes (d, children[i], &attr) != 0 && attr.map_state == IsViewable)
                        found = children[i];
                }
                api->xfree (name.value);
            }
        }
        // Goes deeper only after the whole level gave no match: an outer window wins over one
        // nested in another. With the depth of 2 from findWindow this looks at the root's children
        // and at theirs.
        for (unsigned int i = 0; i < count && found == 0 && depth > 1; ++i)
            found = findIn (children[i], title, depth - 1);
        // The list is null for a window without children.
        if (children != nullptr)
            api->xfree (children);
    }
    return found;
}

juce::String TestXServer::describeWindows() const
{
    juce::String text;
    if (display != nullptr)
        describeIn (DefaultRootWindow ((Display*) display), 4, text);
    return text;
}

// Writes one line for each window and then its children below it. The indent is worked out from 4,
// the depth describeWindows starts with, so the two must change together: depth 4 has no indent
// and depth 1 has six spaces.
void TestXServer::describeIn (unsigned long parentWindow, int depth, juce::String& text) const
{
    auto* d = (Display*) display;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (api->queryTree (d, parentWindow, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attr {};
        // A window closed since the list was read is left out, and its children with it.
        if (api->getWindowAttributes (d, children[i], &attr) == 0)
            continue;
        // In the order of X's map states: 0 unmapped, 1 unviewable, 2 viewable.
        const char* states[] = { "unmapped", "unviewable", "viewable" };
        text << juce::String::repeatedString ("  ", 4 - depth) << "0x" << juce::String::toHexString ((juce::int64) children[i])
             << " in 0x" << juce::String::toHexString ((juce::int64) parentWindow) << " "
             << states[juce::jlimit (0, 2, attr.map_state)] << " " << attr.width << "x" << attr.height << "+" << attr.x << "+" << attr.y
             << " WM_NAME=\"" << readTextProperty (children[i], "WM_NAME") << "\" _NET_WM_NAME=\"" << readTextProperty (children[i], "_NET_WM_NAME")
             << "\" WM_STATE=" << readTextProperty (children[i], "WM_STATE") << "\n";
        if (depth > 1)
            describeIn (children[i], depth - 1, text);
    }
    if (children != nullptr)
        api->xfree (children);
}

// Gives a property of format 8 as text and the first item of one of format 32 as a decimal number,
// so a WM_STATE of 1 reads "1". A property that is not there, or has another format, gives an
// empty string.
juce::String TestXServer::readTextProperty (unsigned long window, const char* name) const
{
    auto* d = (Display*) display;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String text;

    // The length is counted in units of 4 bytes: 1024 of them read up to 4096 bytes, and a longer
    // text is cut there. Taking any type lets both STRING and UTF8_STRING through.
    if (api->getWindowProperty (d, window, api->internAtom (d, name, False), 0, 1024, False, AnyPropertyType,
                                &type, &format, &count, &remaining, &data) == Success && data != nullptr)
    {
        if (format == 8)
            text = juce::String::fromUTF8 ((const char*) data, (int) count);
        else if (format == 32 && count > 0)
            text = juce::String ((juce::uint64) *reinterpret_cast<unsigned long*> (data));
        api->xfree (data);
    }
    return text;
}

// Rests on readTextProperty turning numbers into digits: even a state of 0 gives "0", which is not
// empty.
bool TestXServer::isManaged (unsigned long window) const
{
    // A window manager sets WM_STATE on each window it takes on.
    return display != nullptr && readTextProperty (window, "WM_STATE").isNotEmpty();
}

bool TestXServer::isViewable (unsigned long window) const
{
    XWindowAttributes attr;
    return display != nullptr && api->getWindowAttributes ((Display*) display, window, &attr) != 0 && attr.map_state == IsViewable;
}

// Prefers the UTF-8 name, while findWindow compares WM_NAME alone: for a window whose two names
// differ, the title given here may not find it.
juce::String TestXServer::getTitle (unsigned long window) const
{
    if (display == nullptr)
        return {};
    const auto netName = readTextProperty (window, "_NET_WM_NAME");
    return netName.isNotEmpty() ? netName : readTextProperty (window, "WM_NAME");
}

// The area of the window's content on the screen, without a manager's frame; empty if the window
// is gone or there is no connection.
juce::Rectangle<int> TestXServer::getWindowBounds (unsigned long window) const
{
    XWindowAttributes attr;
    auto* d = (Display*) display;
    if (display == nullptr || api->getWindowAttributes (d, window, &attr) == 0)
        return {};
    int x = attr.x, y = attr.y;
    Window child = 0;
    // The attributes give a place relative to the parent, which under a window manager is the
    // frame. A window at (4, 24) in a frame at (100, 50), without borders, comes out at (104, 74).
    api->translateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, attr.width, attr.height };
}

// Compares the places of the two top-level windows among the root's children. Two windows in one
// frame, or one that is gone, give false.
bool TestXServer::isAbove (unsigned long a, unsigned long b) const
{
    if (display == nullptr)
        return false;

    auto* d = (Display*) display;
    Window root = DefaultRootWindow (d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    int indexA = -1, indexB = -1;

    // A window manager's frame stands for the window in it.
    const auto topLevel = [&] (Window w)
    {
        // The limit keeps the climb finite while windows are being moved between parents.
        for (int depth = 0; depth < 8; ++depth)
        {
            Window r = 0, p = 0, *c = nullptr;
            unsigned int n = 0;
            if (api->queryTree (d, w, &r, &p, &c, &n) == 0)
                break;
            if (c != nullptr)
                api->xfree (c);
            // With the root as its parent, w is the top-level window; a parent of 0 means that w
            // is the root itself.
            if (p == root || p == 0)
                break;
            w = p;
        }
        return w;
    };
    a = topLevel (a);
    b = topLevel (b);

    // The root's children come bottom first.
    if (api->queryTree (d, root, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            if (children[i] == a) indexA = (int) i;
            if (children[i] == b) indexB = (int) i;
        }
        if (children != nullptr)
            api->xfree (children);
    }
    // An index still at -1 was not among the root's children. With a at 5 and b at 2, a is nearer
    // the top and the result is true.
    return indexA >= 0 && indexB >= 0 && indexA > indexB;
}

// Shows the area as it is on the screen, with whatever windows lie there. An area that reaches
// outside the screen is refused by the server and gives a null image.
juce::Image TestXServer::grabScreen (juce::Rectangle<int> area) const
{
    if (display == nullptr || area.isEmpty())
        return {};
    return grabArea (DefaultRootWindow ((Display*) display), area);
}

juce::Image TestXServer::grab (unsigned long window) const
{
    const auto b = getWindowBounds (window);
    if (b.isEmpty())
        return {};
    // grabArea takes coordinates inside the window it is given, so the place on the screen is
    // dropped.
    return grabArea (window, b.withZeroOrigin());
}

// The area is in the window's own coordinates and is cut to the window, so the image can be
// smaller than asked for: (150, 50) with 100x100, in a window of 200x100, gives 50x50.
juce::Image TestXServer::grab (unsigned long window, juce::Rectangle<int> area) const
{
    const auto b = getWindowBounds (window).withZeroOrigin().getIntersection (area);
    if (b.isEmpty())
        return {};
    return grabArea (window, b);
}

// The window must be viewable, or the server refuses and the image is null. X leaves undefined
// what a grab holds where another window covers this one, so bring it to the top before comparing
// pixels.
juce::Image TestXServer::grabArea (unsigned long window, juce::Rectangle<int> b) const
{
    auto* x = api->getImage ((Display*) display, window, b.getX(), b.getY(), (unsigned) b.getWidth(), (unsigned) b.getHeight(), AllPlanes, ZPixmap);
    if (x == nullptr)
        return {};

    // Not cleared first, since the loops set every pixel.
    juce::Image img (juce::Image::RGB, b.getWidth(), b.getHeight(), false);
    for (int y = 0; y < b.getHeight(); ++y)
        for (int xx = 0; xx < b.getWidth(); ++xx)
        {
            const auto p = XGetPixel (x, xx, y);
            // Each pixel is red, green and blue in 8 bits each from the top: 0x204060 gives 32, 64
            // and 96.
            img.setPixelAt (xx, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff)));
        }

    // Frees the pixels along with the structure; xfree would release the structure alone.
    XDestroyImage (x);
    return img;
}

// The event's data has room for five longs, and the loop does not check: a list must not be
// longer. The message names window in either case; to only says where it is delivered, with 0
// meaning the window itself.
void TestXServer::sendClientMessage (unsigned long window, const char* type, std::initializer_list<long> data,
                                     unsigned long to, long mask) const
{
    auto* d = (Display*) display;
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = api->internAtom (d, type, False);
    ev.xclient.format = 32;
    int i = 0;
    for (const auto value : data)
        ev.xclient.data.l[i++] = value;
    // With an empty mask the server hands the event to the client that created the window;
    // otherwise to the clients that selected one of the mask's events on it.
    api->sendEvent (d, to != 0 ? to : window, False, mask, &ev);
    api->flush (d);
}

// Asks the program to close the window, as a title bar's close button does, and returns at once.
// The program decides what follows, so wait for its exit or for the window to go.
void TestXServer::requestClose (unsigned long window) const
{
    if (display == nullptr)
        return;

    auto* d = (Display*) display;
    sendClientMessage (window, "WM_PROTOCOLS", { (long) api->internAtom (d, "WM_DELETE_WINDOW", False), CurrentTime },
                       0, NoEventMask);
}

void TestXServer::maximiseByWindowManager (unsigned long window, bool maximise) const
{
    if (display == nullptr)
        return;

    // As a pager or a panel asks the window manager (what its own maximise does), to the root window:
    // _NET_WM_STATE_ADD (1) or _REMOVE (0), both sides, from a pager (2: a user's request).
    auto* d = (Display*) display;
    // The manager is the client that selected SubstructureRedirect on the root, so this mask
    // reaches it. This only asks, and with no manager nothing comes of it:
    // isMaximisedByWindowManager tells the outcome.
    sendClientMessage (window, "_NET_WM_STATE", { maximise ? 1L : 0L,
                                                  (long) api->internAtom (d, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                                                  (long) api->internAtom (d, "_NET_WM_STATE_MAXIMIZED_HORZ", False), 2L },
                       DefaultRootWindow (d), SubstructureRedirectMask | SubstructureNotifyMask);
}

// True only with both directions set: a window stretched in height alone does not count.
bool TestXServer::isMaximisedByWindowManager (unsigned long window) const
{
    if (display == nullptr)
        return false;

    auto* d = (Display*) display;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool vertical = false, horizontal = false;
    if (api->getWindowProperty (d, window, api->internAtom (d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                                &type, &format, &count, &remaining, &data) == Success && data != nullptr)
    {
        // Items of format 32 arrive as longs, so they are read as unsigned long and not as 32 bit
        // integers.
        const auto* atoms = reinterpret_cast<const unsigned long*> (data);
        for (unsigned long i = 0; format == 32 && i < count; ++i)
        {
            vertical = vertical || atoms[i] == api->internAtom (d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
            horizontal = horizontal || atoms[i] == api->internAtom (d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        }
        api->xfree (data);
    }
    return vertical && horizontal;
}

namespace
{
// Set in the process that runs a test alone on its display: the full name of that test.
constexpr const char* aloneVariable = "VORNELLE_TEST_ALONE_ON_ITS_DISPLAY";

// The name in the form --gtest_filter takes, "Suite.Name"; empty when no test is running.
juce::String runningTestsName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? juce::String() : juce::String (info->test_suite_name()) + "." + info->name();
}

struct AloneRun
{
    enum class Outcome { passed, failed, skipped } outcome;
    juce::String why;
};

// Runs this same executable on a new server with a filter for the one test, then judges the run by
// how it ended and by what gtest printed. The server is a local, so it outlives the child on each
// path that waited for its end.
AloneRun runAlone (const juce::String& testName)
{
    using Outcome = AloneRun::Outcome;
    const TestXServer server;
    if (! server.isRunning())
        return { Outcome::skipped, "Xvfb is needed for a display of the test's own (tools/setup-deps.sh installs it)" };

    // The run's output goes to a new file of its own (never through a link): a pipe left unread while
    // waiting would stop the run once full.
    const juce::TemporaryFile outputFile (".txt");
    const auto outputPath = outputFile.getFile().getFullPathName();
    const int output = ::open (outputPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (output < 0)
        return { Outcome::failed, "could not create " + outputPath + " for the run's output" };

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::vector<std::string> arguments { program, "--gtest_filter=" + testName.toStdString(), "--gtest_color=no" };

    // This process's environment (its data roots are replaced by the run's own), on the new display.
    std::vector<std::string> environment;
    // Both are taken out before the new values are added: with two entries of one name, getenv
    // would find the older one first.
    const std::string displayEntry = "DISPLAY=", aloneEntry = std::string (aloneVariable) + "=";
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        if (text.rfind (displayEntry, 0) != 0 && text.rfind (aloneEntry, 0) != 0)
            environment.push_back (text);
    }
    environment.push_back (displayEntry + server.getDisplayName().toStdString());
    environment.push_back (aloneEntry + testName.toStdString());

    // The lists point into the strings themselves, so arguments and environment must stay
    // unchanged until the spawn. The null at the end is what marks the end of each list for exec.
    const auto pointers = [] (std::vector<std::string>& texts)
    {
        std::vector<char*> list;
        for (auto& text : texts)
            list.push_back (text.data());
        list.push_back (nullptr);
        return list;
    };
    auto argv = pointers (arguments);
    auto envp = pointers (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // The file was opened close-on-exec; the copies made as 1 and 2 do not carry that flag, so the
    // child keeps just those two.
    posix_spawn_file_actions_adddup2 (&actions, output, 1);
    posix_spawn_file_actions_adddup2 (&actions, output, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (output);
    // posix_spawn returns the error number itself and does not report it through errno.
    if (spawned != 0)
        return { Outcome::failed, "could not start " + juce::String (program) + ": " + juce::String (std::strerror (spawned)) };

    // A test alone takes seconds, even under the sanitizers on a loaded machine: only a hang reaches
    // this, and it comes before the test's own limit in ctest (300 s), so the run's output is shown.
    constexpr juce::uint32 deadlineMs = 240000;
    const auto end = juce::Time::getMillisecondCounter() + deadlineMs;
    int status = 0;
    bool ended = false, hung = false;
    while (! ended)
    {
        // With WNOHANG a result of 0 means still running. An interrupted call is treated the same
        // way and tried again after the sleep.
        const auto result = ::waitpid (pid, &status, WNOHANG);
        if (result == pid)
            ended = true;
        else if (result < 0 && errno != EINTR)
            return { Outcome::failed, "lost the run of the test: " + juce::String (std::strerror (errno)) };
        else if (juce::Time::getMillisecondCounter() >= end)
        {
            hung = true;
            ::kill (pid, SIGKILL);
            // Waits for the killed child, so that it leaves no zombie and has stopped writing
            // before its output is read.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            ended = true;
        }
        else
            juce::Thread::sleep (20);
    }

    const auto text = outputFile.getFile().loadFileAsString();
    const auto told = "\n--- the run on display " + server.getDisplayName() + " (" + testName + ") ---\n" + text;
    // Asked first: a hung run was ended by SIGKILL here and would otherwise be reported as ended
    // by a signal.
    if (hung)
        return { Outcome::failed, "the run did not end within " + juce::String (deadlineMs / 1000) + " s" + told };
    if (! WIFEXITED (status))
        return { Outcome::failed, "the run ended by signal " + juce::String (WIFSIGNALED (status) ? WTERMSIG (status) : -1) + told };
    if (WEXITSTATUS (status) != 0)
        return { Outcome::failed, "the run failed (exit status " + juce::String (WEXITSTATUS (status)) + ")" + told };
    if (text.contains ("[  SKIPPED ] 1 test,"))
        return { Outcome::skipped, "skipped in its run" + told };
    // An exit status of 0 is not enough: gtest also gives it when the filter matched no test. The
    // text is matched without colour codes, which --gtest_color=no sees to.
    if (! text.contains ("[  PASSED  ] 1 test."))
        return { Outcome::failed, "the run did not pass the test" + told };
    return { Outcome::passed, {} };
}

// GTEST_SKIP returns from this function only, and ADD_FAILURE does not return at all, so the test
// that asked must still leave its body itself.
void report (const AloneRun& run)
{
    if (run.outcome == AloneRun::Outcome::skipped)
        GTEST_SKIP() << run.why;
    if (run.outcome == AloneRun::Outcome::failed)
        ADD_FAILURE() << run.why;
}
} // namespace

// For the start of a test: true means that the test has run in a child and its result is reported,
// so the caller must return; false means that this is the child and the body should go on. The
// name is compared, not just the variable's presence, so that only the test the child was started
// for runs its body there.
bool ranAloneOnADisplayOfItsOwn()
{
    const auto name = runningTestsName();
    const auto* alone = std::getenv (aloneVariable);
    if (alone != nullptr && name == juce::String (alone))
        return false;   // this is that process: the body runs here

    report (runAlone (name));
    return true;
}
} // namespace vntest
