/*
 * Checks a curve of sorted points in three roles: a function from x to y, a value tree that is
 * saved and loaded, and an object shared between an editor and a playing thread. Points are
 * changed under the curve's lock and sorted afterwards, and the display path is rebuilt from them.
 * Playing records the last position and, if the lock is taken, repeats the last value instead of
 * waiting. Block playing is held to exactly the results of playing sample by sample.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include "AllocationCounter.h"
#include "TestSupport.h"
#include "params/Curve.h"

namespace
{
/** Replaces the curve's points with the given (x, y, curveType, curve_y) list. */
void setPoints (Curve& c, std::initializer_list<CurvePoint> pts)
{
    // New points go in before old ones come out, because removePoint refuses to take the last one.
    // With three new points the default two make five, and two removals at index 0 leave the new
    // three. The list must therefore hold at least one point, or the loop would not end, and be in
    // ascending x, since nothing is sorted here.
    const juce::ScopedLock sl (c.getLock());
    for (auto& p : pts)
        c.addPoint (new CurvePoint (p));
    while (c.getNumPoints() > (int) pts.size())
        c.removePoint (0);
}

// A point's type and bend shape the segment to its right. The defaults, type 1 with a centred
// bend, give a straight line.
CurvePoint pt (float x, float y, int type = 1, float bend = 0.5f)
{
    CurvePoint p;
    p.x = x; p.y = y; p.curveType = type; p.curve_y = bend;
    return p;
}
} // namespace

TEST (CurveTest, DefaultCurveIsARisingLine)
{
    Curve c;
    EXPECT_EQ (c.getNumPoints(), 2);

    const struct { float x, expected; } cases[] = {
        { -1.0f, 0.0f }, { 0.0f, 0.0f }, { 0.25f, 0.25f }, { 0.5f, 0.5f }, { 1.0f, 1.0f }, { 2.0f, 1.0f },
    };
    for (auto& k : cases)
        EXPECT_NEAR (c.getValue (k.x, false), k.expected, 1e-6f) << "x=" << k.x;
}

TEST (CurveTest, SegmentShapes)
{
    const struct { int type; float bend; float x; float expected; } cases[] = {
        { 0, 0.9f, 0.5f, 0.5f },   // straight ignores the bend
        { 1, 0.5f, 0.5f, 0.5f },   // a centred bend is straight
        { 1, 0.0f, 0.5f, 0.25f },  // late change
        { 1, 1.0f, 0.5f, 0.75f },  // early change
        { 2, 0.5f, 0.3f, 1.0f },   // unknown type evaluates to 1 inside the segment
    };
    for (auto& k : cases)
    {
        Curve c;
        // Only the first point's shape matters, as no segment follows the second.
        setPoints (c, { pt (0.0f, 0.0f, k.type, k.bend), pt (1.0f, 1.0f) });
        EXPECT_NEAR (c.getValue (k.x, false), k.expected, 1e-6f) << "type " << k.type << " bend " << k.bend;
        // The end points keep their own values.
        EXPECT_EQ (c.getValue (0.0f, false), 0.0f);
        EXPECT_EQ (c.getValue (1.0f, false), 1.0f);
    }
}

TEST (CurveTest, EqualXMakesAStep)
{
    Curve c;
    // The two points at 0.5 enclose a segment of zero width. Just left of it the value approaches
    // 0.2; at exactly 0.5 the later point wins and gives 0.8.
    setPoints (c, { pt (0.0f, 0.0f, 0), pt (0.5f, 0.2f, 0), pt (0.5f, 0.8f, 0), pt (1.0f, 0.8f, 0) });
    EXPECT_NEAR (c.getValue (0.25f, false), 0.1f, 1e-6f);
    EXPECT_NEAR (c.getValue (0.4999f, false), 0.2f, 1e-3f);
    EXPECT_NEAR (c.getValue (0.5f, false), 0.8f, 1e-6f);
    EXPECT_NEAR (c.getValue (0.75f, false), 0.8f, 1e-6f);
}

