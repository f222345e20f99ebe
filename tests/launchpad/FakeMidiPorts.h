/*
 * Replaces the MIDI ports behind MidiPorts for as long as the object lives. A test names the
 * ports, the code under test lists and opens them, and each opened output copies its messages into
 * one shared list that takeSent hands over. Counters on the fake track listings, opens, blocks and
 * outputs still alive.
 */
#pragma once
#include "core/MidiPorts.h"
#include <mutex>

namespace vntest
{
/** Named MIDI ports that record every message sent to the outputs opened from them. */
class FakeMidiPorts final : public MidiPorts
{
public:
    struct Sent
    {
        juce::String identifier;
        std::vector<juce::uint8> bytes;
    };

    // Use one at a time: a second fake would take over, and destroying either leaves no
    // replacement at all.
    FakeMidiPorts()  { MidiPorts::setReplacement (this); }
    ~FakeMidiPorts() override { MidiPorts::setReplacement (nullptr); }

    // A change of the ports is announced, as the system announces it.
    void setOutputs (const juce::StringArray& names) { outputs = toInfos (names, "out-"); MidiPorts::notifyPortListChanged(); }
    void setInputs (const juce::StringArray& names)  { inputs = toInfos (names, "in-"); MidiPorts::notifyPortListChanged(); }
    void setFailOpen (bool shouldFail) { failOpen = shouldFail; }

    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { ++listings; return outputs; }
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override  { ++listings; return inputs; }

    std::unique_ptr<MidiPortOutput> openOutput (const juce::String& identifier) override
    {
        // A refused open returns null and is not counted.
        if (failOpen)
            return {};
        ++openCount;
        return std::make_unique<Output> (*this, identifier);
    }

    std::vector<Sent> takeSent()
    {
        std::lock_guard<std::mutex> g (mutex);
        // Leaves the list empty, so each message is handed out once. The lock lets blocks be sent
        // from another thread meanwhile.
        return std::exchange (sent, {});
    }

    int openCount = 0;
    std::atomic<int> listings { 0 };   // how often a port list was asked for
    std::atomic<bool> recording { true }; // off: count blocks only (recording allocates)
    std::atomic<int> blocksSent { 0 };
    std::atomic<int> liveOutputs { 0 };

private:
    struct Output final : public MidiPortOutput
    {
        Output (FakeMidiPorts& o, juce::String id) : owner (o), identifier (std::move (id)) { ++owner.liveOutputs; }
        ~Output() override { --owner.liveOutputs; }

        juce::String getIdentifier() const override { return identifier; }
        // Starts no thread; the flag only lets the caller see that it asked.
        void startBackgroundThread() override { running = true; }
        bool isBackgroundThreadRunning() const override { return running; }

        bool sendBlock (const juce::MidiBuffer& block) noexcept override
        {
            // Counted before the recording check, so blocks are tallied without taking the lock or
            // allocating.
            ++owner.blocksSent;
            if (! owner.recording)
                return true;
            std::lock_guard<std::mutex> g (owner.mutex);
            for (const auto meta : block)
                owner.sent.push_back ({ identifier, std::vector<juce::uint8> (meta.data, meta.data + meta.numBytes) });
            return true;
        }

        // Not owned. The destructor still writes to it, so the fake must outlive every output it
        // opened.
        FakeMidiPorts& owner;
        juce::String identifier;
        bool running = false;
    };

    static juce::Array<juce::MidiDeviceInfo> toInfos (const juce::StringArray& names, const juce::String& prefix)
    {
        juce::Array<juce::MidiDeviceInfo> infos;
        // The prefix keeps the two directions apart: "A" becomes "out-A" or "in-A". Repeated names
        // share one identifier.
        for (auto& n : names)
            infos.add ({ n, prefix + n });
        return infos;
    }

    juce::Array<juce::MidiDeviceInfo> outputs, inputs;
    bool failOpen = false;
    std::mutex mutex;
    std::vector<Sent> sent;
};
} // namespace vntest
