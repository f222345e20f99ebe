#include "params/MessageThreadWake.h"
#include "params/LinuxEventLoopInternal.h"

#include <algorithm>
#include <mutex>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

namespace
{
/** Where a wake stands. A wake from idle writes to the descriptor (the only system call); the run
    that answers it holds the wake open for a while, so that further wakes in that time (a block's
    pad events, say, one block after another) only set a flag, which the end of the hold answers
    with one more run. */
enum WakeState : int
{
    wakeIdle = 0,         // the next wake signals the message loop
    wakeSignalled = 1,    // signalled, its run not begun
    wakeHolding = 2,      // a run has just been made; wakes are gathered until the hold ends
    wakeHoldingAsked = 3  // as above, and somebody woke it since the last run
};

/** What the message loop's callback reaches: it outlives the wake when the loop still holds a copy
    of the callback while the wake goes (a plug-in's owner may be destroyed off the message thread). */
struct WakeTarget
{
    juce::CriticalSection lock;   // re-entrant: the callback may destroy the wake that runs it
    std::function<void()> callback;
    std::function<void()> startHold;   // set while the wake exists; message thread only
    std::atomic<int> state { wakeIdle };
    int lingerLooks = 1;    // quiet looks in a row after which a hold ends
    int quietLooks = 0;     // message thread only

    /** Any thread. True when the caller must signal the message loop. */
    bool ask() noexcept
    {
        auto s = state.load (std::memory_order_acquire);
        for (;;)
        {
            if (s == wakeSignalled || s == wakeHoldingAsked)
                return false;   // already asked: one atomic load

            const int next = s == wakeIdle ? wakeSignalled : wakeHoldingAsked;
            if (state.compare_exchange_weak (s, next, std::memory_order_acq_rel, std::memory_order_acquire))
                return next == wakeSignalled;
        }
    }

    /** Message thread: the loop saw the descriptor. Runs now and holds the wake open. */
    void runSignalled()
    {
        state.store (wakeHolding, std::memory_order_release);
        quietLooks = 0;

        const juce::ScopedLock sl (lock);
        if (callback)
            callback();
        if (startHold)
            startHold();
    }

    /** Message thread: one hold interval has passed. Returns whether to hold on: it was asked again,
        or it has not yet been quiet for the whole linger. */
    bool endHold()
    {
        if (++quietLooks < lingerLooks)
        {
            if (state.load (std::memory_order_acquire) == wakeHolding)
                return true;    // quiet, still lingering: wakes keep costing one atomic operation
        }
        else
        {
            auto expected = (int) wakeHolding;
            if (state.compare_exchange_strong (expected, wakeIdle, std::memory_order_acq_rel))
                return false;
        }

        // Asked during the hold: answer with one run and hold on.
        quietLooks = 0;
        state.store (wakeHolding, std::memory_order_release);
        const juce::ScopedLock sl (lock);
        if (callback)
            callback();
        return true;
    }

    /** Message thread, without a descriptor: the polling timer's look at the flag. */
    void poll()
    {
        if (state.exchange (wakeIdle, std::memory_order_acq_rel) == wakeIdle)
            return;

        const juce::ScopedLock sl (lock);
        if (callback)
            callback();
    }
};

#if JUCE_LINUX || JUCE_BSD
/** The one event descriptor every wake of the process signals. The message loop polls each of its
    descriptors every time it waits, so one for all wakes costs it less than one per wake. When it
    becomes readable, every wake that was signalled runs. Made with the first wake and gone with the
    last: a message loop made afresh (a plug-in re-created on a new message thread) gets one of its
    own with its first wake. */
class SharedWakeDescriptor
{
public:
    /** Message thread: the descriptor of the current loop with target added to it, or null where the
        loop cannot watch one. */
    static std::shared_ptr<SharedWakeDescriptor> join (const std::shared_ptr<WakeTarget>& target)
    {
        const std::lock_guard<std::mutex> sl (registryLock);
        auto shared = current.lock();

        // A wake that outlived its message loop keeps a descriptor the loop made afresh does not
        // watch: the wakes made from now on get one of their own.
        if (shared != nullptr && ! shared->isWatched())
            shared = nullptr;

        if (shared == nullptr)
        {
            const int fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd < 0)
                return nullptr;

            shared = std::shared_ptr<SharedWakeDescriptor> (new SharedWakeDescriptor (fd));
            current = shared;

            // The loop's callback holds the descriptor only weakly: it goes with the last wake even
            // where the loop keeps a copy of the callback a while longer.
            juce::LinuxEventLoop::registerFdCallback (fd, [weak = std::weak_ptr<SharedWakeDescriptor> (shared)] (int descriptor)
            {
                eventfd_t count = 0;
                while (::eventfd_read (descriptor, &count) == 0)
                {}

                if (auto hub = weak.lock())
                    hub->runSignalled();
            });
        }

