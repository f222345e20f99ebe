/*
 * Exercises the Tamberlit engine through its public calls and looks at the models it runs. Type
 * requests and knob targets take effect in the next process or processMono call, which swaps in a
 * left and a right model, fades from the old pair and ramps the knobs. The tests therefore run
 * audio after the setters before they read getModel, getFadingModel or isCrossfading. StereoBlock,
 * prepare and runEngine supply the buffers, stream settings and silent input.
 */
#include <gtest/gtest.h>
#include <thread>
#include <typeinfo>
#include <vector>

#include "AllocationCounter.h"
#include "filters/Tamberlit.h"
#include "filters/CleanSVF.h"
#include "filters/MorphFilter.h"
#include "filters/SaturatedSVF.h"
#include "filters/SaturatedStageSVF.h"
#include "filters/SallenKeyFilter.h"
#include "FilterMeasure.h"

namespace
{
// Owns a buffer that starts silent and is processed in place, so after process it holds the output
// and must be filled again before another run.
struct StereoBlock
{
    StereoBlock (int channels, int samples) : buffer (channels, samples) { buffer.clear(); }

    void process (Tamberlit& engine)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // start is the number of samples already played, so a following block can continue the sine
    // without a phase jump.
    void fillSine (int channel, double frequency, double amplitude, double sampleRate, int start = 0)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (float) (amplitude * std::sin (filtertest::twoPi * frequency * (start + i) / sampleRate)));
    }

    juce::AudioBuffer<float> buffer;
};

void prepare (Tamberlit& e, double rate = 44100.0, int block = 512)
{
    e.prepare ({ rate, (juce::uint32) block, 2 });
}

// Feeds silence, which is enough to apply pending requests and move fades and ramps forward by the
// given number of frames.
void runEngine (Tamberlit& e, int samples, int channels = 2)
{
    StereoBlock b (channels, samples);
    b.process (e);
}

// The reference cast throws if the model is not a CleanSVF, so a wrong type fails the test instead
// of exposing unrelated memory. Tests also use it on the default LinearSVF, which therefore has to
// stay derived from CleanSVF. The pointer must not be null.
const CleanSVF& svf (const FilterTopology* m) { return dynamic_cast<const CleanSVF&> (*m); }
} // namespace

// No prepare call comes first: both models must exist as soon as the engine is constructed, with
// stereo position 0 on the left and 1 on the right.
TEST (Tamberlit, FreshEngineRunsLinearSvfInLowPass)
{
    Tamberlit engine;
    EXPECT_EQ (engine.getType(), 13);
    EXPECT_EQ (engine.getFilterMode(), 1);
    EXPECT_FALSE (engine.isCrossfading());
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (typeid (*engine.getModel (ch)), typeid (LinearSVF));
        EXPECT_EQ (engine.getModel (ch)->filterMode, 1);
        EXPECT_EQ (engine.getModel (ch)->stereoPosition, (float) ch);
        EXPECT_EQ (engine.getFadingModel (ch), nullptr);
    }
}

TEST (Tamberlit, TypesOutsideTheTableAreIgnoredAndNegativeOnesGiveTheDefaultModel)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (19);
    engine.setType (100);
    EXPECT_EQ (engine.getType(), 13);
    runEngine (engine, 64);
    EXPECT_EQ (typeid (*engine.getModel (0)), typeid (LinearSVF));

    engine.setType (-1);
    // getType reports the accepted request at once, whereas the models change only in the process
    // call that follows.
    EXPECT_EQ (engine.getType(), 0);
    runEngine (engine, 64);
    EXPECT_EQ (typeid (*engine.getModel (0)), typeid (CleanSVF));
    EXPECT_EQ (typeid (*engine.getModel (1)), typeid (CleanSVF));
}

TEST (Tamberlit, TypeChangeCrossfadesForTenMilliseconds)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (0);
    EXPECT_FALSE (engine.isCrossfading());   // applied by the next process call
    runEngine (engine, 200);
    EXPECT_TRUE (engine.isCrossfading());
    EXPECT_NE (engine.getFadingModel (0), nullptr);
    EXPECT_NE (engine.getFadingModel (1), nullptr);
    EXPECT_EQ (engine.getType(), 0);

    runEngine (engine, 241);   // 441 frames in total: 10 ms at 44.1 kHz
    EXPECT_FALSE (engine.isCrossfading());
    EXPECT_EQ (engine.getFadingModel (0), nullptr);
    EXPECT_EQ (engine.getFadingModel (1), nullptr);

    // A fade may also start and finish within a single call of exactly its own length.
    engine.setType (5);
    runEngine (engine, 441);
    EXPECT_FALSE (engine.isCrossfading());
}

