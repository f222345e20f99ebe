#include "filters/Tamberlit.h"
#include "filters/BiquadFilter.h"

Tamberlit::Tamberlit()
{
    // Every model the engine may switch to is made here, off the audio thread.
    for (int type = 0; type < numFilterTypes; ++type)
        for (int channel = 0; channel < 2; ++channel)
        {
            pool[type][channel] = createTopology (type);
            pool[type][channel]->stereoPosition = (float) channel;
        }

    // Both channels get the same parameters, so the right biquad copies the left one's coefficient design.
    if (auto* right = dynamic_cast<BiquadFilter*> (pool[6][1].get()))
        right->followDesignOf (dynamic_cast<const BiquadFilter*> (pool[6][0].get()));

    models[0] = pool[13][0].get();
    models[1] = pool[13][1].get();
}

Tamberlit::~Tamberlit() = default;

void Tamberlit::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    const int length = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    if (scratch.getNumSamples() != length)
        scratch.setSize (2, length);
    scratch.clear();

    crossfadeStep = (crossfadeSeconds > 0.0f && sampleRate > 0.0) ? (float) (1.0 / (crossfadeSeconds * sampleRate)) : 1.0f;

    // A running crossfade ends here: the models are about to lose their state anyway.
    releaseFadingModels();
    crossfade = 1.0f;
    previousType = currentType;

    // Models are prepared the same way a type change prepares them, so a later change allocates nothing.
    const juce::dsp::ProcessSpec modelSpec { sampleRate, (juce::uint32) length, 2 };
    for (auto& pair : pool)
        for (auto& model : pair)
            model->prepare (modelSpec);

    cutoff.reset (sampleRate, 0.005);
    resonance.reset (sampleRate, 0.005);
    drive.reset (sampleRate, 0.05);
    order.reset (sampleRate, 0.05);

    for (auto* model : models)
        sendParameters (*model);
    rightModelStale = false;
}

void Tamberlit::reset()
{
    for (auto* model : models)
        model->reset();
    for (auto* model : fadingModels)
        if (model != nullptr)
            model->reset();
}

void Tamberlit::setType (int type)
{
    if (type >= numFilterTypes)
        return;
    if (type < 0)
        type = 0;
    // Checking and recording the request is one atomic step: callers racing to ask for the same type record it
    // once, so the audio thread never applies it twice (which would swap in fresh models without a fade).
    auto current = request.load();
    uint32_t next;
    do
    {
        if (requestType (current) == type)
            return;
        next = (((current >> 8) + 1) << 8) | (uint32_t) type;
    }
    while (! request.compare_exchange_weak (current, next));
}

int Tamberlit::getType() const noexcept
{
    // Once a request is applied the running type is the requested one, so the latest request answers both.
    return requestType (request.load());
}

void Tamberlit::setFilterMode (int mode)
{
    filterMode = mode;
    for (auto* model : models)
        model->setFilterMode (mode);
}

// A value that is not finite (a broken modulation source, a host sending garbage) is ignored.
void Tamberlit::setCutoff (float hz)       { if (std::isfinite (hz)) cutoff.setTargetValue (juce::jlimit (20.0f, 20000.0f, hz)); }
void Tamberlit::setResonance (float value) { if (std::isfinite (value)) resonance.setTargetValue (value); }
void Tamberlit::setDrive (float value)     { if (std::isfinite (value)) drive.setTargetValue (value); }
void Tamberlit::setOrder (float value)     { if (std::isfinite (value)) order.setTargetValue (value); }

void Tamberlit::setTargetPitch (float hz)
{
    if (! std::isfinite (hz))
        return;
    targetPitch = hz;
    for (auto* model : models)
        model->setTargetPitch (hz);
}

float Tamberlit::getMagnitudeForFrequency (float frequency, float rate) const
{
    return models[0] != nullptr ? models[0]->getMagnitudeForFrequency (frequency, rate) : 1.0f;
}

//==============================================================================
void Tamberlit::sendParameters (FilterTopology& model)
{
    model.setParameters (cutoff.getCurrentValue(), resonance.getCurrentValue(), drive.getCurrentValue(), order.getCurrentValue());
}

void Tamberlit::activate (int type, int channel)
{
    auto* model = pool[type][channel].get();
    model->restoreInitialState();
    model->prepare ({ sampleRate, (juce::uint32) scratch.getNumSamples(), 2 });
    model->reset();
    model->stereoPosition = (float) channel;
    model->setFilterMode (filterMode);
    sendParameters (*model);
    if (targetPitch > 0.0f)
        model->setTargetPitch (targetPitch);
    models[channel] = model;
}

void Tamberlit::releaseFadingModels()
{
    fadingModels[0] = fadingModels[1] = nullptr;
}

void Tamberlit::applyTypeChange()
{
    const int type = requestType (appliedRequest);
    previousType = currentType;
    currentType = type;

    // Whatever was fading out is dropped at once.
    releaseFadingModels();

    if (type == previousType)
    {
        // The running type asked for again: fresh models, no crossfade.
        activate (type, 0);
        activate (type, 1);
        crossfade = 1.0f;
        rightModelStale = false;
        return;
    }

    fadingModels[0] = models[0];
    fadingModels[1] = models[1];
    activate (type, 0);
    activate (type, 1);
    crossfade = 0.0f;
    rightModelStale = false;
}

