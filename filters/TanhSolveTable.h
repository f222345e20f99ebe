#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

/** The solution of z + k tanh (z) = u, as t = tanh (z), read from a table.

    The saturating state-variable sections solve an equation of this form every sample (the section's node
    passes through a tanh inside its own loop); their Newton iterations cost several tanh evaluations and
    divisions per sample. For settings that hold still, t (u) is one smooth, odd function of u per section,
    which this table keeps for 0 <= u <= range at 256 intervals and reads with cubic Hermite interpolation from
    its values and exact slopes (error below 1e-8).

    The table is built a few nodes at a time by its owner's audio path, so settings that keep changing never
    pay for it; setShape with a new k or range invalidates it. Nothing allocates. */
class TanhSolveTable
{
public:
    static constexpr int intervals = 256;

    /** The tanh the owner's own iteration uses: the table solves the same equation, so that where the iteration
        converges both give one answer. */
    using TanhFunction = double (*) (double) noexcept;
    static double exactTanh (double x) noexcept { return std::tanh (x); }
    TanhFunction tanhFunction = exactTanh;

    /** Sets the equation's k (>= 0) and the range of |u| to cover. Returns true, and starts the table
        anew, when either differs from the table's. */
    bool setShape (double newK, double newRange) noexcept
    {
        if (newK == k && newRange == range)
            return false;
        k = newK;
        range = newRange;
        spacing = range / intervals;
        scale = range > 0.0 ? intervals / range : 0.0;
        built = 0;
        return true;
    }

    /** Makes the table unusable until it is built again (the shape stays). */
    void invalidate() noexcept { built = 0; }

    bool isReady() const noexcept { return built > intervals; }
    double getRange() const noexcept { return range; }

    /** Builds up to count more nodes; returns true once the table is complete. */
    bool build (int count) noexcept
    {
        for (; count > 0 && built <= intervals; --count, ++built)
        {
            const double u = spacing * built;
            const double z = solve (u);
            const double t = tanhFunction (z), s = 1.0 - t * t;
            value[built] = t;
            slope[built] = spacing * s / (1.0 + k * s);   // dt/du = sech^2 / (1 + k sech^2), per interval
        }
        return isReady();
    }

    /** t for |u| <= range; only once the table is ready. */
    double lookUp (double u) const noexcept
    {
        const double a = std::abs (u) * scale;
        const int j = a < (double) intervals ? (int) a : intervals - 1;
        const double f = a - j;
        const double t0 = value[j], t1 = value[j + 1], d0 = slope[j], d1 = slope[j + 1];
        const double c3 = 2.0 * (t0 - t1) + d0 + d1;
        const double c2 = 3.0 * (t1 - t0) - 2.0 * d0 - d1;
        const double t = t0 + f * (d0 + f * (c2 + f * c3));
        return std::copysign (t, u);
    }

    /** z with z + k tanh (z) = u, to the last bit: Newton from the linear solution, which approaches the root
        from one side without overshooting (the function is concave on the root's side of 0). */
    double solve (double u) const noexcept
    {
        double z = u / (1.0 + k);
        for (int i = 0; i < 60; ++i)
        {
            const double t = tanhFunction (z);
            const double step = (z + k * t - u) / (1.0 + k * (1.0 - t * t));
            z -= step;
            if (std::abs (step) <= 1.0e-16 * std::abs (z))
                break;
        }
        return z;
    }

    /** The largest |u| up to limit for which u - tanh (u) <= bound (u - tanh u rises with u). */
    static double rangeWhereBelow (double bound, double limit) noexcept
    {
        if (limit - std::tanh (limit) <= bound)
            return limit;
        double lo = 0.0, hi = limit;
        for (int i = 0; i < 60; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (mid - std::tanh (mid) <= bound ? lo : hi) = mid;
        }
        return lo;
    }

private:
    double k = -1.0, range = 0.0, spacing = 0.0, scale = 0.0;
    int built = 0;
    double value[intervals + 1];
    double slope[intervals + 1];
};

