/*
 * Turns a phase in radians into a wave value, by cubic interpolation in a rendered table once one
 * is published and by closed formulas before that. Both paths quantise the skew to a frame, and
 * the formulas subtract that frame's mean, so that the fixed shapes line up when the table takes
 * over. The settings are separate atomics, while the phase ramp and its sample rate are plain
 * members that two threads must not touch at once. Choosing a wave type or loading a state stores
 * the type first and then requests the table, because the request reads the type back.
 */
#include "WaveGenerator.h"
#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;

float wrap (float phase) noexcept
{
    phase = std::fmod (phase, twoPi);
    if (phase < 0.0f)
        phase += twoPi;
    // Adding 2pi to a tiny negative remainder can round to 2pi itself in float; returning 0 then
    // keeps the result below 2pi.
    return phase < twoPi ? phase : 0.0f;
}

/** A stored number, or the fallback when it is missing or not finite. */
float readFinite (const juce::ValueTree& t, const char* key, float fallback)
{
    const juce::Identifier id (key);
    if (! t.hasProperty (id))
        return fallback;
    const auto v = (float) (double) t.getProperty (id);
    return std::isfinite (v) ? v : fallback;
}
} // namespace

WaveGenerator::WaveGenerator() : tables (WavetableManager::getInstance())
{
    phaseAngle.reset (sampleRate, 0.05);
}

WaveGenerator::~WaveGenerator() = default;

int WaveGenerator::frameForSkew (float s, int numFrames) noexcept
{
    if (! std::isfinite (s))
        s = 0.0f;
    return juce::jlimit (0, juce::jmax (0, numFrames - 1), (int) ((s + 1.0f) * 0.5f * (float) (numFrames - 1)));
}

float WaveGenerator::warpPhase (float phase) const noexcept
{
    const float s = getSkew();
    return wrap (s != 0.0f ? phase + s * std::cos (phase) : phase);
}

float WaveGenerator::formulaSample (int type, float q) const noexcept
{
    switch (type)
    {
        // Both saws cross 0 at q = 0 and jump at pi, the same phase as in the manager's plainWave.
        // Moving the jump in one place only would shift the wave when the table arrives.
        case fallingSaw: return -(wrap (q + pi) / pi - 1.0f);
        case risingSaw:  return wrap (q + pi) / pi - 1.0f;
        case triangle:
        {
            // The quarter-turn shift gives 0 at q = 0, the peak of 1 at pi / 2 and the low of -1
            // at 3pi / 2.
            const float u = wrap (q + pi * 0.5f) / twoPi;
            return u < 0.5f ? 4.0f * u - 1.0f : 3.0f - 4.0f * u;
        }
        case square:     return q < pi ? 1.0f : -1.0f;
        default:         return std::sin (q);
    }
}

float WaveGenerator::getSample (float phase, float rate) const noexcept
{
    if (! std::isfinite (phase))
        phase = 0.0f;

    const int type = getWaveType();
    const float p = wrap (phase);

    if (const auto* table = tables->getTableIfReady (type))
    {
        // The frame was rendered with its skew's warp: the phase is not warped again.
        const int frameIndex = frameForSkew (getSkew(), table->numFrames);
        const float detail = getBlepOvertoneDepth() * 10.0f / 100.0f - (rate > 1.0f ? 2.0f * std::log2 (rate) : 0.0f);
        // An infinite rate makes the detail infinite, and casting that to int is undefined, so it
        // selects level 0.
        const int level = juce::jlimit (0, WavetableGrid::numLevels - 1, std::isfinite (detail) ? (int) detail : 0);
        const int length = table->frameLength;
        const float* frame = table->getFrame (level, frameIndex);

        const float x = p / twoPi * (float) length;
        const int i = ((int) x) % length;
        const float t = x - std::floor (x);
        const float ym1 = frame[(i - 1 + length) % length];
        const float y0 = frame[i];
        const float y1 = frame[(i + 1) % length];
        const float y2 = frame[(i + 2) % length];

        // Catmull-Rom cubic: it gives exactly y0 at t = 0 and y1 at t = 1, with matching slopes
        // between neighbouring segments.
        return y0 + t * (0.5f * y1 - 0.5f * ym1)
                  + t * t * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2)
                  + t * t * t * (1.5f * y0 - 0.5f * ym1 - 1.5f * y1 + 0.5f * y2);
    }

    return getFormulaSample (p);
}

