/*
 * Runs picture decodes on low-priority threads that share one queue. decode queues a state which
 * the caller's Pending holds too; next gives it to a worker and lists it as running, and the
 * worker decodes it, posts the picture to the message thread and calls finished. An owner that
 * goes only sets a flag in that state, so neither the queue nor the workers need a link back to
 * it. The mutex guards both lists, while the stop flags are atomics that a decode can poll without
 * it.
 */
#include "PictureDecoder.h"
#include "core/SharedWhileHeld.h"
#include "core/StopAndWait.h"

namespace
{
/** True once the program has been asked to quit: a decode then ends whoever still holds it. */
bool programIsQuitting()
{
    // Looked up without creating one, as this runs on worker threads; without a message manager
    // the program counts as not quitting.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->hasStopMessageBeenSent();
}
} // namespace

struct PictureDecoder::Pending::State
{
    State (const juce::File& f, const PictureFiles::Box& b, Done d) : file (f), box (b), done (std::move (d)) {}

    const juce::File file;
    const PictureFiles::Box box;
    std::atomic<bool> cancelled { false };
    Done done;   // message thread only
};

PictureDecoder::Pending::~Pending()
{
    state->cancelled = true;
    // Clearing done here frees what the callback captured at once, even while a worker still holds
    // the state.
    state->done = nullptr;
}

//==============================================================================
class PictureDecoder::Worker final : public juce::Thread
{
public:
    explicit Worker (PictureDecoder& d) : juce::Thread ("Picture decode"), decoder (d) {}

    void run() override
    {
        while (auto request = decoder.next())
        {
            const auto state = request;
            const StopCheck stop = [this, state]
            {
                return state->cancelled.load() || decoder.isGoing() || programIsQuitting();
            };

            if (! stop())
            {
                juce::String problem;
                const auto image = decoder.decodeFunction (state->file, state->box, stop, problem);

                // Asked again after the decode, so that a result cut short by a stop is neither
                // logged as a failure nor posted.
                if (! stop())
                {
                    if (! image.isValid())
                        juce::Logger::writeToLog ("Picture " + state->file.getFileName() + " not shown: " + problem);

                    // The call captures the state and the image but not the worker or the decoder,
                    // so it can still run after both are gone. An invalid image is posted too:
                    // that is how the owner learns of a failure.
                    juce::MessageManager::callAsync ([state, image]
                    {
                        // Taken out first: the owner may let its request go from inside done.
                        auto done = std::exchange (state->done, nullptr);

                        if (! state->cancelled && done != nullptr)
                            done (image);
                    });
                }
            }

            // Reached on the stopped paths too; otherwise the request would stay in the running
            // list.
            decoder.finished (state);
        }
    }

private:
    PictureDecoder& decoder;
};

//==============================================================================
std::shared_ptr<PictureDecoder> PictureDecoder::getShared()
{
    return sharedWhileHeld<PictureDecoder> ([]
    {
        return new PictureDecoder ([] (const juce::File& file, const PictureFiles::Box& box, const StopCheck& shouldStop, juce::String& problem)
                                   { return PictureFiles::decodeFile (file, box, shouldStop, &problem); },
                                   defaultWorkers);
    });
}

std::unique_ptr<PictureDecoder> PictureDecoder::create (DecodeFunction decodeFunction, int numWorkers)
{
    return std::unique_ptr<PictureDecoder> (new PictureDecoder (std::move (decodeFunction), numWorkers));
}

PictureDecoder::PictureDecoder (DecodeFunction fn, int numWorkers) : decodeFunction (std::move (fn))
{
    for (int i = 0; i < juce::jmax (1, numWorkers); ++i)
    {
        workers.push_back (std::make_unique<Worker> (*this));
        workers.back()->startThread (juce::Thread::Priority::low);
    }
}

PictureDecoder::~PictureDecoder()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        // Set under the lock: a worker between its check of going and its wait would otherwise
        // miss the wake-up and sleep on, and the wait for its thread below would not end.
        going = true;
        waiting.clear();
    }

    wake.notify_all();

    // Each decode in progress sees the stop at its next step; the worker then ends.
    for (auto& w : workers)
        w->signalThreadShouldExit();

    for (auto& w : workers)
        StopAndWait::thread (*w);
}

std::unique_ptr<PictureDecoder::Pending> PictureDecoder::decode (const juce::File& file, const PictureFiles::Box& box, Done done)
{
    auto state = std::make_shared<Pending::State> (file, box, std::move (done));

    {
        const std::lock_guard<std::mutex> sl (lock);
        waiting.push_back (state);
    }

    // When all workers are busy this wakes nobody, and nothing is lost: each looks at the queue
    // again before it sleeps.
    wake.notify_one();
    return std::unique_ptr<Pending> (new Pending (state));
}

std::shared_ptr<PictureDecoder::Pending::State> PictureDecoder::next()
{
    std::unique_lock<std::mutex> sl (lock);

    for (;;)
    {
        if (going)
            return {};

        // Requests that went while they waited are dropped without a decode.
        while (! waiting.empty() && waiting.front()->cancelled)
            waiting.pop_front();

        if (! waiting.empty())
        {
            auto request = waiting.front();
            waiting.pop_front();
            // The request changes lists under one lock, so getNumQueued cannot find it in neither.
            running.push_back (request);
            return request;
        }

        // The wait lets go of the lock while it sleeps. The loop then checks everything anew,
        // since a wake-up can be spurious or another worker may have taken the request.
        wake.wait (sl);
    }
}

void PictureDecoder::finished (const std::shared_ptr<Pending::State>& request)
{
    const std::lock_guard<std::mutex> sl (lock);
    running.erase (std::remove (running.begin(), running.end(), request), running.end());
}

int PictureDecoder::getNumQueued() const
{
    const std::lock_guard<std::mutex> sl (lock);
    // Cancelled requests stay listed until a worker drops them, so they are left out: five
    // waiting, two of them cancelled, and one running make 4.
    const auto held = [] (const auto& r) { return ! r->cancelled; };
    return (int) (std::count_if (waiting.begin(), waiting.end(), held) + std::count_if (running.begin(), running.end(), held));
}
