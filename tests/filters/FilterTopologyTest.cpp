/*
 * Checks the building blocks the filter models share and the behaviour expected of the models that
 * createTopology makes. The first tests take the mode mix tables, the Butterworth Qs, the tangent
 * and tanh approximations and the power curve on their own. The next ones walk through the type
 * numbers and pin down the factory's map, its fallback, the starting state and the return to it.
 * The last compare knob descriptions and the answer to an unusable sample rate. Where a response
 * is needed, a model goes through prepare, setFilterMode and setParameters in that order.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <complex>
#include <typeinfo>
#include <vector>

#include "filters/FilterTopology.h"
#include "filters/CleanSVF.h"
#include "filters/SaturatedSVF.h"
#include "filters/SaturatedStageSVF.h"
#include "filters/UnifiedSVF.h"
#include "filters/OberheimFilter.h"
#include "filters/Korg35Filter.h"
#include "filters/BiquadFilter.h"
#include "filters/SallenKeyFilter.h"
#include "filters/MultiPeakFilter.h"
#include "filters/CombResonator.h"
#include "filters/LadderFilter.h"
#include "filters/FormantFilter.h"
#include "filters/MirrorSVF.h"
#include "filters/MorphFilter.h"

namespace
{
/** Exposes the shared mode tables. */
struct ModeTableProbe : public CleanSVF
{
    // Calls the table function directly, so the test sees the table alone and not what a model's
    // own setFilterMode may add.
    void seven (int mode) { applySevenModeTable (mode); }
    void eleven (int mode) { applyElevenModeTable (mode); }
};

using Mix = std::array<double, 7>;   // dry, low, band, high, low boost, band boost, high boost

// Copies the gains into a std::array so that two mixes compare as a whole with ==. The copy is
// bounded by the source, so modeMix must not grow beyond the seven entries of Mix.
Mix mixOf (const FilterTopology& t)
{
    Mix m;
    std::copy (std::begin (t.modeMix), std::end (t.modeMix), m.begin());
    return m;
}
} // namespace

TEST (FilterTopology, ModeTablesSetTheDocumentedMixGains)
{
    const Mix low { 0, 1, 0, 0, 0, 0, 0 };
    struct Case { int mode; Mix seven; Mix eleven; };
    // Modes 0, 8, 12 and -3 are in neither table and fall back to the low-pass mix. Modes 9 to 11
    // exist only in the eleven-mode table, so the seven-mode one must give low-pass for them too.
    const Case cases[] = {
        { 0, low, low },
        { 1, low, low },
        { 2, { 0, 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0, 0 } },
        { 3, { 0, 0, 1, 0, 0, 0, 0 }, { 0, 0, 1, 0, 0, 0, 0 } },
        { 4, { 0, 1, 0, 1, 0, 0, 0 }, { 0, 1, 0, 1, 0, 0, 0 } },
        { 5, { 1, 0, 0, 0, 1, 0, 0 }, { 1, 0, 0, 0, 1, 0, 0 } },
        { 6, { 1, 0, 0, 0, 0, 0, 1 }, { 1, 0, 0, 0, 0, 0, 1 } },
        { 7, { 1, 0, 0, 0, 0, 1, 0 }, { 1, 0, 0, 0, 0, 1, 0 } },
        { 8, low, low },
        { 9, low, { 0, 0.5, 1, 0.5, 0, 0, 0 } },
        { 10, low, { 0, 1, 0, 1, 0, 0, 0 } },
        { 11, low, { 1, 0, 0, 0, 1, 1, 1 } },
        { 12, low, low },
        { -3, low, low },
    };

    // One probe is used for all cases, so each call has to overwrite all seven gains. After mode 7
    // the dry and band boost gains are 1; if they were not cleared, the low-pass expected for mode
    // 8 would fail.
    ModeTableProbe probe;
    for (const auto& c : cases)
    {
        probe.seven (c.mode);
        // The mode is stored as it was given, even when the mix falls back: after -3 the field
        // reads -3, not 1.
        EXPECT_EQ (probe.filterMode, c.mode);
        EXPECT_EQ (mixOf (probe), c.seven) << "seven-mode table, mode " << c.mode;
        probe.eleven (c.mode);
        EXPECT_EQ (probe.filterMode, c.mode);
        EXPECT_EQ (mixOf (probe), c.eleven) << "eleven-mode table, mode " << c.mode;
    }
}