TEST (Tamberlit, CrossfadeMovesSmoothlyFromTheOldToTheNewResponse)
{
    // A DC input: the old low-pass passes it, the new high-pass blocks it; the output ramps between them.
    Tamberlit engine;
    prepare (engine);
    engine.setFilterMode (1);
    engine.setType (0);
    engine.setOrder (12.0f);
    // 4096 samples outlast the fade to type 0 and let the low-pass settle at 1, so the measured
    // block starts from a steady level.
    StereoBlock settle (2, 4096);
    for (int i = 0; i < 4096; ++i) settle.buffer.setSample (0, i, 1.0f), settle.buffer.setSample (1, i, 1.0f);
    settle.process (engine);

    // The new mode is set before the type change, yet out[0] must still be near 1: the outgoing
    // model has to keep its low-pass while only the incoming one becomes a high-pass.
    engine.setFilterMode (2);
    engine.setType (13);
    StereoBlock b (2, 441);
    for (int i = 0; i < 441; ++i) b.buffer.setSample (0, i, 1.0f), b.buffer.setSample (1, i, 1.0f);
    b.process (engine);

    const float* out = b.buffer.getReadPointer (0);
    EXPECT_NEAR (out[0], 1.0f, 0.01f);
    EXPECT_LT (out[440], 0.05f);
    for (int i = 1; i < 441; ++i)
        EXPECT_LT (std::abs (out[i] - out[i - 1]), 0.02f) << i;
}

TEST (Tamberlit, AskingForTheRunningTypeAgainGivesFreshModelsAndEndsTheFade)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (0);
    runEngine (engine, 100);
    ASSERT_TRUE (engine.isCrossfading());

    engine.setType (4);
    // This replaces the request for type 4 before any process call has seen it, so the engine is
    // asked for type 0 while type 0 is already running.
    engine.setType (0);
    runEngine (engine, 32);
    EXPECT_FALSE (engine.isCrossfading());
    EXPECT_EQ (engine.getFadingModel (0), nullptr);
    EXPECT_EQ (engine.getType(), 0);
    EXPECT_EQ (typeid (*engine.getModel (0)), typeid (CleanSVF));

    // And from idle: the same request sequence must not leave a fade that never ends.
    engine.setType (7);
    engine.setType (0);
    runEngine (engine, 32);
    EXPECT_FALSE (engine.isCrossfading());
}

TEST (Tamberlit, CutoffIsLimitedToTheAudibleRange)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (0);
    engine.setCutoff (5.0f);
    // 2048 samples outlast both the type fade and the cutoff ramp, so the value read is the
    // limited target and not a point on the way.
    runEngine (engine, 2048);
    EXPECT_FLOAT_EQ (svf (engine.getModel (0)).cutoffHz, 20.0f);
    engine.setCutoff (30000.0f);
    runEngine (engine, 2048);
    EXPECT_FLOAT_EQ (svf (engine.getModel (0)).cutoffHz, 20000.0f);
}

TEST (Tamberlit, ParametersRampAndTheSettledValueReachesTheModels)
{
    Tamberlit engine;
    prepare (engine);
    engine.setCutoff (2000.0f);
    runEngine (engine, 100);   // the 5 ms cutoff ramp is 220 samples long
    // Only 100 of the 220 ramp samples have passed, so a value strictly between the 1000 Hz start
    // and the target shows that the models are updated during the ramp.
    const float midway = svf (engine.getModel (0)).cutoffHz;
    EXPECT_GT (midway, 1000.0f);
    EXPECT_LT (midway, 2000.0f);
    runEngine (engine, 200);
    EXPECT_FLOAT_EQ (svf (engine.getModel (0)).cutoffHz, 2000.0f);
    EXPECT_FLOAT_EQ (svf (engine.getModel (1)).cutoffHz, 2000.0f);

    // A change smaller than the update threshold still arrives once the ramp has settled.
    engine.setResonance (0.712f);
    runEngine (engine, 512);
    EXPECT_FLOAT_EQ (svf (engine.getModel (0)).resonanceValue, 0.712f);
}