TEST (CurveTest, AlwaysKeepsOnePointAndBendsStayFinite)
{
    Curve c;
    // This leaves only the point (1, 1), whose y then applies at any x, hence 1.0 at 0.3.
    EXPECT_TRUE (c.removePoint (0));
    EXPECT_FALSE (c.removePoint (0));
    EXPECT_EQ (c.getNumPoints(), 1);
    EXPECT_EQ (c.getValue (0.3f, false), 1.0f);

    // A flat segment's handle maps to 0/0: the bend must not change and nothing may turn NaN.
    Curve flat;
    setPoints (flat, { pt (0.0f, 0.4f), pt (1.0f, 0.4f) });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    flat.setSegmentBend (0, nan, nan);
    EXPECT_EQ (flat.getPoint (0)->curve_x, 0.5f);
    EXPECT_EQ (flat.getPoint (0)->curve_y, 0.5f);
    // Each coordinate is judged on its own: the infinite x is ignored and stays 0.5, while the
    // finite 3.0 is clamped to 1.
    flat.setSegmentBend (0, std::numeric_limits<float>::infinity(), 3.0f);
    EXPECT_EQ (flat.getPoint (0)->curve_x, 0.5f);
    EXPECT_EQ (flat.getPoint (0)->curve_y, 1.0f);

    // Even a corrupted point (set directly by an editor) and a NaN position give numbers.
    flat.getPoint (0)->curve_y = nan;
    // Writing through the point pointer bypasses the checks in setSegmentBend, so evaluation has
    // to cope with the NaN itself.
    EXPECT_TRUE (std::isfinite (flat.getValue (0.5f, true)));
    EXPECT_TRUE (std::isfinite (flat.getValue (nan, true)));
}

TEST (CurveTest, LoadAppendsDefaultPointsAndCreatesMissingChildren)
{
    Curve c;
    juce::ValueTree t ("curve");
    t.setProperty ("numPts", 3, nullptr);
    juce::ValueTree p0 ("pt0"); p0.setProperty ("x", 0.1, nullptr); p0.setProperty ("y", 0.2, nullptr);
    juce::ValueTree p1 ("pt1"); p1.setProperty ("x", 0.9, nullptr); p1.setProperty ("curveType", 0, nullptr);
    t.appendChild (p0, nullptr);
    t.appendChild (p1, nullptr);

    // The tree promises three points but holds two children, so loading also writes to the tree by
    // adding pt2. The first two children are applied to the curve's existing points, and
    // properties they lack leave those points as they were.
    c.loadState (t);
    ASSERT_EQ (c.getNumPoints(), 3);
    EXPECT_TRUE (t.getChildWithName ("pt2").isValid());

    // The third point kept its defaults; after sorting it sits between the two loaded ones.
    auto* mid = c.getPoint (1);
    EXPECT_EQ (mid->x, 0.5f);
    EXPECT_EQ (mid->y, 0.5f);
    EXPECT_FALSE (mid->active);
    EXPECT_EQ (mid->curveType, 1);
    EXPECT_EQ (c.getPoint (0)->x, 0.1f);
    EXPECT_EQ (c.getPoint (0)->y, 0.2f);
    EXPECT_EQ (c.getPoint (2)->curveType, 0);
    EXPECT_EQ (c.getPoint (2)->y, 1.0f); // absent: kept the current value
    EXPECT_EQ (c.getWindowLength(), 1.0f);
}