TEST (FilterTopology, ButterworthRowsEqualTheTextbookSectionQs)
{
    ButterworthTable table;
    fillButterworthQ (table);

    // Published section Qs of the even-order Butterworth low-pass filters.
    const std::vector<std::vector<float>> published = {
        { 0.7071f }, { 0.5412f, 1.3066f }, { 0.5176f, 0.7071f, 1.9319f }, { 0.5098f, 0.6013f, 0.9000f, 2.5629f },
    };
    // Row index r holds the sections of the filter of order 2 (r + 1), in ascending Q.
    for (size_t r = 0; r < published.size(); ++r)
        for (size_t j = 0; j < published[r].size(); ++j)
            EXPECT_NEAR (table[r][j], published[r][j], 1.0e-4f) << "row " << r + 1 << " column " << j;

    // Every row against the poles of the order-2r Butterworth prototype: Q = 1 / (2 |Re p|).
    for (int r = 1; r <= 8; ++r)
    {
        const int order = 2 * r;
        std::vector<double> qs;
        for (int k = 1; k <= order; ++k)
        {
            // For order 4, k = 1 gives the angle 5 pi / 8 with real part -0.3827 and Q 1.3066, and
            // k = 2 gives 7 pi / 8 with -0.9239 and Q 0.5412. The poles for k = 3 and 4 are their
            // conjugates and are skipped below, leaving one Q per second-order section.
            const auto pole = std::polar (1.0, M_PI * (2.0 * k + order - 1.0) / (2.0 * order));
            if (pole.imag() > 0.0)
                qs.push_back (1.0 / (2.0 * std::abs (pole.real())));
        }
        // The poles come out with the highest Q first, while the table rows ascend.
        std::sort (qs.begin(), qs.end());
        ASSERT_EQ ((int) qs.size(), r);
        // Columns past the row's section count must be exactly zero, so all eight are visited for
        // every row.
        for (int j = 0; j < 8; ++j)
        {
            if (j < r)
                EXPECT_NEAR (table[r - 1][j], qs[(size_t) j], 1.0e-4) << "row " << r << " column " << j;
            else
                EXPECT_EQ (table[r - 1][j], 0.0f) << "row " << r << " column " << j;
        }
    }
}

TEST (FilterTopology, TanApproxFollowsTheTangentBelowNyquist)
{
    // The argument is frequency divided by sample rate, not an angle; the factor pi is inside the
    // approximation. Testing the ratio makes the tolerance relative, 0.2 % at 0.001 as well as at
    // 0.3.
    for (double x : { 0.001, 0.01, 0.05, 0.1, 0.2, 0.3 })
        EXPECT_NEAR (tanApprox ((float) x) / std::tan (M_PI * x), 1.0, 2.0e-3) << "x " << x;
}

TEST (FilterTopology, RationalTanhIsASoftLimiter)
{
    for (float v : { 0.01f, 0.1f, 0.5f, 1.0f })
        EXPECT_NEAR (rationalTanh (v), std::tanh (v), 0.01f) << v;
    // Steps of 0.25 are exact in binary, so the loop meets 0 and both ends without drift. The
    // limit is strict: even at 100 the result has to stay below 1.
    for (float v = -100.0f; v <= 100.0f; v += 0.25f)
    {
        EXPECT_FLOAT_EQ (rationalTanh (-v), -rationalTanh (v));
        EXPECT_LT (std::abs (rationalTanh (v)), 1.0f) << v;
    }
}

