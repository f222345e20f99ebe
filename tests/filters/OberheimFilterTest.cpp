#include <gtest/gtest.h>
#include <cmath>

#include "filters/FilterMeasure.h"
#include "filters/OberheimFilter.h"

namespace
{
constexpr double rate = 44100.0;

OberheimFilter makeOberheim (int mode, float cutoff, float resonance, float drive, float order)
{
    OberheimFilter o;
    o.prepare ({ rate, 512, 2 });
    o.setFilterMode (mode);
    o.setParameters (cutoff, resonance, drive, order);
    return o;
}
} // namespace

TEST (OberheimFilter, NewtonKeepsAnExactSolutionThatSitsOnTheBracket)
{
    // Silence with empty states is solved exactly by u = 0 at the first step; bisecting it away gave 0.25.
    EXPECT_EQ (OberheimFilter::solveSection (0.0, 0.0, 0.0, 0.3, 0.8), 0.0);

    auto o = makeOberheim (1, 1000, 0.707f, 0, 12);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (o.processSample (0.0f), 0.0f);
}

TEST (OberheimFilter, SolverSatisfiesTheSectionEquation)
{
    struct Case { double h, s1, s2, g, R; };
    const Case cases[] = { { 0.3, 0.1, -0.2, 0.07, 0.8 }, { -0.7, 0.5, 0.4, 0.5, 1.4 }, { 0.05, -0.01, 0.02, 0.97, 0.04 } };
    for (const auto& c : cases)
    {
        const double u = OberheimFilter::solveSection (c.h, c.s1, c.s2, c.g, c.R);
        const double F = (c.g * c.g + 1) * u - c.h + c.s1 * c.g + c.s2 + std::tanh ((u * c.g + c.s1) * c.R);
        EXPECT_NEAR (F, 0.0, 1.0e-6) << c.h;
    }
}

TEST (OberheimFilter, SectionLayoutFollowsOrderResonanceAndDrive)
{
    auto one = makeOberheim (1, 1000, 0.707f, 0, 12);
    EXPECT_FLOAT_EQ (one.stageWeight[0], 1.0f);
    EXPECT_FLOAT_EQ (one.stageWeight[1], 0.0f);

    auto oneAndHalf = makeOberheim (1, 1000, 0.707f, 0, 18);
    EXPECT_FLOAT_EQ (oneAndHalf.stageCount, 1.5f);
    EXPECT_FLOAT_EQ (oneAndHalf.stageWeight[1], 0.5f);
    // Two sections: the fourth-order Butterworth Qs scaled by the same table entry.
    EXPECT_NEAR (oneAndHalf.stageR[1] / oneAndHalf.stageR[0], 0.5412 / 1.3066, 1.0e-3);

    EXPECT_FLOAT_EQ (makeOberheim (1, 1000, 0.707f, 100, 12).driveGain, 10.0f);
    EXPECT_FLOAT_EQ (makeOberheim (1, 30000, 0.707f, 0, 12).g, 0.97f);
    EXPECT_GT (makeOberheim (1, 5, 0.707f, 0, 12).g, 0.0f);
}

TEST (OberheimFilter, ModeSevenIsLowPlusHighMinusTwiceBand)
{
    auto o = makeOberheim (7, 1000, 0.707f, 0, 12);
    EXPECT_EQ (o.modeMix[FilterTopology::mixLow], 1.0);
    EXPECT_EQ (o.modeMix[FilterTopology::mixHigh], 1.0);
    EXPECT_EQ (o.modeMix[FilterTopology::mixBand], -2.0);
}

TEST (OberheimFilter, LoudInputStaysBounded)
{
    auto o = makeOberheim (1, 3000, 10.0f, 100, 96);
    for (int i = 0; i < 20000; ++i)
    {
        const float y = o.processSample (i % 50 < 25 ? 5.0f : -5.0f);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LT (std::abs (y), 100.0f);
    }
}

TEST (OberheimFilter, IdleSectionsStepAsTheLinearSectionWould)
{
    // The sections beyond the order follow the output with the tanh replaced by its argument. Their two-state step
    // must give what the section's own form gives: hp = (h - G s1 - s2 - R s1) / (R G + G^2 + 1), bp = G hp + s1,
    // lp = G bp + s2, s1' = (2 bp - s1) k, s2' = (2 lp - s2) k.
    const double cases[][5] = {   // G, R, s1, s2, h
        { 0.07, 1.4, 0.3, -0.2, 0.5 }, { 0.9, 0.04, -1.5, 2.0, -0.75 }, { 0.001, 25.0, 0.01, 0.6, 0.2 }, { 0.5, 0.7, 0.0, 0.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        const double G = c[0], R = c[1], s1 = c[2], s2 = c[3], h = c[4];
        const double inv = 1.0 / (R * G + G * G + 1.0);
        const double hp = (h - G * s1 - s2 - R * s1) * inv, bp = G * hp + s1, lp = G * bp + s2;
        const double want1 = (2.0 * bp - s1) * 0.999999, want2 = (2.0 * lp - s2) * 0.999999;

        OberheimFilter::LinearStep step;
        step.set (3, G, R, inv);
        const double got1 = step.a11[3] * s1 + step.a12[3] * s2 + step.b1[3] * h;
        const double got2 = step.a21[3] * s1 + step.a22[3] * s2 + step.b2[3] * h;
        EXPECT_NEAR (got1, want1, 1.0e-12) << "G " << G << " R " << R;
        EXPECT_NEAR (got2, want2, 1.0e-12) << "G " << G << " R " << R;
    }
}
