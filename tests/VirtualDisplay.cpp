#include "VirtualDisplay.h"
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace vntest
{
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

    static void* display = openDisplay (nullptr); // kept open on purpose
    if (display == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);
}
} // namespace vntest