TEST (Tamberlit, RightModelCatchesUpOnChangesMadeDuringMonoProcessing)
{
    Tamberlit engine;
    prepare (engine);
    engine.setCutoff (3000.0f);
    std::vector<float> mono (1024, 0.0f);
    // Mono processing runs the left model only, so the right one misses this whole ramp.
    engine.processMono (mono.data(), (int) mono.size());
    EXPECT_FLOAT_EQ (svf (engine.getModel (0)).cutoffHz, 3000.0f);
    // 16 samples are far fewer than a 220-sample ramp, so the right model has to receive the
    // finished value directly.
    runEngine (engine, 16);
    EXPECT_FLOAT_EQ (svf (engine.getModel (1)).cutoffHz, 3000.0f);
}

TEST (Tamberlit, LeftOnlyInputLeavesTheRightChannelSilent)
{
    Tamberlit engine;
    prepare (engine);
    for (int type = 0; type < numFilterTypes; ++type)
    {
        engine.setType (type);
        engine.reset();
        // 512 samples cover the 441-sample fade, so the block measured below comes from the new
        // models alone.
        runEngine (engine, 512);   // through the fade
        engine.reset();
        // Long enough for the comb resonators' delay to come round at their lowest default pitch.
        StereoBlock b (2, 4096);
        b.fillSine (0, 440.0, 0.5, 44100.0);
        b.process (engine);
        // Silent: the ladders seed their resonance with noise far below -120 dB even without input.
        EXPECT_LT (b.buffer.getMagnitude (1, 0, 4096), 1.0e-6f) << "type " << type;
        // Without this check an engine that put out nothing at all would pass the silence test
        // above.
        EXPECT_GT (b.buffer.getMagnitude (0, 0, 4096), 0.0f) << "type " << type;
    }
}

TEST (Tamberlit, MagnitudeFollowsTheLeftModel)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (0);
    engine.setOrder (24.0f);
    engine.setDrive (100.0f);   // spread: the left cutoff goes down, the right one up
    runEngine (engine, 8192);
    const float engineMag = engine.getMagnitudeForFrequency (1000.0f, 44100.0f);
    EXPECT_EQ (engineMag, engine.getModel (0)->getMagnitudeForFrequency (1000.0f, 44100.0f));
    // The clear gap between left and right gives the equality above its meaning: an engine that
    // asked the right model would fail it.
    EXPECT_LT (engineMag, engine.getModel (1)->getMagnitudeForFrequency (1000.0f, 44100.0f) - 0.1f);
}

TEST (Tamberlit, LongMonoBlockDuringAFadeIsFilteredToTheEnd)
{
    Tamberlit engine;
    prepare (engine, 44100.0, 512);
    engine.setType (0);
    engine.setOrder (48.0f);
    engine.setCutoff (200.0f);
    engine.setResonance (0.01f);
    std::vector<float> mono (10000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (float) std::sin (filtertest::twoPi * 8000.0 * (double) i / 44100.0);
    // One call covers far more than the prepared 512 samples, and the fade ends inside it at
    // sample 441; the remainder must still go through the new model.
    engine.processMono (mono.data(), (int) mono.size());

    EXPECT_FALSE (engine.isCrossfading());
    float tailPeak = 0.0f;
    // The fade is long over by sample 5000. 8000 Hz lies more than five octaves above the cutoff
    // at 48 dB per octave, so a peak over 0.01 would be input that was not filtered.
    for (size_t i = 5000; i < mono.size(); ++i)
        tailPeak = std::max (tailPeak, std::abs (mono[i]));
    EXPECT_LT (tailPeak, 0.01f);
}

TEST (Tamberlit, StereoBlockLongerThanPreparedDuringAFadeIsHandledInPieces)
{
    Tamberlit engine;
    prepare (engine, 44100.0, 64);
    runEngine (engine, 64);
    engine.setType (2);
    StereoBlock b (2, 3000);
    b.fillSine (0, 100.0, 0.5, 44100.0);
    b.fillSine (1, 100.0, 0.5, 44100.0);
    // Counting starts once the buffers exist. The 441-frame fade alone spans seven blocks of the
    // prepared 64, so enlarging a work buffer for it instead of splitting the block would show up
    // as an allocation.
    vntest::AllocationCounter counter;
    b.process (engine);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_FALSE (engine.isCrossfading());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE (std::isfinite (b.buffer.getSample (ch, i)));
}

TEST (Tamberlit, NonFiniteInputIsCleanedOnEveryPath)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (0);
    runEngine (engine, 512);

    StereoBlock b (2, 64);
    // Only the first sample of each channel is bad, so a later non-finite output could come only
    // from a state that kept it.
    b.buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    b.buffer.setSample (1, 0, std::numeric_limits<float>::infinity());
    b.process (engine);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (b.buffer.getSample (ch, i))) << ch << " " << i;

    StereoBlock after (2, 64);
    after.fillSine (0, 100.0, 0.5, 44100.0);
    after.process (engine);
    // The first 32 samples are skipped as settling time; the level check shows that the filter
    // passes sound again and does not just return zeros.
    EXPECT_GT (after.buffer.getMagnitude (0, 32, 32), 0.01f);
}

