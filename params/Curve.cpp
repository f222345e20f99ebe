/*
 * Evaluates, draws, stores and edits a curve made of breakpoints. Single values and whole blocks
 * both end in the same segment formula, which takes its shape from the segment's left point; the
 * display path is sampled through it too. Playback leaves its position and last value in atomics,
 * and that value stands in when the lock is taken. Adding, removing or bending points leaves the
 * display path as it was, so an edit needs rebuildPath afterwards, which also restores the x order
 * the segment search relies on. Loading does this itself.
 */
#include "params/Curve.h"
#include <algorithm>
#include <cmath>

namespace
{
const juce::Identifier numPtsId ("numPts");
const juce::Identifier windowLengthId ("windowLength");
const juce::Identifier xId ("x");
const juce::Identifier yId ("y");
const juce::Identifier activeId ("active");
const juce::Identifier curveXId ("curve_x");
const juce::Identifier curveYId ("curve_y");
const juce::Identifier curveTypeId ("curveType");

juce::Identifier pointChildName (int index) { return juce::Identifier ("pt" + juce::String (index)); }

/** A stored unit value: clamped to 0..1, or the current one when missing or not a finite number. */
float readUnit (const juce::ValueTree& t, const juce::Identifier& id, float current)
{
    if (! t.hasProperty (id))
        return current;

    const auto v = static_cast<float> (static_cast<double> (t.getProperty (id)));
    // The finite test must come before the clamp: NaN compares false with both limits and would
    // pass through jlimit unchanged.
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : current;
}

struct ByX
{
    static int compareElements (const CurvePoint* a, const CurvePoint* b) noexcept
    {
        return a->x < b->x ? -1 : (b->x < a->x ? 1 : 0);
    }
};
} // namespace

juce::uint32 CurvePoint::nextId() noexcept
{
    static std::atomic<juce::uint32> counter { 0 };
    // Atomic because points can be created on different threads. The first id handed out is 1.
    return ++counter;
}

Curve::Curve()
{
    // The default curve is the straight line y = x: both points keep curveType 1 with curve_y 0.5,
    // which bends nothing. The list owns the points.
    auto* a = new CurvePoint();
    a->x = 0.0f; a->y = 0.0f;
    auto* b = new CurvePoint();
    b->x = 1.0f; b->y = 1.0f;
    points.add (a);
    points.add (b);
    rebuildPath (0.0f, 1.0f);
}

Curve::~Curve() = default;

float Curve::getValue (float x, bool rememberPosition)
{
    if (! std::isfinite (x))
        x = 0.0f;

    if (rememberPosition)
    {
        // Stored before the lock is tried, so the shown position keeps moving while an edit blocks
        // evaluation.
        lastPosition.store (x, std::memory_order_relaxed);

        const juce::ScopedTryLock sl (lock);
        if (! sl.isLocked())
            return lastPlayedValue.load (std::memory_order_relaxed);

        const auto v = evaluateLocked (x);
        lastPlayedValue.store (v, std::memory_order_relaxed);
        return v;
    }

    const juce::ScopedLock sl (lock);
    return evaluateLocked (x);
}

float Curve::evaluateLocked (float x) const noexcept
{
    const int n = points.size();
    if (n == 0)
        return 0.0f;

    const auto* first = points.getUnchecked (0);
    const auto* last = points.getUnchecked (n - 1);
    // Outside the points the end values hold. These tests also settle a one-point curve, so the
    // search below has at least two points to work with.
    if (x <= first->x) return first->y;
    if (x >= last->x)  return last->y;

    int i = 0;
    // An x exactly on an inner point belongs to the segment starting there: with points at 0, 0.5
    // and 1, x = 0.5 gives i = 1. The bound n - 1 keeps i + 1 a valid index.
    while (i + 1 < n - 1 && x >= points.getUnchecked (i + 1)->x)
        ++i;

    return evaluateSegment (*points.getUnchecked (i), *points.getUnchecked (i + 1), x);
}

