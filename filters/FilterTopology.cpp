/*
 * Holds what the filter models share: knob values are screened for non-finite input, passed to the
 * model's own applyParameters and, if wanted, set up as a ramp for the next block. rampPending
 * carries that ramp from setParametersRamped to processBlock, so the calls belong in that order.
 * The rest turns a response mode into mix gains and fills the tables of roots and section Qs.
 */
#include "filters/FilterTopology.h"
#include <atomic>

namespace
{
constexpr FilterKnobSpec baseKnobsA[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Res", 0.01f, 10.0f, 0.707f, 2.0f, "" },
    { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" },
    { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB" },
};

constexpr FilterKnobSpec baseKnobsB[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" },
    { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%" },
    { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB" },
};
} // namespace

FilterTopology::FilterTopology()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = baseKnobsA[i];
        knobsB[i] = baseKnobsB[i];
    }
}

void FilterTopology::setParameters (float cutoff, float resonance, float drive, float order)
{
    float knobs[4] = { cutoff, resonance, drive, order };
    // Chosen by the mode in force now: a second knob that was never finite falls back to 0.707 in
    // mode 1 but to 0 dB in mode 5, unless the model has replaced its descriptors.
    const auto& defaults = isBoostMode (filterMode) ? knobsB : knobsA;
    for (int i = 0; i < 4; ++i)
    {
        if (std::isfinite (knobs[i]))
            lastKnobs[i] = knobs[i];
        else
            knobs[i] = std::isfinite (lastKnobs[i]) ? lastKnobs[i] : defaults[i].defaultValue;
    }
    rampPending = false;
    applyParameters (knobs[0], knobs[1], knobs[2], knobs[3]);
}

void FilterTopology::setParametersRamped (float cutoff, float resonance, float drive, float order)
{
    // Must come before setParameters, which overwrites the coefficients the ramp starts from and
    // clears rampPending; the flag is therefore written last.
    const bool ramp = beginRamp();
    setParameters (cutoff, resonance, drive, order);
    const bool holds = endRampSetup();
    rampPending = ramp && holds;
}

void FilterTopology::processBlock (float* samples, int numSamples)
{
    // This loop does not ramp, so a waiting ramp is dropped here rather than left for a later
    // block.
    rampPending = false;
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}

void FilterTopology::processStereoBlock (FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples)
{
    processBlock (leftSamples, numSamples);
    right.processBlock (rightSamples, numSamples);
}

void FilterTopology::setFilterMode (int mode)
{
    filterMode = mode;
    updateCoefficients();
}

void FilterTopology::applySevenModeTable (int mode) noexcept
{
    filterMode = mode;
    // The cases below write only the gains they need, so those of the previous mode must go first.
    for (auto& g : modeMix)
        g = 0.0;

    switch (mode)
    {
        case 2: modeMix[mixHigh] = 1.0; break;
        case 3: modeMix[mixBand] = 1.0; break;
        case 4: modeMix[mixLow] = 1.0; modeMix[mixHigh] = 1.0; break;
        case 5: modeMix[mixDry] = 1.0; modeMix[mixLowBoost] = 1.0; break;
        case 6: modeMix[mixDry] = 1.0; modeMix[mixHighBoost] = 1.0; break;
        case 7: modeMix[mixDry] = 1.0; modeMix[mixBandBoost] = 1.0; break;
        default: modeMix[mixLow] = 1.0; break;
    }
}

void FilterTopology::applyElevenModeTable (int mode) noexcept
{
    switch (mode)
    {
        case 9:
            applySevenModeTable (1);
            filterMode = mode;
            modeMix[mixLow] = 0.5;
            modeMix[mixBand] = 1.0;
            modeMix[mixHigh] = 0.5;
            break;
        case 10:
            applySevenModeTable (4);
            filterMode = mode;
            break;
        case 11:
            applySevenModeTable (1);
            // The table call stored mode 1; without this line isBoostMode would miss mode 11.
            filterMode = mode;
            modeMix[mixLow] = 0.0;
            modeMix[mixDry] = 1.0;
            modeMix[mixLowBoost] = 1.0;
            modeMix[mixBandBoost] = 1.0;
            modeMix[mixHighBoost] = 1.0;
            break;
        default:
            // 8 and everything outside 1..11 are low-pass, which the seven-mode table already gives.
            applySevenModeTable (mode);
            break;
    }
}

namespace
{
// Kept outside the table so that asking whether it exists does not build it.
std::atomic<bool> powerCurveBuilt { false };
}

const PowerCurveTable& powerCurve()
{
    struct Table
    {
        PowerCurveTable values;
        Table()
        {
            // Row 0 runs from 0.1 to 20; row 1 holds the square roots, ending near 4.47.
            for (int n = 0; n < 8; ++n)
                for (int j = 0; j < 256; ++j)
                    values[n][j] = std::pow ((float) j / 255.0f * 19.9f + 0.1f, 1.0f / (float) (n + 1));
            powerCurveBuilt = true;
        }
    };
    static const Table table;
    return table.values;
}

bool isPowerCurveBuilt() noexcept
{
    return powerCurveBuilt.load();
}

void fillButterworthQ (ButterworthTable& table) noexcept
{
    // For r = 2 the angles are pi/8 and 3 pi/8, giving Qs of about 0.541 and 1.307. Used angles
    // stay below pi/2, so the cosine never reaches zero.
    for (int r = 1; r <= 8; ++r)
        for (int j = 0; j < 8; ++j)
            table[r - 1][j] = j < r ? 1.0f / (2.0f * std::cos ((float) (2 * j + 1) * 3.1415927f / (float) (4 * r)))
                                    : 0.0f;
}
