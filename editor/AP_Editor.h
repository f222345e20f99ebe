#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include "editor/AP_Layout.h"
#include "editor/ChildMouseEvents.h"
#include "editor/QueuedWindowEvents.h"

class InternalPlugin;
class MySharedData;

/** The processor's editor: the top bar and the product page (one AP_Layout), scaled as a whole to the
    size the host or the user gives it. It restores the palette seed and its size from the processor's
    settings tree and stores them when it closes, reports the usage session once per processor (a moment
    after its first frame), routes
    keys to the page and, in live mode, turns any press in the editor into a press of the enable
    parameter. Message thread only. */
class AP_Editor : public juce::AudioProcessorEditor,
                  public juce::Timer,
                  public juce::ChangeListener
{
public:
    /** The layout takes ownership of page; processor must be an InternalPlugin. */
    AP_Editor (juce::Component* page, juce::AudioPluginInstance* processor);
    ~AP_Editor() override;

    void setPresetControlsVisible (bool shouldBeVisible) { layout.setPresetControlsVisible (shouldBeVisible); }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void paintOverChildren (juce::Graphics&) override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** The scale below which the editor snaps back to the layout's natural size. */
    static constexpr float minimumScale = 0.985f;

    AP_Layout layout;

    /** The layout's light and grain, over the layout and its children and beneath the editor's other
        children (the resize corner). It lies over the layout unscaled: drawn in the layout's own
        context, scaled with the layout, the surface would be resampled at every paint. */
    struct LayoutSurface : public juce::Component
    {
        explicit LayoutSurface (AP_Layout& l) : layout (l)   { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics& g) override             { layout.paintSurfaceIn (g, *this); }
        AP_Layout& layout;
    };
    LayoutSurface surface { layout };

    InternalPlugin* processor;
    std::shared_ptr<MySharedData> sharedData;
    juce::TextButton d2dButton { "D2D" };

private:
    /** Sets the size that the scaling wants; the window may answer it with another size at once. */
    void setOwnSize (int w, int h);

    static constexpr int maximumResizeDepth = 6;   // a host that keeps answering with other sizes
    int resizeDepth = 0;
    bool ownSizeBeingSet = false;
    bool sessionReportQueued = false, sessionReportPending = false;
    static constexpr int sessionReportDelayMs = 1500;   // after the first frame
    void reportSessionIfPending();
    juce::Rectangle<int> ownSize;
    int laidOutForWidth = -1;   // the editor's width that the layout's scale was last chosen for
    /** The editor's size when it last showed no rack: what it keeps for the next time it opens,
        where the rack starts hidden. */
    juce::Point<int> sizeWithoutRack;
    ChildMouseEvents childEvents { *this };   // presses on any child reach mouseDown and mouseUp
    QueuedWindowEvents queuedEvents { *this };  // window events are handled while the editor is idle

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