        shared->targets.push_back (target);
        return shared;
    }

    /** Message thread (or while nothing can signal it): target no longer runs from here. */
    void leave (const WakeTarget* target)
    {
        const std::lock_guard<std::mutex> sl (registryLock);
        for (auto it = targets.begin(); it != targets.end(); ++it)
            if (it->get() == target)
            {
                targets.erase (it);
                break;
            }
    }

    ~SharedWakeDescriptor()
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }

    /** Whether the current message loop watches the descriptor. */
    bool isWatched() const
    {
        const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
        return std::find (fds.begin(), fds.end(), fd) != fds.end();
    }

    /** Any thread: one write, non-blocking; a full counter is still a pending wake. */
    void signal() noexcept   { ::eventfd_write (fd, 1); }

private:
    explicit SharedWakeDescriptor (int descriptor) : fd (descriptor) {}

    /** Message thread: runs each target signalled since the descriptor was read. The list is copied
        first: a run may make or destroy wakes. A wake signalled after its target was passed over
        wrote to the descriptor after it was read, so the loop calls again. */
    void runSignalled()
    {
        std::vector<std::shared_ptr<WakeTarget>> signalled;
        {
            const std::lock_guard<std::mutex> sl (registryLock);
            for (auto& t : targets)
                if (t->state.load (std::memory_order_acquire) == wakeSignalled)
                    signalled.push_back (t);
        }

        for (auto& t : signalled)
            t->runSignalled();
    }

    static inline std::mutex registryLock;
    static inline std::weak_ptr<SharedWakeDescriptor> current;

    const int fd;
    std::vector<std::shared_ptr<WakeTarget>> targets;   // under registryLock
};
#endif
} // namespace

class MessageThreadWake::Impl : private juce::Timer
{
public:
    Impl (std::function<void()> cb, int pollMs, int holdMs, int lingerMs)
        : target (std::make_shared<WakeTarget>()), holdInterval (juce::jmax (1, holdMs))
    {
        target->callback = std::move (cb);
        target->lingerLooks = juce::jmax (1, (juce::jmax (0, lingerMs) + holdInterval - 1) / holdInterval);

       #if JUCE_LINUX || JUCE_BSD
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            descriptor = SharedWakeDescriptor::join (target);
            if (descriptor != nullptr)
                target->startHold = [this] { if (! isTimerRunning()) startTimer (holdInterval); };
            eventDriven.store (descriptor != nullptr);
        }
       #endif

        if (! eventDriven.load())
            startTimer (juce::jmax (1, pollMs));
    }

    ~Impl() override
    {
        stopTimer();

        {
            const juce::ScopedLock sl (target->lock);
            target->callback = nullptr;
            target->startHold = nullptr;
        }

       #if JUCE_LINUX || JUCE_BSD
        eventDriven.store (false);
        if (descriptor != nullptr)
        {
            descriptor->leave (target.get());
            descriptor.reset();
        }
       #endif
    }

    void wake() noexcept
    {
        if (! target->ask())
            return;

       #if JUCE_LINUX || JUCE_BSD
        if (eventDriven.load (std::memory_order_acquire))
        {
            signals.fetch_add (1, std::memory_order_relaxed);
            descriptor->signal();
        }
       #endif
    }

    bool isEventDriven() const noexcept { return eventDriven.load(); }
    int getSignalCount() const noexcept { return signals.load (std::memory_order_relaxed); }
    bool isResting() const noexcept     { return target->state.load (std::memory_order_acquire) == wakeIdle; }

private:
    void timerCallback() override
    {
        if (! isEventDriven())
        {
            target->poll();
            return;
        }

        // Keep a reference: the callback may destroy this wake.
        auto t = target;
        if (! t->endHold())
            stopTimer();
    }

    std::shared_ptr<WakeTarget> target;
    const int holdInterval;
   #if JUCE_LINUX || JUCE_BSD
    std::shared_ptr<SharedWakeDescriptor> descriptor;   // set before eventDriven, cleared after it
   #endif
    std::atomic<bool> eventDriven { false };
    std::atomic<int> signals { 0 };
};

MessageThreadWake::MessageThreadWake (std::function<void()> callback, int fallbackPollMs, int holdMs, int lingerMs)
    : impl (std::make_unique<Impl> (std::move (callback), fallbackPollMs, holdMs, lingerMs))
{
}

MessageThreadWake::~MessageThreadWake() = default;

void MessageThreadWake::wake() noexcept                { impl->wake(); }
bool MessageThreadWake::isEventDriven() const noexcept { return impl->isEventDriven(); }
int MessageThreadWake::getSignalCount() const noexcept { return impl->getSignalCount(); }
bool MessageThreadWake::isResting() const noexcept     { return impl->isResting(); }
