/*
 * Checks an address, then hands it to the replacement launcher if one is set, else to the system's
 * opener. The check sits in open(), ahead of both, because systemLauncher() makes none of its own.
 * The replacement and the list of started openers live in one shared state, and its lock must be
 * held to touch either.
 */
#include "BrowserLauncher.h"
#include "ServerPaths.h"
#include <memory>
#include <vector>

namespace
{
struct LauncherState
{
    juce::CriticalSection lock;
    Browser::Launcher replacement;
    // Openers that may still run; each is reaped (its exit collected) once it has ended.
    std::vector<std::unique_ptr<juce::ChildProcess>> running;

    static LauncherState& get()
    {
        static LauncherState state;
        return state;
    }
};

bool systemLauncher (const juce::String& address)
{
    if (juce::SystemStats::getEnvironmentVariable (Browser::noBrowserVariable, {}).isNotEmpty())
    {
        juce::Logger::writeToLog ("Browser not opened (" + juce::String (Browser::noBrowserVariable) + " is set): " + address);
        return false;
    }

   #if JUCE_LINUX || JUCE_BSD
    auto& state = LauncherState::get();
    const juce::ScopedLock sl (state.lock);

    // Ended openers are dropped only at the next opening, so the last one stays in the list until
    // then.
    state.running.erase (std::remove_if (state.running.begin(), state.running.end(),
                                         [] (const std::unique_ptr<juce::ChildProcess>& p) { return ! p->isRunning(); }),
                         state.running.end());

    // The address is one argument of its own: no shell ever reads it.
    auto opener = std::make_unique<juce::ChildProcess>();

    // The 0 asks for none of the opener's output, since nothing here reads it. Success means that
    // xdg-open started, not that a page appeared.
    if (! opener->start (juce::StringArray { "xdg-open", address }, 0))
        return false;

    state.running.push_back (std::move (opener));
    return true;
   #else
    return juce::URL (address).launchInDefaultBrowser();
   #endif
}
} // namespace

namespace Browser
{
bool isWebAddress (const juce::String& address)
{
    const auto lower = address.toLowerCase();

    if (! (lower.startsWith ("http://") || lower.startsWith ("https://")))
        return false;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= 32 || *p == 127)
            return false;

    // Read as the address rule reads it: a user-info part would make "a.com:1@b.com" look like a.com.
    const auto parts = ServerPaths::parseAddress (address);
    return parts.valid && ! parts.hasUserInfo;
}

bool open (const juce::String& address)
{
    if (! isWebAddress (address))
    {
        juce::Logger::writeToLog ("Not opened in the browser (not an http or https address): " + address.substring (0, 200));
        return false;
    }

    Launcher launcher;
    {
        auto& state = LauncherState::get();
        const juce::ScopedLock sl (state.lock);
        // Copied under the lock but called after its release, so a slow launcher does not hold up
        // setLauncher() on another thread.
        launcher = state.replacement;
    }

    return launcher ? launcher (address) : systemLauncher (address);
}

void setLauncher (Launcher launcher)
{
    auto& state = LauncherState::get();
    const juce::ScopedLock sl (state.lock);
    state.replacement = std::move (launcher);
}
} // namespace Browser