int Tamberlit::updateModels (FilterTopology& left, FilterTopology* right, int maxLength)
{
    if (cutoff.isSmoothing() || resonance.isSmoothing() || drive.isSmoothing() || order.isSmoothing())
    {
        const int length = std::min (rampLength, maxLength);
        lastCutoff = cutoff.skip (length);
        lastResonance = resonance.skip (length);
        lastDrive = drive.skip (length);
        lastOrder = order.skip (length);
        left.setParametersRamped (lastCutoff, lastResonance, lastDrive, lastOrder);
        if (right != nullptr)
            right->setParametersRamped (lastCutoff, lastResonance, lastDrive, lastOrder);
        return length;
    }

    // Settled: a value that moved without a ramp (before prepare, or the last step of one) still arrives.
    const float c = cutoff.getCurrentValue(), r = resonance.getCurrentValue();
    const float d = drive.getCurrentValue(), o = order.getCurrentValue();
    if (c != lastCutoff || r != lastResonance || d != lastDrive || o != lastOrder)
    {
        lastCutoff = c;
        lastResonance = r;
        lastDrive = d;
        lastOrder = o;
        left.setParameters (c, r, d, o);
        if (right != nullptr)
            right->setParameters (c, r, d, o);
    }
    return maxLength;
}

void Tamberlit::processCrossfade (float* const* channels, int numChannels, int numSamples)
{
    const int capacity = scratch.getNumSamples();
    int done = 0;

    while (done < numSamples && crossfade < 1.0f)
    {
        const int length = std::min (numSamples - done, capacity);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* old = scratch.getWritePointer (ch);
            auto* io = channels[ch] + done;
            std::copy (io, io + length, old);
            filter (*fadingModels[ch], old, length);
            filter (*models[ch], io, length);
        }

        for (int k = 0; k < length; ++k)
        {
            const float p = std::min (crossfade, 1.0f);
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto& out = channels[ch][done + k];
                out = (1.0f - p) * scratch.getReadPointer (ch)[k] + p * out;
            }
            crossfade += crossfadeStep;
        }

        done += length;
    }

    if (crossfade >= 1.0f)
    {
        crossfade = 1.0f;
        previousType = currentType;
        releaseFadingModels();
    }

    // What is left of the block after the fade runs the ordinary path.
    if (done < numSamples)
    {
        if (numChannels == 1)
        {
            processMonoPath (channels[0] + done, numSamples - done);
        }
        else
        {
            float* rest[2] = { channels[0] + done, channels[1] + done };
            processStereoPath (rest, numSamples - done);
        }
    }
}

void Tamberlit::processStereoPath (float* const* channels, int numSamples)
{
    auto& left = *models[0];
    auto& right = *models[1];

    if (rightModelStale)
    {
        right.setParameters (lastCutoff, lastResonance, lastDrive, lastOrder);
        rightModelStale = false;
    }

    for (int done = 0; done < numSamples;)
    {
        const int length = updateModels (left, &right, numSamples - done);
        float* const stretch[2] = { channels[0] + done, channels[1] + done };
        filterPair (left, right, stretch, length);
        done += length;
    }
}

void Tamberlit::processMonoPath (float* samples, int numSamples)
{
    auto& left = *models[0];
    for (int done = 0; done < numSamples;)
    {
        const float before[4] = { lastCutoff, lastResonance, lastDrive, lastOrder };
        const int length = updateModels (left, nullptr, numSamples - done);
        if (before[0] != lastCutoff || before[1] != lastResonance || before[2] != lastDrive || before[3] != lastOrder)
            rightModelStale = true;   // told at the next stereo block
        filter (left, samples + done, length);
        done += length;
    }
}

bool Tamberlit::takeRequest() noexcept
{
    const auto latest = request.load();
    if (latest == appliedRequest)
        return false;
    appliedRequest = latest;
    return true;
}

bool Tamberlit::fadeRunning() const noexcept
{
    return crossfade < 1.0f && currentType != previousType && fadingModels[0] != nullptr;
}

void Tamberlit::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Decaying filter states would otherwise end in subnormal numbers, which cost many times the ordinary ones.
    const juce::ScopedNoDenormals noDenormals;
    if (takeRequest())
        applyTypeChange();

    auto& block = context.getOutputBlock();
    const int numChannels = (int) block.getNumChannels();
    const int numSamples = (int) block.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return;

    float* channels[2] = { block.getChannelPointer (0), numChannels > 1 ? block.getChannelPointer (1) : nullptr };
    const int used = numChannels > 1 ? 2 : 1;

    if (fadeRunning())
        processCrossfade (channels, used, numSamples);
    else if (used == 1)
        processMonoPath (channels[0], numSamples);
    else
        processStereoPath (channels, numSamples);
}

void Tamberlit::processMono (float* samples, int numSamples)
{
    const juce::ScopedNoDenormals noDenormals;
    if (takeRequest())
        applyTypeChange();

    if (samples == nullptr || numSamples <= 0)
        return;

    float* channels[1] = { samples };
    if (fadeRunning())
        processCrossfade (channels, 1, numSamples);
    else
        processMonoPath (samples, numSamples);
}
