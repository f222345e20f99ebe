#include "params/MessageThreadDeleter.h"
#include "params/RealtimeContext.h"
#include <array>
#include <atomic>
#include <memory>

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

struct DrainTimer : public juce::Timer
{
    DrainTimer()            { startTimer (100); }
    ~DrainTimer() override  { stopTimer(); }
    void timerCallback() override { MessageThreadDeleter::drain(); }

    static inline DrainTimer* instance = nullptr;
};

/** Stops draining when JUCE shuts down (a plug-in module being unloaded). Whatever is still queued then
    is left: its objects own timers, and stopping a timer while JUCE's shutdown runs crashes the host. */
struct DrainAtShutdown : public juce::DeletedAtShutdown
{
    ~DrainAtShutdown() override
    {
        DrainTimer::instance = nullptr;
    }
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
            return;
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
    if (! isMessageThread())
        return;

    if (DrainTimer::instance == nullptr)
    {
        DrainTimer::instance = new DrainTimer();
        new DrainAtShutdown();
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
