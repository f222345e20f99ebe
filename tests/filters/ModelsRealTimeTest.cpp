/*
 * Runs the filter models through the shared FilterTopology interface and checks two properties of
 * real-time use: no heap allocation once prepared, and finite output at extreme settings. Both
 * tests take their models from one list and loop over it, so a model added there is covered by
 * both.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "filters/BiquadFilter.h"
#include "filters/CombResonator.h"
#include "filters/FormantFilter.h"
#include "filters/Korg35Filter.h"
#include "filters/LadderFilter.h"
#include "filters/MultiPeakFilter.h"
#include "filters/OberheimFilter.h"
#include "filters/SallenKeyFilter.h"

namespace
{
std::vector<std::unique_ptr<FilterTopology>> makeModels()
{
    std::vector<std::unique_ptr<FilterTopology>> models;
    models.push_back (std::make_unique<BiquadFilter>());
    models.push_back (std::make_unique<SallenKeyFilter>());
    models.push_back (std::make_unique<OberheimFilter>());
    models.push_back (std::make_unique<Korg35Filter>());
    models.push_back (std::make_unique<LadderFilter>());
    models.push_back (std::make_unique<ModernLadderFilter>());
    models.push_back (std::make_unique<CombResonator>());
    models.push_back (std::make_unique<AdvancedComb>());
    models.push_back (std::make_unique<MultiPeakFilter>());
    models.push_back (std::make_unique<FormantFilter>());
    return models;
}
} // namespace

TEST (FilterModelsRealTime, SweepsModeChangesRestoreAndRepeatedPrepareDoNotAllocate)
{
    auto models = makeModels();
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    for (auto& m : models)
        m->prepare (spec);

    // Created after the models and their first prepare, so the allocations of that setup fall
    // outside its lifetime.
    vntest::AllocationCounter counter;
    // Sums every result. A NaN or infinity cannot be added away again, so the single check at the
    // end covers them all.
    float sink = 0;
    for (auto& m : models)
    {
        for (int mode = 0; mode <= 12; ++mode)
        {
            m->setFilterMode (mode);
            for (int i = 0; i < 600; ++i)
            {
                // Runs from 0 to 599/600, so the cutoff climbs from 20 to about 18988 Hz and the
                // order from 1 to about 95.8, with new parameters before each sample.
                const float t = (float) i / 600.0f;
                m->setParameters (20.0f + 19000.0f * t, 0.1f + 9.0f * t, 100.0f * t, 1.0f + 95.0f * t);
                sink += m->processSample (std::sin (0.07f * (float) i));
            }
            sink += m->getMagnitudeForFrequency (1000.0f, 48000.0f);
        }
        m->setTargetPitch (300.0f);
        m->restoreInitialState();
        // Same spec as before: preparing again must manage without new memory.
        m->prepare (spec);
        m->setParameters (1000, 0.707f, 1, 1);
        sink += m->processSample (0.5f);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
}

TEST (FilterModelsRealTime, ImpulsesGiveFiniteOutputInEveryModeAtExtremeSettings)
{
    auto models = makeModels();
    // Cutoff, resonance, drive and order per row; the last row passes negative values for all but
    // the cutoff.
    const float settings[][4] = { { 20, 0.01f, 0, 1 }, { 20000, 10, 100, 96 }, { 1000, 20, 10, 8 }, { 5, -1, -5, -3 } };
    for (auto& m : models)
        for (const auto& s : settings)
            for (int mode = 0; mode <= 11; ++mode)
            {
                m->prepare ({ 44100.0, 512, 2 });
                m->setFilterMode (mode);
                m->setParameters (s[0], s[1], s[2], s[3]);
                // One unit impulse, then silence: about 93 ms in which the model's own decay or
                // ringing must stay finite.
                for (int i = 0; i < 4096; ++i)
                    ASSERT_TRUE (std::isfinite (m->processSample (i == 0 ? 1.0f : 0.0f))) << typeid (*m).name() << " mode " << mode;
                ASSERT_TRUE (std::isfinite (m->getMagnitudeForFrequency (1000.0f, 44100.0f)));
            }
}
