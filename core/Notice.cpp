/*
 * Takes short texts to whatever shows them at the moment. showNotice brings a text to the message
 * thread, deliver queues it while a hold is on, and presentNoticeNow hands it to the sink, else
 * the presenter, else the log. The setters and the delivery share one process-wide state under its
 * own lock. Ending a hold empties the queue in one step; releaseHeld then shows the texts in a
 * row, while SpacedRelease spreads them over a timer.
 */
#include "Notice.h"
#include <juce_events/juce_events.h>

namespace
{
struct NoticeRouting
{
    juce::CriticalSection lock;
    Notices::Presenter presenter, sink;
    bool holding = false;
    juce::StringArray held;

    static NoticeRouting& get()
    {
        static NoticeRouting routing;
        return routing;
    }
};

void presentNoticeNow (const juce::String& text)
{
    auto& routing = NoticeRouting::get();
    Notices::Presenter target;
    {
        // The target is copied under the lock and called after it, so a slow presenter keeps no
        // other thread waiting.
        const juce::ScopedLock sl (routing.lock);
        target = routing.sink ? routing.sink : routing.presenter;
    }

    if (target)
        target (text);
    else
        juce::Logger::writeToLog ("Notice: " + text);
}

void deliver (const juce::String& text)
{
    auto& routing = NoticeRouting::get();
    {
        const juce::ScopedLock sl (routing.lock);
        if (routing.holding)
        {
            routing.held.add (text);
            return;
        }
    }
    presentNoticeNow (text);
}
} // namespace

void showNotice (const juce::String& text)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread())
        deliver (text);
    else if (mm != nullptr)
        juce::MessageManager::callAsync ([text] { deliver (text); });
    else
        juce::Logger::writeToLog ("Notice: " + text);
}

namespace Notices
{
void setPresenter (Presenter presenter)
{
    auto& routing = NoticeRouting::get();
    const juce::ScopedLock sl (routing.lock);
    routing.presenter = std::move (presenter);
}

void hold()
{
    auto& routing = NoticeRouting::get();
    const juce::ScopedLock sl (routing.lock);
    routing.holding = true;
}

static juce::StringArray takeHeldNotices()
{
    auto& routing = NoticeRouting::get();
    juce::StringArray texts;
    const juce::ScopedLock sl (routing.lock);
    // The flag and the queue change under one lock, so no notice can be queued just after the
    // queue was taken and be left behind.
    routing.holding = false;
    texts.swapWith (routing.held);
    return texts;
}

void releaseHeld()
{
    for (const auto& text : takeHeldNotices())
        presentNoticeNow (text);
}

void SpacedRelease::release (int spacingMs)
{
    waiting.addArray (takeHeldNotices());

    if (spacingMs <= 0)
    {
        stopTimer();
        while (! waiting.isEmpty())
            showNext();
        return;
    }

    // A release while earlier ones still wait only queues behind them.
    if (! isTimerRunning())
    {
        // With three texts and a spacing of 500 ms, they show at about 0, 500 and 1000 ms, and the
        // last one stops the timer.
        showNext();
        if (! waiting.isEmpty())
            startTimer (spacingMs);
    }
}

void SpacedRelease::showNext()
{
    if (waiting.isEmpty())
        return;

    const auto text = waiting[0];
    waiting.remove (0);
    presentNoticeNow (text);
}

void SpacedRelease::timerCallback()
{
    showNext();
    if (waiting.isEmpty())
        stopTimer();
}

void setSink (Presenter sink)
{
    auto& routing = NoticeRouting::get();
    const juce::ScopedLock sl (routing.lock);
    routing.sink = std::move (sink);
}
} // namespace Notices