float Curve::evaluateSegment (const CurvePoint& l, const CurvePoint& r, float x) noexcept
{
    const float width = r.x - l.x;
    // Written as a negation so that NaN is caught along with zero and negative widths, which
    // points sharing an x or not yet sorted can produce. It also keeps the division below from
    // dividing by zero.
    if (! (width > 0.0f))
        return l.y;

    const float t = (x - l.x) / width;

    switch (l.curveType)
    {
        case 0:
            return l.y + (r.y - l.y) * t;

        case 1:
        {
            const float h = juce::jlimit (0.0f, 1.0f, t);
            const float c = std::isfinite (l.curve_y) ? juce::jlimit (0.0f, 1.0f, l.curve_y) : 0.5f;
            // A quadratic Bezier from 0 to 1 with its middle control value at c, scaled to the two
            // y values. It passes through both ends for every c. Halfway (h = 0.5) from y 0 to 1,
            // c = 0 gives 0.25, c = 0.5 gives 0.5 and c = 1 gives 0.75.
            return l.y + (r.y - l.y) * (2.0f * c * (h - h * h) + h * h);
        }

        default:
            return 1.0f;
    }
}

void Curve::playBlock (const float* x, float* values, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Read before the loop, because values may be the same memory as x and would have overwritten
    // the input by then.
    const float lastX = std::isfinite (x[numSamples - 1]) ? x[numSamples - 1] : 0.0f;
    lastPosition.store (lastX, std::memory_order_relaxed);

    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked())
    {
        std::fill (values, values + numSamples, lastPlayedValue.load (std::memory_order_relaxed));
        return;
    }

    const int n = points.size();
    if (n == 0)
    {
        std::fill (values, values + numSamples, 0.0f);
        lastPlayedValue.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const auto* const* pts = points.begin();
    const auto& first = *pts[0];
    const auto& last = *pts[n - 1];

    // The search below starts from the segment of the sample before, which finds what a scan from
    // the first point finds only while the points are in order (an editor sorts them after each
    // change, but may be between the two steps now).
    bool sorted = true;
    // Equal x values count as sorted. The check stays valid for the whole block because the lock
    // is held until the end.
    for (int k = 1; k < n && sorted; ++k)
        sorted = ! (pts[k]->x < pts[k - 1]->x);

    int seg = 0;
    float v = 0.0f;

    for (int s = 0; s < numSamples; ++s)
    {
        float xs = x[s];
        if (! std::isfinite (xs))
            xs = 0.0f;

        if (xs <= first.x)
            v = first.y;
        else if (xs >= last.x)
            v = last.y;
        else
        {
            // Restarts the search when x has moved back before the current segment, as a wrapping
            // phase does. With points at 0, 0.25, 0.5 and 1, the samples 0.3, 0.6 and 0.1 use
            // segments 1, 2 and 0. In an unsorted list every sample searches from the first point.
            if (! sorted || xs < pts[seg]->x)
                seg = 0;
            while (seg + 1 < n - 1 && xs >= pts[seg + 1]->x)
                ++seg;

            v = evaluateSegment (*pts[seg], *pts[seg + 1], xs);
        }

        values[s] = v;
    }

    // The block's final value is what the next block repeats if it finds the lock taken.
    lastPlayedValue.store (v, std::memory_order_relaxed);
}

void Curve::rebuildPath (float from, float to)
{
    {
        // The inner scope gives up this lock before the change message is sent. An empty list
        // leaves the path cleared and sends no message.
        const juce::ScopedLock sl (lock);
        displayPath.clear();

        if (points.isEmpty())
            return;

        ByX comparator;
        points.sort (comparator, false);

        for (int k = 0; k < 500; ++k)
        {
            // k stops at 499, so the last sample lies one step before the end: over 0..1 the step
            // is 0.002 and the last x is 0.998.
            const float xk = (float) k / 500.0f * (to - from) + from;
            const float v = evaluateLocked (xk);
            // Flipped because screen y grows downwards, so a value of 1 is drawn at the top.
            if (k == 0)
                displayPath.startNewSubPath (xk, 1.0f - v);
            else
                displayPath.lineTo (xk, 1.0f - v);
        }
    }

    sendChangeMessage();
}

juce::Path Curve::getDisplayPath() const
{
    const juce::ScopedLock sl (lock);
    return displayPath;
}

