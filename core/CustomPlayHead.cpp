/*
 * Keeps one transport position that several threads can read while another updates it, without a
 * lock on the reading side. The values are separate atomics with a bit mask that tells which are
 * present, and a sequence number around them is odd during a write. advance moves the position on
 * by itself, syncFromHost takes it from the host, and setBpm changes the tempo alone; each works
 * between a begun write and endWrite. The getters go through read(), which repeats its copy until
 * no write came between.
 */
#include "CustomPlayHead.h"
#include <thread>

namespace
{
// Relaxed order is enough for the single fields: the sequence around them tells a reader when a
// copy is mixed.
constexpr auto relaxed = std::memory_order_relaxed;
}

// An absent value leaves its field as it was and only lacks its bit in present, so such a field
// means nothing unless its bit is set.
void CustomPlayHead::SharedPosition::store (const PositionInfo& p) noexcept
{
    uint32_t flags = 0;

    if (auto sig = p.getTimeSignature())
    {
        flags |= hasTimeSignature;
        numerator.store (sig->numerator, relaxed);
        denominator.store (sig->denominator, relaxed);
    }

    if (auto loop = p.getLoopPoints())
    {
        flags |= hasLoopPoints;
        loopStart.store (loop->ppqStart, relaxed);
        loopEnd.store (loop->ppqEnd, relaxed);
    }

    if (auto rate = p.getFrameRate())
    {
        flags |= hasFrameRate;
        frameBase.store (rate->getBaseRate(), relaxed);
        frameDrop.store (rate->isDrop(), relaxed);
        framePullDown.store (rate->isPullDown(), relaxed);
    }

    auto storeOptional = [&flags] (auto value, auto& field, uint32_t flag)
    {
        if (value)
        {
            flags |= flag;
            field.store (*value, relaxed);
        }
    };

    storeOptional (p.getTimeInSeconds(), timeInSeconds, hasTimeInSeconds);
    storeOptional (p.getPpqPositionOfLastBarStart(), barStart, hasBarStart);
    storeOptional (p.getPpqPosition(), ppq, hasPpq);
    storeOptional (p.getEditOriginTime(), editOrigin, hasEditOrigin);
    storeOptional (p.getBpm(), bpm, hasBpm);
    storeOptional (p.getTimeInSamples(), timeInSamples, hasTimeInSamples);
    storeOptional (p.getBarCount(), barCount, hasBarCount);
    storeOptional (p.getHostTimeNs(), hostTimeNs, hasHostTime);

    playing.store (p.getIsPlaying(), relaxed);
    recording.store (p.getIsRecording(), relaxed);
    looping.store (p.getIsLooping(), relaxed);
    present.store (flags, relaxed);
}

// Gives a consistent set only to a thread that holds the write or checks the sequence around the
// call, as read() does.
juce::AudioPlayHead::PositionInfo CustomPlayHead::SharedPosition::load() const noexcept
{
    PositionInfo p;
    const auto flags = present.load (relaxed);
    const auto has = [flags] (uint32_t flag) { return (flags & flag) != 0; };

    if (has (hasTimeSignature))
        p.setTimeSignature (TimeSignature { numerator.load (relaxed), denominator.load (relaxed) });
    if (has (hasLoopPoints))
        p.setLoopPoints (LoopPoints { loopStart.load (relaxed), loopEnd.load (relaxed) });
    if (has (hasFrameRate))
        p.setFrameRate (FrameRate().withBaseRate (frameBase.load (relaxed))
                                   .withDrop (frameDrop.load (relaxed))
                                   .withPullDown (framePullDown.load (relaxed)));
    if (has (hasTimeInSeconds))  p.setTimeInSeconds (timeInSeconds.load (relaxed));
    if (has (hasBarStart))       p.setPpqPositionOfLastBarStart (barStart.load (relaxed));
    if (has (hasPpq))            p.setPpqPosition (ppq.load (relaxed));
    if (has (hasEditOrigin))     p.setEditOriginTime (editOrigin.load (relaxed));
    if (has (hasBpm))            p.setBpm (bpm.load (relaxed));
    if (has (hasTimeInSamples))  p.setTimeInSamples (timeInSamples.load (relaxed));
    if (has (hasBarCount))       p.setBarCount (barCount.load (relaxed));
    if (has (hasHostTime))       p.setHostTimeNs (hostTimeNs.load (relaxed));

    p.setIsPlaying (playing.load (relaxed));
    p.setIsRecording (recording.load (relaxed));
    p.setIsLooping (looping.load (relaxed));
    return p;
}

