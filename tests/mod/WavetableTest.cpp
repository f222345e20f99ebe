/*
 * Checks how the wavetable manager renders its tables and how the wave generator reads them. The
 * manager is one object for the whole process with a render thread of its own, so the tests share
 * its tables, its queue and its render count; a test that needs a table asks for it and polls
 * until it is ready. Rendered frames are judged by their spectrum or by exact samples, the
 * generator by comparison with its own formula. A test that stops the thread has to start it
 * again, or later requests stay unrendered.
 */
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <chrono>
#include <cmath>
#include <thread>
#include "AllocationCounter.h"
#include "TestSupport.h"
#include "params/WaveGenerator.h"
#include "params/WavetableManager.h"

using vntest::waitUntil;

namespace
{
constexpr float wavetableTwoPi = juce::MathConstants<float>::twoPi;

// The result of the wait is dropped: if the table did not become ready, the second lookup returns
// null, so callers have to check the pointer.
const WavetableGrid* waitForTable (int type)
{
    auto mgr = WavetableManager::getInstance();
    mgr->requestTable (type);
    waitUntil ([&] { return mgr->getTableIfReady (type) != nullptr; });
    return mgr->getTableIfReady (type);
}

/** Magnitudes of bins 0..1024 of a 2048-sample frame. */
std::vector<float> spectrum (const float* frame)
{
    // Order 11 means 2^11 = 2048 points, one whole frame, so bin b is harmonic b of the cycle. The
    // transform works in place and needs twice that many floats, hence 4096.
    juce::dsp::FFT fft (11);
    std::vector<float> work (4096, 0.0f);
    std::copy (frame, frame + 2048, work.begin());
    fft.performFrequencyOnlyForwardTransform (work.data(), true);
    return { work.begin(), work.begin() + 1025 };
}
} // namespace

TEST (WavetableManagerTest, MissingNameGivesTheNotReadyPlaceholder)
{
    auto mgr = WavetableManager::getInstance();
    auto t = mgr->getTable ("no such table");
    ASSERT_NE (t, nullptr);
    EXPECT_FALSE (t->ready);
    EXPECT_EQ (t->frameLength, 2048);
    EXPECT_EQ (t->numFrames, 1);
    // Sample 512 of 2048 is a quarter of the cycle, where a sine peaks at 1. The placeholder has
    // to answer for level 10 as well as for level 0.
    EXPECT_NEAR (t->getFrame (10, 0)[512], 1.0f, 1e-6f);
    EXPECT_EQ (mgr->getTableIfReady (99), nullptr);
}

TEST (WavetableManagerTest, RequestsAreRenderedOnceUnderTheirName)
{
    auto mgr = WavetableManager::getInstance();
    ASSERT_TRUE (waitUntil ([&] { return ! mgr->isBusy(); })); // earlier requests of other tests
    const int before = mgr->getNumRendered();

    const WavetableRequest r { "TEST_twice", true, 2, {} };
    mgr->addRequest (r);
    // The second request comes while the first may still be queued or rendering, and must not lead
    // to a second render.
    mgr->addRequest (r);
    // A ready table alone is not enough: the count is final only once the manager has nothing left
    // to do.
    ASSERT_TRUE (waitUntil ([&] { return mgr->getTable ("TEST_twice")->ready && ! mgr->isBusy(); }));
    EXPECT_EQ (mgr->getNumRendered(), before + 1);

    const auto table = mgr->getTable ("TEST_twice");
    // A request for a finished table leaves the manager idle and keeps the same table object.
    mgr->addRequest (r);
    EXPECT_FALSE (mgr->isBusy());
    EXPECT_EQ (mgr->getTable ("TEST_twice"), table);
    EXPECT_EQ (table->numFrames, 65);
    EXPECT_EQ (table->frameLength, 2048);

    // The named wave types reach the lock-free lookup.
    EXPECT_NE (waitForTable (2), nullptr);
    EXPECT_EQ (mgr->getTableIfReady (2), mgr->getTable ("ALG_2").get());
}