void Curve::loadState (juce::ValueTree tree)
{
    const juce::ScopedLock sl (lock);

    // An invalid tree yields the default here, so it resets the window length to 1 while the
    // points stay as they are.
    const auto storedLength = static_cast<float> (static_cast<double> (tree.getProperty (windowLengthId, 1.0)));
    windowLength = std::isfinite (storedLength) ? storedLength : 1.0f;

    if (! tree.isValid())
        return;

    auto storedCount = static_cast<double> (tree.getProperty (numPtsId, points.size()));
    if (! std::isfinite (storedCount))
        storedCount = points.size();
    // Clamped as a double, since converting an out-of-range double to int is undefined. A stored 0
    // becomes 1, and 5000 becomes maxPoints.
    const int n = static_cast<int> (juce::jlimit (1.0, (double) maxPoints, storedCount));

    // Existing points are reused and only the difference is added or deleted at the end, so a
    // property missing from the tree keeps the value its point already had.
    while (points.size() < n)
        points.add (new CurvePoint());
    while (points.size() > n)
        points.removeLast();

    for (int i = 0; i < n; ++i)
    {
        // A missing child is added to the caller's tree, empty, and its point then keeps its
        // current values.
        auto child = tree.getOrCreateChildWithName (pointChildName (i), nullptr);
        auto* p = points.getUnchecked (i);
        p->id = CurvePoint::nextId();   // loaded points are new points to any editor
        p->x = readUnit (child, xId, p->x);
        p->y = readUnit (child, yId, p->y);
        p->active = static_cast<bool> (child.getProperty (activeId, p->active));
        p->curve_x = readUnit (child, curveXId, p->curve_x);
        p->curve_y = readUnit (child, curveYId, p->curve_y);
        p->curveType = static_cast<int> (child.getProperty (curveTypeId, p->curveType));
    }

    // Runs with the lock still held, which works because it is re-entrant. The player therefore
    // can't see a half-loaded or unsorted list.
    rebuildPath (0.0f, 1.0f);
}

void Curve::saveState (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;

    const juce::ScopedLock sl (lock);
    // Drops children of an earlier save; otherwise a list that has become shorter would leave old
    // points behind in the tree.
    tree.removeAllChildren (nullptr);
    tree.setProperty (numPtsId, points.size(), nullptr);
    tree.setProperty (windowLengthId, windowLength, nullptr);

    for (int i = 0; i < points.size(); ++i)
    {
        const auto* p = points.getUnchecked (i);
        juce::ValueTree child (pointChildName (i));
        child.setProperty (xId, p->x, nullptr);
        child.setProperty (yId, p->y, nullptr);
        child.setProperty (activeId, p->active, nullptr);
        child.setProperty (curveXId, p->curve_x, nullptr);
        child.setProperty (curveYId, p->curve_y, nullptr);
        child.setProperty (curveTypeId, p->curveType, nullptr);
        tree.appendChild (child, nullptr);
    }
}

int Curve::getNumPoints() const
{
    const juce::ScopedLock sl (lock);
    return points.size();
}

CurvePoint* Curve::getPoint (int index) const
{
    const juce::ScopedLock sl (lock);
    // An index out of range gives null.
    return points[index];
}

void Curve::addPoint (CurvePoint* point)
{
    if (point == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    // Appended at the end whatever its x, so the list may be out of order until it is next sorted.
    points.add (point);
}

bool Curve::removePoint (int index)
{
    const juce::ScopedLock sl (lock);
    if (points.size() <= 1 || ! juce::isPositiveAndBelow (index, points.size()))
        return false;

    points.remove (index);
    return true;
}

int Curve::indexOf (const CurvePoint* point) const
{
    const juce::ScopedLock sl (lock);
    return points.indexOf (point);
}

int Curve::indexOfId (juce::uint32 pointId) const
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < points.size(); ++i)
        if (points.getUnchecked (i)->id == pointId)
            return i;
    return -1;
}

juce::Array<CurvePoint> Curve::getPoints() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<CurvePoint> copies;
    copies.ensureStorageAllocated (points.size());
    // The copies keep their ids, so a copy can be matched to its point later through indexOfId.
    for (auto* p : points)
        copies.add (*p);
    return copies;
}

void Curve::sortPoints()
{
    const juce::ScopedLock sl (lock);
    ByX comparator;
    points.sort (comparator, false);
}

void Curve::setSegmentBend (int index, float curveX, float curveY)
{
    const juce::ScopedLock sl (lock);
    // An index out of range gives null here, and the call then changes nothing.
    if (auto* p = points[index])
    {
        // Each coordinate is checked by itself, so a finite one is applied even when the other is
        // not.
        if (std::isfinite (curveX)) p->curve_x = juce::jlimit (0.0f, 1.0f, curveX);
        if (std::isfinite (curveY)) p->curve_y = juce::jlimit (0.0f, 1.0f, curveY);
    }
}
