#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>

/** Tells when a component starts or stops showing: made visible or hidden itself, or with any of
    its parents, or put in or taken out of a window. JUCE tells a component only of its own
    visibility, so a part of a panel that is put away would otherwise go on with its work. */
class WhileShowing : private juce::ComponentMovementWatcher
{
public:
    /** changed (true) when the component starts showing (at once when it already shows), changed
        (false) when it stops. */
    WhileShowing (juce::Component* component, std::function<void (bool showing)> changed)
        : ComponentMovementWatcher (component), owner (*component), onChange (std::move (changed))
    {
        update();
    }

    bool isShowing() const noexcept { return showing; }

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override        { update(); }
    void componentVisibilityChanged() override  { update(); }

    void update()
    {
        if (const bool now = owner.isShowing(); now != showing)
        {
            showing = now;
            onChange (now);
        }
    }

    juce::Component& owner;
    std::function<void (bool)> onChange;
    bool showing = false;
};

/** A callback at each display refresh of a component's window, attached only while the component
    shows: JUCE's own attachment calls back as long as the window exists, so a hidden panel's parts
    would go on looking at every frame. */
class ShowingFrameAttachment
{
public:
    ShowingFrameAttachment (juce::Component* component, std::function<void()> callback)
        : onFrame (std::move (callback)),
          watch (component, [this, component] (bool showing)
          {
              if (! showing)
                  attachment.reset();
              else if (! attachment.has_value())
                  attachment.emplace (component, [this] { onFrame(); });
          })
    {
    }

    bool isAttached() const noexcept { return attachment.has_value(); }

private:
    std::function<void()> onFrame;
    std::optional<juce::VBlankAttachment> attachment;
    WhileShowing watch;   // last: made once the rest is there, gone first
};
