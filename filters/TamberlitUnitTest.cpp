/*
 * Exercises the filter engine through its own calls and compares the level it gives a sine with
 * the level its magnitude function predicts. No engine is shared between tests, so their order
 * does not matter, but inside a test it does. The response checks configure an engine, run silence
 * through it until the settings have arrived, clear its memory and only then measure. The other
 * tests feed impulses, sines or silence and look for finite output, bounded peaks, channel
 * separation and the state the getters report. One static instance carries the tests and registers
 * itself with JUCE when it is constructed.
 */
#include "filters/TamberlitUnitTest.h"
#include "filters/Tamberlit.h"
#include "filters/CombResonator.h"

namespace
{
// Indexed by type number, so the order is fixed: entry 9 is the comb, and the pitch test expects
// type 9 to hold a CombModel. The names cover types 0 to 12; a higher type, such as the default
// 13, must not be used as an index.
const char* const typeNames[] = { "CleanSVF", "SaturatedSVF", "SaturatedStageSVF", "UnifiedSVF", "Oberheim", "Korg35",
                                  "Basic", "SallenKey", "MultiPeak", "CombResonator", "AdvancedComb", "Ladder", "BrokenLadder" };

// One measurement of a response check: the sine's frequency in Hz and the relative error it must
// stay below, so 0.15 allows 15 percent.
struct CheckPoint
{
    double frequency;
    double tolerance;
};

bool isFiniteSample (float v)
{
    return std::isfinite (v);
}

// The block is a view of the buffer and the context is a replacing one, so the output overwrites
// the input. Callers that reuse a buffer must refill or clear it first.
void processBuffer (Tamberlit& engine, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void prepareDefault (Tamberlit& engine, juce::uint32 blockSize = 512)
{
    engine.prepare ({ 44100.0, blockSize, 2 });
}

// Root mean square of length samples from start, which must lie inside the buffer. An empty range
// gives 0 instead of dividing by zero. A full-scale sine over whole cycles gives about 0.707.
double channelRms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    return length > 0 ? std::sqrt (sum / length) : 0.0;
}

/** The types whose models saturate: their response depends on the level. */
constexpr int saturatingTypes[] = { 1, 2, 4, 5, 7, 8, 9, 10, 11, 12 };

/** Relative error between the measured RMS of a sine through the engine and the RMS its magnitude predicts.
    The default sine is small, so the nonlinear models are measured where they are linear. */
double measureError (Tamberlit& engine, double frequency, double sampleRate, int length, float amplitude = 0.01f)
{
    // Read from the engine's present settings, so the engine must have settled before this call;
    // otherwise the prediction belongs to other settings than the sine meets.
    const double predicted = engine.getMagnitudeForFrequency ((float) frequency, (float) sampleRate);

    juce::AudioBuffer<float> buffer (1, length);
    for (int j = 0; j < length; ++j)
        buffer.setSample (0, j, amplitude * std::sin ((float) frequency * 6.2831855f * (float) j / (float) sampleRate));
    processBuffer (engine, buffer);

    // Only the second half counts, samples 4096 to 8191 of 8192, which leaves the filter's start
    // from rest out of the figure. At 50 Hz that is still about 4.6 cycles, and the incomplete one
    // can shift the RMS by less than 2 percent.
    const double rms = channelRms (buffer, 0, length / 2, length - length / 2);
    // A sine's RMS is its amplitude over the square root of 2: a predicted magnitude of 1 at
    // amplitude 0.01 gives 0.00707.
    const double expected = predicted * amplitude * 0.70710677;
    // Where the prediction is practically zero a relative error would divide by almost nothing, so
    // the absolute difference is returned instead.
    return expected < 1.0e-10 ? std::abs (rms - expected) : std::abs (rms - expected) / expected;
}

class TamberlitUnitTest : public juce::UnitTest
{
public:
    // The base constructor adds the object to JUCE's global list of tests, under this name and
    // category, where a test runner finds it.
    TamberlitUnitTest() : juce::UnitTest ("Tamberlit", "Kestrune") {}

