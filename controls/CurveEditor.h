#pragma once
#include "editor/SyncRepaintComponent.h"
#include "params/Curve.h"
#include <unordered_map>

/** The panel on which the user shapes a Curve: double click adds or deletes a point, points are
    selected singly, with shift or by a rubber band, dragged, and the segments between them bent;
    Ctrl+C and Ctrl+V copy and paste groups of points; the play position is shown as a line.

    Points are named by their ids, never by pointers: the curve may replace its points at any time
    (a preset load on the load/save thread), and a point that is gone simply drops out of the
    selection. The last point of a curve is never deleted. Painting works from a copy of the points
    taken under the curve's lock, so the lock is held only for that copy, and never waits for it: while
    another thread holds it, the previous copy is drawn. Message thread. */
class CurveEditor : public SyncRepaintComponent,
                    public juce::ChangeListener,
                    public juce::KeyListener
{
public:
    explicit CurveEditor (Curve* curveToEdit);
    ~CurveEditor() override;

    /** Switches to another curve (the owner keeps it alive); clears the selection. */
    void setCurve (Curve* newCurve);
    Curve* getCurve() const noexcept                       { return curve; }

    virtual void paintCurve (juce::Graphics&);
    virtual void paintBackground (juce::Graphics&) {}
    virtual void paintForeground (juce::Graphics&) {}

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** Repaints at a display refresh only when the play position has moved by a pixel: a curve
        that is not playing is drawn once (edits repaint by themselves). */
    bool hasNewFrame() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    bool keyStateChanged (bool, juce::Component*) override  { return false; }
    /** The curve changed: points that are gone leave the selection, and it is drawn anew. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    float toScreenX (float x) const noexcept;
    float toScreenY (float y) const noexcept;
    float toCurveX (float px) const noexcept;
    /** Index of the first point within 10 px of a position, -1 for none. */
    int pointAt (juce::Point<float> position) const;
    /** The first segment within 12 px of a position, -1 for none. */
    int segmentNear (juce::Point<float> position) const;

    /** The selected points' ids that still name points, in selection order. */
    juce::Array<juce::uint32> getSelection() const;
    bool isSelected (juce::uint32 pointId) const            { return selection.contains (pointId); }

    juce::Array<juce::uint32> selection;
    std::unordered_map<juce::uint32, juce::Point<float>> dragStart;
    juce::uint32 pressedPoint = 0;       // 0: none
    juce::Point<float> pressPosition { -1.0f, -1.0f };
    juce::Rectangle<int> band;
    bool selecting = false;
    bool pressNearSegment = false;
    juce::Array<CurvePoint> clipboard;
    float from = 0.0f, to = 1.0f;

private:
    void pruneSelection();
    void rebuild (float start, float end);
    /** Deletes the points with these ids, keeping at least one point. */
    void deletePoints (const juce::Array<juce::uint32>& ids);
    void paste();

    Curve* curve = nullptr;
    juce::Array<CurvePoint> shownPoints;   // what the last paint drew
    juce::Path shownPath;
    int drawnPositionX = -1;   // where the play line was at the last refresh that repainted

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