TEST (Tamberlit, ProcessingAllocatesNothingAcrossTypeChangesModesAndSweeps)
{
    Tamberlit engine;
    prepare (engine, 48000.0, 256);
    StereoBlock b (2, 256);
    std::vector<float> mono (256);

    // Created after the engine and the buffers, so the allocations of the setup are not counted.
    vntest::AllocationCounter counter;
    for (int round = 0; round < 3; ++round)
        for (int type = -1; type < numFilterTypes; ++type)
        {
            engine.setType (type);
            // The remainder keeps its sign in C++, so the very first pass asks for mode -1 and
            // covers a negative mode as well as a negative type.
            engine.setFilterMode ((type + round) % 12);
            engine.setCutoff (20.0f + 997.0f * (float) (type + 2));
            engine.setResonance (0.3f + 0.5f * (float) round);
            engine.setDrive ((float) (type * 5));
            engine.setOrder (12.0f + (float) type * 4.0f);
            engine.setTargetPitch (110.0f * (float) (round + 1));
            b.fillSine (0, 300.0, 0.5, 48000.0);
            b.fillSine (1, 500.0, 0.5, 48000.0);
            b.process (engine);
            b.process (engine);
            engine.processMono (mono.data(), (int) mono.size());
            // The single mono block after this request covers 256 of the 480 fade frames at 48
            // kHz, so the next pass asks for another type while a fade is still running.
            engine.setType ((type + 7) % numFilterTypes);
            engine.processMono (mono.data(), (int) mono.size());
        }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Tamberlit, TypeRequestsFromAnotherThreadAreApplied)
{
    Tamberlit engine;
    prepare (engine, 48000.0, 128);
    std::atomic<bool> done { false };
    std::thread requester ([&]
    {
        for (int i = 0; i < 2000; ++i)
            engine.setType (i % numFilterTypes);
        // The last request is stored before done is set, so type 7 is certain to be pending or
        // applied when the loop below ends.
        engine.setType (7);
        done = true;
    });

    StereoBlock b (2, 128);
    while (! done)
    {
        b.fillSine (0, 200.0, 0.3, 48000.0);
        b.process (engine);
    }
    requester.join();
    // The loop can end before it has seen the last request; 1024 frames are enough to apply it and
    // finish its 480-frame fade.
    runEngine (engine, 1024);
    EXPECT_EQ (engine.getType(), 7);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (typeid (*engine.getModel (ch)), typeid (SallenKeyFilter)) << ch;
        EXPECT_EQ (engine.getModel (ch)->stereoPosition, (float) ch);
    }
    // Two distinct objects with positions 0 and 1 show that the pair was swapped as a whole, even
    // with requests arriving during processing.
    EXPECT_NE (engine.getModel (0), engine.getModel (1));
    EXPECT_FALSE (engine.isCrossfading());
}

TEST (Tamberlit, ZeroLengthBlockStillAppliesAPendingType)
{
    Tamberlit engine;
    prepare (engine);
    engine.setType (0);
    // There are no frames to filter, yet the request must be taken up. The racing test at the end
    // depends on this when it polls with empty blocks.
    runEngine (engine, 0);
    EXPECT_EQ (typeid (*engine.getModel (0)), typeid (CleanSVF));
}