void WaveGenerator::getSamples (float* phases, int numSamples, float rate) const noexcept
{
    const auto* table = tables->getTableIfReady (getWaveType());
    // The single-step remainders below need at least two samples: with a length of 1, i + 2 -
    // length would still be past the end.
    if (table == nullptr || table->frameLength < 2)
    {
        for (int s = 0; s < numSamples; ++s)
            phases[s] = getSample (phases[s], rate);
        return;
    }

    // The same arithmetic as getSample, with its remainders written as the single steps they take
    // for phases within 0..2pi.
    const int frameIndex = frameForSkew (getSkew(), table->numFrames);
    const float detail = getBlepOvertoneDepth() * 10.0f / 100.0f - (rate > 1.0f ? 2.0f * std::log2 (rate) : 0.0f);
    const int level = juce::jlimit (0, WavetableGrid::numLevels - 1, std::isfinite (detail) ? (int) detail : 0);
    const int length = table->frameLength;
    const float* frame = table->getFrame (level, frameIndex);

    for (int s = 0; s < numSamples; ++s)
    {
        float p = phases[s];
        // Written as a negation so that NaN, which fails both comparisons, also takes the slow
        // path and becomes 0.
        if (! (p >= 0.0f && p < twoPi))
            p = wrap (std::isfinite (p) ? p : 0.0f);

        const float x = p / twoPi * (float) length;
        int i = (int) x;
        if (i >= length)
            i %= length;
        // x is not negative here, so truncation equals the floor used in getSample.
        const float t = x - (float) (int) x;
        const float ym1 = frame[i == 0 ? length - 1 : i - 1];
        const float y0 = frame[i];
        const float y1 = frame[i + 1 < length ? i + 1 : i + 1 - length];
        const float y2 = frame[i + 2 < length ? i + 2 : i + 2 - length];

        phases[s] = y0 + t * (0.5f * y1 - 0.5f * ym1)
                       + t * t * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2)
                       + t * t * t * (1.5f * y0 - 0.5f * ym1 - 1.5f * y1 + 0.5f * y2);
    }
}

float WaveGenerator::getFormulaSample (float phase) const noexcept
{
    // The same shape as the table, warped once by the skew of the frame the table will use, so
    // nothing jumps when the table arrives.
    const float p = wrap (std::isfinite (phase) ? phase : 0.0f);
    // 65 is the frame count that the manager renders. The skew is rounded down to that grid: 0.1
    // selects frame 35, whose own skew is 35 * 2 / 64 - 1 = 0.09375.
    const int frame = frameForSkew (getSkew(), 65);
    const float frameSkew = (float) frame * 2.0f / 64.0f - 1.0f;
    const float q = frameSkew != 0.0f ? wrap (p + frameSkew * std::cos (p)) : p;
    const int type = getWaveType();
    // Rendered tables have their mean removed, so the mean of the same plain frame is subtracted
    // here.
    return formulaSample (type, q) - (tables != nullptr ? tables->getFormulaOffset (type, frame) : 0.0f);
}

float WaveGenerator::advancePhaseAngle (int numSamples) noexcept
{
    // A changed target starts a new ramp from the present value; an unchanged one leaves the
    // running ramp alone. The result is the ramp's value after numSamples, so call this once per
    // block.
    phaseAngle.setTargetValue (getPhaseAngleTarget());
    return phaseAngle.skip (numSamples);
}

void WaveGenerator::setSampleRate (float newRate)
{
    if (newRate > 0.0f && std::isfinite (newRate))
    {
        sampleRate = newRate;
        // The reset also ends a running ramp by jumping to its target, so it must not overlap
        // advancePhaseAngle.
        phaseAngle.reset (sampleRate, 0.05);
    }
}

void WaveGenerator::setWaveType (int newType)
{
    waveType.store (juce::isPositiveAndBelow (newType, (int) numWaveTypes) ? newType : 0);
    requestTable();
}

void WaveGenerator::requestTable()
{
    if (tables != nullptr)
        tables->requestTable (getWaveType());
    sendChangeMessage();
}

void WaveGenerator::requestTableIfMissing() noexcept
{
    // The result is dropped: when the queue is locked or full nothing is queued, and a later call
    // has to try again.
    if (tables != nullptr)
        tables->requestTableFromAudioThread (getWaveType());
}

bool WaveGenerator::hasTable() const noexcept
{
    return tables != nullptr && tables->getTableIfReady (getWaveType()) != nullptr;
}

