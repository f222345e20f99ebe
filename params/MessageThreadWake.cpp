#include "params/MessageThreadWake.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

namespace
{
/** Where a wake stands. A wake from idle writes to the descriptor (the only system call); the run
    that answers it holds the wake open, so that further wakes (a block's pad events, say, one block
    after another) only set a flag, which the end of each hold period answers with one more run. The
    hold lasts while wakes keep coming and lingers a while after the last one: pad presses a few
    periods apart, as a player's are, find it open too. */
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
    int quietPeriods = 0;        // hold periods since the last run; message thread only
    int lingerPeriods = 1;       // quiet periods after which the hold ends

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
        quietPeriods = 0;

        const juce::ScopedLock sl (lock);
        if (callback)
            callback();
        if (startHold)
            startHold();
    }

    /** Message thread: a hold period has ended. Returns whether to hold on: false once the wake
        was not asked for lingerPeriods periods in a row, and is idle again. */
    bool endHold()
    {
        if (state.load (std::memory_order_acquire) == wakeHolding)
        {
            if (++quietPeriods < lingerPeriods)
                return true;   // lingers: a wake now still costs its caller one atomic operation

            auto expected = (int) wakeHolding;
            if (state.compare_exchange_strong (expected, wakeIdle, std::memory_order_acq_rel))
                return false;
        }

        // Asked during the period: answer with one run and hold on.
        state.store (wakeHolding, std::memory_order_release);
        quietPeriods = 0;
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
} // namespace

class MessageThreadWake::Impl : private juce::Timer
{
public:
    Impl (std::function<void()> cb, int pollMs, int holdMs, int lingerMs)
        : target (std::make_shared<WakeTarget>()), holdInterval (juce::jmax (1, holdMs))
    {
        target->callback = std::move (cb);
        target->lingerPeriods = juce::jmax (1, lingerMs / holdInterval);

       #if JUCE_LINUX || JUCE_BSD
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            const int fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd >= 0)
            {
                eventFd.store (fd);
                target->startHold = [this] { if (! isTimerRunning()) startTimer (holdInterval); };
                juce::LinuxEventLoop::registerFdCallback (fd, [t = target] (int descriptor)
                {
                    eventfd_t count = 0;
                    while (::eventfd_read (descriptor, &count) == 0)
                    {}
                    t->runSignalled();
                });
            }
        }
       #endif

        if (eventFd.load() < 0)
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
        if (const auto fd = eventFd.exchange (-1); fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            ::close (fd);
        }
       #endif
    }

    void wake() noexcept
    {
        if (! target->ask())
            return;

       #if JUCE_LINUX || JUCE_BSD
        if (const auto fd = eventFd.load (std::memory_order_acquire); fd >= 0)
            ::eventfd_write (fd, 1);   // non-blocking; a full counter is still a pending wake
       #endif
    }

    bool isEventDriven() const noexcept { return eventFd.load() >= 0; }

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
    std::atomic<int> eventFd { -1 };
};

MessageThreadWake::MessageThreadWake (std::function<void()> callback, int fallbackPollMs, int holdMs, int lingerMs)
    : impl (std::make_unique<Impl> (std::move (callback), fallbackPollMs, holdMs, lingerMs))
{
}

MessageThreadWake::~MessageThreadWake() = default;

void MessageThreadWake::wake() noexcept                { impl->wake(); }
bool MessageThreadWake::isEventDriven() const noexcept { return impl->isEventDriven(); }
