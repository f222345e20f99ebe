#pragma once
#include "core/PictureFiles.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** Decodes pictures off the message thread and hands each result to the message thread. A few workers
    of its own take the pictures asked for in the order asked, so one slow picture holds no other: the
    next goes to the next free worker. A decode stops at its next step when its request goes, when the
    decoder goes and when the program quits; the decoder, going, waits for its workers (never kills
    one). One decoder serves the module (getShared); it goes with its last holder. */
class PictureDecoder
{
public:
    using Done = std::function<void (const juce::Image&)>;
    using StopCheck = std::function<bool()>;

    /** What a worker runs for a file: the part of the picture its box shows, at no more than the box's
        size, or an invalid picture with the reason in problem. shouldStop turns true once the request,
        the decoder or the program goes; the work ends at its next step then. Any thread. */
    using DecodeFunction = std::function<juce::Image (const juce::File& file, const PictureFiles::Box& box,
                                                      const StopCheck& shouldStop, juce::String& problem)>;

    /** Workers of the shared decoder: pictures beyond that many slow ones wait for a free worker. */
    static constexpr int defaultWorkers = 3;

    /** A decode asked for: while it is held, its result reaches done; when it goes first (on the
        message thread), done is never called, a decode not yet begun never begins and one in progress
        stops. */
    class Pending
    {
    public:
        ~Pending();

        struct State;

    private:
        friend class PictureDecoder;
        explicit Pending (std::shared_ptr<State> s) : state (std::move (s)) {}
        std::shared_ptr<State> state;

        JUCE_DECLARE_NON_COPYABLE (Pending)
    };

    /** The module's decoder, decoding through PictureFiles::decodeFile. */
    static std::shared_ptr<PictureDecoder> getShared();

    /** A decoder of its own with numWorkers workers (at least one) running decodeFunction. */
    static std::unique_ptr<PictureDecoder> create (DecodeFunction decodeFunction, int numWorkers);

    /** Stops every decode (each at its next step), drops those not begun and waits for the workers. */
    ~PictureDecoder();

    /** Decodes the file off the message thread for a box of that size and fit; done is called on the
        message thread with the picture, invalid when it was refused or unreadable. */
    std::unique_ptr<Pending> decode (const juce::File& file, const PictureFiles::Box& box, Done done);

    /** Decodes waiting or in progress whose requests are still held. */
    int getNumQueued() const;

private:
    PictureDecoder (DecodeFunction, int numWorkers);

    class Worker;
    friend class Worker;

    /** The next request still held, waiting for a worker if there is none; null once the decoder goes. */
    std::shared_ptr<Pending::State> next();
    void finished (const std::shared_ptr<Pending::State>&);
    bool isGoing() const noexcept { return going.load(); }

    const DecodeFunction decodeFunction;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Pending::State>> waiting;   // guarded by lock
    std::vector<std::shared_ptr<Pending::State>> running;  // guarded by lock
    std::atomic<bool> going { false };
    std::vector<std::unique_ptr<Worker>> workers;

    JUCE_DECLARE_NON_COPYABLE (PictureDecoder)
};
