#include "CustomPlayHead.h"
#include <thread>

CustomPlayHead::CustomPlayHead()
{
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, 0.0 });
    position.setFrameRate (juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::fps30));
    position.setTimeInSeconds (0.0);
    position.setPpqPositionOfLastBarStart (0.0);
    position.setPpqPosition (0.0);
    position.setEditOriginTime (0.0);
    position.setBpm (120.0);
    position.setTimeInSamples (0);
    position.setBarCount (0);
    position.setIsPlaying (true);
    position.setIsRecording (false);
    position.setIsLooping (false);
}

bool CustomPlayHead::tryBeginWrite()
{
    if (writing.test_and_set (std::memory_order_acquire))
        return false;

    sequence.fetch_add (1, std::memory_order_acq_rel);   // odd: write in progress
    std::atomic_thread_fence (std::memory_order_release);
    return true;
}

void CustomPlayHead::beginWriteWaiting()
{
    while (! tryBeginWrite())
        std::this_thread::yield();
}

void CustomPlayHead::endWrite()
{
    std::atomic_thread_fence (std::memory_order_release);
    sequence.fetch_add (1, std::memory_order_release);   // even: stable
    writing.clear (std::memory_order_release);
}

juce::AudioPlayHead::PositionInfo CustomPlayHead::read() const
{
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            PositionInfo copy = position;
            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
                return copy;
        }

        std::this_thread::yield();
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    return read();
}

void CustomPlayHead::advance (int numSamples, float sampleRate)
{
    if (! tryBeginWrite())
        return;

    position.setIsPlaying (true);

    // 64-bit sample clock: a float sum would stop growing after a few minutes.
    position.setTimeInSamples (position.getTimeInSamples().orFallback (0) + (int64_t) numSamples);

    previousPpq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (120.0);

    // Without a rate the beat position cannot move (1/r would be infinite).
    const float increment = sampleRate > 0.0f ? (float) bpm * (1.0f / 60.0f) * (1.0f / sampleRate) * (float) numSamples
                                              : 0.0f;
    const double ppq = previousPpq + (double) increment;
    position.setPpqPosition (ppq);

    const double barStart = position.getPpqPositionOfLastBarStart().orFallback (0.0);
    const int numerator = position.getTimeSignature() ? position.getTimeSignature()->numerator : 4;

    if (ppq - barStart > (double) numerator)
        position.setPpqPositionOfLastBarStart ((double) (int64_t) ppq);

    if (sampleRate > 0.0f)
        position.setTimeInSeconds ((double) position.getTimeInSamples().orFallback (0) / (double) sampleRate);

    endWrite();
}

void CustomPlayHead::syncFromHost (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    if (! tryBeginWrite())
        return;

    if (auto sig = hostPosition->getTimeSignature())
        position.setTimeSignature (*sig);

    position.setBpm (hostPosition->getBpm().orFallback (position.getBpm().orFallback (120.0)));
    position.setIsPlaying (hostPosition->getIsPlaying());
    position.setIsRecording (hostPosition->getIsRecording());
    position.setIsLooping (hostPosition->getIsLooping());

    const double ppq = hostPosition->getPpqPosition().orFallback (previousPpq);
    position.setPpqPosition (ppq);
    previousPpq = ppq;

    position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));

    position.setFrameRate (hostPosition->getFrameRate());
    position.setTimeInSeconds (hostPosition->getTimeInSeconds());
    position.setTimeInSamples (hostPosition->getTimeInSamples());

    endWrite();
}

void CustomPlayHead::setBpm (float bpm)
{
    beginWriteWaiting();
    position.setBpm ((double) bpm);
    endWrite();
}

int CustomPlayHead::getNumerator() const
{
    const auto sig = read().getTimeSignature();
    return sig ? sig->numerator : 4;
}

double CustomPlayHead::getBpm() const          { return read().getBpm().orFallback (120.0); }
double CustomPlayHead::getPpqPosition() const  { return read().getPpqPosition().orFallback (0.0); }
bool CustomPlayHead::isPlaying() const         { return read().getIsPlaying(); }
