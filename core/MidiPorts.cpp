/*
 * Carries MIDI blocks from a writer that must not wait to a device, and reports changes in the
 * system's port list. push() frames messages as a 4-byte size followed by their bytes and commits
 * a block in one step; the output's own thread polls the queue, where drain() rebuilds the
 * messages for sending. Port-list changes come from a single watcher that follows ALSA
 * announcements or, failing that, compares the list on a timer. An output opened here delivers
 * nothing until startBackgroundThread() is called.
 */
#include "MidiPorts.h"
#include "core/StopAndWait.h"

#if JUCE_LINUX && JUCE_ALSA
 #include <alsa/asoundlib.h>
 #include <poll.h>
#endif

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
    // Returning before finishedWrite() leaves the FIFO as it was, so a dropped block takes up no
    // space.
    if (n1 + n2 < needed)
        return false;

    int written = 0;
    // `written` counts across both free regions as if they were one, so a size or a message may
    // straddle the wrap. With n1 = 2, the first two bytes of a size go to s1 and the other two to
    // s2.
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

// The caller must have checked that n bytes are ready; with fewer, dst would be filled only in
// part.
void MidiSendQueue::read (juce::uint8* dst, int n) noexcept
{
    int s1, n1, s2, n2;
    fifo.prepareToRead (n, s1, n1, s2, n2);
    std::memcpy (dst, data + s1, (size_t) n1);
    if (n2 > 0)
        std::memcpy (dst + n1, data + s2, (size_t) n2);
    fifo.finishedRead (n1 + n2);
}

