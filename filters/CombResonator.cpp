#include "filters/CombResonator.h"
#include "filters/FilterResponse.h"

namespace
{
constexpr FilterKnobSpec combKnobsA[4] = {
    { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" },
    { "Res", 0.1f, 20.0f, 1.0f, 2.0f, "" },
    { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" },
    { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" },
};

constexpr FilterKnobSpec combKnobsB[4] = {
    { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" },
    { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" },
    { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" },
    { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" },
};

constexpr FilterKnobSpec advancedKnobsA[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" },
    { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, "" },
    { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "" },
};

constexpr FilterKnobSpec advancedKnobsB[4] = {
    { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" },
    { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" },
    { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" },
    { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "" },
};

using DcDesign = juce::dsp::IIR::ArrayCoefficients<float>;

void setDcBlocker (juce::dsp::IIR::Filter<float>& filter, double rate)
{
    // Assigning into the existing coefficient object reuses its storage.
    *filter.coefficients = DcDesign::makeHighPass (rate, 20.0f);
}

double L (double v) noexcept { return rationalTanh ((float) v); }
} // namespace

//==============================================================================
CombModel::CombModel()
{
    delayLine.prepare ({ 44100.0, 512, 1 });
    delayLine.setMaximumDelayInSamples (44100);
    dcBlocker.coefficients = new juce::dsp::IIR::Coefficients<float> (DcDesign::makeHighPass (44100.0, 20.0f));
    dcBlocker.reset();
    preparedRate = 44100.0;
}

void CombModel::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    if (spec.sampleRate != preparedRate)
    {
        delayLine.prepare ({ spec.sampleRate, spec.maximumBlockSize, 1 });
        delayLine.setMaximumDelayInSamples ((int) spec.sampleRate);
        preparedRate = spec.sampleRate;
    }
    delayLine.reset();

    dcBlocker.reset();
    setDcBlocker (dcBlocker, sampleRate);
    dcBlocker.reset();
    clearFilterState();
}

void CombModel::reset()
{
    delayLine.reset();
    dcBlocker.reset();
    clearFilterState();
}

void CombModel::setTargetPitch (float frequencyHz)
{
    if (! std::isfinite (frequencyHz))
        return;

    const double p = frequencyHz < 20.0f ? 20.0 : std::min ((double) frequencyHz, 0.45 * sampleRate);
    const double period = sampleRate / p;
    if (periodSamples > 0.0f)
    {
        const double ratio = period / periodSamples;
        if (ratio > 1.06 || ratio < 0.94)
        {
            delayLine.reset();
            dcBlocker.reset();
            clearFilterState();
        }
    }
    pitchHz = (float) p;
    periodSamples = (float) period;
}

void CombModel::restoreCombState()
{
    filterMode = 1;
    for (int i = 0; i < 8; ++i)
    {
        stageCoefficient[i] = 0.0f;
        stageQ[i] = i == 0 ? 0.707f : 0.0f;
        stageGain[i] = i == 0 ? 1.0f : 0.0f;
    }
    for (auto& m : modeMix)
        m = 0.0;

    sampleRate = 44100.0;
    pitchHz = 440.0f;
    periodSamples = 100.0f;
    delayCompensation = 0.0f;
    delayLine.reset();
    setDcBlocker (dcBlocker, sampleRate);
    dcBlocker.reset();
    clearFilterState();
}

std::complex<double> CombModel::dcBlockerResponse (double w, double rate) noexcept
{
    const auto c = juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (rate, 20.0);
    const double n[5] = { c[0] / c[3], c[1] / c[3], c[2] / c[3], c[4] / c[3], c[5] / c[3] };
    return filterresponse::biquadResponse (n, w);
}

//==============================================================================
CombResonator::CombResonator()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = combKnobsA[i];
        knobsB[i] = combKnobsB[i];
    }
}

void CombResonator::restoreInitialState()
{
    driveGain = 1.0f;
    feedback = 0.5f;
    dampCoefficient = 1.0f;
    restoreCombState();
}

void CombResonator::applyParameters (float cutoff, float resonance, float drive, float brightness)
{
    setTargetPitch (cutoff);
    feedback = (juce::jlimit (0.1f, 20.0f, resonance) - 0.1f) * 0.999f / 19.9f;
    driveGain = juce::jlimit (0.1f, 10.0f, drive);

    const double fd = std::min (20.0 * std::pow (1000.0, juce::jlimit (0.0f, 10.0f, brightness) / 10.0),
                                0.45 * sampleRate);
    const double w = 2.0 * filterresponse::pi * fd / sampleRate;
    dampCoefficient = (float) (w / (w + 1.0));
    delayCompensation = (1.0f - dampCoefficient) / dampCoefficient;
}

float CombResonator::processSample (float input)
{
    const float delay = juce::jlimit (1.0f, (float) delayLine.getMaximumDelayInSamples(), periodSamples - delayCompensation);
    const float a = delayLine.popSample (0, delay);

    lpState = lpState + (a - lpState) * dampCoefficient;
    lpState = dcBlocker.processSample (lpState);

    const float driven = input * driveGain;
    float pushed = (a - lpState) * feedback + driven;
    if (! std::isfinite (pushed) || ! std::isfinite (lpState))
    {
        reset();
        return 0.0f;
    }
    delayLine.pushSample (0, pushed);

    return filterresponse::finiteOrZero (L (feedback * lpState + driven));
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f)
        return 1.0f;

    const double w = 2.0 * pi * std::clamp ((double) frequency, 0.0, 0.5 * rate) / rate;
    const double r = dampCoefficient;
    const double fb = feedback;
    const double M = std::max ((double) periodSamples - delayCompensation, 1.0);

    // The damping one-pole's memory runs through the DC blocker: T = r Hdc / (1 - (1 - r) z^-1 Hdc).
    const Complex hdc = dcBlockerResponse (w, rate);
    const Complex T = r * hdc / (1.0 - (1.0 - r) * delay (w, 1.0) * hdc);
    const Complex zM = lagrangeDelay (w, M);

    // Output over input: drive (1 - fb (1 - 2T) z^-M) / (1 - fb (1 - T) z^-M).
    const Complex h = (double) driveGain * (1.0 - fb * (1.0 - 2.0 * T) * zM) / (1.0 - fb * (1.0 - T) * zM);
    return magnitudeOf (h);
}

//==============================================================================
AdvancedComb::AdvancedComb()
{
    for (int i = 0; i < 4; ++i)
    {
        knobsA[i] = advancedKnobsA[i];
        knobsB[i] = advancedKnobsB[i];
    }
    applySevenModeTable (1);
}

void AdvancedComb::restoreInitialState()
{
    feedbackAmount = 0.5f;
    effectiveFeedback = 0.5f;
    g = 0.0f;
    dampingR = 0.707f;
    restoreCombState();
    applySevenModeTable (1);
}

void AdvancedComb::setFilterMode (int mode)
{
    applySevenModeTable (mode);
}

void AdvancedComb::applyParameters (float cutoff, float tone, float shape, float tuning)
{

    const double fc = cutoff < 20.0f ? 20.0 : std::min ((double) cutoff, 0.48 * sampleRate);
    const float x = (float) (fc / sampleRate);

    double c;
    const bool boostMode = isBoostMode (filterMode);
    if (boostMode)
    {
        // The third knob is a boost in dB here; the section keeps a fixed, positive damping.
        stageGain[0] = shape > -100.0f ? std::pow (10.0f, shape / 20.0f) : 0.0f;
        dampingR = boostModeDamping;
        c = 2.0 * boostModeDamping;
    }
    else
    {
        const float q = std::max (shape, 0.01f);
        dampingR = 1.0f / q;
        c = 2.0 / q;
    }

    g = tanApprox (x);
    delayCompensation = (float) (c / (2.0 * filterresponse::pi * fc / sampleRate));
    const float t = juce::jlimit (0.0f, 100.0f, tone) / 100.0f;
    feedbackAmount = t * t * t * 0.99f;

    const float note = 24.0f + 84.0f * juce::jlimit (0.0f, 10.0f, tuning) / 10.0f;
    setTargetPitch (440.0f * std::pow (2.0f, (note - 69.0f) / 12.0f));

    const float boost = stageGain[0];
    float peak = std::max (1.0f / dampingR, 1.0f);
    if (boostMode && boost > 1.0f)
        peak = (1.0f / dampingR) * (boost - 1.0f) + 1.0f;
    effectiveFeedback = std::min (0.99f / peak, feedbackAmount);
}

float AdvancedComb::processSample (float input)
{
    const float delay = juce::jlimit (3.0f, (float) delayLine.getMaximumDelayInSamples(), periodSamples - delayCompensation);
    const double c = delayLine.popSample (0, delay);

    const double G = g, R = dampingR;
    const double hp = (c - s2 - (G + R) * s1) / ((G + R) * G + 1.0);
    const double bp = G * hp + s1;
    s1 = (2.0 * bp - s1) * 0.9999;
    const double lp = G * bp + s2;
    s2 = (2.0 * lp - s2) * 0.9999;
    if (! std::isfinite (s1) || std::abs (s1) > 10.0)
        s1 = 0.0;
    if (! std::isfinite (s2) || std::abs (s2) > 10.0)
        s2 = 0.0;

    const double T = (double) stageGain[0] - 1.0;
    const double y = lp * modeMix[mixLow] + c * modeMix[mixDry] + bp * modeMix[mixBand] + hp * modeMix[mixHigh]
                   + T * (modeMix[mixLowBoost] * lp + modeMix[mixBandBoost] * bp + modeMix[mixHighBoost] * hp);

    float b = dcBlocker.processSample ((float) std::clamp (std::isfinite (y) ? y : 0.0, -2.0, 2.0));
    if (! std::isfinite (b))
    {
        dcBlocker.reset();
        b = 0.0f;
    }

    float pushed = (float) L ((double) input + b * effectiveFeedback);
    if (! std::isfinite (pushed))
    {
        reset();
        return 0.0f;
    }
    delayLine.pushSample (0, pushed);
    return b;
}

float AdvancedComb::getMagnitudeForFrequency (float frequency, float rate) const
{
    using namespace filterresponse;
    if (rate <= 0.0f || g <= 0.0f)
        return 1.0f;

    const double w = 2.0 * pi * std::clamp ((double) frequency, 0.0, 0.5 * rate) / rate;
    const double W = warpedFrequency (frequency, rate) / g;
    const auto r = svfResponse (W, dampingR);
    const double T = (double) stageGain[0] - 1.0;
    const Complex section = modeMix[mixLow] * r.low + modeMix[mixDry] + modeMix[mixBand] * r.band + modeMix[mixHigh] * r.high
                          + T * (modeMix[mixLowBoost] * r.low + modeMix[mixBandBoost] * r.band + modeMix[mixHighBoost] * r.high);

    const double M = std::max ((double) periodSamples - delayCompensation, 3.0);
    const Complex loop = dcBlockerResponse (w, rate) * section * lagrangeDelay (w, M);

    // The input reaches the output only through the delay: loop / (1 - feedback * loop).
    return magnitudeOf (loop / (1.0 - (double) effectiveFeedback * loop));
}
