#include <gtest/gtest.h>
#include <cmath>

#include "AllocationCounter.h"
#include "filters/TanhSolveTable.h"

namespace
{
/** Builds a section's table as an owner would: set the shape, then tick until it is usable. */
void buildSection (TanhSolveTables& tables, double k, double stepLimit, double rangeLimit)
{
    tables.setSection (0, k, stepLimit, rangeLimit);
    for (int i = 0; i < 100000 && tables.usableRange[0] < 0.0; ++i)
        tables.tick (1);
}

/** The owners' iteration in its common form: Newton on z + k tanh z = u from the linear solution, four steps of at
    most stepLimit each. */
double iterate (double u, double k, double stepLimit)
{
    double z = u / (1.0 + k);
    for (int step = 0; step < 4; ++step)
    {
        const double t = std::tanh (z);
        z -= std::clamp ((z + k * t - u) / (1.0 + k * (1.0 - t * t)), -stepLimit, stepLimit);
    }
    return z;
}
} // namespace

TEST (TanhSolveTable, InterpolatedSolutionIsAccurate)
{
    for (double k : { 0.01, 0.1, 0.5, 1.0, 3.0, 10.0, 100.0 })
    {
        TanhSolveTable table;
        table.setShape (k, 6.0);
        while (! table.build (16)) {}
        double worst = 0.0;
        for (int i = -3000; i <= 3000; ++i)
        {
            const double u = 6.0 * i / 3000.0;
            worst = std::max (worst, std::abs (table.lookUp (u) - std::tanh (table.solve (u))));
        }
        EXPECT_LT (worst, 1.0e-8) << "k " << k;
        const double z = table.solve (2.5);
        EXPECT_NEAR (z + k * std::tanh (z), 2.5, 1.0e-14) << "k " << k;
    }
}

TEST (TanhSolveTables, RangeStopsWhereTheOwnersIterationNoLongerReachesTheSolution)
{
    int limitedRanges = 0;
    for (double k : { 0.05, 0.2, 0.5, 1.0, 2.0, 5.0, 20.0 })
        for (double stepLimit : { 0.02, 0.1, 0.3, 1.0, 3.0, 20.0 })
        {
            TanhSolveTables tables;
            tables.allocate();
            buildSection (tables, k, stepLimit, 6.0);
            const double range = tables.usableRange[0];
            ASSERT_GT (range, 0.0);
            limitedRanges += range < 6.0 ? 1 : 0;
            for (int i = 0; i <= 600; ++i)
            {
                const double u = range * i / 600.0;
                ASSERT_NEAR (std::tanh (iterate (u, k, stepLimit)), tables.lookUp (0, u), 1.0e-8)
                    << "k " << k << " step limit " << stepLimit << " u " << u << " of range " << range;
            }
        }
    EXPECT_GT (limitedRanges, 5);   // the grid reaches settings where the iteration falls short of the solution
}

TEST (TanhSolveTables, TablesGoStaleWithTheirSettingsAndWaitForQuietBeforeBuilding)
{
    TanhSolveTables tables;
    tables.allocate();
    buildSection (tables, 0.3, 1.0, 6.0);
    ASSERT_GT (tables.usableRange[0], 0.0);

    tables.setSection (0, 0.3, 1.0, 6.0);   // the same settings again keep the table
    EXPECT_GT (tables.usableRange[0], 0.0);

    tables.setSection (0, 0.4, 1.0, 6.0);
    EXPECT_LT (tables.usableRange[0], 0.0);
    for (int i = 0; i < TanhSolveTables::quietSamples - 1; ++i)
        tables.tick (1);
    EXPECT_LT (tables.usableRange[0], 0.0);   // nothing built before the settings held still

    // Settings that keep changing never build.
    for (int i = 0; i < 3 * TanhSolveTables::quietSamples; ++i)
    {
        tables.setSection (0, 0.4 + 1.0e-4 * (i % 7), 1.0, 6.0);
        tables.tick (1);
    }
    EXPECT_LT (tables.usableRange[0], 0.0);

    // Sections beyond the active count are left alone.
    TanhSolveTables two;
    two.allocate();
    two.setSection (0, 0.3, 1.0, 6.0);
    two.setSection (1, 0.6, 1.0, 6.0);
    for (int i = 0; i < 10 * TanhSolveTables::quietSamples; ++i)
        two.tick (1);
    EXPECT_GT (two.usableRange[0], 0.0);
    EXPECT_LT (two.usableRange[1], 0.0);
}

TEST (TanhSolveTables, BuildingAndReadingAllocateNothing)
{
    TanhSolveTables tables;
    tables.allocate();
    vntest::AllocationCounter counter;
    double sink = 0.0;
    for (int round = 0; round < 3; ++round)
    {
        for (int s = 0; s < TanhSolveTables::numSections; ++s)
            tables.setSection (s, 0.1 * (s + 1) + round, 1.0, 6.0);
        for (int i = 0; i < 20 * TanhSolveTables::quietSamples; ++i)
        {
            tables.tick (TanhSolveTables::numSections);
            if (tables.usableRange[0] > 0.0)
                sink += tables.lookUp (0, 0.5);
        }
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (sink));

    TanhSolveTables unallocated;   // an owner that was never prepared never tabulates
    unallocated.setSection (0, 0.3, 1.0, 6.0);
    for (int i = 0; i < 10 * TanhSolveTables::quietSamples; ++i)
        unallocated.tick (1);
    EXPECT_LT (unallocated.usableRange[0], 0.0);
}