TEST (WavetableManagerTest, DetailLevelsKeepTheirHarmonics)
{
    auto grid = WavetableManager::getInstance()->renderTable (2);
    ASSERT_NE (grid, nullptr);
    EXPECT_TRUE (grid->ready);

    // Frame 32 is the middle one of 65, at skew 0; the detail level is the first argument.
    const auto full = spectrum (grid->getFrame (0, 32));
    const auto top = spectrum (grid->getFrame (10, 32));
    // The tolerances below are fractions of the fundamental, so a silent frame has to fail here.
    EXPECT_GT (full[1], 100.0f);
    EXPECT_NEAR (top[1], full[1], full[1] * 1e-3f);
    for (int b = 2; b <= 4; ++b)
    {
        // The expected fade is a raised cosine over harmonics 1 to 5: about 0.854 at b = 2, 0.5 at
        // b = 3 and 0.146 at b = 4.
        const float g = 0.5f * (1.0f + std::cos (juce::MathConstants<float>::pi * (float) (b - 1) / 4.0f));
        EXPECT_NEAR (top[(size_t) b], full[(size_t) b] * g, full[1] * 1e-3f) << "harmonic " << b;
    }
    // At b = 5 the same fade reaches 0.5 * (1 + cos (pi)) = 0, so nothing may remain from there
    // up.
    for (int b = 5; b <= 1024; ++b)
        ASSERT_LT (top[(size_t) b], full[1] * 1e-4f) << "harmonic " << b;

    // Level 0: no DC, no Nyquist, the top half tapered.
    EXPECT_LT (full[0], 1e-2f);
    EXPECT_LT (full[1024], 1e-2f);
}

TEST (WavetableManagerTest, SquareStepCorrectionSitsAtTheCrossing)
{
    std::vector<float> frame (2048);
    // Without skew the square crosses at sample 1024, half of 2048. The four values are compared
    // exactly, so a correction that lands one sample early or late fails.
    WavetableManager::renderPlainFrame (4, 0.0, frame.data(), 2048);
    EXPECT_EQ (frame[1023], 1.0f);
    EXPECT_EQ (frame[1024], -1.0f);
    EXPECT_EQ (frame[1025], 0.0f);
    EXPECT_EQ (frame[1026], -1.0f);

    // Skew moves the crossing but keeps one step per cycle.
    WavetableManager::renderPlainFrame (4, 0.5, frame.data(), 2048);
    int crossings = 0;
    for (int k = 1; k < 2048; ++k)
        crossings += (frame[(size_t) k - 1] > 0.0f) != (frame[(size_t) k] > 0.0f) ? 1 : 0;
    // Zero counts as not positive, so the run 1, -1, 0, -1 seen above is a single crossing. The
    // limit of 3 leaves room for corrected samples beside the step.
    EXPECT_LE (crossings, 3);
}

