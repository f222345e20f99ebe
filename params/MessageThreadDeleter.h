#pragma once
#include <juce_events/juce_events.h>

/** Deletes reference-counted objects on the message thread.

    When the last reference to a modulator or a modulator state is dropped on another thread (the audio
    thread adopting a new list, a finished block), the object is not destroyed there: it is queued without
    locking or allocating, and the message thread deletes it shortly afterwards. On the message thread
    (outside a real-time scope), or when there is no message manager, objects are deleted at once. */
namespace MessageThreadDeleter
{
    /** Deletes the object now or queues it for the message thread (see above). */
    void destroy (juce::ReferenceCountedObject* object) noexcept;

    /** Deletes every queued object; returns how many. Message thread. */
    int drain();

    /** Makes sure the message thread drains the queue regularly, whichever thread calls it. Does nothing
        before a message manager exists (objects are then deleted at once). */
    void ensureDraining();

    /** Objects waiting in the queue. */
    int getNumQueued() noexcept;
}

/** Routes the deletion of Type's last reference (ReferenceCountedObjectPtr<Type>, ReferenceCountedArray<Type>)
    through MessageThreadDeleter. Use at global scope, right after Type's definition. */
#define VN_DELETE_ON_MESSAGE_THREAD(Type) \
    namespace juce { template <> struct ContainerDeletePolicy<Type> \
    { static void destroy (Type* o) { MessageThreadDeleter::destroy (o); } }; }