TEST (CurveTest, SaveTwiceKeepsOneSetAndRoundTrips)
{
    Curve a;
    setPoints (a, { pt (0.0f, 0.3f, 0), pt (0.6f, 0.9f, 1, 0.2f), pt (1.0f, 0.1f, 2) });
    a.getPoint (1)->active = true;
    a.getPoint (1)->curve_x = 0.7f;

    juce::ValueTree t ("curve");
    a.saveState (t);
    // The second save has to reuse the children pt0 to pt2; appending again would leave six.
    a.saveState (t);
    EXPECT_EQ (t.getNumChildren(), 3);
    EXPECT_EQ ((int) t["numPts"], 3);
    EXPECT_EQ (t.getChild (2).getType().toString(), "pt2");

    Curve b;
    b.loadState (t);
    ASSERT_EQ (b.getNumPoints(), 3);
    for (int i = 0; i < 3; ++i)
    {
        auto* p = a.getPoint (i);
        auto* q = b.getPoint (i);
        EXPECT_EQ (p->x, q->x);
        EXPECT_EQ (p->y, q->y);
        EXPECT_EQ (p->active, q->active);
        EXPECT_EQ (p->curve_x, q->curve_x);
        EXPECT_EQ (p->curve_y, q->curve_y);
        EXPECT_EQ (p->curveType, q->curveType);
    }
    // The first two positions lie on the straight segment and the last two on the bent one. Exact
    // equality is possible because a float survives storage as a double unchanged.
    for (float x : { 0.1f, 0.5f, 0.7f, 0.95f })
        EXPECT_EQ (a.getValue (x, false), b.getValue (x, false));
}

TEST (CurveTest, StoredValuesAreClampedAndMustBeFinite)
{
    // The count is limited to 1..maxPoints, and text that is not a number counts as 0, so it gives
    // 1. 1.0e12 does not fit in a 32-bit int, so it has to be limited before it is narrowed.
    const struct { juce::var numPts; int expectedCount; } counts[] = {
        { 0, 1 }, { -5, 1 }, { 1, 1 }, { 4, 4 }, { 1.0e12, Curve::maxPoints }, { juce::var ("junk"), 1 },
    };
    for (auto& k : counts)
    {
        Curve c;
        juce::ValueTree t ("curve");
        t.setProperty ("numPts", k.numPts, nullptr);
        c.loadState (t);
        EXPECT_EQ (c.getNumPoints(), k.expectedCount) << k.numPts.toString();
        EXPECT_TRUE (std::isfinite (c.getValue (0.5f, true)));
    }

    // Finite values out of range are clamped: x from -3 to 0, curve_y from 7 to 1, y from 4 to 1.
    // Values that are not finite are ignored, leaving what the point already had.
    Curve c;
    juce::ValueTree t ("curve");
    t.setProperty ("numPts", 2, nullptr);
    t.setProperty ("windowLength", std::numeric_limits<double>::quiet_NaN(), nullptr);
    juce::ValueTree p0 ("pt0");
    p0.setProperty ("x", -3.0, nullptr);
    p0.setProperty ("y", std::numeric_limits<double>::quiet_NaN(), nullptr);
    p0.setProperty ("curve_y", 7.0, nullptr);
    juce::ValueTree p1 ("pt1");
    p1.setProperty ("x", std::numeric_limits<double>::infinity(), nullptr);
    p1.setProperty ("y", 4.0, nullptr);
    t.appendChild (p0, nullptr);
    t.appendChild (p1, nullptr);
    c.loadState (t);

    EXPECT_EQ (c.getPoint (0)->x, 0.0f);
    EXPECT_EQ (c.getPoint (0)->y, 0.0f);       // NaN: kept the current value
    EXPECT_EQ (c.getPoint (0)->curve_y, 1.0f);
    EXPECT_EQ (c.getPoint (1)->x, 1.0f);       // infinite: kept the current value
    EXPECT_EQ (c.getPoint (1)->y, 1.0f);
    EXPECT_EQ (c.getWindowLength(), 1.0f);
}

TEST (CurveTest, InvalidTreeOnlyResetsWindowLength)
{
    Curve c;
    juce::ValueTree t ("curve");
    t.setProperty ("windowLength", 3.0, nullptr);
    // A window length above 1 is kept as it is. The tree has no numPts, and the curve still has
    // its two points at the end.
    c.loadState (t);
    EXPECT_EQ (c.getWindowLength(), 3.0f);

    c.loadState (juce::ValueTree());
    EXPECT_EQ (c.getWindowLength(), 1.0f);
    EXPECT_EQ (c.getNumPoints(), 2);
}

