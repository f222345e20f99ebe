#pragma once
#include <juce_core/juce_core.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>
#include "core/DataFolders.h"

namespace juce
{
/** Files print as their paths in test failures. */
inline void PrintTo (const File& file, std::ostream* os) { *os << file.getFullPathName(); }
}

namespace vntest
{
/** Points the program's user and common data roots at a temporary folder for the whole run. */
struct TestDataRoots
{
    static juce::File base()
    {
        static const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getChildFile ("vornelle-tests-" + juce::String ((int) getpid()) + "-"
                                                        + juce::String (juce::Time::currentTimeMillis()));
        return dir;
    }

    static void install()
    {
        base().createDirectory();
        setenv ("VORNELLE_USER_ROOT", base().getChildFile ("user").getFullPathName().toRawUTF8(), 1);
        setenv ("VORNELLE_COMMON_ROOT", base().getChildFile ("common").getFullPathName().toRawUTF8(), 1);
        setenv ("VORNELLE_DESKTOP", base().getChildFile ("desktop").getFullPathName().toRawUTF8(), 1);
        // The folder constants were built during static initialisation, before these were set.
        DataFolders::refreshFromEnvironment();
    }

    static void remove() { base().deleteRecursively(); }
};
} // namespace vntest

#include <juce_events/juce_events.h>
#include <thread>
#include "core/Notice.h"

namespace vntest
{
/** Runs the message loop for at least the given time, and on until every message posted before the call
    (async updates, change broadcasts, calls from other threads) has been delivered: a loaded machine can
    keep the loop from its queue for longer than the time asked. Gives up only after a deadline a hang
    reaches. What other threads have yet to post, and timers, still need pumpUntil. */
inline void pumpMessages (int milliseconds = 50)
{
    auto* const messageManager = juce::MessageManager::getInstance();
    const auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    if (! messageManager->runDispatchLoopUntil (milliseconds))
        return;

    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (! delivered->load() && juce::Time::getMillisecondCounterHiRes() < end)
        if (! messageManager->runDispatchLoopUntil (5))
            return;
}

/** Runs the message loop until the condition holds, or gives up after a deadline far beyond any
    normal wait; returns the condition. Tests wait for timers and other threads with this rather
    than with a fixed pause, so a busy machine makes them slower, never wrong. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMilliseconds = 60000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** How many times longer a time the user is promised (a program that ends within two seconds) may take
    in this build: the sanitizers instrument every memory access and slow the program down several
    times over, more so on a busy machine. 1 in the shipped build. */
constexpr int sanitizedSlowdown()
{
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    return 5;
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 5;
#endif
    return 1;
}

/** Off the message loop: sleeps in short steps until the condition holds or the deadline passes. */
template <typename Condition>
bool waitUntil (Condition&& condition, int timeoutMilliseconds = 60000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();

        juce::Thread::sleep (2);
    }

    return true;
}

/** A file's permission bits (0600 and the like); -1 when it does not exist. */
inline int permissionsOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

/** Records every notice shown while it exists. */
struct NoticeRecorder
{
    NoticeRecorder()  { Notices::setSink ([this] (const juce::String& t) { const juce::ScopedLock sl (lock); texts.add (t); }); }
    ~NoticeRecorder() { Notices::setSink ({}); }

    juce::StringArray get() { pumpMessages (20); const juce::ScopedLock sl (lock); return texts; }

    juce::CriticalSection lock;
    juce::StringArray texts;
};
/** Holds a lock on a thread of its own, as an editor or a job would, from construction until release()
    (or destruction). */
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere (const juce::CriticalSection& lock)
        : holder ([this, &lock] { const juce::ScopedLock sl (lock); held.signal(); released.wait (60000); })
    {
        held.wait (60000);
    }

    ~LockHeldElsewhere() { release(); }

    void release()
    {
        released.signal();
        if (holder.joinable())
            holder.join();
    }

private:
    juce::WaitableEvent held, released;
    std::thread holder;   // last: it starts once the events exist
};

} // namespace vntest
