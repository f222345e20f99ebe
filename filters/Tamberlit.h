#pragma once

#include "filters/FilterTopology.h"
#include <atomic>

/** Stereo (or mono) filter engine: one model per channel, smoothed parameters, and type changes
    crossfaded over 10 ms.

    Threads: setType may be called from any thread; everything else belongs to the thread that calls
    prepare and the process functions. Processing never allocates: every model the engine can switch
    to is made by the constructor and prepared by prepare, and a type change reuses them. */
class Tamberlit
{
public:
    Tamberlit();
    ~Tamberlit();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    /** Requests a model type (0..18); applied at the start of the next process call. Values of 19 and
        above are ignored; negative values select the default model (type 0). */
    void setType (int type);
    int getType() const noexcept;

    void setFilterMode (int mode);
    int getFilterMode() const noexcept { return filterMode; }

    /** Targets of the smoothed parameters; values that are not finite are ignored. */
    void setCutoff (float hz);
    void setResonance (float value);
    void setDrive (float value);
    void setOrder (float value);

    /** Passes a pitch in Hz to the models (only the comb resonators follow it); remembered for later models. */
    void setTargetPitch (float hz);

    /** The left model's magnitude at a frequency; 1 when there is no model. */
    float getMagnitudeForFrequency (float frequency, float sampleRate) const;

    bool isCrossfading() const noexcept { return crossfade < 1.0f; }

    /** Filter a block in place (channel 0 left, channel 1 right), with subnormal numbers flushed to zero for the
        duration of the call. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void processMono (float* samples, int numSamples);

    /** The model running a channel (0 left, 1 right), and the one fading out during a crossfade (else null). */
    const FilterTopology* getModel (int channel) const noexcept { return models[channel & 1]; }
    const FilterTopology* getFadingModel (int channel) const noexcept { return fadingModels[channel & 1]; }

    static constexpr float crossfadeSeconds = 0.01f;

    /** While a parameter ramps, the models are sent its values once per this many samples, and move their
        coefficients linearly in between (see FilterTopology::setParametersRamped). */
    static constexpr int rampLength = 16;

private:
    void applyTypeChange();
    void processCrossfade (float* const* channels, int numChannels, int numSamples);
    void processMonoPath (float* samples, int numSamples);
    void processStereoPath (float* const* channels, int numSamples);
    bool fadeRunning() const noexcept;
    bool takeRequest() noexcept;
    static int requestType (uint32_t r) noexcept { return (int) (r & 0xffu); }
    void activate (int type, int channel);
    void releaseFadingModels();
    void sendParameters (FilterTopology& model);

    /** Brings the models up to the smoothed parameters for the next stretch of at most maxLength samples and
        returns its length: while a parameter ramps, rampLength samples (at most) whose end values go out ramped;
        otherwise the rest of the block, with the values sent at once if they changed. right may be null (mono). */
    int updateModels (FilterTopology& left, FilterTopology* right, int maxLength);

    /** Runs a model over a stretch; a sample that comes out infinite or NaN becomes 0 and clears the model. */
    static void filter (FilterTopology& model, float* samples, int numSamples) noexcept
    {
        model.processBlock (samples, numSamples);
        clearIfBroken (model, samples, numSamples);
    }

    /** filter for a stereo pair, through the models' stereo entry point. */
    static void filterPair (FilterTopology& left, FilterTopology& right, float* const* channels, int numSamples) noexcept
    {
        left.processStereoBlock (right, channels[0], channels[1], numSamples);
        clearIfBroken (left, channels[0], numSamples);
        clearIfBroken (right, channels[1], numSamples);
    }

    static void clearIfBroken (FilterTopology& model, float* samples, int numSamples) noexcept
    {
        bool allFinite = true;
        for (int i = 0; i < numSamples; ++i)
            allFinite &= std::isfinite (samples[i]);
        if (allFinite)
            return;
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
        model.reset();
    }

    double sampleRate = 44100.0;
    int currentType = 13;
    int previousType = 13;

    std::unique_ptr<FilterTopology> pool[numFilterTypes][2];   // one model per type and channel
    FilterTopology* models[2] {};
    FilterTopology* fadingModels[2] {};

    // The latest type request: the type in the low 8 bits, the number of requests recorded so far above them.
    // The audio thread applies it when it differs from the one it applied last.
    std::atomic<uint32_t> request { 13 };
    uint32_t appliedRequest = 13;
    float crossfade = 1.0f;
    float crossfadeStep = 0.0f;
    juce::AudioBuffer<float> scratch { 2, 512 };
    int filterMode = 1;
    float targetPitch = 0.0f;
    bool rightModelStale = false;

    juce::SmoothedValue<float> cutoff { 1000.0f }, resonance { 0.707f }, drive { 1.0f }, order { 1.0f };
    float lastCutoff = 1000.0f, lastResonance = 0.707f, lastDrive = 1.0f, lastOrder = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (Tamberlit)
};
