#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>
#include "core/LevelMeter.h"
#include "params/LockFreeQueue.h"
#include "params/MidiParam.h"

class MySharedData;

/** A volume, pan, mute and solo stage with per-channel level meters and two queues that carry
    its output samples to the editor's displays. The processor runs one on its input and one on
    its output. process() and processMidi() run on the audio thread and never allocate. */
class ChannelStrip
{
public:
    using LevelMeter = ::LevelMeter;

    explicit ChannelStrip (const juce::String& name);
    ~ChannelStrip();

    /** Sizes the meters for a processing rate and takes the shared data's current format (message
        thread, while the audio thread is not processing; the strip is usable without it up to 384 kHz). */
    void prepare (double sampleRate);

    void process (juce::AudioBuffer<float>& buffer) noexcept  { process (buffer, false); }

    /** With isSilent the caller promises that every sample of the buffer is zero: the gains then
        only advance and the meters take the silence without looking at it. The result is the same
        as without the promise. */
    void process (juce::AudioBuffer<float>& buffer, bool isSilent) noexcept;

    /** True when silence leaves everything the strip shows as it is: the gains do not move and the
        meters hold only zeros. It stays so while the process's followed change count, the solo
        count and the shared format stay (the strip's own settings count as outside changes). */
    bool restsInSilence() const noexcept;

    /** What process() does with numSamples of silence on numChannels channels while the strip rests
        in silence and nothing it reads changes, without a buffer: the meters move on and the
        display queues take the zeros. */
    void passSilence (int numSamples, int numChannels) noexcept;

    void processMidi (const juce::MidiBuffer& midiIn, juce::MidiBuffer& midiOut);

    /** RMS of channel 0, channel 1, or their mean for -1; 0 for anything else. Any thread. */
    float getRmsLevel (int channel) const noexcept;

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree);

    void setName (const juce::String& newName)      { name = newName; }
    const juce::String& getName() const noexcept    { return name; }
    void setExtraGain (float g) noexcept            { extraGain.store (g); ParameterValueObject::noteOutsideChange(); }
    void setRampTime (float milliseconds) noexcept  { rampTime.store (milliseconds); }
    int getInstanceNumber() const noexcept          { return instanceNumber; }

    /** Strips in a solo group go quiet while another strip is soloed and they are not. */
    void setSoloGroup (bool inGroup) noexcept       { soloGroup.store (inGroup); ParameterValueObject::noteOutsideChange(); }
    static std::atomic<int> numSoloedStrips;

    /** The gain of x decibels; exactly 0 at or below -100 dB. */
    static float decibelsToGain (float decibels) noexcept;
    /** The left and right pan gains for a normalised pan position. */
    static std::pair<float, float> panGains (float normalisedPan) noexcept;

    // What process() reads in every block lies together, ahead of the parameters: in a host the
    // lines have usually left the cache by the next block.
    std::shared_ptr<MySharedData> sharedData;
    LevelMeter meters[2];
    LockFreeQueue::Ptr sampleQueues[2];
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> leftGain, rightGain;

private:
    void update() noexcept;
    bool isRunning() const noexcept;
    void updateGainTargets() noexcept;

    std::atomic<float> extraGain { 1.0f };
    std::atomic<float> rampTime { 100.0f };
    std::atomic<bool> soloGroup { false };

    /** What the gain targets were last worked out from: while all of it stays, so do they. */
    struct GainInputs
    {
        float mute = 0.0f, volume = 0.0f, pan = 0.0f, extra = 0.0f;
        bool soloMuted = false;
        const void* panValue = nullptr;
        juce::uint32 panRanges = 0;

        bool operator== (const GainInputs& o) const noexcept
        {
            return mute == o.mute && volume == o.volume && pan == o.pan && extra == o.extra
                && soloMuted == o.soloMuted && panValue == o.panValue && panRanges == o.panRanges;
        }
    };
    GainInputs gainInputs;
    bool gainInputsKnown = false;
    ParameterValueObject::FollowedChanges followedValues;   // the count the inputs were read at
    bool soloingSeen = false;

    int blockSizeSeen = 0;
    int rampLength = 0;

    juce::String name;

public:
    MidiParam volume { "Volume", { 0.0f, 1.0f } };
    MidiParam pan { "Pan", { 0.0f, 1.0f } };

private:
    int instanceNumber = 0;

public:
    MidiParam mute { "Mute", { 0.0f, 1.0f } };
    MidiParam solo { "Solo", { 0.0f, 1.0f } };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
