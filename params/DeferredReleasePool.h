#pragma once
#include <juce_events/juce_events.h>

/** Keeps reference-counted objects alive until no other thread holds them, then frees them on the
    message thread.

    The audio thread may still hold references to objects that an editor has taken out of a list (a
    modulator, its state, a published link set). Handing such an object to a pool instead of dropping it
    means the last reference is always released here, so nothing is ever destroyed on the audio thread.
    retire(), purge() and the destructor belong to the message thread (or to a thread that owns the pool
    while no audio runs). */
class DeferredReleasePool : private juce::Timer
{
public:
    explicit DeferredReleasePool (int purgeIntervalMs = 250);
    ~DeferredReleasePool() override;

    /** Takes a reference to the object; it is freed by a later purge once this pool holds the only one. */
    void retire (juce::ReferenceCountedObject* object);

    template <typename ObjectType>
    void retire (const juce::ReferenceCountedObjectPtr<ObjectType>& object)   { retire (static_cast<juce::ReferenceCountedObject*> (object.get())); }

    /** Frees every retired object that nobody else references any more. */
    void purge();

    /** Drops every reference the pool holds, whoever else still holds the objects. */
    void releaseAll();

    int getNumWaiting() const;

private:
    void timerCallback() override;

    juce::ReferenceCountedArray<juce::ReferenceCountedObject, juce::CriticalSection> waiting;
    const int intervalMs;

    JUCE_DECLARE_NON_COPYABLE (DeferredReleasePool)
};