TEST (Tamberlit, RampedSlopeAndThirdKnobReachTheLayoutOfTheCascades)
{
    // The cascades refresh their section layout from slope and third knob (spread, drive or morph); the last
    // value of a ramp must reach it, whichever call of the ramp it arrives with.
    struct Layout { float sections, third; };
    const auto layoutOf = [] (const FilterTopology* m) -> Layout
    {
        if (auto* morph = dynamic_cast<const MorphFilter*> (m))    return { morph->stageCount, morph->morphAmount };
        if (auto* clean = dynamic_cast<const CleanSVF*> (m))       return { clean->stageCount, clean->spread };
        if (auto* sat = dynamic_cast<const SaturatedSVF*> (m))     return { sat->stageCount, (float) sat->driveGain };
        if (auto* stage = dynamic_cast<const SaturatedStageSVF*> (m)) return { stage->stageCount, (float) stage->driveGain };
        // A model of any other type yields values that fail both checks below.
        return { -1.0f, -1.0f };
    };
    struct Case { int type; float expectedThird; };
    // Drive 60 reaches each model on its own scale: 60 / 100 = 0.6 for spread or morph, 60 / 10 =
    // 6 for type 1, and 1 + 60 / 20 = 4 for type 2.
    for (const Case c : { Case { 0, 0.6f }, Case { 1, 6.0f }, Case { 2, 4.0f }, Case { 18, 0.6f } })
    {
        Tamberlit engine;
        prepare (engine, 48000.0, 256);
        engine.setType (c.type);
        // Completes the type change first, so the slope and drive ramps below run on the new
        // models and not during the fade.
        runEngine (engine, 1024);
        engine.setOrder (24.0f);
        engine.setDrive (60.0f);
        for (int block = 0; block < 32; ++block)
            runEngine (engine, 256);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto layout = layoutOf (engine.getModel (ch));
            // A slope of 24 dB per octave at 12 dB per section makes two sections.
            EXPECT_NEAR (layout.sections, 2.0f, 1.0e-5f) << "type " << c.type << " channel " << ch;
            EXPECT_NEAR (layout.third, c.expectedThird, 1.0e-5f) << "type " << c.type << " channel " << ch;
        }
    }
}

TEST (Tamberlit, RampedSlopeGivesTheButterworthResponse)
{
    const double sr = 48000.0;
    Tamberlit engine;
    prepare (engine, sr, 512);
    engine.setType (0);
    engine.setResonance (0.01f);   // Butterworth section Qs
    engine.setDrive (0.0f);        // no stereo spread
    runEngine (engine, 1024);
    engine.setOrder (24.0f);
    runEngine (engine, 4096);

    const auto gainAt = [&] (double f)
    {
        // Each call carries a single sample, so the filter state has to survive from call to call;
        // only the left model is measured.
        return filtertest::measureGain ([&] (float x) { engine.processMono (&x, 1); return x; }, f, sr);
    };
    // 24 dB per octave means order 4, and 1000 Hz is the engine's default cutoff, which this test
    // leaves alone. The bilinear reference includes the frequency warping of the digital filter,
    // which an analogue curve would lack.
    for (double f : { 500.0, 1000.0, 2000.0, 4000.0 })
        EXPECT_NEAR (filtertest::toDb (gainAt (f)), filtertest::toDb (filtertest::bilinearButterworthGain (4, f, 1000.0, sr)), 0.1)
            << f << " Hz";
}

