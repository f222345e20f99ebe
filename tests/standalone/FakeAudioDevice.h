/*
 * Stands in for sound hardware, so that code written against JUCE's audio device classes can run
 * without any. The device type hands out a device by name; once opened and started, the device
 * runs a thread that passes blocks of silence to the callback and drops what comes back. The
 * callback pointer is shared between that thread and the caller of start and stop, and is changed
 * under a lock. The order is open, start, stop, close, where close also does the stopping.
 */
#pragma once
#include <juce_audio_devices/juce_audio_devices.h>
#include <atomic>
#include "core/StopAndWait.h"

namespace vntest
{
/** An audio device whose own thread calls its callback with silent blocks at the chosen rate and size. */
class FakeAudioDevice : public juce::AudioIODevice,
                        private juce::Thread
{
public:
    explicit FakeAudioDevice (const juce::String& name) : juce::AudioIODevice (name, "VornelleTestAudio"), juce::Thread ("fake audio") {}
    // Closing here ends the thread while the members it uses still exist.
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override   { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override    { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override  { return { 64, 128, 256, 512 }; }
    int getDefaultBufferSize() override                  { return 512; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        inputs = ins; outputs = outs;
        // A rate or block size of zero or less picks the default: open with 0 and 0 gives 44100 Hz
        // and 512 samples.
        sampleRate = rate > 0 ? rate : 44100.0;
        blockSize = block > 0 ? block : 512;
        opened = true;
        return {};
    }
    void close() override                                { stop(); opened = false; }
    bool isOpen() override                               { return opened; }

    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb == nullptr || callback != nullptr)
            return;
        // The callback prepares itself before it is published and before the thread runs, so its
        // first block cannot come ahead of this call.
        cb->audioDeviceAboutToStart (this);
        { const juce::ScopedLock sl (lock); callback = cb; }
        startThread();
    }
    void stop() override
    {
        // The thread goes first, so that no block is being processed when the callback hears that
        // the device stopped.
        StopAndWait::thread (*this);
        // Taking the pointer out under the lock makes a second stop, such as the one from close,
        // find null and notify nobody. The callback is told after the lock is released.
        juce::AudioIODeviceCallback* old;
        { const juce::ScopedLock sl (lock); old = callback; callback = nullptr; }
        if (old != nullptr)
            old->audioDeviceStopped();
    }
    bool isPlaying() override                            { return callback != nullptr; }
    juce::String getLastError() override                 { return {}; }
    int getCurrentBufferSizeSamples() override           { return blockSize; }
    double getCurrentSampleRate() override               { return sampleRate; }
    int getCurrentBitDepth() override                    { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override  { return inputs; }
    int getOutputLatencyInSamples() override             { return 0; }
    int getInputLatencyInSamples() override              { return 0; }

    // Counts passes of the thread's loop; start and stop do not reset it, so compare two readings.
    std::atomic<int> blocksRun { 0 };

private:
    void run() override
    {
        juce::AudioBuffer<float> in (2, blockSize), out (2, blockSize);
        while (! threadShouldExit())
        {
            in.clear(); out.clear();
            {
                const juce::ScopedLock sl (lock);
                if (callback != nullptr)
                    callback->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                                blockSize, {});
            }
            ++blocksRun;
            // The pause is the block's length in whole milliseconds: 512 samples at 44100 Hz give
            // 11. 64 at 96000 Hz would round down to 0, hence the minimum of 1.
            wait (juce::jmax (1, (int) (1000.0 * blockSize / sampleRate)));
        }
    }

    juce::CriticalSection lock;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger inputs, outputs;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool opened = false;
};

/** A device type offering either one fake device or none at all. */
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    FakeAudioDeviceType (bool hasDevice, const juce::String& typeName) : juce::AudioIODeviceType (typeName), withDevice (hasDevice) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return withDevice ? juce::StringArray { "Fake Out" } : juce::StringArray(); }
    int getDefaultDeviceIndex (bool) const override       { return withDevice ? 0 : -1; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr && withDevice ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override     { return false; }
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        // An empty name is accepted as no preference; any other must match the one device.
        if (! withDevice || (out.isNotEmpty() && out != "Fake Out") || (in.isNotEmpty() && in != "Fake Out"))
            return nullptr;
        return new FakeAudioDevice ("Fake Out");
    }

private:
    bool withDevice;
};
} // namespace vntest
