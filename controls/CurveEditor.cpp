/*
 * Shows a Curve and lets the user select, move, bend, add, delete, copy and paste its points. The
 * mouse and key methods change the curve, then call rebuild, which renews its path for an x range
 * and repaints. Points are remembered by id rather than index or pointer, since the curve can
 * change between events; pruneSelection drops ids that have gone. A press records the start
 * positions that mouseDrag works from, and mouseUp ends the gesture. paintCurve draws from copies,
 * so a held lock does not stall it.
 */
#include "controls/CurveEditor.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"
#include <cmath>

namespace
{
float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }
}

// The component is its own KeyListener, so keys arrive in the two-argument keyPressed. A null
// curve is allowed here: setCurve ignores it, and the other methods test for it.
CurveEditor::CurveEditor (Curve* c)
{
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    setOpaque (false);

    getSharedData()->getEdgeMask();

    enableEdgeFade();
    setCurve (c);
}

// The editor does not delete the curve, but it does unregister from it, so the curve must still
// exist at this point.
CurveEditor::~CurveEditor()
{
    removeKeyListener (this);

    if (curve != nullptr)
        curve->removeChangeListener (this);
}

void CurveEditor::setCurve (Curve* newCurve)
{
    // Null does not detach the editor; it keeps the curve it has. Setting the same curve again
    // keeps the selection.
    if (newCurve == nullptr || newCurve == curve)
        return;

    if (curve != nullptr)
        curve->removeChangeListener (this);

    curve = newCurve;
    // These copies must go with the old curve, or paintCurve would show it again whenever it fails
    // to get the new curve's lock.
    shownPoints.clear();
    shownPath.clear();
    selection.clear();
    dragStart.clear();
    pressedPoint = 0;
    pressPosition = { -1.0f, -1.0f };
    curve->rebuildPath (from, to);
    curve->addChangeListener (this);
    repaint();
}

void CurveEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    pruneSelection();
    repaint();
}

// Reports true only when the play line has moved to another pixel column. With a range of 0 to 1
// and a width of 400, positions 0.5 and 0.501 both give column 200, so the second asks for no new
// frame.
bool CurveEditor::hasNewFrame()
{
    if (curve == nullptr)
        return false;

    // The play line's x as paintCurve draws it (none at position 0).
    const float position = curve->getLastPosition();
    const int x = position > 0.0f && to - from > 0.0f ? (int) ((position - from) * (float) getWidth() / (to - from)) : -1;

    if (x == drawnPositionX)
        return false;

    drawnPositionX = x;
    return true;
}

//==============================================================================
float CurveEditor::toScreenX (float x) const noexcept
{
    return to - from > 0.0f ? (x - from) * (float) getWidth() / (to - from) : 0.0f;
}

// Curve y grows upward and screen y downward: at a height of 200, y 0.75 lies at pixel 50.
float CurveEditor::toScreenY (float y) const noexcept
{
    return (1.0f - y) * (float) getHeight();
}

// The inverse of toScreenX. A width of zero gives the left end of the range instead of a division
// by zero.
float CurveEditor::toCurveX (float px) const noexcept
{
    return getWidth() > 0 ? from + (to - from) * px / (float) getWidth() : 0.0f;
}

// Hits anything in a square reaching 10 pixels each way from a point, whatever the zoom. Where
// squares overlap, the lowest index wins, not the nearest point.
int CurveEditor::pointAt (juce::Point<float> pos) const
{
    if (curve == nullptr)
        return -1;

    const auto points = curve->getPoints();

    for (int i = 0; i < points.size(); ++i)
        if (std::abs (toScreenX (points[i].x) - pos.x) <= 10.0f && std::abs (toScreenY (points[i].y) - pos.y) <= 10.0f)
            return i;

    return -1;
}

