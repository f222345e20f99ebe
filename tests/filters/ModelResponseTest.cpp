// Every model's getMagnitudeForFrequency must describe what processSample does in its linear range:
// sines of small amplitude are run through the model and the gain of the fundamental is compared with it.
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filters/FilterMeasure.h"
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
// Preparation, prediction and measurement all take their rate from here; a mismatch between them
// would shift the compared curves against each other.
constexpr double rate = 44100.0;

// One row of the table. The rows are brace-initialised by position, so the fields must keep the
// order of the columns there.
struct ResponseCase
{
    std::string name;
    // A factory rather than a finished model, because the test needs a new instance for every
    // frequency it measures.
    std::function<std::unique_ptr<FilterTopology>()> make;
    int mode;
    // Handed to setParameters unchanged, in this order, and scaled as the model in the row
    // expects: order is 2.0 for a two-section Biquad row but 48.0 for a four-pole Ladder row.
    float cutoff, resonance, drive, order;
    // Allowed distance between the two gains in dB, in either direction: 0.1 dB is about 1.2 % of
    // the gain, 0.2 dB about 2.3 %.
    double toleranceDb;
};

// Model cannot be deduced and has to be named at the call. The lambda returns a unique_ptr to
// Model, which std::function converts to the base pointer, so all rows share one factory type.
template <typename Model>
std::function<std::unique_ptr<FilterTopology>()> maker()
{
    return [] { return std::make_unique<Model>(); };
}

// Gives the caller sole ownership of a configured model. The reset comes last, so that a
// measurement starts from a reset model with mode and parameters already in place.
std::unique_ptr<FilterTopology> build (const ResponseCase& c)
{
    auto model = c.make();
    model->prepare ({ rate, 512, 2 });
    model->setFilterMode (c.mode);
    model->setParameters (c.cutoff, c.resonance, c.drive, c.order);
    model->reset();
    return model;
}

// The table is built at the first call, whether from test registration or a test body, and then
// lives until the program ends, so references into it stay valid. A new row becomes a test of its
// own without further changes.
const std::vector<ResponseCase>& cases()
{
    static const std::vector<ResponseCase> table = {
        // name, model, mode, cutoff, resonance, drive, order, tolerance (dB)
        { "Biquad LP 2 sections", maker<BiquadFilter>(), 1, 1000, 2.0f, 0.0f, 2.0f, 0.05 },
        { "Biquad HP 2.5 sections", maker<BiquadFilter>(), 2, 1000, 0.9f, 0.3f, 2.5f, 0.05 },
        { "Biquad bell 3 sections", maker<BiquadFilter>(), 7, 2000, 1.5f, 0.8f, 3.0f, 0.05 },

        { "SallenKey LP", maker<SallenKeyFilter>(), 1, 1000, 0.707f, 0.0f, 0.0f, 0.1 },
        { "SallenKey LP resonant saturated", maker<SallenKeyFilter>(), 1, 800, 3.0f, 1.0f, 1.0f, 0.2 },
        { "SallenKey HP", maker<SallenKeyFilter>(), 2, 1000, 1.2f, 0.0f, 0.0f, 0.1 },
        { "SallenKey BP", maker<SallenKeyFilter>(), 3, 1000, 1.2f, 0.0f, 0.0f, 0.1 },
        { "SallenKey notch", maker<SallenKeyFilter>(), 4, 1000, 1.2f, 0.0f, 0.0f, 0.1 },
        { "SallenKey low shelf", maker<SallenKeyFilter>(), 5, 1000, 0.707f, 50.0f, 0.0f, 0.1 },
        { "SallenKey bell", maker<SallenKeyFilter>(), 7, 1000, 1.0f, 50.0f, 0.0f, 0.1 },
        { "SallenKey blend", maker<SallenKeyFilter>(), 9, 1000, 1.0f, 0.0f, 0.0f, 0.1 },

        { "Oberheim LP one section", maker<OberheimFilter>(), 1, 1000, 0.707f, 1.0f, 1.0f, 0.1 },
        { "Oberheim LP 1.5 sections", maker<OberheimFilter>(), 1, 1000, 2.0f, 0.0f, 18.0f, 0.1 },
        { "Oberheim HP 3 sections", maker<OberheimFilter>(), 2, 1500, 1.0f, 20.0f, 36.0f, 0.1 },
        { "Oberheim BP", maker<OberheimFilter>(), 3, 1000, 1.0f, 0.0f, 12.0f, 0.1 },
        { "Oberheim mode 7", maker<OberheimFilter>(), 7, 1000, 1.0f, 0.0f, 24.0f, 0.1 },
        { "Oberheim all-band boost", maker<OberheimFilter>(), 11, 1000, 6.0f, 0.0f, 24.0f, 0.1 },

        { "Korg35 gentle", maker<Korg35Filter>(), 1, 1000, 0.707f, 0.0f, 1.0f, 0.1 },
        { "Korg35 full resonance and drive", maker<Korg35Filter>(), 1, 500, 10.0f, 1.0f, 1.0f, 0.1 },

        { "Ladder one pole", maker<LadderFilter>(), 1, 1000, 0.707f, 50.0f, 1.0f, 0.1 },
        { "Ladder LP four poles resonant", maker<LadderFilter>(), 1, 1000, 9.0f, 0.0f, 48.0f, 0.1 },
        { "Ladder HP four poles resonant", maker<LadderFilter>(), 2, 1000, 9.0f, 0.0f, 48.0f, 0.1 },
        { "Ladder BP four poles resonant", maker<LadderFilter>(), 3, 1000, 9.0f, 0.0f, 48.0f, 0.1 },
        { "Ladder 2.5 stages", maker<LadderFilter>(), 1, 1000, 5.0f, 0.0f, 30.0f, 0.1 },
        { "Ladder high shelf", maker<LadderFilter>(), 6, 1000, 12.0f, 0.0f, 100.0f, 0.1 },
        { "Ladder bell half shape", maker<LadderFilter>(), 7, 1000, -9.0f, 20.0f, 50.0f, 0.1 },
        { "BrokenLadder extrapolated order", maker<ModernLadderFilter>(), 1, 1000, 0.707f, 0.0f, 6.0f, 0.1 },
        { "BrokenLadder HP resonant", maker<ModernLadderFilter>(), 2, 2000, 8.0f, 10.0f, 60.0f, 0.1 },
        { "BrokenLadder low shelf", maker<ModernLadderFilter>(), 5, 500, 9.0f, 0.0f, 70.0f, 0.1 },

        { "CombResonator", maker<CombResonator>(), 1, 1000, 0.707f, 1.0f, 1.0f, 0.1 },
        { "CombResonator high feedback bright", maker<CombResonator>(), 1, 300, 15.0f, 0.5f, 8.0f, 0.2 },
        { "AdvancedComb LP", maker<AdvancedComb>(), 1, 2000, 66.0f, 1.0f, 5.0f, 0.2 },
        { "AdvancedComb BP", maker<AdvancedComb>(), 3, 1500, 80.0f, 2.0f, 3.0f, 0.2 },
        { "AdvancedComb bell", maker<AdvancedComb>(), 7, 1000, 50.0f, 6.0f, 4.0f, 0.2 },

        { "MultiPeak LP", maker<MultiPeakFilter>(), 1, 1000, 0.707f, 1.0f, 5.0f, 0.1 },
        { "MultiPeak HP driven", maker<MultiPeakFilter>(), 2, 1000, 2.0f, 2.0f, 5.0f, 0.1 },
        { "MultiPeak BP", maker<MultiPeakFilter>(), 3, 1000, 4.0f, 1.0f, 5.0f, 0.1 },
        { "MultiPeak notch", maker<MultiPeakFilter>(), 4, 1000, 2.0f, 1.0f, 5.0f, 0.1 },
        { "MultiPeak boost", maker<MultiPeakFilter>(), 7, 1000, 3.0f, 1.0f, 7.5f, 0.1 },

        { "Formant set 0", maker<FormantFilter>(), 1, 1000, 5.0f, 0.2f, 0.0f, 0.1 },
        { "Formant between sets, scaled", maker<FormantFilter>(), 1, 700, 8.0f, 1.0f, 2.5f, 0.1 },
    };
    return table;
}

