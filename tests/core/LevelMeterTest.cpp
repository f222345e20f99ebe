#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "AllocationCounter.h"
#include "core/LevelMeter.h"

TEST (LevelMeterTest, RmsMeanAndPeakOverTheWindow)
{
    LevelMeter m (100);
    std::vector<float> block (250, 0.5f);
    m.process (block.data(), (int) block.size());
    EXPECT_NEAR (m.getRms(), 0.5f, 1e-5f);
    EXPECT_NEAR (m.getMean(), 0.5f, 1e-5f);
    EXPECT_NEAR (m.getPeak(), 0.5f, 1e-6f);

    // A spike stays the peak for exactly one window.
    float spike = -0.9f;
    m.process (&spike, 1);
    EXPECT_NEAR (m.getPeak(), 0.9f, 1e-6f);
    std::vector<float> quiet (99, 0.1f);
    m.process (quiet.data(), 99);
    EXPECT_NEAR (m.getPeak(), 0.9f, 1e-6f);
    m.process (quiet.data(), 1);
    EXPECT_NEAR (m.getPeak(), 0.1f, 1e-6f);
    EXPECT_NEAR (m.getRms(), 0.1f, 1e-5f);

    std::vector<float> sine (1000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (juce::MathConstants<float>::twoPi * (float) i / 50.0f);
    m.process (sine.data(), (int) sine.size());
    EXPECT_NEAR (m.getRms(), std::sqrt (0.5f), 1e-3f);
    EXPECT_NEAR (m.getMean(), 0.0f, 1e-3f);
}

TEST (LevelMeterTest, WindowChangesRestartAndNeverAllocate)
{
    LevelMeter m (1024, 4800);
    std::vector<float> block (512, 1.0f);
    m.process (block.data(), 512);
    EXPECT_GT (m.getRms(), 0.0f);

    vntest::AllocationCounter counter;
    m.setWindow (4410);
    EXPECT_EQ (m.getWindow(), 4410);
    EXPECT_EQ (m.getRms(), 0.0f);
    m.setWindow (0);
    EXPECT_EQ (m.getWindow(), 4410);
    m.setWindow (100000); // more than reserved: shortened to fit
    EXPECT_EQ (m.getWindow(), 4800);
    for (int k = 0; k < 20; ++k)
        m.process (block.data(), 512);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_NEAR (m.getRms(), 1.0f, 1e-4f);

    counter.reset();
    float nan = std::nanf ("");
    m.process (&nan, 1);
    EXPECT_TRUE (std::isfinite (m.getRms()));
}