// Measures against the straight line between two neighbouring points, not the bent curve drawn
// between them.
int CurveEditor::segmentNear (juce::Point<float> pos) const
{
    if (curve == nullptr)
        return -1;

    const auto points = curve->getPoints();

    for (int i = 0; i + 1 < points.size(); ++i)
    {
        const juce::Line<float> segment ({ toScreenX (points[i].x), toScreenY (points[i].y) },
                                         { toScreenX (points[i + 1].x), toScreenY (points[i + 1].y) });
        juce::Point<float> nearest;
        // Perpendicular distance when the foot falls on the segment, else the nearer end.
        if (segment.getDistanceFromPoint (pos, nearest) <= 12.0f)
            return i;
    }

    return -1;
}

// Returns the selected ids that still exist, in their stored order, so pruneSelection can compare
// the two arrays directly.
juce::Array<juce::uint32> CurveEditor::getSelection() const
{
    juce::Array<juce::uint32> live;

    if (curve != nullptr)
        for (auto id : selection)
            if (curve->indexOfId (id) >= 0)
                live.add (id);

    return live;
}

void CurveEditor::pruneSelection()
{
    const auto live = getSelection();

    if (live != selection)
    {
        selection = live;
        repaint();
    }

    // Id 0 stands for no pressed point.
    if (pressedPoint != 0 && (curve == nullptr || curve->indexOfId (pressedPoint) < 0))
        pressedPoint = 0;
}

void CurveEditor::rebuild (float start, float end)
{
    if (curve != nullptr)
        curve->rebuildPath (start, end);

    repaint();
}

// Callers must rebuild afterwards, as this neither renews the path nor repaints.
void CurveEditor::deletePoints (const juce::Array<juce::uint32>& ids)
{
    if (curve == nullptr)
        return;

    // Held over the whole loop so that an index stays valid between its lookup and the removal.
    // Each index is looked up afresh because a removal shifts the later ones.
    const juce::ScopedLock sl (curve->getLock());

    for (auto id : ids)
    {
        const int index = curve->indexOfId (id);
        if (index >= 0)
            curve->removePoint (index);   // refuses the last point
    }
}