// Updates the fields in place. Loop points, edit origin, bar count and host time are not taken
// over: they keep their values and their bits. Returns the beat it stored, which syncFromHost
// keeps as the fallback for a later call without one.
double CustomPlayHead::SharedPosition::follow (const PositionInfo& host, double ppqWithoutHost) noexcept
{
    auto flags = present.load (relaxed);
    const auto set = [&flags] (uint32_t flag, bool isPresent) { flags = isPresent ? (flags | flag) : (flags & ~flag); };

    // The host's signature and tempo where it gives them; otherwise the ones present stay (120 without one).
    if (auto sig = host.getTimeSignature())
    {
        numerator.store (sig->numerator, relaxed);
        denominator.store (sig->denominator, relaxed);
        set (hasTimeSignature, true);
    }

    if (auto hostBpm = host.getBpm())
        bpm.store (*hostBpm, relaxed);
    else if ((flags & hasBpm) == 0)
        bpm.store (120.0, relaxed);
    set (hasBpm, true);

    playing.store (host.getIsPlaying(), relaxed);
    recording.store (host.getIsRecording(), relaxed);
    looping.store (host.getIsLooping(), relaxed);

    const double beat = host.getPpqPosition().orFallback (ppqWithoutHost);
    ppq.store (beat, relaxed);
    set (hasPpq, true);
    barStart.store (host.getPpqPositionOfLastBarStart().orFallback (0.0), relaxed);
    set (hasBarStart, true);

    // The frame rate and both times are the host's, or absent with it.
    const auto rate = host.getFrameRate();
    if (rate)
    {
        frameBase.store (rate->getBaseRate(), relaxed);
        frameDrop.store (rate->isDrop(), relaxed);
        framePullDown.store (rate->isPullDown(), relaxed);
    }
    set (hasFrameRate, rate.hasValue());

    const auto seconds = host.getTimeInSeconds();
    if (seconds)
        timeInSeconds.store (*seconds, relaxed);
    set (hasTimeInSeconds, seconds.hasValue());

    const auto samples = host.getTimeInSamples();
    if (samples)
        timeInSamples.store (*samples, relaxed);
    set (hasTimeInSamples, samples.hasValue());

    present.store (flags, relaxed);
    return beat;
}

//==============================================================================
CustomPlayHead::CustomPlayHead()
{
    PositionInfo p;
    p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, 0.0 });
    p.setFrameRate (juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::fps30));
    p.setTimeInSeconds (0.0);
    p.setPpqPositionOfLastBarStart (0.0);
    p.setPpqPosition (0.0);
    p.setEditOriginTime (0.0);
    p.setBpm (120.0);
    p.setTimeInSamples (0);
    p.setBarCount (0);
    p.setIsPlaying (true);
    p.setIsRecording (false);
    p.setIsLooping (false);
    position.store (p);
}

bool CustomPlayHead::tryBeginWrite()
{
    if (writing.test_and_set (std::memory_order_acquire))
        return false;

    // The flag makes this the only writer: the sequence moves by plain stores, without the
    // locked additions that would wait for every earlier store of the block to complete.
    sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);   // odd: write in progress
    // Keeps the odd number ahead of the field stores: a reader that has picked up a new field then
    // finds the sequence changed.
    std::atomic_thread_fence (std::memory_order_release);
    return true;
}

