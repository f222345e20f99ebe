#pragma once
#include <memory>

/** The one instance of T while anyone holds it: made by the first call, destroyed with its last
    holder, made anew by the next call after that. Message thread only. */
template <typename T>
std::shared_ptr<T> sharedWhileHeld()
{
    static std::weak_ptr<T> instance;
    auto live = instance.lock();

    if (live == nullptr)
    {
        live = std::make_shared<T>();
        instance = live;
    }

    return live;
}
