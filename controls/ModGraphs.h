#pragma once
#include "editor/SyncRepaintComponent.h"
#include "editor/ComboBoxes.h"
#include "params/MidiParam.h"
#include <array>
#include <chrono>
#include <memory>

class InternalPlugin;
class MySharedData;
class WaveGenerator;
class ADSRMod;

/** Paints a wave path with its filled area and a background, in the colours of the component's
    well colour: the area between the trace and the line at zeroY glows, the trace is stroked over
    it. Nothing is drawn for a component under 20 x 10 or a path without width or height. */
void drawWavePath (juce::Graphics& g, juce::Component& c, juce::Path path, float zeroY);

/** A path through (i, values[i]) with two empty sub-paths at (0, 1) and (0, -1), so that its
    bounds always span -1 to 1 (the history traces and the step curve use it). */
juce::Path buildSpanningPath (const float* values, int numValues, float xStep = 1.0f);

//==============================================================================
/** Base of the interactive graphs: a picture rendered on demand into an off-screen image (at most
    1280 x 720) and shown stretched by a display-paced canvas, with an optional pair of parameters
    bound to the pointer (x and y) and one to the mouse button. Every mouse edit runs inside the
    parameters' host gestures. Message thread. */
class XY_Graph : public ColorShiftingComponent
{
public:
    XY_Graph (InternalPlugin* processor, int xParamIndex, int yParamIndex);
    ~XY_Graph() override;

    /** Draws the picture into the back image, then flips backIsFront. */
    virtual void renderGraph() = 0;
    virtual bool isGraphActive();
    /** Whether the picture would differ from the one shown last (asked at each display refresh);
        the default, an animation, always has a new picture. */
    virtual bool hasNewGraphFrame()     { return true; }
    virtual void paintGraphOverlay (juce::Graphics&) {}
    virtual float xToValue (float x);
    virtual float yToValue (float y);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** The image the canvas shows and the one the next render draws into. */
    juce::Image& getFrontImage() noexcept   { return backIsFront ? images[1] : images[0]; }
    juce::Image& getBackImage() noexcept    { return backIsFront ? images[0] : images[1]; }
    /** Makes the freshly drawn back image the one shown. */
    void flipImages() noexcept              { backIsFront = ! backIsFront; }

    class GraphCanvas : public SyncRepaintComponent
    {
    public:
        explicit GraphCanvas (XY_Graph& ownerGraph) : owner (&ownerGraph) {}
        void paint (juce::Graphics&) override;
        bool hasNewFrame() override         { return owner->hasNewGraphFrame(); }

    private:
        XY_Graph* owner;
    };

    std::chrono::steady_clock::time_point lastOverpaint;
    float framesPerSecond = 0.0f;
    GraphCanvas canvas { *this };
    std::shared_ptr<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> processor;
    juce::WeakReference<MidiParam> xParam, yParam, pressParam;
    juce::Image images[2];
    bool backIsFront = false;
    bool imageValid = false;

private:
    void paintMarker (juce::Graphics&);
    void setFromPosition (juce::Point<float> pos);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};

//==============================================================================
/** The LFO's waveform around its current phase, with a wave-shape chooser that fades in while
    the pointer is over it. Dragging sets the bound frequency (x) and amplitude (y). */
class WaveGeneratorGraph : public XY_Graph,
                           public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (std::shared_ptr<WaveGenerator> generator);
    ~WaveGeneratorGraph() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;
    void renderGraph() override;
    /** The picture moves only while the wave it shows, the amplitude, the markers or the graph's
        active state change: a generator that does not run is drawn once. */
    bool hasNewGraphFrame() override;

    /** The trace of the current window, built from the sample buffer (test and render use). */
    juce::Path buildTrace();

    std::shared_ptr<WaveGenerator> generator;
    WaveformComboBox waveBox { "wave" };
    juce::ComponentAnimator animator;
    juce::Array<float> buffer;
    bool updating = false;

private:
    /** The wave's samples over the graph's window around the current phase, as drawn. */
    void sampleWindow (juce::Array<float>& dest) const;
    /** The amplitude, markers and active state as last drawn (see hasNewGraphFrame). */
    std::array<float, 6> shownSettings();
    std::array<float, 6> drawnSettings {};
    /** The generator's own state last compared (phase, rate, wave, skew, detail): while it stays
        the same the samples are compared only now and then (a wavetable becoming ready changes
        them without changing that state). */
    std::array<float, 5> comparedGenerator {};
    int refreshesSinceCompare = 0;
    juce::Array<float> probe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};

//==============================================================================
/** The envelope of an ADSR modulator as one filled shape, with a glowing dot on the running
    stage. Vertical drags bend the hovered stage's slope or move the sustain level, inside the
    parameter's host gesture. */
class ADSR_GenGraph : public SyncRepaintComponent,
                      public juce::ChangeListener
{
public:
    explicit ADSR_GenGraph (ADSRMod* mod);
    ~ADSR_GenGraph() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Recomputes the shape from the modulator's settings for the current size. */
    void layoutShape();
    /** The stage (1..4) at a pointer x, or the previous hover when x lies past the shape. */
    int stageAt (float x) const;
    /** The parameter a drag on a stage edits (null for none). */
    MidiParam* paramForStage (int stage) const;

    ADSRMod* mod;
    juce::Path shapePath, fittedPath;
    juce::AffineTransform fitTransform;
    bool needsLayout = true;
    float attackShare = 0, decayShare = 0, sustainShare = 0, releaseShare = 0;
    float attack = 0, decay = 0, release = 0, total = 0;
    float sustainY = 0;
    float attackSlope = 0, decaySlope = 0, releaseSlope = 0;
    float startAttackSlope = 0, startDecaySlope = 0, startSustain = 0, startReleaseSlope = 0;
    int hoverStage = 0, paintedHoverStage = 0;

    /** Repaints only while the running stage's dot moves, or the hover changes. */
    bool hasNewFrame() override;

private:
    juce::Point<float> stagePoint (int stage, float t) const;
    /** What the running state and the pointer make the picture show, in whole pixels. */
    std::array<int, 5> shownState();
    juce::WeakReference<MidiParam> gestureParam;
    std::array<int, 5> drawnState {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};