TEST (FilterTopology, PowerCurveIsOneSharedTable)
{
    // Bound by reference, since the next line compares addresses to show that both calls return
    // the same object.
    const auto& table = powerCurve();
    EXPECT_EQ (&table, &powerCurve());
    EXPECT_NEAR (table[0][0], 0.1f, 1.0e-6f);
    EXPECT_NEAR (table[0][255], 20.0f, 1.0e-4f);
    EXPECT_NEAR (table[1][255], std::sqrt (20.0f), 1.0e-4f);
    // The entries checked here follow (column / 255 * 19.9 + 0.1) to the power 1 / (row + 1). In
    // row 7, column 128 the base is about 10.09 and its eighth root about 1.335.
    EXPECT_NEAR (table[7][128], std::pow (128.0f / 255.0f * 19.9f + 0.1f, 0.125f), 1.0e-5f);
}

TEST (FilterTopology, FactoryFallsBackToCleanSvfOutsideTheTypeRange)
{
    // The valid types run from 0 to 18, so 19 is the first one past the end.
    for (int type : { 19, -1, 1000, std::numeric_limits<int>::min() })
    {
        auto model = createTopology (type);
        ASSERT_NE (model, nullptr);
        // typeid on the dereferenced pointer gives the dynamic type, and it must match exactly; a
        // dynamic_cast would also accept a class derived from CleanSVF.
        EXPECT_EQ (typeid (*model), typeid (CleanSVF)) << "type " << type;
    }
}

TEST (FilterTopology, FactoryMapsEveryTypeToItsModel)
{
    // The position in this list is the type number. A new type needs its entry at the same
    // position: a list that is too short leaves null pointers at the end, which the loop below
    // would dereference.
    const std::type_info* expected[numFilterTypes] = {
        &typeid (CleanSVF), &typeid (SaturatedSVF), &typeid (SaturatedStageSVF), &typeid (UnifiedSVF),
        &typeid (OberheimFilter), &typeid (Korg35Filter), &typeid (BiquadFilter), &typeid (SallenKeyFilter),
        &typeid (MultiPeakFilter), &typeid (CombResonator), &typeid (AdvancedComb), &typeid (LadderFilter),
        &typeid (ModernLadderFilter), &typeid (LinearSVF), &typeid (MetamorphFilter), &typeid (FormantFilter),
        &typeid (MirrorSVF), &typeid (SkewedMirror), &typeid (MorphFilter),
    };
    for (int type = 0; type < numFilterTypes; ++type)
    {
        auto model = createTopology (type);
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (typeid (*model), *expected[type]) << "type " << type;
        EXPECT_EQ (model->hasMorph(), type == 14 || type == 18) << "type " << type;
    }
}

TEST (FilterTopology, RestoringTheInitialStateUndoesEverySetting)
{
    // The engine reuses models: a restored model must answer exactly like a new one.
    for (int type = 0; type < numFilterTypes; ++type)
    {
        auto used = createTopology (type);
        used->prepare ({ 44100.0, 512, 2 });
        used->setFilterMode (3);
        used->setParameters (3000.0f, 4.0f, 60.0f, 40.0f);
        // Mode, knobs, stereo position and audio state are all moved away from the values used for
        // the comparison, so a setting that survives the restore has a chance to show.
        used->stereoPosition = 1.0f;
        for (int i = 0; i < 300; ++i)
            used->processSample (std::sin ((float) i));
        used->restoreInitialState();

        // Made after the restore, so the tolerances copied next are the ones the used model holds
        // from then on. The static casts there are valid because both models come from the same
        // type number.
        auto fresh = createTopology (type);
        // Every SaturatedSVF draws its own component tolerances; give both the same ones.
        if (auto* saturated = dynamic_cast<SaturatedSVF*> (fresh.get()))
            std::copy (std::begin (static_cast<SaturatedSVF&> (*used).stageTolerance),
                       std::end (static_cast<SaturatedSVF&> (*used).stageTolerance), std::begin (saturated->stageTolerance));
        for (auto* m : { used.get(), fresh.get() })
        {
            m->prepare ({ 44100.0, 512, 2 });
            m->setFilterMode (1);
            m->setParameters (800.0f, 0.707f, 10.0f, 24.0f);
        }
        EXPECT_EQ (used->filterMode, 1);
        // The saturated cascade draws new component tolerances (up to 1.5 % of cutoff) whenever it is made.
        const float tolerance = type == 1 ? 0.08f : 0.02f;
        // One point below the cutoff of 800, one at it and one well above, so an error in level,
        // tuning or slope shows in at least one of them.
        for (float f : { 100.0f, 800.0f, 5000.0f })
            EXPECT_NEAR (used->getMagnitudeForFrequency (f, 44100.0f), fresh->getMagnitudeForFrequency (f, 44100.0f), tolerance)
                << "type " << type << " f " << f;
    }
}

