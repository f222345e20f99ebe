// The per-sample paths of the slowest models were rewritten for speed. Their output must stay within 1e-6 of the
// signal's peak of the same models computed the way they were before, over quiet and loud passages, at fixed
// settings and through a sweep (which invalidates whatever the fast path keeps for fixed settings).
#include <gtest/gtest.h>
#include <string>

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
    return "mode " + std::to_string (s.mode) + " cutoff " + std::to_string (s.cutoff) + " resonance " + std::to_string (s.resonance)
         + " drive " + std::to_string (s.drive) + " order " + std::to_string (s.order) + " level " + std::to_string (s.level);
}

/** Runs a model and its reference side by side: 1 s at the setting, 0.2 s sweeping the cutoff down an octave
    and back, then 1 s at the setting again. */
template <typename Model, typename Reference>
void expectSameOutput (Model& model, Reference& ref, const Setting& s)
{
    const auto input = reference::variedInput ((int) (2.2 * rate), rate, s.level);
    std::vector<float> got, wanted;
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
        wanted.push_back (ref.process (input[i]));
    }
    const auto c = reference::compare (got, wanted);
    EXPECT_LE (c.relative(), 1.0e-6) << describe (s) << ": largest difference " << c.worst << " at peak " << c.peak;
}
} // namespace

TEST (OptimisedModels, SaturatedCascadeMatchesItsOriginalComputation)
{
    const Setting settings[] = {
        { 1, 1000.0f, 0.707f, 25.0f, 12.0f, 0.25f },   // the benchmark's setting
        { 1, 1000.0f, 0.707f, 25.0f, 12.0f, 1.0f },
        { 1, 300.0f, 3.0f, 100.0f, 30.0f, 1.0f },
        { 2, 5000.0f, 0.707f, 0.0f, 24.0f, 0.5f },
        { 3, 2000.0f, 8.0f, 60.0f, 12.0f, 1.0f },
        { 4, 700.0f, 1.5f, 40.0f, 96.0f, 0.8f },
        { 5, 1500.0f, 9.0f, 50.0f, 24.0f, 1.0f },
        { 7, 3000.0f, -6.0f, 80.0f, 48.0f, 1.0f },
        { 1, 15000.0f, 10.0f, 0.0f, 12.0f, 1.0f },     // where the original iteration does not converge
        { 1, 19000.0f, 2.0f, 100.0f, 18.0f, 1.0f },
    };
    for (const auto& s : settings)
    {
        SaturatedSVF m;
        filtertest::setUp (m, rate, s.mode, s.cutoff, s.resonance, s.drive, s.order);
        reference::SaturatedSvf ref (m, reference::Solve::original);
        expectSameOutput (m, ref, s);
    }
}

TEST (OptimisedModels, OberheimMatchesItsOriginalComputation)
{
    const Setting settings[] = {
        { 1, 1000.0f, 0.707f, 10.0f, 12.0f, 0.25f },   // the benchmark's setting
        { 1, 1000.0f, 0.707f, 10.0f, 12.0f, 1.0f },
        { 1, 400.0f, 6.0f, 100.0f, 30.0f, 1.0f },
        { 2, 3000.0f, 2.0f, 50.0f, 96.0f, 0.6f },
        { 3, 1500.0f, 9.0f, 0.0f, 18.0f, 1.0f },
        { 7, 2000.0f, 1.0f, 20.0f, 48.0f, 0.8f },
        { 11, 800.0f, 6.0f, 30.0f, 24.0f, 1.0f },
        { 1, 18000.0f, 10.0f, 100.0f, 60.0f, 1.0f },
    };
    for (const auto& s : settings)
    {
        OberheimFilter m;
        filtertest::setUp (m, rate, s.mode, s.cutoff, s.resonance, s.drive, s.order);
        reference::Oberheim ref (m);
        expectSameOutput (m, ref, s);
    }
}
