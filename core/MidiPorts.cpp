#include "MidiPorts.h"

//==============================================================================
MidiSendQueue::MidiSendQueue (int capacityBytes)
    : fifo (capacityBytes), data ((size_t) capacityBytes), scratch ((size_t) capacityBytes), capacity (capacityBytes)
{
}

bool MidiSendQueue::push (const juce::MidiBuffer& block) noexcept
{
    int needed = 0;
    for (const auto meta : block)
        needed += 4 + meta.numBytes;

    if (needed == 0)
        return true;

    // The whole block is written into the space it reserves and committed at once, so the reader
    // never sees a size without its bytes (or half a block).
    int s1, n1, s2, n2;
    fifo.prepareToWrite (needed, s1, n1, s2, n2);
    if (n1 + n2 < needed)
        return false;

    int written = 0;
    const auto put = [&] (const juce::uint8* src, int n)
    {
        for (int done = 0; done < n;)
        {
            const int pos = written < n1 ? s1 + written : s2 + (written - n1);
            const int room = written < n1 ? n1 - written : n2 - (written - n1);
            const int chunk = juce::jmin (room, n - done);
            std::memcpy (data + pos, src + done, (size_t) chunk);
            done += chunk;
            written += chunk;
        }
    };

    for (const auto meta : block)
    {
        const juce::uint32 size = (juce::uint32) meta.numBytes;
        put (reinterpret_cast<const juce::uint8*> (&size), 4);
        put (meta.data, meta.numBytes);
    }

    fifo.finishedWrite (needed);
    return true;
}

void MidiSendQueue::read (juce::uint8* dst, int n) noexcept
{
    int s1, n1, s2, n2;
    fifo.prepareToRead (n, s1, n1, s2, n2);
    std::memcpy (dst, data + s1, (size_t) n1);
    if (n2 > 0)
        std::memcpy (dst + n1, data + s2, (size_t) n2);
    fifo.finishedRead (n1 + n2);
}

int MidiSendQueue::drain (const std::function<void (const juce::MidiMessage&)>& deliver)
{
    int delivered = 0;
    while (fifo.getNumReady() >= 4)
    {
        juce::uint32 size = 0;
        read (reinterpret_cast<juce::uint8*> (&size), 4);
        if (size == 0 || (int) size > capacity || (int) size > fifo.getNumReady())
        {
            // Cannot happen (blocks are committed whole). The reader never resets what the writer
            // owns: it only skips what is ready now.
            jassertfalse;
            fifo.finishedRead (fifo.getNumReady());
            break;
        }
        read (scratch, (int) size);
        deliver (juce::MidiMessage (scratch.get(), (int) size));
        ++delivered;
    }
    return delivered;
}

//==============================================================================
namespace
{
class JuceMidiPortOutput final : public MidiPortOutput, private juce::Thread
{
public:
    explicit JuceMidiPortOutput (std::unique_ptr<juce::MidiOutput> o)
        : juce::Thread ("Launchpad MIDI out"), output (std::move (o)) {}

    ~JuceMidiPortOutput() override
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (2000);
    }

    juce::String getIdentifier() const override { return output->getIdentifier(); }
    void startBackgroundThread() override { startThread(); }
    bool isBackgroundThreadRunning() const override { return isThreadRunning(); }

    bool sendBlock (const juce::MidiBuffer& block) noexcept override
    {
        // No signalling here: waking a thread can take a lock. The sender polls instead.
        return queue.push (block);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            wake.wait (2);
            queue.drain ([this] (const juce::MidiMessage& m)
            {
                if (! threadShouldExit())
                    output->sendMessageNow (m);
            });
        }
    }

    std::unique_ptr<juce::MidiOutput> output;
    MidiSendQueue queue;
    juce::WaitableEvent wake;
};

class SystemMidiPorts final : public MidiPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return juce::MidiOutput::getAvailableDevices(); }
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override  { return juce::MidiInput::getAvailableDevices(); }

    std::unique_ptr<MidiPortOutput> openOutput (const juce::String& identifier) override
    {
        if (auto out = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<JuceMidiPortOutput> (std::move (out));
        return {};
    }
};

MidiPorts* replacementPorts = nullptr;
} // namespace

MidiPorts& MidiPorts::get()
{
    static SystemMidiPorts systemPorts;
    return replacementPorts != nullptr ? *replacementPorts : systemPorts;
}

void MidiPorts::setReplacement (MidiPorts* replacement) { replacementPorts = replacement; }
