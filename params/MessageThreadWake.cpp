#include "params/MessageThreadWake.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

namespace
{
/** What the message loop's callback reaches: it outlives the wake when the loop still holds a copy
    of the callback while the wake goes (a plug-in's owner may be destroyed off the message thread). */
struct WakeTarget
{
    juce::CriticalSection lock;   // re-entrant: the callback may destroy the wake that runs it
    std::function<void()> callback;
    std::atomic<bool> pending { false };

    void run()
    {
        if (! pending.exchange (false, std::memory_order_acq_rel))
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
    Impl (std::function<void()> cb, int pollMs) : target (std::make_shared<WakeTarget>())
    {
        target->callback = std::move (cb);

       #if JUCE_LINUX || JUCE_BSD
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            const int fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (fd >= 0)
            {
                eventFd.store (fd);
                juce::LinuxEventLoop::registerFdCallback (fd, [t = target] (int descriptor)
                {
                    eventfd_t count = 0;
                    while (::eventfd_read (descriptor, &count) == 0)
                    {}
                    t->run();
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
        // One write per run: wakes before the run only find the flag set.
        if (target->pending.exchange (true, std::memory_order_acq_rel))
            return;

       #if JUCE_LINUX || JUCE_BSD
        if (const auto fd = eventFd.load (std::memory_order_acquire); fd >= 0)
            ::eventfd_write (fd, 1);   // non-blocking; a full counter is still a pending wake
       #endif
    }

    bool isEventDriven() const noexcept { return eventFd.load() >= 0; }

private:
    void timerCallback() override { target->run(); }

    std::shared_ptr<WakeTarget> target;
    std::atomic<int> eventFd { -1 };
};

MessageThreadWake::MessageThreadWake (std::function<void()> callback, int fallbackPollMs)
    : impl (std::make_unique<Impl> (std::move (callback), fallbackPollMs))
{
}

MessageThreadWake::~MessageThreadWake() = default;

void MessageThreadWake::wake() noexcept                { impl->wake(); }
bool MessageThreadWake::isEventDriven() const noexcept { return impl->isEventDriven(); }