//==============================================================================
void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.position;

    if (pointAt (pos) >= 0)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (segmentNear (pos) >= 0)
        setMouseCursor (getSelection().size() < 2 ? juce::MouseCursor::UpDownResizeCursor
                                                  : juce::MouseCursor::DraggingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);

    // The handle that paintCurve shows depends on the segment under the mouse.
    repaint();
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    pruneSelection();
    selecting = false;
    pressPosition = e.position;

    const int index = pointAt (e.position);
    pressNearSegment = segmentNear (e.position) >= 0;
    pressedPoint = 0;

    if (index >= 0)
    {
        // pointAt worked on a copy of the points, so the index is looked up again under the lock
        // and may give no point by now.
        const juce::ScopedLock sl (curve->getLock());
        if (auto* p = curve->getPoint (index))
            pressedPoint = p->id;
    }

    if (pressedPoint != 0)
    {
        // Shift toggles the pressed point. Without it, an unselected point becomes the whole
        // selection, while a selected one leaves the group intact so that a drag can move all of
        // it; mouseUp narrows the group if no drag follows.
        if (e.mods.isShiftDown())
        {
            if (selection.contains (pressedPoint)) selection.removeAllInstancesOf (pressedPoint);
            else                                   selection.add (pressedPoint);
        }
        else if (! selection.contains (pressedPoint))
        {
            selection = { pressedPoint };
        }
    }
    else if (! (selection.size() >= 2 && pressNearSegment))
    {
        selection.clear();
    }

    dragStart.clear();
    {
        // Start positions are taken for the whole selection, not just the pressed point, because
        // mouseDrag moves all of it by one offset.
        const juce::ScopedLock sl (curve->getLock());
        for (auto id : selection)
            if (auto* p = curve->getPoint (curve->indexOfId (id)))
                dragStart[id] = { p->x, p->y };
    }

    repaint();
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    const auto down = e.mouseDownPosition;

    if (! selection.isEmpty())
    {
        // The offset runs from the press to the current position, not from the last event, so
        // clamping loses nothing. A point starting at y 0.9 stops at 1 when dragged up by 0.3, and
        // sits at 0.95 once the mouse is back to an offset of 0.05.
        const float dx = toCurveX (e.position.x) - toCurveX (down.x);
        const float dy = getHeight() > 0 ? (down.y - e.position.y) / (float) getHeight() : 0.0f;

        {
            const juce::ScopedLock sl (curve->getLock());
            for (auto id : selection)
            {
                auto start = dragStart.find (id);
                auto* p = curve->getPoint (curve->indexOfId (id));

                if (p == nullptr || start == dragStart.end())
                    continue;

                // The upper limit is the right end of the shown range, so a drag cannot carry a
                // point out of view on that side.
                p->x = juce::jlimit (0.0f, to, start->second.x + dx);
                p->y = clamp01 (start->second.y + dy);
            }
        }

        pressPosition = { -1.0f, -1.0f };
        rebuild (from, to);
        return;
    }

    // Reached only with an empty selection: the press was beside a segment, or on a point that
    // Shift has just deselected.
    if (pressedPoint != 0 || pressNearSegment)
    {
        const auto points = curve->getPoints();

        for (int i = 0; i + 1 < points.size(); ++i)
        {
            const float sx0 = toScreenX (points[i].x), sx1 = toScreenX (points[i + 1].x);
            const float sy0 = toScreenY (points[i].y), sy1 = toScreenY (points[i + 1].y);

            // The segment is chosen by where the press was, so it stays the same when the mouse
            // leaves it and the clamps hold the bend at its edge. Shares are measured from the
            // left point towards the right one, which also suits rising segments: with ends at
            // pixels 180 and 80, a mouse at 130 gives 0.5.
            if (sx0 <= down.x && down.x <= sx1)
                curve->setSegmentBend (i, clamp01 ((e.position.x - sx0) / (sx1 - sx0)),
                                          clamp01 ((e.position.y - sy0) / (sy1 - sy0)));
        }

        pressPosition = { -1.0f, -1.0f };
        rebuild (from, to);
        return;
    }

    selecting = true;
    // Sorting the corners lets the band be pulled in any direction.
    band = juce::Rectangle<int>::leftTopRightBottom (juce::jmin ((int) down.x, (int) e.position.x),
                                                     juce::jmin ((int) down.y, (int) e.position.y),
                                                     juce::jmax ((int) down.x, (int) e.position.x),
                                                     juce::jmax ((int) down.y, (int) e.position.y));
    repaint();
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    if (selecting && curve != nullptr)
    {
        // The band replaces the selection. Its right and bottom edges are exclusive, so a band
        // without width or height selects nothing.
        selection.clear();
        for (const auto& p : curve->getPoints())
        {
            const float sx = toScreenX (p.x), sy = toScreenY (p.y);
            if (sx >= (float) band.getX() && sx < (float) band.getRight() && sy >= (float) band.getY() && sy < (float) band.getBottom())
                selection.add (p.id);
        }

        selecting = false;
        // A plain click on one point of a group selects that point alone. This waits for the
        // release because at the press a group drag was still possible.
        repaint();
    }
    else if (! e.mouseWasDraggedSinceMouseDown() && pressedPoint != 0 && ! e.mods.isShiftDown() && selection.size() >= 2)
    {
        selection = { pressedPoint };
        repaint();
    }

    // pressPosition is left as it is, since paste uses it after the button is up.
    dragStart.clear();
    pressedPoint = 0;
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    const int index = pointAt (e.position);

    if (index >= 0)
    {
        juce::uint32 id = 0;
        {
            const juce::ScopedLock sl (curve->getLock());
            if (auto* p = curve->getPoint (index))
                id = p->id;
        }

        // The last point stays, and stays selected.
        if (curve->getNumPoints() > 1)
        {
            selection.removeAllInstancesOf (id);
            deletePoints ({ id });
        }

        rebuild (0.0f, 1.0f);
        return;
    }

    auto* point = new CurvePoint();
    point->active = false;
    // A bend of 0.5 each way puts the handle midway between the segment's two ends.
    point->curve_x = point->curve_y = 0.5f;
    point->curveType = 1;
    point->x = toCurveX (e.position.x);
    point->y = getHeight() > 0 ? 1.0f - e.position.y / (float) getHeight() : 0.0f;
    // The id is copied before the curve receives the point, so the pointer is not used after that.
    const auto id = point->id;
    curve->addPoint (point);
    selection = { id };
    pressPosition = { -1.0f, -1.0f };
    rebuild (from, to);
}