// Goes on until fewer than 4 bytes are ready, so blocks pushed meanwhile are delivered too. A
// message's bytes are released before deliver runs, which lets the writer reuse the space during a
// slow send.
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
        // The thread uses `output`, `queue` and `wake`, which are destroyed before the Thread
        // base, so it is stopped here while they still exist. The signal cuts short a wait in
        // run().
        signalThreadShouldExit();
        wake.signal();
        StopAndWait::thread (*this);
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
            // The timeout is what gets blocks sent, since sendBlock() does not signal; it adds up
            // to about 2 ms before a queued block is noticed.
            wake.wait (2);
            queue.drain ([this] (const juce::MidiMessage& m)
            {
                // Checked for each message, so once a stop is requested the rest of the queue is
                // emptied without being sent.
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

SystemMidiPorts& theSystemMidiPorts()
{
    static SystemMidiPorts systemPorts;
    return systemPorts;
}
} // namespace

MidiPorts& MidiPorts::get()
{
    return replacementPorts != nullptr ? *replacementPorts : theSystemMidiPorts();
}

void MidiPorts::setReplacement (MidiPorts* replacement) { replacementPorts = replacement; }

//==============================================================================
namespace
{
/** Watches the system's MIDI port list for the listeners. Made by the first listener, deleted when
    JUCE shuts down. */
class PortListWatcher : public juce::ChangeBroadcaster,
                        private juce::Timer,
                        private juce::DeletedAtShutdown
{
public:
    PortListWatcher()
    {
        if (! watchAnnouncements())
        {
            // The first snapshot is taken before the timer starts, so the first tick reports only
            // what has changed since.
            lastSeen = describeSystemPorts();
            startTimer (MidiPorts::portListPollMs);
        }
    }

    ~PortListWatcher() override
    {
        stopTimer();
       #if JUCE_LINUX && JUCE_ALSA
        if (seq != nullptr)
        {
            // The callback reads from `seq`, so it is unregistered before the sequencer is closed.
            juce::LinuxEventLoop::unregisterFdCallback (seqFd);
            snd_seq_close (seq);
        }
       #endif
        // From here getInstanceWithoutCreating() returns null, so a listener that is removed late
        // finds no watcher and does nothing.
        clearSingletonInstance();
    }

    // false lets getInstance() make a new watcher after this one was deleted.
    JUCE_DECLARE_SINGLETON (PortListWatcher, false)

private:
    /** The ALSA sequencer tells its "System:Announce" subscribers of every port and client that comes,
        goes or changes: its descriptor is watched by the message loop, so nothing polls. */
    bool watchAnnouncements()
    {
       #if JUCE_LINUX && JUCE_ALSA
        // Non-blocking mode lets the loop in readAnnouncements() end when no event is left instead
        // of holding up the message thread.
        if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        {
            seq = nullptr;
            return false;
        }

        snd_seq_set_client_name (seq, "Vornelle port watch");
        const int port = snd_seq_create_simple_port (seq, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                     SND_SEQ_PORT_TYPE_APPLICATION);
        pollfd descriptor {};
        // The watcher registers a single descriptor, so any other count is treated as a failure.
        // `seq` is then closed and cleared, which keeps the destructor off it and makes the
        // constructor fall back to the timer.
        if (port < 0 || snd_seq_connect_from (seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0
            || snd_seq_poll_descriptors (seq, &descriptor, 1, POLLIN) != 1)
        {
            snd_seq_close (seq);
            seq = nullptr;
            return false;
        }

        seqFd = descriptor.fd;
        juce::LinuxEventLoop::registerFdCallback (seqFd, [this] (int) { readAnnouncements(); });
        return true;
       #else
        return false;
       #endif
    }

   #if JUCE_LINUX && JUCE_ALSA
    void readAnnouncements()
    {
        bool changed = false;
        snd_seq_event_t* event = nullptr;

        // Reads on until the call returns an error, as it does when the input is empty. A device
        // that brings a client start and several port starts in one go thus leads to one change
        // message.
        while (snd_seq_event_input (seq, &event) >= 0)
        {
            if (event == nullptr)
                continue;

            switch (event->type)
            {
                case SND_SEQ_EVENT_CLIENT_START: case SND_SEQ_EVENT_CLIENT_EXIT: case SND_SEQ_EVENT_CLIENT_CHANGE:
                case SND_SEQ_EVENT_PORT_START:   case SND_SEQ_EVENT_PORT_EXIT:   case SND_SEQ_EVENT_PORT_CHANGE:
                    changed = true;
                    break;
                default:
                    break;
            }
        }

        if (changed)
            sendChangeMessage();
    }

    snd_seq_t* seq = nullptr;
    int seqFd = -1;
   #endif

    /** Where announcements cannot be watched, the list itself is looked at now and then. */
    void timerCallback() override
    {
        // The list is compared as text, so a renamed port or a different order counts as a change
        // as well as a port that came or went.
        auto now = describeSystemPorts();
        if (now != lastSeen)
        {
            lastSeen = std::move (now);
            sendChangeMessage();
        }
    }

    static juce::String describeSystemPorts()
    {
        juce::String text;
        // The system's own list (a replacement tells of its changes itself).
        for (auto& d : theSystemMidiPorts().getAvailableInputs())   text << "in " << d.identifier << " " << d.name << "\n";
        for (auto& d : theSystemMidiPorts().getAvailableOutputs())  text << "out " << d.identifier << " " << d.name << "\n";
        return text;
    }

    juce::String lastSeen;
};

JUCE_IMPLEMENT_SINGLETON (PortListWatcher)
} // namespace

void MidiPorts::addPortListListener (juce::ChangeListener* listener)
{
    PortListWatcher::getInstance()->addChangeListener (listener);
}

void MidiPorts::removePortListListener (juce::ChangeListener* listener)
{
    // Asking without creating avoids starting a watcher just to remove a listener from it.
    if (auto* watcher = PortListWatcher::getInstanceWithoutCreating())
        watcher->removeChangeListener (listener);
}

void MidiPorts::notifyPortListChanged()
{
    // Without a watcher nobody has registered, so there is no one to tell.
    if (auto* watcher = PortListWatcher::getInstanceWithoutCreating())
        watcher->sendChangeMessage();
}

bool MidiPorts::isPortListBroadcaster (const juce::ChangeBroadcaster* source) noexcept
{
    auto* watcher = PortListWatcher::getInstanceWithoutCreating();
    // The null check comes first, so a null source does not match when no watcher exists.
    return watcher != nullptr && source == watcher;
}