// In Hz, all below the Nyquist frequency of 22050. They reach past the table's cutoffs (300 to
// 2000) on both sides, so passband, transition and stopband are compared; 1000 falls exactly on
// the cutoff of many rows.
const double frequencies[] = { 60.0, 250.0, 700.0, 1000.0, 1300.0, 3000.0, 9000.0 };
} // namespace

// The parameter is an index into cases(), not the row itself.
class ModelResponse : public ::testing::TestWithParam<size_t> {};

TEST_P (ModelResponse, PredictionMatchesMeasuredSineResponse)
{
    const auto& c = cases()[GetParam()];
    for (double f : frequencies)
    {
        // A fresh model for each frequency keeps the state left by one sine out of the next
        // measurement.
        auto model = build (c);
        const double predicted = model->getMagnitudeForFrequency ((float) f, (float) rate);
        const double measured = filtertest::measureGain ([&] (float x) { return model->processSample (x); }, f, rate, 0.001);

        // A prediction of exactly 0 leaves here too, before it is turned into decibels. A NaN
        // compares false, goes on to EXPECT_NEAR and fails there.
        if (predicted < 1.0e-4)
            continue;   // below -80 dB the measurement is dominated by float rounding
        // EXPECT rather than ASSERT: after a miss the remaining frequencies still run, so a
        // failing row shows where in the spectrum it deviates.
        EXPECT_NEAR (filtertest::toDb (measured), filtertest::toDb (predicted), c.toleranceDb)
            << c.name << " at " << f << " Hz: measured " << measured << ", predicted " << predicted;
    }
}

// Range excludes its end, so the indices run from 0 to the last row.
INSTANTIATE_TEST_SUITE_P (FiltersB, ModelResponse, ::testing::Range ((size_t) 0, cases().size()),
                          [] (const ::testing::TestParamInfo<size_t>& info)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names and needs them unique: "Biquad HP 2.5 sections" becomes
                              // "Biquad_HP_2_5_sections". Two rows differing only in punctuation
                              // or spaces would therefore collide.
                              std::string name;
                              // The cast below matters because std::isalnum is undefined for
                              // negative values other than EOF, which a plain char can hold.
                              for (char ch : cases()[info.param].name)
                                  name += std::isalnum ((unsigned char) ch) ? ch : '_';
                              return name;
                          });