// Used by setBpm, whose change would otherwise be lost; advance and syncFromHost do not wait and
// return when another write is under way.
void CustomPlayHead::beginWriteWaiting()
{
    while (! tryBeginWrite())
        std::this_thread::yield();
}

void CustomPlayHead::endWrite()
{
    // Release makes the fields visible before the even number. The sequence must be even before
    // the flag is cleared, or the next writer could start from an odd one.
    sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_release);   // even: stable
    writing.clear (std::memory_order_release);
}

// A copy counts only if the sequence was even and did not move: 6 before and 6 after is good, 6
// and then 7 or 8 means a write came between and the copy is dropped. A thread that holds the
// write must not call this, as it would wait for itself.
juce::AudioPlayHead::PositionInfo CustomPlayHead::read() const
{
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            const auto copy = position.load();
            // Keeps the field loads ahead of the second look at the sequence.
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

    auto next = position.load();   // only writers change it, and this one holds the write
    next.setIsPlaying (true);

    // 64-bit sample clock: a float sum would stop growing after a few minutes.
    next.setTimeInSamples (next.getTimeInSamples().orFallback (0) + (int64_t) numSamples);

    const double previous = next.getPpqPosition().orFallback (0.0);
    previousPpq.store (previous, std::memory_order_relaxed);
    // At 120 BPM and 48000 Hz a block of 480 samples moves the beat by 120 / 60 / 48000 * 480 =
    // 0.02.
    const auto bpm = next.getBpm().orFallback (120.0);

    // Without a rate the beat position cannot move (1/r would be infinite).
    const float increment = sampleRate > 0.0f ? (float) bpm * (1.0f / 60.0f) * (1.0f / sampleRate) * (float) numSamples
                                              : 0.0f;
    const double ppq = previous + (double) increment;
    next.setPpqPosition (ppq);

    const double barStart = next.getPpqPositionOfLastBarStart().orFallback (0.0);
    const int numerator = next.getTimeSignature() ? next.getTimeSignature()->numerator : 4;

    // With a numerator of 4 and a bar start of 0, a beat of 4.02 moves the bar start to 4: the
    // beat is cut to a whole number.
    if (ppq - barStart > (double) numerator)
        next.setPpqPositionOfLastBarStart ((double) (int64_t) ppq);

    // Derived from the sample count instead of summed, so rounding does not pile up: 96000 samples
    // at 48000 Hz are 2 seconds. Without a rate the old time stays.
    if (sampleRate > 0.0f)
        next.setTimeInSeconds ((double) next.getTimeInSamples().orFallback (0) / (double) sampleRate);

    position.store (next);
    endWrite();
}

void CustomPlayHead::syncFromHost (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    // The host is asked before the write begins, so readers do not wait while it answers.
    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    if (! tryBeginWrite())
        return;

    // The host's time signature, tempo, transport state, beat, bar start, frame rate and times; where
    // it gives no signature or tempo the present ones stay, and without a beat the last one does.
    previousPpq.store (position.follow (*hostPosition, previousPpq.load (std::memory_order_relaxed)), std::memory_order_relaxed);
    endWrite();
}

void CustomPlayHead::setBpm (float bpm)
{
    beginWriteWaiting();
    // position.load() and not read(): while the write is held the sequence is odd, and read()
    // would never return.
    auto next = position.load();
    next.setBpm ((double) bpm);
    position.store (next);
    endWrite();
}

int CustomPlayHead::getNumerator() const
{
    // Each getter takes its own snapshot, so two calls in a row may see different writes. Values
    // that must belong together have to come from one getPosition().
    const auto sig = read().getTimeSignature();
    return sig ? sig->numerator : 4;
}

double CustomPlayHead::getBpm() const          { return read().getBpm().orFallback (120.0); }
double CustomPlayHead::getPpqPosition() const  { return read().getPpqPosition().orFallback (0.0); }
bool CustomPlayHead::isPlaying() const         { return read().getIsPlaying(); }
