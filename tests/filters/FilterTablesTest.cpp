// The process-wide tables the models read are built when a model is prepared, never on first use by the audio
// thread (where building them would take the static's lock and compute hundreds of values in one sample).
#include <gtest/gtest.h>
#include <cstdlib>

#include "filters/MorphFilter.h"
#include "filters/FilterTopology.h"

namespace
{
/** Runs a check in a freshly started copy of the test program, so no earlier test has built the tables. */
void expectInFreshProcess (bool (*check)())
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (check() ? 0 : 1), ::testing::ExitedWithCode (0), "");
}
} // namespace

TEST (FilterTables, MelTableIsBuiltWhenTheMetamorphFilterIsPrepared)
{
    expectInFreshProcess ([]
    {
        auto model = createTopology (14);
        const bool builtBefore = isMelPositionTableBuilt();
        model->prepare ({ 44100.0, 512, 2 });
        return ! builtBefore && isMelPositionTableBuilt();
    });
}

TEST (FilterTables, PowerCurveIsBuiltWhenTheSaturatedCascadeIsPrepared)
{
    expectInFreshProcess ([]
    {
        auto model = createTopology (1);
        const bool builtBefore = isPowerCurveBuilt();
        model->prepare ({ 44100.0, 512, 2 });
        return ! builtBefore && isPowerCurveBuilt();
    });
}