void CurveEditor::paste()
{
    if (clipboard.isEmpty() || curve == nullptr)
        return;

    // The leftmost copy lands at pressPosition and the others keep their distances. With copies at
    // 0.2, 0.3 and 0.5 and an anchor of 0.4, they go to 0.4, 0.5 and 0.7, and old points from 0.4
    // to 0.7 are replaced.
    const float anchor = toCurveX (pressPosition.x);
    float lo = clipboard.getReference (0).x, hi = lo;

    for (const auto& p : clipboard)
    {
        lo = juce::jmin (lo, p.x);
        hi = juce::jmax (hi, p.x);
    }

    // The points the pasted span covers, collected before the copies arrive.
    juce::Array<juce::uint32> covered;
    for (const auto& p : curve->getPoints())
        if (anchor <= p.x && p.x <= anchor + (hi - lo))
            covered.add (p.id);

    selection.clear();

    for (const auto& copy : clipboard)
    {
        auto* point = new CurvePoint (copy);
        // The original may still be on the curve, and selection and deletion find points by id, so
        // each copy needs its own.
        point->id = CurvePoint::nextId();
        point->x = copy.x + (anchor - lo);
        selection.add (point->id);
        curve->addPoint (point);
    }

    // Deleting comes after adding because removePoint refuses the last point: if the span covered
    // the whole curve, deleting first would leave one old point behind.
    deletePoints (covered);
    // Neighbours in the list are treated as joined by a segment, so the points must be in x order
    // before the path is rebuilt.
    curve->sortPoints();
    rebuild (0.0f, 1.0f);
}

// Returns true for every key, handled or not, so none travels on to other components.
bool CurveEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (curve == nullptr)
        return true;

    const bool command = key.getModifiers().isCommandDown();
    const int code = key.getKeyCode();

    if (command && (code == 'C' || code == 'c'))
    {
        // Copying with nothing selected therefore empties the clipboard. It holds whole points,
        // not ids, so pasting still works after the originals are deleted.
        clipboard.clear();
        const juce::ScopedLock sl (curve->getLock());
        for (auto id : selection)
            if (auto* p = curve->getPoint (curve->indexOfId (id)))
                clipboard.add (*p);
    }
    else if (command && (code == 'V' || code == 'v'))
    {
        paste();
    }
    else if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && ! selection.isEmpty())
    {
        deletePoints (selection);
        selection.clear();
        rebuild (0.0f, 1.0f);
    }

    return true;
}

//==============================================================================
void CurveEditor::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (VnColourIds::wells));

    paintBackground (g);
    paintCurve (g);

    if (selecting)
    {
        const auto accent = findColour (VnColourIds::accent);
        g.setColour (accent.withAlpha (0.15f));
        g.fillRect (band);
        g.setColour (accent.withAlpha (0.5f));
        g.drawRect (band, 1);
    }

    // Drawn after the curve and the band, so it lies over both; the border comes last.
    paintForeground (g);
    paintLightGradient (g, *this);

    const auto border = findColour (VnColourIds::border);
    g.setGradientFill (juce::ColourGradient (border, 0.0f, 0.0f, border.withAlpha (0.0f).withRotatedHue (0.05f),
                                             0.0f, (float) (getHeight() / 3), false));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 2.5f);
}