void WaveGenerator::renderCycle (juce::AudioBuffer<float>& buffer, int n, int type) const
{
    if (type == -1)
        type = getWaveType();

    n = juce::jmax (0, n);
    buffer.setSize (1, n, false, false, true);
    buffer.clear();
    auto* out = buffer.getWritePointer (0);

    const auto* table = tables != nullptr ? tables->getTableIfReady (type) : nullptr;
    if (table == nullptr || table->frameLength <= 0)
    {
        for (int i = 0; i < n; ++i)
            out[i] = getSample ((float) i / (float) n * twoPi, 1.0f);
        return;
    }

    const int length = table->frameLength;
    const int frameIndex = frameForSkew (getSkew(), table->numFrames);
    // Depth 0 gives level 6, 50 gives level 3 and 100 gives level 0, the level with the most
    // harmonics.
    const int level = juce::jlimit (0, 10, juce::roundToInt (6.0f - getBlepOvertoneDepth() * 6.0f / 100.0f));
    const float ratio = getToneRatio();

    const auto& steps = WavetableManager::getStepTables()[(size_t) juce::jmin (level, 9)];
    const float stepSize = juce::jmax (ratio, 0.1f) * 100.0f;
    // A ratio above 1 can restart the wave mid-cycle and leave a jump. The residual must also span
    // three output steps: ratio 2 moves 200 entries per sample and so needs 600.
    const bool correct = ratio > 1.0f && (float) steps.length() >= 3.0f * stepSize;

    const float* frame = table->getFrame (level, frameIndex);
    float previousC = 0.0f, jump = 0.0f, position = -1.0f;
    int previousJ = -1;

    for (int i = 0; i < n; ++i)
    {
        // The picture spans one and a half cycles, starting a quarter cycle early: i = 0 gives c =
        // 0.75, and c first returns to 0 at i = n / 6.
        const float x = (float) i / (float) n * 1.5f - 0.25f;
        const float c = x - std::floor (x);
        // A ratio of 2 runs through the frame twice per cycle; c falling back to 0 restarts it, as
        // hard sync does.
        const int j = ((int) (ratio * c * (float) length)) % length;
        float value = frame[j];

        if (correct)
        {
            if (i > 0 && c < previousC)
            {
                // The residual starts at 1, so adding it times this jump begins at the old level
                // and then fades to the new one.
                jump = (juce::isPositiveAndBelow (previousJ, length) ? frame[previousJ] : 0.0f) - frame[0];
                position = 0.0f;
            }

            if (position >= 0.0f && position < (float) steps.length())
            {
                // Stopping at length - 2 keeps k + 1 inside the residual.
                const int k = juce::jlimit (0, steps.length() - 2, (int) position);
                const float f = position - (float) k;
                const float r = steps.residual[(size_t) k] + (steps.residual[(size_t) k + 1] - steps.residual[(size_t) k]) * f;
                value += r * jump;
                position += stepSize;
            }
        }

        out[i] = value;
        previousC = c;
        previousJ = j;
    }
}

void WaveGenerator::loadState (juce::ValueTree tree)
{
    const int type = (int) tree.getProperty ("waveType", 0);
    waveType.store (juce::isPositiveAndBelow (type, (int) numWaveTypes) ? type : 0);
    // Missing volume, pan and phase keep their present values, while missing skew, overtone depth
    // and tone offset return to fixed defaults.
    volume.store (juce::jlimit (0.0f, 1.0f, readFinite (tree, "volume", getVolume())));
    pan.store (readFinite (tree, "pan", getPan()));
    setSkew (readFinite (tree, "skew", 0.0f));
    blepOvertoneDepth.store (juce::jlimit (0.0f, 100.0f, readFinite (tree, "blepOvertoneDepth", 50.0f)));
    setPhaseAngleTarget (readFinite (tree, "phaseAngleTarget", getPhaseAngleTarget()));
    stereo.store ((bool) tree.getProperty ("stereo", false));
    hardSync.store (true);

    const float offset = juce::jlimit (-96.0f, 96.0f, readFinite (tree, "toneOffset", 0.0f));
    toneOffset.store (offset);
    // The offset is in semitones: 12 gives ratio 2 and -12 gives 0.5. The limits keep the ratio
    // above 0, which the logarithm in saveState relies on.
    toneRatio.store (std::pow (2.0f, offset / 12.0f));

    requestTable();
}

void WaveGenerator::saveState (juce::ValueTree tree) const
{
    tree.setProperty ("waveType", getWaveType(), nullptr);
    tree.setProperty ("volume", (double) getVolume(), nullptr);
    tree.setProperty ("pan", (double) getPan(), nullptr);
    tree.setProperty ("skew", (double) getSkew(), nullptr);
    tree.setProperty ("blepOvertoneDepth", (double) getBlepOvertoneDepth(), nullptr);
    tree.setProperty ("phaseAngleTarget", (double) getPhaseAngleTarget(), nullptr);
    tree.setProperty ("stereo", isStereo(), nullptr);
    tree.setProperty ("hardSync", isHardSync(), nullptr);
    tree.setProperty ("toneOffset", 12.0 * std::log2 ((double) getToneRatio()), nullptr);
}
