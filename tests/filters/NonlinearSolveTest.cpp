// The saturating models solve an implicit equation every sample. Where the drive makes the nonlinearity
// matter, their output must be the one the exact solution gives, and visibly not the linear one.
#include <gtest/gtest.h>

#include "ReferenceModels.h"
#include "FilterMeasure.h"

namespace
{
constexpr double rate = 48000.0;

template <typename Model, typename Reference>
void expectSolvedExactly (Model& model, Reference exact, Reference linear, float level, double tolerance,
                          const std::string& what)
{
    const auto input = reference::variedInput (48000, rate, level);
    std::vector<float> got, wanted, unsolved;
    for (float x : input)
    {
        got.push_back (model.processSample (x));
        wanted.push_back (exact.process (x));
        unsolved.push_back (linear.process (x));
    }
    EXPECT_LE (reference::compare (got, wanted).relative(), tolerance) << what;
    // The case is one where the solve matters: the linear solution alone would be far off.
    EXPECT_GE (reference::compare (unsolved, wanted).relative(), 100.0 * tolerance) << what;
}
} // namespace

TEST (NonlinearSolve, SaturatedCascadeFindsTheExactSolutionAtHighDrive)
{
    using reference::Solve;
    struct Case { int mode; float cutoff, resonance, drive, order; };
    for (const Case c : { Case { 1, 2000.0f, 2.0f, 100.0f, 12.0f }, Case { 2, 5000.0f, 0.707f, 60.0f, 30.0f },
                          Case { 3, 800.0f, 4.0f, 100.0f, 24.0f } })
    {
        SaturatedSVF m;
        filtertest::setUp (m, rate, c.mode, c.cutoff, c.resonance, c.drive, c.order);
        expectSolvedExactly (m, reference::SaturatedSvf (m, Solve::exact), reference::SaturatedSvf (m, Solve::linear), 0.8f, 1.0e-4,
                             "mode " + std::to_string (c.mode) + " drive " + std::to_string (c.drive));
    }
}

TEST (NonlinearSolve, LaddersFindTheExactSolutionAtHighDriveAndResonance)
{
    using reference::Solve;
    // The loop's own gain G^4 (G the stage gain at the cutoff) weighs the nonlinearity: high cutoffs.
    for (int mode : { 1, 2 })
        for (float cutoff : { 9000.0f, 16000.0f })
        {
            const float resonance = 10.0f;
            LadderFilter ladder;
            filtertest::setUp (ladder, rate, mode, cutoff, resonance, 100.0f, 48.0f);
            expectSolvedExactly (ladder, reference::Ladder (ladder, false, Solve::exact), reference::Ladder (ladder, false, Solve::linear),
                                 0.8f, 1.0e-6, "Ladder mode " + std::to_string (mode) + " cutoff " + std::to_string (cutoff));

            ModernLadderFilter modern;
            filtertest::setUp (modern, rate, mode, cutoff, resonance, 100.0f, 48.0f);
            expectSolvedExactly (modern, reference::Ladder (modern, true, Solve::exact), reference::Ladder (modern, true, Solve::linear),
                                 0.8f, 1.0e-6, "BrokenLadder mode " + std::to_string (mode) + " cutoff " + std::to_string (cutoff));
        }
}