void CurveEditor::paintCurve (juce::Graphics& g)
{
    if (curve == nullptr)
        return;

    // The picture is drawn from copies taken under the curve's lock, which is held only for the
    // copying. While another thread holds it (a preset load), the last copies are drawn: painting
    // never waits for the curve.
    {
        const juce::ScopedTryLock sl (curve->getLock());
        if (sl.isLocked())
        {
            shownPoints = curve->getPoints();
            shownPath = curve->getDisplayPath();
        }
    }

    const auto& points = shownPoints;
    // A copy, because the transform below changes the path in place and shownPath must stay in
    // curve units for the next paint.
    auto path = shownPath;
    const float lastPosition = curve->getLastPosition();

    const float w = (float) getWidth(), h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    // Shrinks the drawing about its centre to leave a margin of 4 pixels: at a width of 400 the
    // scale is 0.98 and x 0 moves to pixel 4. A dot's radius of 3 plus half its outline just fits
    // there. Hit tests use the unscaled positions, a difference well inside their tolerance.
    g.addTransform (juce::AffineTransform::scale (1.0f - 8.0f / w, 1.0f - 8.0f / h,
                                                  (float) (getWidth() / 2), (float) (getHeight() / 2)));

    // The curve and its points are drawn in the palette's text colour, the one made to stand out
    // from the wells this editor fills itself with (the border colour is of the wells' own hue and
    // all but vanishes on them); selected points, handles and the play position in the accent.
    const auto ink = findColour (VnColourIds::text).withAlpha (1.0f);
    const auto accent = findColour (VnColourIds::accent);

    if (to - from > 0.0f && ! path.isEmpty())
    {
        // Only x is shifted by the range. The path's y is scaled without being flipped, so it must
        // already run downward from 0 to 1, unlike the points, which go through toScreenY.
        path.applyTransform (juce::AffineTransform::translation (-from, 0.0f).scaled (w / (to - from), h));
        g.setColour (ink.withAlpha (0.85f));
        g.strokePath (path, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (const auto& p : points)
    {
        const auto base = selection.contains (p.id) ? accent : ink;
        const juce::Rectangle<float> dot (toScreenX (p.x) - 3.0f, toScreenY (p.y) - 3.0f, 6.0f, 6.0f);
        g.setColour (base.withMultipliedBrightness (0.75f));
        g.fillEllipse (dot);
        g.setColour (base);
        g.drawEllipse (dot, 2.0f);
    }

    const bool buttonDown = isMouseButtonDown();
    const auto mouse = getMouseXYRelative().toFloat();
    const bool over = isMouseOver (false) || (getLocalBounds().toFloat().contains (mouse) && isMouseOver (true));

    for (int i = 0; i + 1 < points.size(); ++i)
    {
        const float sx0 = toScreenX (points[i].x), sx1 = toScreenX (points[i + 1].x);
        const float sy0 = toScreenY (points[i].y), sy1 = toScreenY (points[i + 1].y);
        // While a button is down, the pressed segment keeps its handle wherever the mouse goes.
        // Once a drag sets pressPosition to -1, segments starting at or right of the left edge no
        // longer match. The hover test leaves out the right end, so a shared point does not show
        // two handles.
        const bool show = buttonDown ? (sx0 <= pressPosition.x && pressPosition.x <= sx1)
                                     : (over && sx0 <= mouse.x && mouse.x < sx1);
        if (! show)
            continue;

        // Places the handle by the same shares that mouseDrag stores: a curve_x of 0.5 between
        // pixels 100 and 200 gives 150.
        const juce::Point<float> handle (sx0 + (sx1 - sx0) * points[i].curve_x, sy0 + (sy1 - sy0) * points[i].curve_y);
        g.setColour (accent.withBrightness (0.75f).withMultipliedSaturation (0.5f));
        g.drawEllipse (handle.x - 2.0f, handle.y - 2.0f, 4.0f, 4.0f, 1.5f);
        g.setColour (accent.withAlpha (0.25f));
        g.drawLine ({ handle, { sx0, sy0 } }, 1.5f);
        g.drawLine ({ handle, { sx1, sy1 } }, 1.5f);
    }

    if (lastPosition > 0.0f && to - from > 0.0f)
    {
        g.setColour (accent);
        // Keep this formula in step with hasNewFrame, which uses it to decide whether the line has
        // moved.
        const int x = (int) ((lastPosition - from) * w / (to - from));
        g.drawVerticalLine (x, 0.0f, h);
    }
}
