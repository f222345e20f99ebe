#include "Notice.h"
#include <juce_events/juce_events.h>

namespace
{
struct NoticeRouting
{
    juce::CriticalSection lock;
    Notices::Presenter presenter, sink;

    static NoticeRouting& get()
    {
        static NoticeRouting routing;
        return routing;
    }
};

void deliver (const juce::String& text)
{
    auto& routing = NoticeRouting::get();
    Notices::Presenter target;
    {
        const juce::ScopedLock sl (routing.lock);
        target = routing.sink ? routing.sink : routing.presenter;
    }

    if (target)
        target (text);
    else
        juce::Logger::writeToLog ("Notice: " + text);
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

void setSink (Presenter sink)
{
    auto& routing = NoticeRouting::get();
    const juce::ScopedLock sl (routing.lock);
    routing.sink = std::move (sink);
}
} // namespace Notices
