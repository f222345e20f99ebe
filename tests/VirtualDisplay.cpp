#include "VirtualDisplay.h"
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace vntest
{
namespace
{
// Test processes share one virtual display, so a window of another process can vanish while this
// one reads the window tree. Xlib's default handler would end the whole test process on the
// resulting BadWindow; here such errors are ignored, as JUCE's own handler does once it is installed.
int ignoreXError (void*, void*) { return 0; }
} // namespace

void prepareVirtualDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = (OpenDisplay) dlsym (x11, "XOpenDisplay");
    auto internAtom = (InternAtom) dlsym (x11, "XInternAtom");
    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    if (auto setErrorHandler = (SetErrorHandler) dlsym (x11, "XSetErrorHandler"))
        setErrorHandler (ignoreXError);

    static void* display = openDisplay (nullptr); // kept open on purpose
    if (display == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);
}
} // namespace vntest