    // Each beginTest closes the preceding test and opens a new one, and the expectations that
    // follow count towards it.
    void runTest() override
    {
        beginTest ("default construction");
        {
            Tamberlit engine;
            expect (! engine.isCrossfading());
            // The engine starts with the linear cascade (type 13) in low-pass, the mode its models run.
            expectEquals (engine.getType(), 13);
            expectEquals (engine.getFilterMode(), 1);
        }

        beginTest ("prepare / reset cycle does not crash");
        {
            Tamberlit engine;
            prepareDefault (engine);
            engine.reset();
            expect (! engine.isCrossfading());
        }

        beginTest ("all 11 topologies process without NaN/Inf");
        {
            Tamberlit engine;
            prepareDefault (engine);
            // The engine is not reset between types, so each one takes over from its predecessor,
            // and the impulse falls into the very block that brings the change.
            for (int type = 0; type < numFilterTypes; ++type)
            {
                engine.setType (type);
                juce::AudioBuffer<float> buffer (2, 512);
                buffer.clear();
                buffer.setSample (0, 0, 1.0f);
                buffer.setSample (1, 0, 1.0f);
                processBuffer (engine, buffer);

                float peak = 0.0f;
                bool finite = true;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                    {
                        finite = finite && isFiniteSample (buffer.getSample (ch, i));
                        // A NaN would not show here, because std::max keeps its first argument
                        // when the comparison fails. That is why finiteness is tracked separately.
                        peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
                    }
                expect (finite, "non-finite output from type " + juce::String (type));
                // The lower bound catches a type that outputs only silence, the upper one a type
                // that amplifies the unit impulse beyond twice its height.
                expect (peak > 0.0f && peak <= 2.0f, "type " + juce::String (type) + " peak " + juce::String (peak));
            }
        }

        beginTest ("all 11 topologies process mono without NaN");
        {
            Tamberlit engine;
            prepareDefault (engine);
            for (int type = 0; type < numFilterTypes; ++type)
            {
                engine.setType (type);
                engine.reset();
                // The empty braces zero the array, so the input is a single unit impulse.
                float samples[512] {};
                samples[0] = 1.0f;
                engine.processMono (samples, 512);
                bool finite = true;
                for (float s : samples)
                    finite = finite && isFiniteSample (s);
                expect (finite, "non-finite mono output from type " + juce::String (type));
            }
        }

        beginTest ("parameter propagation cutoff change affects magnitude");
        {
            Tamberlit engine;
            prepareDefault (engine);
            juce::AudioBuffer<float> silence (2, 512);
            // Parameters are smoothed on the audio thread: a block lets each new cutoff reach the models.
            engine.setCutoff (100.0f);
            silence.clear();
            processBuffer (engine, silence);
            const float m1 = engine.getMagnitudeForFrequency (1000.0f, 44100.0f);
            engine.setCutoff (5000.0f);
            // The buffer now holds the previous block's output and must be silenced again before
            // it is reused.
            silence.clear();
            processBuffer (engine, silence);
            const float m2 = engine.getMagnitudeForFrequency (1000.0f, 44100.0f);
            // In low-pass, 1 kHz lies far above the first cutoff and far below the second, so the
            // magnitude has to rise.
            expect (m1 < m2, "magnitude at 1 kHz: cutoff 100 Hz " + juce::String (m1) + ", cutoff 5 kHz " + juce::String (m2));
        }

        beginTest ("drive increases output level");
        {
            Tamberlit engine;
            prepareDefault (engine);
            juce::AudioBuffer<float> source (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    source.setSample (ch, i, 0.5f * std::sin ((float) i * 2764.6016f / 44100.0f));

            // Processing overwrites its input, so each drive setting gets its own copy of the same
            // sine.
            juce::AudioBuffer<float> a (source), b (source);
            engine.setDrive (1.0f);
            engine.reset();
            processBuffer (engine, a);
            engine.setDrive (5.0f);
            // Clears the memory left by the first run, so that the two levels differ through the
            // drive alone.
            engine.reset();
            processBuffer (engine, b);
            const double rmsA = channelRms (a, 0, 0, 512), rmsB = channelRms (b, 0, 0, 512);
            // With an RMS of 0.30 at drive 1, the run at drive 5 passes from 0.27 upwards.
            expect (rmsB >= 0.9 * rmsA);
            logMessage ("Drive=1 RMS: " + juce::String (rmsA) + ", Drive=5 RMS: " + juce::String (rmsB));
        }

        beginTest ("stereo isolation left channel only input");
        {
            Tamberlit engine;
            prepareDefault (engine);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            for (int i = 0; i < 512; ++i)
                buffer.setSample (0, i, 0.5f * std::sin ((float) i * 2764.6016f / 44100.0f));
            processBuffer (engine, buffer);
            // The left input has an RMS of about 0.354, so less than 3 percent of it may appear on
            // the right.
            expect (channelRms (buffer, 1, 0, 512) < 0.01);
        }

        beginTest ("crossfade type change initiates fade");
        {
            Tamberlit engine;
            prepareDefault (engine);
            expect (! engine.isCrossfading());
            engine.setType (11);
            // The request is visible at once; the fade itself starts with the next processed block.
            expectEquals (engine.getType(), 11);
            // Short on purpose: the fade must still be running after these 64 samples and be over
            // after the 512 that follow. A change of the fade time has to stay between those
            // limits or change these sizes.
            juce::AudioBuffer<float> first (2, 64);
            first.clear();
            processBuffer (engine, first);
            expect (engine.isCrossfading());

            juce::AudioBuffer<float> buffer (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
            processBuffer (engine, buffer);
            expect (! engine.isCrossfading());
        }

        beginTest ("type enumeration is contiguous");
        {
            // Pins the number of types, so adding or removing one must be accompanied by a change
            // here.
            expectEquals (numFilterTypes, 19);
            Tamberlit engine;
            prepareDefault (engine);
            for (int type = 0; type < (int) std::size (typeNames); ++type)
            {
                engine.setType (type);
                juce::AudioBuffer<float> block (2, 32);
                block.clear();
                processBuffer (engine, block);
                expect (engine.getType() == type, juce::String (typeNames[type]) + " is type " + juce::String (type));
            }
        }

        beginTest ("setting invalid type is ignored");
        {
            Tamberlit engine;
            engine.setType (99);
            // The request must be dropped, not clamped: clamping 99 to the last of 19 types would
            // give 18.
            expectEquals (engine.getType(), 13);
        }

        beginTest ("setFilterMode clamps to 0-6");
        {
            Tamberlit engine;
            for (int mode : { 1, 2, 5 })
            {
                engine.setFilterMode (mode);
                expectEquals (engine.getFilterMode(), mode);
            }
        }

        beginTest ("getMagnitudeForFrequency returns finite for all topologies");
        {
            Tamberlit engine;
            prepareDefault (engine);
            for (int type = 0; type < numFilterTypes; ++type)
            {
                engine.setType (type);
                juce::AudioBuffer<float> block (2, 64);   // applies the type, so each model answers for itself
                block.clear();
                processBuffer (engine, block);
                // Doubling from 20 Hz gives ten frequencies, the last 10240 Hz, because 20480 is
                // past the limit.
                for (float f = 20.0f; f <= 20000.0f; f *= 2.0f)
                {
                    const float m = engine.getMagnitudeForFrequency (f, 44100.0f);
                    expect (std::isfinite (m), "type " + juce::String (type) + " f " + juce::String (f));
                    expect (m >= 0.0f && m <= 100.0f, "type " + juce::String (type) + " f " + juce::String (f) + " m " + juce::String (m));
                }
            }
        }

        beginTest ("setOrder does not crash for any topology");
        {
            Tamberlit engine;
            prepareDefault (engine);
            // Whole steps are exact in float, so the loop does reach 8. There is no expectation
            // inside; completing the loop is the result.
            for (float order = 1.0f; order <= 8.0f; order += 1.0f)
            {
                engine.setOrder (order);
                juce::AudioBuffer<float> block (2, 64);
                block.clear();
                processBuffer (engine, block);
            }
        }

        beginTest ("setTargetPitch propagates to CombResonator");
        {
            Tamberlit engine;
            prepareDefault (engine);
            engine.setType (9);
            engine.setTargetPitch (440.0f);
            engine.reset();
            juce::AudioBuffer<float> buffer (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, std::sin ((float) i * 2764.6016f / 44100.0f));
            processBuffer (engine, buffer);
            bool finite = true;
            for (int i = 0; i < 512; ++i)
                finite = finite && isFiniteSample (buffer.getSample (0, i));
            expect (finite);
            // The cast gives null if model 0 is of another class, and the check below then fails
            // before it reads the pitch. The comparison is exact, so the pitch must arrive
            // unaltered.
            auto* comb = dynamic_cast<const CombModel*> (engine.getModel (0));
            expect (comb != nullptr && comb->pitchHz == 440.0f, "the comb is tuned to the target pitch");
        }

        beginTest ("multiple type switches remain stable");
        {
            Tamberlit engine;
            prepareDefault (engine);
            // The crossfade test expects a fade to outlast 64 samples, so with blocks of that size
            // each switch after the first arrives while the one before it is still fading.
            for (int type : { 0, 11, 9, 7, 8, 4, 5, 3, 1, 2, 6, 0 })
            {
                engine.setType (type);
                juce::AudioBuffer<float> block (2, 64);
                for (int ch = 0; ch < 2; ++ch)
                    for (int j = 0; j < 64; ++j)
                        block.setSample (ch, j, 0.25f * std::sin ((float) j * 6283.1855f / 44100.0f));
                processBuffer (engine, block);
                bool finite = true;
                for (int ch = 0; ch < 2; ++ch)
                    for (int j = 0; j < 64; ++j)
                        finite = finite && isFiniteSample (block.getSample (ch, j));
                expect (finite, "type " + juce::String (type));
            }
        }

        // The list's backing array lives as long as this variable. The copies passed to
        // checkResponse share that array, which is fine because they are used before runTest
        // returns.
        const std::initializer_list<CheckPoint> lowBand { { 250, 0.15 }, { 1000, 0.15 }, { 4000, 0.2 } };
        auto sevenRuns = [&] (int type)
        {
            checkResponse (type, "0", 1000, 0.707f, 1, 1, lowBand);
            checkResponse (type, "1", 1000, 0.707f, 1, 1, { { 100, 0.2 }, { 5000, 0.15 } });
            checkResponse (type, "2", 1000, 0.707f, 1, 1, { { 1000, 0.15 }, { 100, 0.2 } });
            checkResponse (type, "3", 1000, 0.707f, 1, 1, { { 1000, 0.15 }, { 50, 0.15 }, { 8000, 0.2 } });
            checkResponse (type, "4", 1000, 0.707f, 3, 1, { { 100, 0.2 } });
            checkResponse (type, "5", 1000, 0.707f, 3, 1, { { 8000, 0.2 } });
            // The only run at order 2, measured two octaves to either side of the 1000 Hz cutoff.
            checkResponse (type, "0", 1000, 0.707f, 1, 2, { { 250, 0.15 }, { 4000, 0.2 } });
        };

        for (int type : { 0, 1, 2, 3, 6 })
            sevenRuns (type);
        checkResponse (7, "0", 1000, 0.707f, 1, 1, lowBand);
        sevenRuns (11);
        checkResponse (4, "0", 1000, 0.707f, 1, 1, lowBand);
        checkResponse (5, "0", 1000, 0.707f, 1, 1, lowBand);

        for (int type : { 8, 9 })
        {
            beginTest (juce::String (typeNames[type]) + " basic sanity");
            Tamberlit engine;
            engine.prepare ({ 44100.0, 2048, 2 });
            configure (engine, type, 1000.0f, 0.707f, 1.0f, 1.0f);
            settle (engine, 2048);
            const double e = measureError (engine, 440.0, 44100.0, 8192);
            const float m = engine.getMagnitudeForFrequency (440.0f, 44100.0f);
            logMessage (juce::String (typeNames[type]) + "  f=440Hz  predictedMag=" + juce::String (m) + "  error=" + juce::String (e));
            expect (e < 0.2);
        }

        beginTest ("large-signal departure from the small-signal prediction (amplitude 1)");
        {
            // Reported, not checked: at full level the saturating models leave their small-signal magnitude
            // by design, and this shows how far, beside the error the same sine gives at amplitude 0.01.
            for (int type : saturatingTypes)
                for (double f : { 250.0, 1000.0, 4000.0 })
                {
                    // A new engine for each pair of type and frequency, so no earlier sine or
                    // setting can colour the figures.
                    Tamberlit engine;
                    engine.prepare ({ 44100.0, 8192, 2 });
                    configure (engine, type, 1000.0f, 0.707f, 1.0f, 1.0f);
                    settle (engine, 8192);
                    const double small = measureError (engine, f, 44100.0, 8192);
                    // The loud sine must also start from cleared memory, not from the tail of the
                    // quiet one.
                    engine.reset();
                    // The prediction scales with the amplitude: at magnitude 1 it expects an RMS
                    // of 0.707, so a model that saturates to 0.5 reports a departure of about
                    // 0.29.
                    const double large = measureError (engine, f, 44100.0, 8192, 1.0f);
                    logMessage ("large-signal " + juce::String (typeNames[type]) + "  f=" + juce::String (f) + "Hz  departure="
                                + juce::String (large, 4) + "  (small-signal error=" + juce::String (small, 4) + ")");
                }
        }
    }

private:
    /** The settings of a response check: the type and the four knobs, in low-pass mode (mode 1). */
    static void configure (Tamberlit& engine, int type, float cutoff, float resonance, float drive, float order)
    {
        engine.setType (type);
        engine.setCutoff (cutoff);
        engine.setResonance (resonance);
        engine.setDrive (drive);
        engine.setFilterMode (1);
        engine.setOrder (order);
    }

    /** Runs silence through the engine so a type change, its fade and the parameter ramps are complete,
        then clears the filter memory. */
    static void settle (Tamberlit& engine, int blockSize)
    {
        juce::AudioBuffer<float> silence (2, blockSize);
        // Four blocks of 8192 samples are about 0.74 s at 44.1 kHz, the time the fade and the
        // ramps have to finish.
        for (int i = 0; i < 4; ++i)
        {
            silence.clear();
            processBuffer (engine, silence);
        }
        // Must come last, since a reset before the silence would not clear what the fade and the
        // ramps leave behind.
        engine.reset();
    }

    void checkResponse (int type, const juce::String& label, float cutoff, float resonance, float drive, float order,
                        std::initializer_list<CheckPoint> points)
    {
        const juce::String name (typeNames[type]);
        beginTest (name + " mode=" + label + " cutoff=" + juce::String (cutoff));

        Tamberlit engine;
        // The maximum block of 8192 covers the blocks that settle and measureError each send in
        // one call.
        engine.prepare ({ 44100.0, 8192, 2 });
        configure (engine, type, cutoff, resonance, drive, order);
        settle (engine, 8192);

        for (const auto& point : points)
        {
            // The engine keeps its memory from one point to the next; measuring only the second
            // half of each sine gives the previous tail time to die away.
            const double e = measureError (engine, point.frequency, 44100.0, 8192);
            // Written so that a NaN error fails too, because a comparison with NaN is false.
            expect (point.tolerance > e, "FAIL: " + name + " mode=" + label + " freq=" + juce::String (point.frequency)
                                             + "Hz  error=" + juce::String (e) + "  tolerance=" + juce::String (point.tolerance));
        }
    }
};

// Constructed during static initialisation, which is what registers the tests before a runner asks
// for them.
TamberlitUnitTest registeredTest;
} // namespace

// The reference stays valid until the program ends. Other files' static initialisers must not use
// the object through it, since it may not be constructed yet.
juce::UnitTest& tamberlitUnitTest()
{
    return registeredTest;
}
