// The process-wide tables the models read are built when a model is prepared, never on first use by the audio
// thread (where building them would take the static's lock and compute hundreds of values in one sample).
#include <gtest/gtest.h>
#include <cstdlib>

#include "filters/MorphFilter.h"
#include "filters/FilterTopology.h"

namespace
{
/** True when the model of that type leaves the table to its prepare: not built before, built after. */
bool builtByPrepare (int type, bool (*isBuilt)() noexcept)
{
    auto model = createTopology (type);
    const bool builtBefore = isBuilt();
    model->prepare ({ 44100.0, 512, 2 });
    return ! builtBefore && isBuilt();
}
} // namespace

TEST (FilterTables, SharedTablesAreBuiltWhenTheModelsThatReadThemArePrepared)
{
    // Each check runs in a freshly started copy of the test program, so no earlier test has built the tables.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    struct SharedTable { int type; bool (*isBuilt)() noexcept; };
    for (const auto& t : { SharedTable { 14, isMelPositionTableBuilt }, SharedTable { 1, isPowerCurveBuilt } })
        EXPECT_EXIT (std::exit (builtByPrepare (t.type, t.isBuilt) ? 0 : 1), ::testing::ExitedWithCode (0), "") << "type " << t.type;
}
