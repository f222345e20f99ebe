#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <functional>

/** Shows a short transient notice to the user. Callable from any thread: the notice is posted
    to the message thread, where the installed presenter shows it (a DisplayWindow once the
    editor toolkit is loaded, otherwise the log). */
void showNotice (const juce::String& text);

namespace Notices
{
using Presenter = std::function<void (const juce::String&)>;

/** Installs what shows notices on the message thread (the editor installs its DisplayWindow
    presenter). An empty presenter falls back to the log. */
void setPresenter (Presenter presenter);

/** Holds notices back until releaseHeld: they queue in order instead of being shown. The standalone
    program holds them from its start until its window is on screen, so that a notice raised before
    (an unreadable settings file kept aside) is seen rather than shown where nobody looks. Message
    thread. */
void hold();

/** Ends the hold and shows the held notices at once, in order. */
void releaseHeld();

/** Ends the hold and shows the held notices in order: the first at once, each next one spacingMs after
    the one before (so that transient ones do not cover each other). The ones still waiting belong to
    this object: when it goes (the program ends meanwhile), they go with it and its timer, and nothing
    is left pending. Message thread. */
class SpacedRelease : private juce::Timer
{
public:
    SpacedRelease() = default;
    ~SpacedRelease() override { stopTimer(); }

    void release (int spacingMs);

    /** Notices released but not shown yet. */
    int getNumWaiting() const noexcept { return waiting.size(); }

private:
    void timerCallback() override;
    void showNext();

    juce::StringArray waiting;

    JUCE_DECLARE_NON_COPYABLE (SpacedRelease)
};

/** Tests record notices through a sink: while one is set it receives every notice (on the
    message thread) instead of the presenter. */
void setSink (Presenter sink);
}