TEST (CurveTest, RebuildPathSortsAndBroadcasts)
{
    struct Listener : juce::ChangeListener
    {
        int calls = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    } listener;

    Curve c;
    // Delivers anything still queued from construction, so that the listener counts only the
    // rebuild.
    vntest::pumpMessages (20);
    c.addChangeListener (&listener);
    c.getPoint (0)->x = 0.8f; // an editor dragged the first point past... nothing yet re-sorted
    c.getPoint (0)->y = 0.2f;
    c.rebuildPath (0.0f, 1.0f);
    // Change messages arrive asynchronously, so the callback runs only once the message loop does.
    vntest::pumpMessages (20);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (c.getPoint (0)->x, 0.8f);
    EXPECT_EQ (c.getPoint (1)->x, 1.0f);

    // The path spans the requested window, not the points: it starts at 0 although the first point
    // is at 0.8, and its last step ends just short of 1.
    const auto bounds = c.getDisplayPath().getBounds();
    EXPECT_NEAR (bounds.getX(), 0.0f, 1e-6f);
    EXPECT_NEAR (bounds.getRight(), 0.998f, 1e-3f);
    c.removeChangeListener (&listener);
}

TEST (CurveTest, DisplayPathIsHandedOutAsACopyUnderTheLock)
{
    Curve c;
    // The const reference keeps the returned copy alive. Were it bound to the curve's own path,
    // the load below would change its bounds.
    const juce::Path& held = c.getDisplayPath();
    const auto before = held.getBounds();

    // The load/save thread loads a falling line, which rebuilds the path: what a reader holds stays.
    juce::ValueTree t ("curve");
    t.setProperty ("numPts", 2, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        juce::ValueTree pt ("pt" + juce::String (i));
        // Gives y = 0.75 at x = 0 and 0.5 at x = 1, hence the height of 0.25 checked below.
        pt.setProperty ("x", (double) i, nullptr).setProperty ("y", 0.5 + 0.25 * (1 - i), nullptr);
        t.appendChild (pt, nullptr);
    }
    std::thread loader ([&] { c.loadState (t); });
    loader.join();
    EXPECT_EQ (held.getBounds(), before);
    EXPECT_NEAR (c.getDisplayPath().getBounds().getHeight(), 0.25f, 1e-3f);

    // While another thread holds the lock, a reader waits and a rebuild does not touch the path.
    std::atomic<bool> read { false };
    juce::Path readPath;
    std::thread rebuilder, reader;
    {
        // This scope must close before the joins, or both threads would wait for the lock forever.
        // The lock is re-entrant, so this thread can still call getDisplayPath while holding it.
        const juce::ScopedLock sl (c.getLock());
        rebuilder = std::thread ([&] { c.rebuildPath (0.0f, 0.5f); });
        reader = std::thread ([&] { readPath = c.getDisplayPath(); read = true; });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));   // lets both reach the lock

        EXPECT_FALSE (read.load()) << "the path was read while the lock was held";
        EXPECT_NEAR (c.getDisplayPath().getBounds().getWidth(), 0.998f, 1e-3f) << "the path changed outside the lock";
    }
    rebuilder.join();
    reader.join();
    // Either thread may get the lock first, so the reader may see the old or the new path; only
    // its not being empty is certain.
    EXPECT_FALSE (readPath.isEmpty());
    EXPECT_NEAR (c.getDisplayPath().getBounds().getWidth(), 0.499f, 1e-3f);
    vntest::pumpMessages (10);
}

TEST (CurveTest, PlayingNeverWaitsForAnEditorAndDoesNotAllocate)
{
    Curve c;
    EXPECT_NEAR (c.getValue (0.25f, true), 0.25f, 1e-6f);
    EXPECT_EQ (c.getLastPosition(), 0.25f);

    // The lock has to be held by another thread, since the same thread could simply enter it
    // again.
    vntest::LockHeldElsewhere editor (c.getLock());

    float v = -1.0f;
    {
        vntest::AllocationCounter counter;
        v = c.getValue (0.75f, true);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_NEAR (v, 0.25f, 1e-6f); // the last played value while the editor holds the lock
    // The position moves on to 0.75 even though the value could not be computed.
    EXPECT_EQ (c.getLastPosition(), 0.75f);
    editor.release();

    vntest::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i)
        v = c.getValue ((float) i / 1000.0f, true);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_NEAR (v, 0.999f, 1e-6f);
}