/** The solve tables of up to eight sections, and when to build them.

    The owner tells it, whenever its coefficients change, each section's k and the largest step its own Newton
    iteration may take (in z); a section whose values change goes stale. Once every section has held still for
    quietSamples samples, tick builds the stale tables a few nodes per sample. Each table covers the |u| for which
    the owner's iteration provably reaches the root within its steps: from its linear start z0 = u / (1 + k) the
    iteration climbs to the root without overshooting, so its steps stay below the distance
    k / (1 + k) (|u| - tanh |u|), and that distance is kept below half the step limit. Beyond that range (and
    while a table is stale) the owner iterates as before, so the table changes its output only by the iteration's
    own rounding.

    The storage is allocated by allocate (call it from prepare); without it nothing is ever tabulated. */
class TanhSolveTables
{
public:
    static constexpr int numSections = 8;
    static constexpr int quietSamples = 1024;
    static constexpr int nodesPerSample = 4;

    TanhSolveTables() = default;
    TanhSolveTables (TanhSolveTables&&) noexcept = default;
    TanhSolveTables& operator= (TanhSolveTables&&) noexcept = default;

    void allocate (TanhSolveTable::TanhFunction tanhFunction = TanhSolveTable::exactTanh)
    {
        if (tables == nullptr)
            tables.reset (new TanhSolveTable[numSections]);
        for (int i = 0; i < numSections; ++i)
            tables[i].tanhFunction = tanhFunction;
    }

    /** Takes another set's storage (its tables become stale here); for owners that reset themselves by
        assignment from a fresh object without allocating. */
    void takeStorageFrom (TanhSolveTables& other) noexcept
    {
        tables = std::move (other.tables);
        for (auto& s : shape)
            s = Shape {};
        for (auto& r : usableRange)
            r = -1.0;
        stale = 0;
    }

    /** Section i's equation is z + k tanh (z) = u (k > 0), and the owner's iteration limits each step to
        stepLimit (in z); rangeLimit is the largest |u| worth tabulating. */
    void setSection (int i, double k, double stepLimit, double rangeLimit) noexcept
    {
        auto& s = shape[i];
        if (k == s.k && stepLimit == s.stepLimit && rangeLimit == s.rangeLimit)
            return;
        s = { k, stepLimit, rangeLimit, false };
        usableRange[i] = -1.0;
        stale |= 1u << i;
        quiet = 0;
    }

    /** Once per sample; sections from activeSections on are left alone. */
    void tick (int activeSections) noexcept
    {
        const uint32_t pending = stale & ((1u << activeSections) - 1u);
        if (pending == 0 || tables == nullptr || ++quiet < quietSamples)
            return;

        int i = 0;
        while ((pending & (1u << i)) == 0)
            ++i;
        auto& s = shape[i];
        auto& table = tables[i];
        if (! s.started)
        {
            // A shape the table already holds (settings that came back) keeps what it has built.
            const double bound = 0.5 * s.stepLimit * (1.0 + s.k) / s.k;
            table.setShape (s.k, TanhSolveTable::rangeWhereBelow (bound, s.rangeLimit));
            s.started = true;
            return;   // one bounded piece of work per sample
        }
        if (table.build (nodesPerSample))
        {
            usableRange[i] = table.getRange();
            stale &= ~(1u << i);
        }
    }

    /** t = tanh (z) for section i; only for |u| <= usableRange[i]. */
    double lookUp (int i, double u) const noexcept { return tables[i].lookUp (u); }

    /** The |u| up to which section i's table may be used; negative while it is stale. */
    double usableRange[numSections] { -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0 };

private:
    struct Shape
    {
        double k = -1.0, stepLimit = 0.0, rangeLimit = 0.0;
        bool started = false;
    };

    std::unique_ptr<TanhSolveTable[]> tables;
    Shape shape[numSections];
    uint32_t stale = 0;
    int quiet = 0;
};
