#pragma once
#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

/** An open MIDI output that the audio thread may hand blocks to.
    sendBlock never blocks or allocates: the bytes go into a buffer that the output's own
    background thread delivers; a block that does not fit is dropped. */
class MidiPortOutput
{
public:
    virtual ~MidiPortOutput() = default;

    virtual juce::String getIdentifier() const = 0;

    /** Starts the thread that delivers what sendBlock queued. */
    virtual void startBackgroundThread() = 0;
    virtual bool isBackgroundThreadRunning() const = 0;

    /** Audio thread: queues every message of the block for delivery. Returns false when it was dropped. */
    virtual bool sendBlock (const juce::MidiBuffer& block) noexcept = 0;
};

/** Lists MIDI ports and opens outputs. The real ports come from JUCE; tests install a fake. */
class MidiPorts
{
public:
    virtual ~MidiPorts() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableInputs() = 0;

    /** Opens the output with this identifier; null when it cannot be opened. */
    virtual std::unique_ptr<MidiPortOutput> openOutput (const juce::String& identifier) = 0;

    /** The ports in use: the system's unless a replacement was installed. */
    static MidiPorts& get();

    /** Installs a replacement (not owned); null restores the system's ports. Message thread only. */
    static void setReplacement (MidiPorts* replacement);

    /** Listeners hear (on the message thread) when the system's list of MIDI ports may have changed,
        so nobody has to ask for the whole list again and again. The first listener starts watching:
        the ALSA sequencer's announcements of ports that come and go, or, where it cannot be watched,
        a look at the list every portListPollMs. Message thread. */
    static void addPortListListener (juce::ChangeListener* listener);
    static void removePortListListener (juce::ChangeListener* listener);

    /** Tells the listeners that the port list may have changed. Any thread; a replacement calls it
        when its ports change. */
    static void notifyPortListChanged();

    /** Whether a change message comes from the port list. */
    static bool isPortListBroadcaster (const juce::ChangeBroadcaster* source) noexcept;

    static constexpr int portListPollMs = 3000;
};

/** Delivers a byte stream of MIDI messages on a background thread. Lock-free for the writer
    (one writer thread at a time) and the reader (one reader thread); each block is committed whole.
    Used by the JUCE-backed output; exposed for tests. */
class MidiSendQueue
{
public:
    explicit MidiSendQueue (int capacityBytes = 1 << 16);

    /** Writer side: queues all messages of the block, or none when they do not all fit. */
    bool push (const juce::MidiBuffer& block) noexcept;

    /** Reader side: calls deliver for each whole message queued, in order. Returns the number delivered. */
    int drain (const std::function<void (const juce::MidiMessage&)>& deliver);

private:
    juce::AbstractFifo fifo;
    juce::HeapBlock<juce::uint8> data;
    juce::HeapBlock<juce::uint8> scratch;
    int capacity;

    void read (juce::uint8* dst, int n) noexcept;
};
