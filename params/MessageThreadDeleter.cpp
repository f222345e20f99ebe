#include "params/MessageThreadDeleter.h"
#include "params/RealtimeContext.h"
#include "params/MessageThreadWake.h"
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace
{
constexpr int queueSize = 2048;
std::array<std::atomic<juce::ReferenceCountedObject*>, queueSize> queued {};
std::atomic<juce::uint32> cursor { 0 };

void deleteNow (juce::ReferenceCountedObject* o)
{
    // ReferenceCountedObject's destructor is protected; its delete policy is a friend.
    juce::ContainerDeletePolicy<juce::ReferenceCountedObject>::destroy (o);
}

/** Drains the queue on the message thread whenever something was queued (woken by the queuing
    thread: nothing polls while the queue stays empty). One exists while JUCE runs: made by the first
    ensureDraining on any thread, deleted when JUCE shuts down (the last plug-in instance of the module
    going, the end of the program) and made again if JUCE starts again in the same process.

    Whatever is still queued when it is deleted is freed then, while JUCE's timer thread (made before it,
    so deleted after it) still runs. Left queued, those objects would keep timers registered with a timer
    thread about to go; a host that makes a new instance starts a new timer thread, the next drain frees
    them there, and each of their timers then removes itself from the new queue at its old place, which
    drops another timer's entry and leaves a freed timer in the queue. */
struct DrainTimer : private juce::DeletedAtShutdown
{
    DrainTimer() = default;

    ~DrainTimer() override
    {
        awake.store (nullptr);
        waker.reset();

        // Freeing one object may queue others (JUCE shuts down on the host's thread, not the message
        // thread); a few passes free those too.
        for (int pass = 0; pass < 16; ++pass)
            if (MessageThreadDeleter::drain() == 0)
                break;

        const std::lock_guard<std::mutex> sl (lock);
        if (instance == this)
            instance = nullptr;
    }

    static inline std::mutex lock;
    static inline DrainTimer* instance = nullptr;
    static inline std::atomic<MessageThreadWake*> awake { nullptr };   // read by the queuing threads

    std::unique_ptr<MessageThreadWake> waker { std::make_unique<MessageThreadWake> ([] { MessageThreadDeleter::drain(); }, 100) };
};
} // namespace

namespace MessageThreadDeleter
{
void destroy (juce::ReferenceCountedObject* object) noexcept
{
    if (object == nullptr)
        return;

    // Asked without a lock (the audio thread calls this, also outside a real-time scope); inside a
    // real-time scope the object is queued even on the message thread.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr
        || (! ScopedRealtimeContext::isActive() && isMessageThread()))
    {
        deleteNow (object);
        return;
    }

    for (int attempt = 0; attempt < queueSize; ++attempt)
    {
        auto& slot = queued[(size_t) (cursor.fetch_add (1, std::memory_order_relaxed) % (juce::uint32) queueSize)];
        juce::ReferenceCountedObject* expected = nullptr;

        if (slot.compare_exchange_strong (expected, object, std::memory_order_release, std::memory_order_relaxed))
        {
            if (auto* w = DrainTimer::awake.load (std::memory_order_acquire))
                w->wake();
            return;
        }
    }

    // Every slot is taken: deleting here is the lesser evil.
    deleteNow (object);
}

int drain()
{
    int count = 0;

    for (auto& slot : queued)
    {
        if (slot.load (std::memory_order_relaxed) == nullptr)
            continue;

        if (auto* o = slot.exchange (nullptr, std::memory_order_acquire))
        {
            deleteNow (o);
            ++count;
        }
    }

    return count;
}

void ensureDraining()
{
    // Timers may be started from any thread once the message manager exists; in a plug-in the processor
    // and its modulators are often made on the host's thread, not on the message thread.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    const std::lock_guard<std::mutex> sl (DrainTimer::lock);
    if (DrainTimer::instance == nullptr)
    {
        // JUCE's timer thread is itself deleted at shut-down, in the reverse order of creation. Made
        // after the drain timer (by its first startTimer), it would go first, and a timer that another
        // destructor starts meanwhile makes a new one, which the drain timer's stopTimer then searches
        // with its place in the old queue (out of bounds). Made before, it outlives the drain timer.
        struct NoTimer : public juce::Timer { void timerCallback() override {} } first;
        first.startTimer (1000);
        first.stopTimer();
        DrainTimer::instance = new DrainTimer();
        DrainTimer::awake.store (DrainTimer::instance->waker.get());

        // Whatever was queued before it existed is freed on its first run.
        DrainTimer::instance->waker->wake();
    }
}

int getNumQueued() noexcept
{
    int n = 0;
    for (auto& slot : queued)
        if (slot.load (std::memory_order_relaxed) != nullptr)
            ++n;
    return n;
}
} // namespace MessageThreadDeleter
