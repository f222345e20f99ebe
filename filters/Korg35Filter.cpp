#include "filters/Korg35Filter.h"
#include "filters/FilterResponse.h"

namespace
{
float onePoleCoefficient (float cutoffHz, double rate, double inverseRate) noexcept
{
    const double f = std::clamp ((double) cutoffHz, 20.0, 0.48 * rate);
    return tanApprox ((float) (f * inverseRate));
}

float onePoleCoefficient (float cutoffHz, double rate) noexcept
{
    return onePoleCoefficient (cutoffHz, rate, 1.0 / rate);
}
} // namespace

void Korg35Filter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0 / sampleRate;
    updateCoefficients();
    reset();
}

void Korg35Filter::reset()
{
    s1 = s2 = 0.0;
}

void Korg35Filter::applyParameters (float cutoff, float resonance, float drive, float)
{
    cutoffHz = cutoff;
    resonanceValue = resonance;
    const float newDrive = juce::jlimit (0.1f, 20.0f, 3.5f * drive + 0.5f);
    if (newDrive != driveGain)
    {
        driveGain = newDrive;
        makeup = 1.0 / rationalTanh (driveGain);
        inverseDrive = 1.0 / driveGain;
    }
    updateCoefficients();
}

Korg35Filter::Coefficients Korg35Filter::coefficientsFor (float cutoff, float resonance, float drive, double drivesMakeup) const noexcept
{
    const double K = juce::jlimit (0.0, 1.98, 2.0 * (double) resonance);

    // g = n / m (tanApprox's two factors), 1 + g = t / m with t = m + n, and
    // 1 / (1 + c K G^2) = t^2 / (t^2 + c K n^2): every coefficient from one division.
    float num, den;
    tanApproxRatio ((float) (std::clamp ((double) cutoff, 20.0, 0.48 * sampleRate) * inverseSampleRate), num, den);
    const double n = num, m = den, t = m + n;
    const double E = t * t + drivesMakeup * K * (n * n);
    const double R = 1.0 / (t * E);
    const double inverseT = E * R;
    const double inverseLoop = t * t * t * R;
    return { (double) drive, 1.0 / drive, m * inverseT, n * inverseT, drivesMakeup * inverseLoop, drivesMakeup * K * inverseLoop };
}

void Korg35Filter::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;
    feedbackK = juce::jlimit (0.0, 1.98, 2.0 * (double) resonanceValue);

    float num, den;
    tanApproxRatio ((float) (std::clamp ((double) cutoffHz, 20.0, 0.48 * sampleRate) * inverseSampleRate), num, den);
    g = num / den;
    const auto c = coefficientsFor (cutoffHz, resonanceValue, driveGain, makeup);
    inverseOnePlusG = c.inverseOnePlusG;
    inverseLoop = c.clipperInput / makeup;
    stageG = c.stageG;
    clipperInput = c.clipperInput;
    clipperFeedback = c.clipperFeedback;
}

Korg35Filter::Coefficients Korg35Filter::coefficients() const noexcept
{
    return { (double) driveGain, inverseDrive, inverseOnePlusG, stageG, clipperInput, clipperFeedback };
}

namespace
{
/** One sample; false when the output is not finite (the caller then clears the states and outputs 0). */
forcedinline bool runKorgSample (float input, const Korg35Filter::Coefficients& c, double& s1, double& s2, float& out) noexcept
{
    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))   // also catches NaN and infinity
        s1 = s2 = 0.0;

    const double inv = c.inverseOnePlusG;
    const double G = c.stageG;
    const double d = c.drive * (double) input;

    // Second stage output as a function of the clipper output h: y2 = G^2 h + S.
    const double S = G * inv * s1 + inv * s2;
    // Linear solution of h = c (d - K y2), i.e. c (d - K S) / (1 + c K G^2), then the clipper on it.
    const double h = rationalTanh ((float) (c.clipperInput * d - c.clipperFeedback * S));

    const double y1 = G * h + inv * s1;
    const double y2 = G * G * h + S;
    s1 = 2.0 * y1 - s1;
    s2 = 2.0 * y2 - s2;

    const double y = y2 * c.inverseDrive;
    if (! std::isfinite (y))
        return false;
    out = (float) y;
    return true;
}
} // namespace

float Korg35Filter::processSample (float input)
{
    rampPending = false;
    float out;
    if (! runKorgSample (input, coefficients(), s1, s2, out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

bool Korg35Filter::beginRamp() noexcept
{
    rampFrom = { cutoffHz, resonanceValue, driveGain };
    return sampleRate > 0.0;
}

template <bool ramping, int channels>
void Korg35Filter::run (Korg35Filter* const* models, float* const* samples, int numSamples) noexcept
{
    Coefficients c[channels];
    double ls1[channels], ls2[channels];
    RampPoint to[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& m = *models[ch];
        c[ch] = m.coefficients();
        ls1[ch] = m.s1;
        ls2[ch] = m.s2;
        to[ch] = { m.cutoffHz, m.resonanceValue, m.driveGain };
    }

    Coefficients chunk[channels][rampChunk];
    for (int first = 0; first < numSamples;)
    {
        const int length = ramping ? std::min (rampChunk, numSamples - first) : numSamples;
        if (ramping)
        {
            // The knobs move linearly, as the engine ramps them; the coefficients follow them sample by sample.
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& m = *models[ch];
                const auto& from = m.rampFrom;
                const bool driveMoves = from.drive != to[ch].drive;   // else the make-up stays the one in force
                for (int j = 0; j < length; ++j)
                {
                    const float t = (float) (first + j + 1) / (float) numSamples;
                    const auto at = [t] (float a, float b) { return a + (b - a) * t; };
                    const float drive = at (from.drive, to[ch].drive);
                    chunk[ch][j] = m.coefficientsFor (at (from.cutoff, to[ch].cutoff), at (from.resonance, to[ch].resonance),
                                                      drive, driveMoves ? 1.0 / rationalTanh (drive) : m.makeup);
                }
            }
        }

        // The channels' chains do not depend on each other: interleaved, one runs while the other waits.
        for (int j = 0; j < length; ++j)
            for (int ch = 0; ch < channels; ++ch)
            {
                if (ramping)
                    c[ch] = chunk[ch][j];
                auto& sample = samples[ch][first + j];
                float out;
                if (! runKorgSample (sample, c[ch], ls1[ch], ls2[ch], out))
                {
                    ls1[ch] = ls2[ch] = 0.0;
                    out = 0.0f;
                }
                sample = out;
            }
        first += length;
    }
    for (int ch = 0; ch < channels; ++ch)
    {
        models[ch]->s1 = ls1[ch];
        models[ch]->s2 = ls2[ch];
    }
}

void Korg35Filter::processBlock (float* samples, int numSamples)
{
    runChannelBlock (*this, samples, numSamples);
}

void Korg35Filter::processStereoBlock (FilterTopology& other, float* leftSamples, float* rightSamples, int numSamples)
{
    runStereoBlock (*this, other, leftSamples, rightSamples, numSamples);
}

float Korg35Filter::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double W = warpedFrequency (frequency, rate) / onePoleCoefficient (cutoffHz, rate);
    const Complex p = onePoleLowPass (W);
    const double c = makeup;
    // Output over input: the clipper's small-signal slope is 1, so y / x = c P^2 / (1 + c K P^2).
    return magnitudeOf (c * p * p / (1.0 + c * feedbackK * p * p));
}