TEST (Tamberlit, DecayingTailsNeverReachSubnormalNumbers)
{
    // Subnormal arithmetic is many times slower on most CPUs: a filter ringing down into them makes silence
    // cost more than sound. The engine processes with denormals flushed to zero, and leaves the caller's mode.
    for (int type = 0; type < numFilterTypes; ++type)
    {
        Tamberlit engine;
        prepare (engine, 44100.0, 512);
        engine.setType (type);
        runEngine (engine, 1024);

        StereoBlock block (2, 512);
        std::vector<float> mono (512);
        int subnormal = 0, total = 0;
        // 441000 / 512 gives 861 blocks, about ten seconds: one impulse in the first block, then
        // silence in which the tails can decay into the subnormal range.
        for (int n = 0; n < 44100 * 10 / 512; ++n)
        {
            block.buffer.clear();
            std::fill (mono.begin(), mono.end(), 0.0f);
            if (n == 0)
            {
                block.buffer.setSample (0, 0, 1.0f);
                block.buffer.setSample (1, 0, 1.0f);
            }
            block.process (engine);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i, ++total)
                    subnormal += std::fpclassify (block.buffer.getSample (ch, i)) == FP_SUBNORMAL ? 1 : 0;
        }
        EXPECT_EQ (subnormal, 0) << "type " << type << ": " << 100.0 * subnormal / total << " % of the samples";

        // The mono path too, after another impulse.
        mono[0] = 1.0f;
        engine.processMono (mono.data(), 512);
        for (int n = 0; n < 44100 * 10 / 512; ++n)
        {
            std::fill (mono.begin(), mono.end(), 0.0f);
            engine.processMono (mono.data(), 512);
            for (float v : mono)
                subnormal += std::fpclassify (v) == FP_SUBNORMAL ? 1 : 0;
        }
        EXPECT_EQ (subnormal, 0) << "type " << type << " (mono)";
    }

    volatile float tiny = 1.0e-37f;
    // 1e-37 * 0.001 = 1e-40 lies below the smallest normal float, about 1.18e-38, and would become
    // zero if flushing were still on. volatile makes the multiplication happen at run time.
    volatile float scaled = tiny * 0.001f;
    EXPECT_EQ (std::fpclassify (scaled), FP_SUBNORMAL) << "the caller's floating-point mode is restored";
}

TEST (Tamberlit, RacingRequestsForOneTypeStartOneCrossfade)
{
    // Threads ask for the same type at once while the audio thread polls for requests. One change may result:
    // applying the running type a second time would swap in fresh models without a fade (a click), and end the
    // fade that had just begun. Each round asks for a type other than the running one and lets no audio through
    // while the requests arrive, so after every round a fade must be running.
    Tamberlit engine;
    prepare (engine, 48000.0, 64);
    constexpr int numRequesters = 3;
    std::atomic<int> round { -1 }, finished { 0 };
    std::atomic<bool> quit { false };
    std::vector<std::thread> requesters;
    for (int r = 0; r < numRequesters; ++r)
        requesters.emplace_back ([&]
        {
            for (int seen = -1; ! quit;)
            {
                // Each thread spins until the round number changes, sends one request and counts
                // itself as finished, so a round brings exactly one request per thread.
                const int current = round.load();
                if (current == seen)
                    continue;
                seen = current;
                // Even rounds ask for 5 and odd ones for 11, so the request differs from the
                // running type each time, including the default 13 in round 0.
                engine.setType (current % 2 == 0 ? 5 : 11);
                ++finished;
            }
        });

    juce::AudioBuffer<float> empty (2, 0);
    juce::dsp::AudioBlock<float> emptyBlock (empty);

    // Bounded in rounds and in time: on a busy machine the threads meet less often.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 2500.0;
    int failedRound = -1, rounds = 0;
    for (; rounds < 3000 && failedRound < 0 && juce::Time::getMillisecondCounterHiRes() < end; ++rounds)
    {
        // Must be cleared before the new round is published: a quick thread could otherwise count
        // itself first, lose that count here, and leave the loop below waiting forever.
        finished = 0;
        round = rounds;
        while (finished.load() < numRequesters)
            engine.process (juce::dsp::ProcessContextReplacing<float> (emptyBlock));
        // A request may arrive after the last poll in the loop, so one more call takes it up
        // before the state is checked.
        engine.process (juce::dsp::ProcessContextReplacing<float> (emptyBlock));
        if (! engine.isCrossfading() || engine.getType() != (rounds % 2 == 0 ? 5 : 11))
            failedRound = rounds;
        // 512 frames exceed the 480 of a fade at 48 kHz; the empty blocks above carry no frames
        // and so cannot move it forward.
        runEngine (engine, 512);   // ends the fade before the next round
    }
    // The threads spin until they see this flag, so it has to be set before join. They also hold
    // references to these locals and must end before the test returns.
    quit = true;
    for (auto& t : requesters)
        t.join();
    EXPECT_EQ (failedRound, -1) << "of " << rounds << " rounds";
}
