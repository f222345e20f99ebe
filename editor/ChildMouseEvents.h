#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

/** Hands the mouse events of a component's nested children to the component's own mouse
    callbacks, for panels that react to a press or drag anywhere inside them.

    JUCE already delivers a component's own events to it; registering the component itself as a
    nested mouse listener would deliver each of those a second time. This listener passes on only
    the events that happen on a child. Keep it as a member of the component it serves. */
class ChildMouseEvents : private juce::MouseListener
{
public:
    explicit ChildMouseEvents (juce::Component& ownerToServe);
    ~ChildMouseEvents() override;

private:
    bool fromChild (const juce::MouseEvent& e) const noexcept   { return e.originalComponent != &owner; }

    void mouseMove (const juce::MouseEvent& e) override         { if (fromChild (e)) owner.mouseMove (e); }
    void mouseEnter (const juce::MouseEvent& e) override        { if (fromChild (e)) owner.mouseEnter (e); }
    void mouseExit (const juce::MouseEvent& e) override         { if (fromChild (e)) owner.mouseExit (e); }
    void mouseDown (const juce::MouseEvent& e) override         { if (fromChild (e)) owner.mouseDown (e); }
    void mouseDrag (const juce::MouseEvent& e) override         { if (fromChild (e)) owner.mouseDrag (e); }
    void mouseUp (const juce::MouseEvent& e) override           { if (fromChild (e)) owner.mouseUp (e); }
    void mouseDoubleClick (const juce::MouseEvent& e) override  { if (fromChild (e)) owner.mouseDoubleClick (e); }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override
                                                                { if (fromChild (e)) owner.mouseWheelMove (e, w); }
    void mouseMagnify (const juce::MouseEvent& e, float scale) override
                                                                { if (fromChild (e)) owner.mouseMagnify (e, scale); }

    juce::Component& owner;

    JUCE_DECLARE_NON_COPYABLE (ChildMouseEvents)
};