TEST (WavetableManagerTest, StepTableLengths)
{
    const auto& tables = WavetableManager::getStepTables();
    ASSERT_EQ (tables.size(), 11u);
    EXPECT_EQ (tables[0].length(), 89);
    EXPECT_EQ (tables[1].length(), 178);
    for (auto& t : tables)
    {
        // Each residual starts near 1 and has to fade to within 0.02 of 0, so that it can end
        // without a new audible jump.
        EXPECT_NEAR (t.residual.front(), 1.0f, 1e-3f);
        EXPECT_NEAR (t.residual.back(), 0.0f, 0.02f);
        for (float v : t.residual)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (WavetableManagerTest, RenderCutShortByStopIsNotReady)
{
    auto mgr = WavetableManager::getInstance();
    mgr->signalThreadShouldExit();
    ASSERT_TRUE (mgr->waitForThreadToExit (20000));
    // This call runs on the test's own thread, yet it heeds the manager's exit flag and gives up
    // with null instead of a partly filled grid.
    EXPECT_EQ (mgr->renderTable (1), nullptr); // the stop request stands until the restart

    // Starting the thread clears the exit flag. Later tests use the same manager and need it
    // running.
    mgr->startThread (juce::Thread::Priority::background);
    EXPECT_NE (waitForTable (1), nullptr);
}

//==============================================================================
TEST (WaveGeneratorTest, FallbackMatchesTheRenderedTablesInShapeAndPhase)
{
    for (int type = 0; type <= 4; ++type)
    {
        ASSERT_NE (waitForTable (type), nullptr);
        for (float skew : { -0.5f, 0.0f, 0.7f })
        {
            WaveGenerator g;
            g.setWaveType (type);
            g.setSkew (skew);
            // Without a table the comparison could end up as the formula against itself and prove
            // nothing.
            ASSERT_TRUE (g.hasTable());

            double meanDiff = 0.0;
            // 2000 steps against 2048 table samples: the phase moves 1.024 samples a step, so most
            // reads fall between two samples.
            const int n = 2000;
            for (int i = 0; i < n; ++i)
            {
                const float phase = (float) i / (float) n * wavetableTwoPi;
                meanDiff += std::abs (g.getSample (phase, 1.0f) - g.getFormulaSample (phase));
            }
            meanDiff /= n;
            // The mean is tested, not the largest difference: a band-limited table strays from the
            // formula around a jump. The sine has no jump and gets the tighter limit.
            EXPECT_LT (meanDiff, type == 0 ? 0.01 : 0.08) << "type " << type << " skew " << skew;
        }
    }
}

TEST (WaveGeneratorTest, FormulaShapes)
{
    WaveGenerator g;
    const float pi = juce::MathConstants<float>::pi;
    const struct { int type; float phase; float expected; } cases[] = {
        { 0, pi / 2, 1.0f }, { 0, 0.0f, 0.0f },
        { 2, 0.0f, 0.0f }, { 2, pi / 2, 0.5f }, { 1, pi / 2, -0.5f },
        { 3, 0.0f, 0.0f }, { 3, pi / 2, 1.0f }, { 3, 3 * pi / 2, -1.0f },
        { 4, 1.0f, 1.0f }, { 4, 4.0f, -1.0f }, { 9, pi / 2, 1.0f },
    };
    for (auto& k : cases)
    {
        g.setWaveType (k.type);
        EXPECT_NEAR (g.getFormulaSample (k.phase), k.expected, 2e-3f) << "type " << k.type << " phase " << k.phase;
    }
    EXPECT_EQ (g.getWaveType(), 0); // type 9 is not a shape: sine
}

TEST (WaveGeneratorTest, SkewWarpsThePhaseOnce)
{
    WaveGenerator g;
    g.setSkew (0.5f);
    const float p = 1.0f;
    EXPECT_NEAR (g.warpPhase (p), p + 0.5f * std::cos (p), 1e-6f);
    // Frame 48 of 65 is skew exactly 0.5, so the formula warps by 0.5 once, not twice (less the
    // mean that band-limiting takes out of the table).
    const float offset = WavetableManager::getInstance()->getFormulaOffset (0, 48);
    // A mean near zero would let the next check pass even if the formula forgot to subtract it.
    EXPECT_GT (std::abs (offset), 0.01f);
    // One warp takes phase 1 to about 1.270, whose sine is 0.955; a second would take it to about
    // 1.418 and 0.988, far outside the tolerance.
    EXPECT_NEAR (g.getFormulaSample (p), std::sin (p + 0.5f * std::cos (p)) - offset, 1e-5f);
}

TEST (WaveGeneratorTest, StateRoundTripAndSafeLoading)
{
    WaveGenerator a;
    a.setWaveType (3);
    a.setSkew (-0.25f);
    a.setVolume (0.4f);
    a.setPhaseAngleTarget (1.5f);

    juce::ValueTree t ("mod");
    a.saveState (t);
    // The saved value is overwritten with false, but the loaded generator still has to report hard
    // sync as on.
    t.setProperty ("hardSync", false, nullptr);
    t.setProperty ("toneOffset", 12.0, nullptr);

    WaveGenerator b;
    b.loadState (t);
    EXPECT_EQ (b.getWaveType(), 3);
    EXPECT_EQ (b.getSkew(), -0.25f);
    EXPECT_NEAR (b.getVolume(), 0.4f, 1e-6f);
    EXPECT_NEAR (b.getPhaseAngleTarget(), 1.5f, 1e-6f);
    EXPECT_TRUE (b.isHardSync());
    // The offset counts semitones: 2^(12 / 12) = 2.
    EXPECT_NEAR (b.getToneRatio(), 2.0f, 1e-6f);
    EXPECT_EQ (b.getBlepOvertoneDepth(), 50.0f);

    // The generator still holds type 3, skew -0.25 and ratio 2 from the first load, so the checks
    // below also show that bad values replace the old state instead of leaving it.
    juce::ValueTree bad ("mod");
    bad.setProperty ("waveType", 42, nullptr);
    bad.setProperty ("skew", std::nan (""), nullptr);
    bad.setProperty ("volume", 7.0, nullptr);
    bad.setProperty ("toneOffset", std::numeric_limits<double>::infinity(), nullptr);
    b.loadState (bad);
    EXPECT_EQ (b.getWaveType(), 0);
    EXPECT_EQ (b.getSkew(), 0.0f);
    EXPECT_EQ (b.getVolume(), 1.0f);
    EXPECT_EQ (b.getToneRatio(), 1.0f);
    EXPECT_TRUE (std::isfinite (b.getSample (1.0f, 1.0f)));
}

TEST (WaveGeneratorTest, RenderCycleDrawsOneAndAHalfCycles)
{
    ASSERT_NE (waitForTable (0), nullptr);
    WaveGenerator g;
    juce::AudioBuffer<float> b;
    g.renderCycle (b, 300);
    ASSERT_EQ (b.getNumChannels(), 1);
    ASSERT_EQ (b.getNumSamples(), 300);
    // x = i / n * 1.5 - 0.25: sample 50 is x = 0, where the sine starts.
    EXPECT_NEAR (b.getSample (0, 50), 0.0f, 0.02f);
    // Sample 100 is x = 100 / 300 * 1.5 - 0.25 = 0.25, the sine's peak.
    EXPECT_NEAR (b.getSample (0, 100), 1.0f, 0.03f);
}

TEST (WaveGeneratorTest, AudioThreadCallsDoNotAllocate)
{
    ASSERT_NE (waitForTable (0), nullptr);
    WaveGenerator g;
    g.setWaveType (5); // maybe missing: the audio-thread request must still not allocate
    float sum = 0.0f;
    {
        // Counting starts after the table wait and the generator's construction, which may
        // allocate; only the calls in this scope have to do without.
        vntest::AllocationCounter counter;
        for (int block = 0; block < 10; ++block)
        {
            g.requestTableIfMissing();
            for (int i = 0; i < 256; ++i)
                sum += g.getSample ((float) i * 0.01f, 1.0f);
            g.setPhaseIncrement (0.01f);
            g.setDisplayPhase (1.0f);
            g.advancePhaseAngle (256);
        }
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (WavetableManagerDeathTest, JuceShutdownStopsTheRenderThreadAndARestartRunsItAgain)
{
    // The manager is a static: only JUCE's shut-down, which runs before static destruction, may stop its
    // thread in time. Checked in a child process, as shutting JUCE down would disturb the tests after this.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The exit code tells what failed: 1 when the thread survived the shut-down, 2 when it stopped
    // but did not run again. _Exit ends the child without static destructors, which would
    // otherwise run after JUCE's objects are gone.
    EXPECT_EXIT (
    {
        auto mgr = WavetableManager::getInstance();
        mgr->requestTable (2);
        juce::DeletedAtShutdown::deleteAll();
        const bool stopped = ! mgr->isThreadRunning();
        const bool restarted = WavetableManager::getInstance()->isThreadRunning();
        std::_Exit (stopped && restarted ? 0 : (stopped ? 2 : 1));
    }, ::testing::ExitedWithCode (0), "");
}
