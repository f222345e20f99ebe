// The per-sample paths of the slowest models were rewritten for speed: where their settings hold still, they read
// the solution of their implicit section equation from a table instead of iterating towards it.
//
// Their output must stay within 1e-6 (of the signal's peak) of the previous computation, over quiet and loud
// passages and through a cutoff sweep. That previous computation stops its iteration at a tolerance (and the
// saturated cascade evaluates its tanh in float), so at some settings (high resonance, drive and order) its own
// output is not defined that precisely: there, a ten times tighter tolerance with the same number of steps (and
// the tanh in double) already moves it by more than 1e-6. The comparison is made where that movement stays below
// 5e-7; elsewhere both figures are printed.
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

#include "ReferenceModels.h"
#include "FilterMeasure.h"

namespace
{
constexpr double rate = 48000.0;

struct Setting
{
    int mode;
    float cutoff, resonance, drive, order, level;
};

std::string describe (const Setting& s)
{
    return "mode " + std::to_string (s.mode) + " cutoff " + std::to_string ((int) s.cutoff) + " resonance " + std::to_string (s.resonance)
         + " drive " + std::to_string ((int) s.drive) + " order " + std::to_string ((int) s.order) + " level " + std::to_string (s.level);
}

/** Runs the model, the previous computation and that computation with a tighter stopping rule side by side: 1 s
    at the setting, 0.2 s sweeping the cutoff down an octave and back (which makes the tables stale), then 1 s at
    the setting again. Returns whether the setting was one the comparison applies to. */
template <typename Model, typename Reference>
bool expectSameOutput (Model& model, Reference& previous, Reference& tighter, const Setting& s)
{
    const auto input = reference::variedInput ((int) (2.2 * rate), rate, s.level);
    std::vector<float> got, before, converged;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const int sweep = (int) i - (int) rate;
        if (sweep >= 0 && sweep < (int) (0.2 * rate))
        {
            const double phase = 1.0 - std::abs (2.0 * sweep / (0.2 * rate) - 1.0);
            model.setParameters (s.cutoff * (float) std::pow (0.5, phase), s.resonance, s.drive, s.order);
        }
        else if (sweep == (int) (0.2 * rate))
        {
            model.setParameters (s.cutoff, s.resonance, s.drive, s.order);
        }
        got.push_back (model.processSample (input[i]));
        before.push_back (previous.process (input[i]));
        converged.push_back (tighter.process (input[i]));
    }

    const double ownPrecision = reference::compare (before, converged).relative();
    const auto difference = reference::compare (got, before);
    if (ownPrecision <= 5.0e-7)
    {
        EXPECT_LE (difference.relative(), 1.0e-6) << describe (s) << ": largest difference " << difference.worst << " at peak " << difference.peak;
        return true;
    }
    std::cout << describe (s) << ": a tighter stopping rule moves the previous output by " << ownPrecision
              << " relative; the optimised output differs from it by " << difference.relative() << "\n";
    return false;
}
/** Runs each setting on a fresh model (configure may adjust it first) beside its previous computation and that
    computation made more precise by tighten; returns how many settings were compared. */
template <typename Model, typename Reference, typename Configure, typename Tighten>
int compareAll (const std::vector<Setting>& settings, Configure&& configure, Tighten&& tighten)
{
    int compared = 0;
    for (const auto& s : settings)
    {
        Model m;
        configure (m);
        filtertest::setUp (m, rate, s.mode, s.cutoff, s.resonance, s.drive, s.order);
        Reference previous (m), tighter (m);
        tighten (tighter);
        compared += expectSameOutput (m, previous, tighter, s) ? 1 : 0;
    }
    return compared;
}
} // namespace

TEST (OptimisedModels, SaturatedCascadeMatchesItsPreviousComputation)
{
    const std::vector<Setting> settings = {
        { 1, 1000.0f, 0.707f, 25.0f, 12.0f, 0.25f },   // the benchmark's setting
        { 1, 1000.0f, 0.707f, 25.0f, 12.0f, 1.0f },
        { 1, 300.0f, 3.0f, 100.0f, 30.0f, 1.0f },
        { 2, 5000.0f, 0.707f, 0.0f, 24.0f, 0.5f },
        { 3, 2000.0f, 8.0f, 60.0f, 12.0f, 1.0f },
        { 4, 700.0f, 1.5f, 40.0f, 96.0f, 0.8f },
        { 5, 1500.0f, 9.0f, 50.0f, 24.0f, 1.0f },
        { 7, 3000.0f, -6.0f, 80.0f, 48.0f, 1.0f },
        { 1, 15000.0f, 10.0f, 0.0f, 12.0f, 1.0f },
        { 1, 19000.0f, 2.0f, 100.0f, 18.0f, 1.0f },
        // Where the iteration's step limit keeps it from the solution, the model must iterate as before.
        { 1, 12000.0f, 10.0f, 0.0f, 12.0f, 1.0f },
        { 2, 9000.0f, 10.0f, 5.0f, 12.0f, 1.0f },
        { 3, 6000.0f, 6.0f, 0.0f, 24.0f, 1.0f },
    };
    const int compared = compareAll<SaturatedSVF, reference::SaturatedSvf> (settings,
        [] (SaturatedSVF& m)
        {
            for (int i = 0; i < 8; ++i)   // the same part tolerances on every run
                m.stageTolerance[i] = 1.0f + 0.012f * (float) std::sin (1.7 * i + 0.3);
        },
        [] (reference::SaturatedSvf& r)
        {
            r.stepTolerance = 1.0e-8;
            r.tanhInFloat = false;
        });
    EXPECT_GE (compared, 6);
}

TEST (OptimisedModels, OberheimMatchesItsPreviousComputation)
{
    const std::vector<Setting> settings = {
        { 1, 1000.0f, 0.707f, 10.0f, 12.0f, 0.25f },   // the benchmark's setting
        { 1, 1000.0f, 0.707f, 10.0f, 12.0f, 1.0f },
        { 1, 400.0f, 6.0f, 100.0f, 30.0f, 1.0f },
        { 2, 3000.0f, 2.0f, 50.0f, 96.0f, 0.6f },
        { 3, 1500.0f, 9.0f, 0.0f, 18.0f, 1.0f },
        { 7, 2000.0f, 1.0f, 20.0f, 48.0f, 0.8f },
        { 11, 800.0f, 6.0f, 30.0f, 24.0f, 1.0f },
        { 1, 18000.0f, 10.0f, 100.0f, 60.0f, 1.0f },
        // Loud enough for the iteration's step limit to keep it from the solution, where the model must iterate.
        { 1, 1000.0f, 0.707f, 100.0f, 12.0f, 1.0f },
        { 2, 2000.0f, 1.5f, 60.0f, 24.0f, 1.0f },
        { 3, 4000.0f, 0.9f, 100.0f, 12.0f, 1.0f },
    };
    const int compared = compareAll<OberheimFilter, reference::Oberheim> (settings, [] (OberheimFilter&) {},
                                                                         [] (reference::Oberheim& r) { r.residualTolerance = 1.0e-11; });
    EXPECT_GE (compared, 6);
}