TEST (FilterTopology, FreshModelsStartInLowPass)
{
    for (int type = 0; type < numFilterTypes; ++type)
    {
        // The model is read straight after creation, with no prepare or mode call that could set
        // these fields.
        auto model = createTopology (type);
        EXPECT_EQ (model->filterMode, 1) << "type " << type;
        EXPECT_EQ (model->stereoPosition, 0.0f) << "type " << type;
    }
}

namespace
{
// Names and units are compared by content, as two equal literals need not share an address. The
// numbers are compared exactly, so a descriptor must hold the very same float.
void expectKnob (const FilterKnobSpec& k, const char* name, float mn, float mx, float def, float centre, const char* unit)
{
    EXPECT_STREQ (k.name, name);
    EXPECT_EQ (k.minimum, mn) << name;
    EXPECT_EQ (k.maximum, mx) << name;
    EXPECT_EQ (k.defaultValue, def) << name;
    EXPECT_EQ (k.centre, centre) << name;
    EXPECT_STREQ (k.unit, unit);
}
} // namespace

TEST (FilterTopology, CleanSvfKnobSetsReplaceTheThirdBaseKnobWithSpread)
{
    // Between the two sets only the second knob differs: resonance in the first, boost in decibels
    // in the second.
    CleanSVF model;
    expectKnob (model.knobsA[0], "Cutoff", 20, 20000, 1000, 2000, "Hz");
    expectKnob (model.knobsA[1], "Res", 0.01f, 10, 0.707f, 2, "");
    expectKnob (model.knobsA[2], "Spread", 0, 100, 0, -1, "%");
    expectKnob (model.knobsA[3], "Slope", 12, 96, 12, -1, "dB");
    expectKnob (model.knobsB[0], "Cutoff", 20, 20000, 1000, 2000, "Hz");
    expectKnob (model.knobsB[1], "Boost", -24, 24, 0, 0, "dB");
    expectKnob (model.knobsB[2], "Spread", 0, 100, 0, -1, "%");
    expectKnob (model.knobsB[3], "Slope", 12, 96, 12, -1, "dB");
}

TEST (FilterTopology, ModelsWithoutOwnDescriptorsKeepTheBaseKnobSets)
{
    // Here the third knob differs as well, Drive in one set and Shape in the other.
    UnifiedSVF model;
    expectKnob (model.knobsA[0], "Cutoff", 20, 20000, 1000, 2000, "Hz");
    expectKnob (model.knobsA[1], "Res", 0.01f, 10, 0.707f, 2, "");
    expectKnob (model.knobsA[2], "Drive", 0, 100, 0, -1, "%");
    expectKnob (model.knobsA[3], "Slope", 12, 96, 12, -1, "dB");
    expectKnob (model.knobsB[1], "Boost", -24, 24, 0, 0, "dB");
    expectKnob (model.knobsB[2], "Shape", 0, 100, 0, -1, "%");
    expectKnob (model.knobsB[3], "Slope", 12, 96, 12, -1, "dB");
}

TEST (FilterTopology, StateVariableModelsAnswerOneWithoutASampleRate)
{
    for (int type : { 0, 1, 2, 3, 13, 14, 16, 17, 18 })
    {
        auto model = createTopology (type);
        model->prepare ({ 44100.0, 512, 2 });
        model->setFilterMode (2);
        // A high-pass at 3000 Hz with this slope lies far below 1 at 1000 Hz, so an answer of
        // exactly 1 can only come from the handling of the sample rate.
        model->setParameters (3000.0f, 2.0f, 10.0f, 48.0f);
        EXPECT_EQ (model->getMagnitudeForFrequency (1000.0f, 0.0f), 1.0f) << "type " << type;
        EXPECT_EQ (model->getMagnitudeForFrequency (1000.0f, -1.0f), 1.0f) << "type " << type;
    }
}