TEST (CurveTest, PlayingABlockGivesWhatPlayingEachSampleGives)
{
    // Straight, bent, flat-bend, step (equal x) and constant (type 2) segments; play positions that
    // run forward, jump back (a loop restart), sit on points and leave the curve at both ends.
    const std::vector<CurvePoint> shapes[] = {
        { pt (0.0f, 0.0f), pt (1.0f, 1.0f) },
        { pt (0.0f, 0.2f, 0), pt (0.2f, 0.9f, 1, 0.1f), pt (0.4f, 0.1f, 1, 0.9f), pt (0.4f, 0.7f, 2),
          pt (0.7f, 0.3f, 1, 0.0f), pt (0.9f, 0.6f, 0), pt (1.0f, 0.0f) },
        { pt (0.3f, 0.5f) },
    };
    std::vector<float> x;
    // Covers -0.1 to about 1.096 in steps of 0.004, so both ends are overrun.
    for (int i = 0; i < 300; ++i)
        x.push_back (-0.1f + (float) i / 250.0f);
    for (float v : { 0.0f, 0.2f, 0.4f, 0.4f, 0.7f, 1.0f, 0.05f, 0.95f, 0.3f, 0.399999f, 0.400001f,
                     std::numeric_limits<float>::quiet_NaN(), 0.6f })
        x.push_back (v);

    for (const auto& shape : shapes)
    {
        Curve c;
        {
            // Same replacement as setPoints, which takes an initializer list and so cannot accept
            // these vectors.
            const juce::ScopedLock sl (c.getLock());
            for (auto& p : shape)
                c.addPoint (new CurvePoint (p));
            while (c.getNumPoints() > (int) shape.size())
                c.removePoint (0);
        }

        // Sorted as after an edit, then as an editor leaves them between adding a point and sorting.
        for (const bool sorted : { true, false })
        {
            // In the second pass only the seven-point shape gets an extra point, at x = 0.1 behind
            // the one at 1.0, which breaks the order. The other two shapes just play again.
            if (sorted)
                c.sortPoints();
            else if (c.getNumPoints() > 2)
                c.addPoint (new CurvePoint (pt (0.1f, 0.8f)));

            std::vector<float> expected;
            for (float v : x)
                expected.push_back (c.getValue (v, true));

            // The shapes stay within 0 to 1, so a sample left unwritten would show up as -1.
            std::vector<float> played (x.size(), -1.0f);
            c.playBlock (x.data(), played.data(), (int) x.size());
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_EQ (played[i], expected[i]) << "shape " << shape.size() << " points, x = " << x[i] << (sorted ? "" : ", unsorted");

            // In place, as the modulator plays it.
            auto inPlace = x;
            // Input and output share memory, so each x must be read before its result replaces it,
            // and the last position must come from the input: 0.6, not the value played there.
            c.playBlock (inPlace.data(), inPlace.data(), (int) inPlace.size());
            EXPECT_EQ (inPlace, played);
            EXPECT_EQ (c.getLastPosition(), 0.6f);
        }
    }
}

TEST (CurveTest, PlayingABlockWhileAnEditorHoldsTheLockRepeatsTheLastValue)
{
    Curve c;
    float first[3] = { 0.1f, 0.2f, 0.3f };
    c.playBlock (first, first, 3);
    EXPECT_NEAR (first[2], 0.3f, 1e-6f);

    vntest::LockHeldElsewhere editor (c.getLock());

    float block[4] = { 0.5f, 0.6f, 0.7f, 0.8f };
    {
        vntest::AllocationCounter counter;
        // The buffer holds positions on entry, so even without the lock every element must be
        // overwritten: 0.5 to 0.8 all become the earlier 0.3. The last position is still taken
        // from the input.
        c.playBlock (block, block, 4);
        EXPECT_EQ (counter.count(), 0u);
    }
    editor.release();

    for (float v : block)
        EXPECT_EQ (v, first[2]);
    EXPECT_EQ (c.getLastPosition(), 0.8f);
}
