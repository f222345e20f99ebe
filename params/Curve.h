#pragma once
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <atomic>

/** One breakpoint of a Curve. The segment that starts at this point takes its shape from
    curveType (0 straight, 1 quadratic bend, anything else evaluates to 1) and curve_y. */
struct CurvePoint
{
    /** A number no other point of this process has had: editors name points by it, so a point that
        is deleted or replaced (a preset load) can never be reached through a stale reference. It is
        not stored; a copied record keeps it until it is given a fresh one. */
    juce::uint32 id = nextId();
    static juce::uint32 nextId() noexcept;

    bool active = false;
    float x = 0.5f;
    float y = 0.5f;
    float curve_x = 0.5f; // where the editor shows the bend handle, 0..1 of the segment's width
    float curve_y = 0.5f; // bend of the segment, 0..1 (0.5 = straight)
    int curveType = 1;
};

/** An editable breakpoint function y = f(x) on 0..1.

    The curve modulator plays it on the audio thread while the editors change it on the message
    thread; the point list is guarded by one re-entrant lock. The player's evaluation (with
    rememberPosition set) only tries the lock: while an editor holds it, the value it played last
    is returned, so the audio thread never waits.

    The curve always keeps at least one point; stored values are clamped to 0..1 when loaded. */
class Curve : public juce::ChangeBroadcaster
{
public:
    Curve();
    ~Curve() override;

    /** Evaluates the curve at x. With rememberPosition set, x becomes the last play position. */
    float getValue (float x, bool rememberPosition);

    /** Plays a block: values[i] = getValue (x[i], true) for i in 0..numSamples-1, with the lock
        tried once for the whole block (when an editor holds it, the whole block repeats the value
        played last) and the segment search carried from one sample to the next. values may be x
        itself. Audio thread: never waits, never allocates. */
    void playBlock (const float* x, float* values, int numSamples) noexcept;

    /** Rebuilds the 500-step display path over from..to, sorting the points first, and sends a
        change message. Message thread. */
    void rebuildPath (float from, float to);

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree) const;

    //==============================================================================
    // The point list. Each call locks on its own; hold getLock() around a sequence of calls
    // that must see one consistent list (or while using a point pointer).
    const juce::CriticalSection& getLock() const noexcept { return lock; }
    int getNumPoints() const;
    CurvePoint* getPoint (int index) const;
    /** Takes ownership of the point and appends it. */
    void addPoint (CurvePoint* point);
    /** Deletes the point at index; refuses to remove the last remaining point. */
    bool removePoint (int index);
    int indexOf (const CurvePoint* point) const;
    /** Index of the point with this id, -1 when no point has it (any more). */
    int indexOfId (juce::uint32 pointId) const;
    /** Copies of the points in list order, taken under the lock. */
    juce::Array<CurvePoint> getPoints() const;
    void sortPoints();

    /** Sets the bend of the segment starting at index; non-finite values (a flat or zero-width
        segment's handle) leave the bend as it was. */
    void setSegmentBend (int index, float curveX, float curveY);

    /** A copy of the display path, taken under the lock (the load/save thread may rebuild it). */
    juce::Path getDisplayPath() const;
    float getLastPosition() const noexcept { return lastPosition.load (std::memory_order_relaxed); }
    float getWindowLength() const noexcept { return windowLength; }

    /** Most points a loaded tree may create. */
    static constexpr int maxPoints = 1024;

private:
    float evaluateLocked (float x) const noexcept;
    static float evaluateSegment (const CurvePoint& l, const CurvePoint& r, float x) noexcept;

    juce::CriticalSection lock;
    juce::OwnedArray<CurvePoint> points;
    juce::Path displayPath;   // guarded by lock
    std::atomic<float> lastPosition { 0.0f };
    std::atomic<float> lastPlayedValue { 0.0f };
    float windowLength = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Curve)
};
