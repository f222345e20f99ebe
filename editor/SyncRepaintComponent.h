#pragma once
#include "ColorShiftingComponent.h"
#include "WhileShowing.h"
#include <memory>

class MySharedData;

/** Fades a component's rendered image to transparent at its edges through a cached mask drawn
    from the module's shared 128 x 128 edge mask. */
class EdgeFadeFilter : public juce::ImageEffectFilter
{
public:
    explicit EdgeFadeFilter (float strength);
    ~EdgeFadeFilter() override;

    void applyEffect (juce::Image& source, juce::Graphics& destination, float scaleFactor, float alpha) override;

    /** Border width of the fade for an image size: the least of w and h times the strength, and 40. */
    static int borderFor (int w, int h, float strength) noexcept;

    /** Applies a single-channel mask to a premultiplied ARGB image in place. */
    static void applyMask (juce::Image& image, const juce::Image& mask);

    const juce::Image& getMask() const noexcept { return mask; }
    void releaseResources();

    float strength;

private:
    void rebuildMask (int w, int h);

    juce::Image mask;
    int maskWidth = 0, maskHeight = 0;
    float maskStrength = 0.0f;
    std::shared_ptr<MySharedData> sharedData;
};

/** A colour-shifting component that repaints itself in step with the display refresh, at most
    40 times a second, and can fade its own edges. It looks at the refreshes only while it shows. */
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    /** Installs the edge fade as this component's effect (building the shared mask if needed). */
    void enableEdgeFade();

    /** One display refresh at the given high-resolution time in seconds; repaints when the last
        paced repaint is at least 1 / maxRepaintRate old, the component is enabled and it has
        something new to show (hasNewFrame). */
    bool onDisplayRefresh (double nowSeconds);

    /** Asked at each paced step: whether what the component would draw now differs from what it
        drew last. A component that shows a value answers from that value, so an unchanged display
        is not drawn again; the default (an animation) always has a new frame. */
    virtual bool hasNewFrame() { return true; }

    EdgeFadeFilter edgeFade { 0.03f };
    double lastRepaintTime = 0.0;
    float maxRepaintRate = 40.0f;
    std::shared_ptr<MySharedData> sharedData;

private:
    std::unique_ptr<ShowingFrameAttachment> vblank;
};

/** Gives the paced repaint to a component that cannot derive from SyncRepaintComponent; stops
    while the shared "No Graph Painting" switch is on, and looks at the refreshes only while the
    component shows. */
class SyncRepaintProxy
{
public:
    explicit SyncRepaintProxy (juce::Component* target);
    virtual ~SyncRepaintProxy();

    /** One display refresh with its timestamp in seconds. */
    bool onDisplayRefresh (double timestampSeconds);

    /** As SyncRepaintComponent::hasNewFrame: whether the target would draw something new. */
    virtual bool hasNewFrame() { return true; }

    double lastRepaintTime = 0.0;
    juce::Component* target = nullptr;
    float maxRepaintRate = 40.0f;
    std::shared_ptr<MySharedData> sharedData;

private:
    std::unique_ptr<ShowingFrameAttachment> vblank;
};
