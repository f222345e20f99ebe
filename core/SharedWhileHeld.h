#pragma once
#include <memory>
#include <mutex>

template <typename T>
struct SharedWhileHeldSlot
{
    static inline std::mutex lock;
    static inline std::weak_ptr<T> instance;
};

/** The one instance of T while anyone holds it: made by the first call (through make, which returns
    a new T, for a T whose constructor is its own), destroyed with its last holder, made anew by the
    next call after that. Any thread. */
template <typename T, typename Make>
std::shared_ptr<T> sharedWhileHeld (Make&& make)
{
    using Slot = SharedWhileHeldSlot<T>;
    const std::lock_guard<std::mutex> sl (Slot::lock);
    auto live = Slot::instance.lock();

    if (live == nullptr)
    {
        live = std::shared_ptr<T> (make());
        Slot::instance = live;
    }

    return live;
}

template <typename T>
std::shared_ptr<T> sharedWhileHeld()
{
    return sharedWhileHeld<T> ([] { return new T(); });
}
