#include <gtest/gtest.h>
#include <array>
#include <functional>
#include <thread>
#include "TestSupport.h"
#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"
#include "params/RealtimeContext.h"
#include "core/HeldMidiStates.h"

using vntest::TestProduct;

namespace
{
/** Runs blocks of constant input through a processor and returns channel 0 of the last output. */
struct Runner
{
    TestProduct& p;
    int blockSize;
    juce::AudioBuffer<float> buffer { 2, 0 };
    juce::MidiBuffer midi;

    Runner (TestProduct& proc, double rate, int block) : p (proc), blockSize (block)
    {
        p.prepareToPlay (rate, block);
        buffer.setSize (2, block);
        midi.ensureSize (1024);
    }

    const juce::AudioBuffer<float>& run (float input = 1.0f)
    {
        vntest::fill (buffer, input);
        p.processBlock (buffer, midi);
        return buffer;
    }
};

} // namespace

TEST (AudioPath, NoAudioProcessingClearsEverything)
{
    TestProduct p;
    Runner r (p, 48000, 256);
    auto sd = getSharedData();
    sd->noAudioProcessing = true;
    r.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    const auto& out = r.run (0.7f);
    sd->noAudioProcessing = false;
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (r.midi.isEmpty());
}

TEST (AudioPath, ZeroRateBlockIsLeftUntouched)
{
    TestProduct p;    // never prepared: rate 0
    juce::AudioBuffer<float> b (2, 64);
    vntest::fill (b, 0.3f);
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (b, m);
    EXPECT_FLOAT_EQ (b.getSample (1, 10), 0.3f);
    EXPECT_EQ (m.getNumEvents(), 1);
    EXPECT_EQ (p.extrasCalls, 0);
}

TEST (AudioPath, StartFadesFromDryToProcessedOver50ms)
{
    TestProduct p;     // inactive: host rate, no oversampling
    Runner r (p, 48000, 480);
    r.p.wetValue = 0.0f;

    // Let the input strip's own start-up ramp finish, then start again.
    for (int i = 0; i < 30; ++i)
        r.run();
    p.prepareToPlay (48000, 480);

    // 50 ms at 48 kHz is 2400 samples, the gain rising linearly in dB from -100 to 0: the output
    // crossfades from the dry 1.0 to the wet 0.0.
    const auto& first = r.run();
    EXPECT_NEAR (first.getSample (0, 0), 1.0f, 1e-4f);
    r.run(); r.run(); r.run();
    EXPECT_NEAR (r.buffer.getSample (0, 479), 0.9f, 1e-3f);     // -20 dB after 1920 samples
    r.run();
    EXPECT_NEAR (r.buffer.getSample (1, 479), 0.0f, 3e-3f);
    r.run();
    EXPECT_EQ (r.buffer.getMagnitude (0, 480), 0.0f);
}

TEST (AudioPath, DisabledProcessorOutputsTheDrySignal)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    Runner r (p, 96000, 256);      // at 96 kHz nothing is oversampled
    EXPECT_EQ (p.getOversamplingFactor(), 1);
    p.wetValue = 0.25f;
    p.intPlugEnabled.setNormalisedValue (0.0f, false);
    EXPECT_FLOAT_EQ (p.mix.getCurrentValue(), 100.0f);

    for (int i = 0; i < 40; ++i)
        r.run (0.6f);
    EXPECT_NEAR (r.buffer.getSample (0, 100), 0.6f, 1e-5f);

    p.intPlugEnabled.setNormalisedValue (1.0f, false);
    for (int i = 0; i < 40; ++i)
        r.run (0.6f);
    EXPECT_NEAR (r.buffer.getSample (0, 100), 0.25f, 1e-5f);

    // Half mix: linear law.
    p.mix.setValueInUnits (50.0f);
    for (int i = 0; i < 40; ++i)
        r.run (0.6f);
    EXPECT_NEAR (r.buffer.getSample (1, 100), 0.5f * 0.25f + 0.5f * 0.6f, 1e-5f);

    // Changed on the audio thread (MIDI learn, modulation), the mix and the switch are followed too.
    const struct { const char* name; std::function<void()> change; float expected; } steps[] = {
        { "mix from MIDI",      [&] { const ScopedRealtimeContext rt; p.mix.setValueInUnits (25.0f); },       0.25f * 0.25f + 0.75f * 0.6f },
        { "switched off",       [&] { const ScopedRealtimeContext rt; p.intPlugEnabled.setNormalisedValue (0.0f, false); }, 0.6f },
        { "switched on again",  [&] { const ScopedRealtimeContext rt; p.intPlugEnabled.setNormalisedValue (1.0f, false); }, 0.25f * 0.25f + 0.75f * 0.6f },
    };
    for (const auto& step : steps)
    {
        step.change();
        for (int i = 0; i < 40; ++i)
            r.run (0.6f);
        EXPECT_NEAR (r.buffer.getSample (1, 100), step.expected, 1e-5f) << step.name;
    }
}

TEST (AudioPath, ActiveProcessorOversamplesBelow96k)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    p.prepareToPlay (48000, 256);
    EXPECT_EQ (p.getOversamplingFactor(), 2);
    EXPECT_DOUBLE_EQ (p.preparedRate, 96000.0);
    EXPECT_EQ (p.preparedBlock, 512);
    EXPECT_DOUBLE_EQ (getSharedData()->getCurrentSampleRate(), 96000.0);

    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    p.processBlock (b, m);
    EXPECT_EQ (p.lastExtrasSamples, 512);

    // Once on, oversampling stays on.
    p.prepareToPlay (96000, 256);
    EXPECT_EQ (p.getOversamplingFactor(), 2);

    TestProduct fast;
    fast.setPluginActive (true);
    fast.prepareToPlay (96000, 256);
    EXPECT_EQ (fast.getOversamplingFactor(), 1);
    EXPECT_DOUBLE_EQ (fast.preparedRate, 96000.0);

    TestProduct inactive;
    inactive.prepareToPlay (48000, 256);
    EXPECT_EQ (inactive.getOversamplingFactor(), 1);
    EXPECT_EQ (inactive.preparedBlock, 256);
    vntest::pumpMessages (100);
}

TEST (AudioPath, OversampledSignalComesBackAtTheHostRate)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    Runner r (p, 48000, 256);
    p.intPlugEnabled.setNormalisedValue (0.0f, false);   // dry path through the oversampler

    for (int i = 0; i < 60; ++i)
        r.run (0.5f);
    EXPECT_NEAR (r.buffer.getSample (0, 200), 0.5f, 0.01f);
    EXPECT_NEAR (r.buffer.getSample (1, 200), 0.5f, 0.01f);
}

TEST (AudioPath, ProgramChangesStepPresets)
{
    TestProduct p;
    p.setPluginActive (true);
    Runner r (p, 96000, 64);
    p.presetLoadAttempted = true;

    // A step reaches the message thread through a wake: each send waits for the counts it should
    // leave. The steps are taken in order, all that are pending at once, so a step that should not
    // have been asked for shows in the counts of the next send that steps.
    auto send = [&r, &p] (int program, int next, int previous)
    {
        r.midi.clear();
        r.midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        r.run();
        EXPECT_TRUE (vntest::pumpUntil ([&] { return p.nextCalls >= next && p.previousCalls >= previous; }))
            << "program " << program;
        vntest::pumpMessages (30);
        EXPECT_EQ (p.nextCalls, next) << "program " << program;
        EXPECT_EQ (p.previousCalls, previous) << "program " << program;
    };

    send (5, 0, 0);                 // the first only records its number
    send (8, 1, 0);
    send (20, 1, 0);                // too far: nothing
    send (15, 1, 1);

    // The recent-MIDI ring saw them.
    auto sd = getSharedData();
    const int last = (sd->recentMidi.getWriteIndex() + MySharedData::RecentMidi::size - 1) % MySharedData::RecentMidi::size;
    EXPECT_TRUE (sd->recentMidi.get (last).isProgramChange());
}

TEST (AudioPath, MidiActivityRisesAndDecays)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    Runner r (p, 96000, 64);
    p.emitNote = true;

    r.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    r.run();
    EXPECT_FLOAT_EQ (p.getMidiInputLevel(), 1.0f);
    EXPECT_FLOAT_EQ (p.getMidiOutputLevel(), 1.0f);

    p.emitNote = false;
    r.midi.clear();
    r.run();
    EXPECT_NEAR (p.getMidiInputLevel(), 0.9f, 1e-6f);
    EXPECT_NEAR (p.getMidiOutputLevel(), 0.9f, 1e-6f);
    for (int i = 0; i < 30; ++i)
        r.run();
    EXPECT_EQ (p.getMidiInputLevel(), 0.0f);
    EXPECT_EQ (p.getMidiOutputLevel(), 0.0f);
    vntest::pumpMessages (50);
}

TEST (AudioPath, IncomingMidiNeverPassesThrough)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    Runner r (p, 96000, 64);

    // A product that leaves its MIDI alone outputs only what it writes.
    p.emitNote = true;
    r.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 99), 3);
    r.run();
    ASSERT_EQ (r.midi.getNumEvents(), 1);
    EXPECT_TRUE ((*r.midi.begin()).getMessage().isNoteOn());

    // While the processor is loading the product still runs (it must see every pad event), and
    // still only what it writes comes out.
    p.settingsLoadStarted = false;
    p.setPluginActive (true);          // starts a settings load
    ASSERT_TRUE (p.isLoading());
    const int callsBefore = p.extrasCalls;
    r.midi.clear();
    r.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 99), 3);
    r.run();
    EXPECT_EQ (p.extrasCalls, callsBefore + 1);
    ASSERT_EQ (r.midi.getNumEvents(), 1);
    EXPECT_TRUE ((*r.midi.begin()).getMessage().isNoteOn());
    vntest::pumpMessages (100);
}

TEST (AudioPath, InactiveProcessorSkipsTheActiveStages)
{
    TestProduct p;
    Runner r (p, 48000, 128);
    p.emitNote = true;
    r.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 99), 3);
    r.run();
    // No output stage: the block's MIDI stays as the keyboard state left it.
    ASSERT_EQ (r.midi.getNumEvents(), 1);
    EXPECT_TRUE ((*r.midi.begin()).getMessage().isController());
    EXPECT_EQ (p.lastExtrasSamples, 128);
}

TEST (AudioPath, FadeOutRequestEndsWithTheSessionApplySignal)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    Runner r (p, 96000, 480);
    for (int i = 0; i < 20; ++i)
        r.run();
    EXPECT_FLOAT_EQ (p.getOutputGainDb(), 0.0f);

    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;
    p.sessionApplyBroadcaster.addChangeListener (&counter);

    p.requestFadeOut();
    int blocks = 0;
    while (p.isFadeOutRequested() && blocks < 100)
    {
        r.run();
        ++blocks;
    }
    // 50 ms at 96 kHz is 4800 samples: ten blocks of 480, and the block after sees it done.
    EXPECT_EQ (blocks, 11);
    EXPECT_LE (p.getOutputGainDb(), -100.0f);
    vntest::pumpMessages (50);
    EXPECT_EQ (counter.count, 1);
    p.sessionApplyBroadcaster.removeChangeListener (&counter);
    vntest::pumpMessages (200);
}

TEST (AudioPath, SteadyStateBlocksDoNotAllocate)
{
    TestProduct p;
    vntest::makeRunning (p);
    auto sd = getSharedData();
    p.setPlayHead (&sd->playHead);

    Runner r (p, 48000, 512);      // oversampled x2
    p.emitNote = true;

    for (int i = 0; i < 10; ++i)
    {
        r.midi.clear();
        r.run (0.1f);
    }

    vntest::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        r.midi.clear();
        r.midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (i % 12), (juce::uint8) 100), i);
        r.midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i), 100);
        r.run (0.1f);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// The top bar's CPU meter reads the load of a block processed since its previous reading; blocks
// nobody reads the load of are not timed.
TEST (AudioPath, EveryCpuLoadReadingGetsTheNextBlockTimed)
{
    TestProduct p;
    vntest::makeRunning (p);
    Runner r (p, 48000, 512);
    r.run (0.1f);

    p.cpuLoad = -1.0f;
    r.run (0.1f);
    EXPECT_EQ (p.cpuLoad.load(), -1.0f);     // no reading since the last timed block

    EXPECT_EQ (p.getCpuLoad(), -1.0f);
    r.run (0.1f);
    const float measured = p.getCpuLoad();
    EXPECT_GT (measured, 0.0f);
    EXPECT_LT (measured, 100.0f);

    p.cpuLoad = -1.0f;
    r.run (0.1f);
    EXPECT_GT (p.getCpuLoad(), 0.0f);        // the reading above asked for this block
}

// A modulation sum set outside the modulators' run (a session load clearing it) shows on the
// parameter's controls within a thirtieth of a second of audio, also when it goes back to 0.
TEST (AudioPath, DisplayedModulationFollowsSumsSetOutsideTheModulatorsRun)
{
    TestProduct p;
    vntest::makeRunning (p);
    Runner r (p, 48000, 64);
    r.run (0.1f);

    MidiParam param ("Listed", { 0.0f, 1.0f });
    {
        const juce::SpinLock::ScopedLockType sl (p.getParamArrayLock());
        p.params.add (&param);
    }

    for (const float sum : { 0.3f, 0.0f })
    {
        param.setModulationSum (sum);
        for (int samples = 0; samples <= 48000 / 30; samples += 64)
            r.run (0.1f);
        EXPECT_EQ (param.getDisplayedModulation(), sum);
    }

    const juce::SpinLock::ScopedLockType sl (p.getParamArrayLock());
    p.params.removeFirstMatchingValue (&param);
}

TEST (AudioPath, MixRampLastsFiveMillisecondsAtTheProcessingRate)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    Runner r (p, 48000, 128);          // processing: 96 kHz, 256 samples a block
    ASSERT_DOUBLE_EQ (p.getProcessingRate(), 96000.0);
    for (int i = 0; i < 60; ++i)
        r.run();
    ASSERT_FLOAT_EQ (p.mixSmoother.getCurrentValue(), 1.0f);

    p.intPlugEnabled.setNormalisedValue (0.0f, false);
    r.run();
    // 5 ms at 96 kHz is 480 samples: one block of 256 goes a little over half way.
    EXPECT_NEAR (p.mixSmoother.getCurrentValue(), 1.0f - 256.0f / 480.0f, 1e-4f);
    r.run();
    EXPECT_FLOAT_EQ (p.mixSmoother.getCurrentValue(), 0.0f);
}

TEST (AudioPath, TransportFollowsTheHostOrRunsOnItsOwnInTheStandaloneProgram)
{
    struct Host : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (97.0);
            info.setPpqPosition (12.0);
            return info;
        }
    } host;

    auto sd = getSharedData();
    {
        TestProduct plugin;
        plugin.setPluginActive (true);
        vntest::finishLoadSave (plugin);
        plugin.setPlayHead (&host);
        Runner r (plugin, 96000, 128);
        r.run();
        EXPECT_DOUBLE_EQ (sd->playHead.getBpm(), 97.0);
        EXPECT_DOUBLE_EQ (sd->playHead.getPpqPosition(), 12.0);
    }

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    TestProduct standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    standalone.setPluginActive (true);
    vntest::finishLoadSave (standalone);
    Runner r (standalone, 96000, 960);
    const double before = sd->playHead.getPpqPosition();
    r.run();
    // 960 samples at 96 kHz and 97 bpm.
    EXPECT_NEAR (sd->playHead.getPpqPosition() - before, 97.0 / 60.0 * 0.01, 1e-6);
}

TEST (AudioPath, BlocksLongerOrWiderThanPreparedAreHandled)
{
    TestProduct p;
    p.setPluginActive (true);
    vntest::finishLoadSave (p);
    p.prepareToPlay (48000, 64);
    p.intPlugEnabled.setNormalisedValue (0.0f, false);

    juce::MidiBuffer m;
    for (int block : { 64, 1024, 64, 4096 })
    {
        juce::AudioBuffer<float> b (2, block);
        vntest::fill (b, 0.5f);
        p.processBlock (b, m);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << block;
        EXPECT_LE (b.getMagnitude (0, block), 1.5f);
    }

    juce::AudioBuffer<float> mono (1, 64);
    vntest::fill (mono, 0.5f);
    p.processBlock (mono, m);
    EXPECT_LE (mono.getMagnitude (0, 64), 1.5f);
}

namespace
{
/** A product that lets its audio through at half level, or clears it as a MIDI-only product does. */
class PassingProduct : public TestProduct
{
public:
    bool clears = false;
    int toneSamplesLeft = 0;   // a tone of the product's own near the host's Nyquist frequency, added for this many samples
    void processExtras (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (clears)
            buffer.clear();
        else
            buffer.applyGain (0.5f);
        for (int i = 0; i < buffer.getNumSamples() && toneSamplesLeft > 0; ++i, --toneSamplesLeft)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.addSample (ch, i, 0.5f * std::sin (1.4f * (float) toneSamplesLeft));
    }
};

/** Readies a product with the silence shortcuts and one without, running at 48 kHz (oversampled x2). */
void prepareForComparison (PassingProduct& quick, PassingProduct& full, int blockSize = 512)
{
    full.setSilenceShortcuts (false);
    for (auto* p : { &quick, &full })
    {
        vntest::makeRunning (*p);
        p->prepareToPlay (48000, blockSize);
    }
}

/** Runs one input block through a product with the silence shortcuts and one without; fails (fatally)
    where their output, a strip's meter or the limiter differ. */
void runAndCompare (PassingProduct& quick, PassingProduct& full, const juce::AudioBuffer<float>& input, const juce::String& where)
{
    juce::AudioBuffer<float> a, b;
    a.makeCopyOf (input);
    b.makeCopyOf (input);
    juce::MidiBuffer ma, mb;
    quick.processBlock (a, ma);
    full.processBlock (b, mb);

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << where << ", channel " << ch << ", sample " << i;
    for (auto strip : { &PassingProduct::stripIn, &PassingProduct::stripOut })
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& q = (quick.*strip).meters[ch];
            const auto& f = (full.*strip).meters[ch];
            const auto meter = where + ", " + (quick.*strip).getName() + " meter " + juce::String (ch);
            ASSERT_EQ (q.getRms(), f.getRms()) << meter;
            ASSERT_EQ (q.getMean(), f.getMean()) << meter;
            ASSERT_EQ (q.getPeak(), f.getPeak()) << meter;
        }
    ASSERT_EQ (quick.limiter->getGain(), full.limiter->getGain()) << where;
    ASSERT_EQ (quick.limiter->getHeldPeak(), full.limiter->getHeldPeak()) << where;
}

/** Blocks of silence, sound starting part way into a block, loud passages for the limiter, tails
    decaying through the denormal range, lone tiny samples after silence and blocks of odd lengths. */
std::vector<juce::AudioBuffer<float>> silenceScenario()
{
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::Random random (11);
    const auto add = [&] (int n, auto&& sample) {
        juce::AudioBuffer<float> b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, sample (ch, i));
        blocks.push_back (std::move (b));
    };
    const auto silence = [] (int, int) { return 0.0f; };

    for (int round = 0; round < 2; ++round)
    {
        for (int k = 0; k < 40; ++k)
            add (k % 5 == 4 ? 37 : 512, silence);                               // long enough to come to rest
        add (512, [] (int ch, int i) { return i < 300 ? 0.0f : (ch == 0 ? 0.5f : -0.25f) * std::sin ((float) i * 0.07f); });
        for (int k = 0; k < 6; ++k)
            add (512, [&] (int, int) { return 3.0f * (random.nextFloat() - 0.5f); });   // over the limiter's threshold
        for (int k = 0; k < 30; ++k)                                                // a tail down to denormals and zero
            add (256, [k] (int, int i) { return std::ldexp (1.0f, -(k * 5 + i / 16)); });
        for (int k = 0; k < 40; ++k)
            add (512, silence);
        add (512, [] (int ch, int i) { return ch == 1 && i == 200 ? 1.0e-41f : 0.0f; });  // a lone denormal
        for (int k = 0; k < 30; ++k)
            add (512, silence);
        add (1, [] (int, int) { return 0.25f; });                                    // one sample of sound
        for (int k = 0; k < 30; ++k)
            add (k % 3 == 0 ? 64 : 480, silence);
        add (512, [] (int ch, int i) { return ch == 0 && i == 511 ? -1.0e-30f : 0.0f; });
        add (512, [] (int, int i) { return i == 0 ? 0.75f : 0.0f; });
    }
    return blocks;
}
} // namespace

// Silent blocks skip the work of every stage at rest; the output, the meters and the limiter come
// out exactly as the full path gives them, also where sound starts after silence and where tails
// run through the denormal range.
TEST (AudioPath, SilenceShortcutsGiveWhatTheFullPathGives)
{
    struct Setup { const char* name; double rate; bool active; bool clears; };
    const Setup setups[] = {
        { "oversampled", 48000, true, false },
        { "oversampled, product clears", 48000, true, true },
        { "host rate", 96000, true, false },
        { "inactive", 48000, false, false },
    };

    for (const auto& setup : setups)
    {
        PassingProduct quick, full;
        quick.clears = full.clears = setup.clears;
        full.setSilenceShortcuts (false);
        for (auto* p : { &quick, &full })
        {
            if (setup.active)
            {
                p->setPluginActive (true);
                vntest::finishLoadSave (*p);
            }
            p->presetLoadAttempted = true;
            p->prepareToPlay (setup.rate, 512);
        }

        bool restedWhileSilent = false;
        int blockIndex = 0;
        for (const auto& input : silenceScenario())
        {
            juce::AudioBuffer<float> a (input), b (input);
            juce::MidiBuffer ma, mb;
            quick.processBlock (a, ma);
            full.processBlock (b, mb);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << setup.name << ": block " << blockIndex << ", channel " << ch << ", sample " << i;

            for (auto* meters : { quick.stripIn.meters, quick.stripOut.meters })
            {
                const auto* other = meters == quick.stripIn.meters ? full.stripIn.meters : full.stripOut.meters;
                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_EQ (meters[ch].getRms(), other[ch].getRms()) << setup.name << " " << blockIndex;
                    ASSERT_EQ (meters[ch].getMean(), other[ch].getMean()) << setup.name << " " << blockIndex;
                    ASSERT_EQ (meters[ch].getPeak(), other[ch].getPeak()) << setup.name << " " << blockIndex;
                }
            }
            ASSERT_EQ (quick.limiter->getGain(), full.limiter->getGain()) << setup.name << " " << blockIndex;
            ASSERT_EQ (quick.limiter->getHeldPeak(), full.limiter->getHeldPeak()) << setup.name << " " << blockIndex;

            restedWhileSilent = restedWhileSilent
                                || (quick.stripOut.meters[0].isAtFloor()
                                    && (! setup.active || (quick.limiter->isAtRest() && (quick.getOversamplingFactor() == 1 || quick.isOversamplerResting()))));
            ++blockIndex;
        }

        EXPECT_TRUE (restedWhileSilent) << setup.name;    // the shortcuts were taken
        EXPECT_FALSE (full.isOversamplerResting()) << setup.name;
    }
    vntest::pumpMessages (100);
}

// A sound that stops: the down-sampler's filters ring on after their input falls silent, over more than one
// short block, and the shortcut must let that tail out as the full path does before it rests.
TEST (AudioPath, SilenceShortcutsKeepTheTailOfASoundThatStops)
{
    struct Case { const char* name; int blockSize; bool productSounds; };
    const Case cases[] = {
        { "the input stops, 64-sample blocks", 64, false },
        { "the product's own tone stops, 64-sample blocks", 64, true },
        { "the input stops, 37-sample blocks", 37, false },
        { "the product's own tone stops, 16-sample blocks", 16, true },
    };

    for (const auto& c : cases)
    {
        PassingProduct quick, full;
        prepareForComparison (quick, full, c.blockSize);

        // The sound (host samples) comes after the start's fade from the dry signal.
        const int soundStart = 3000, soundEnd = 4000;
        float tailPeak = 0.0f;   // what the full path gives once a whole block has passed in silence
        for (int start = 0; start < 8000; start += c.blockSize)
        {
            if (c.productSounds && start <= soundStart && soundStart < start + c.blockSize)
                quick.toneSamplesLeft = full.toneSamplesLeft = 2 * (soundEnd - soundStart);
            juce::AudioBuffer<float> a (2, c.blockSize), b;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    a.setSample (ch, i, ! c.productSounds && start + i >= soundStart && start + i < soundEnd
                                            ? 0.4f * std::sin (0.03f * (float) (start + i)) : 0.0f);
            b.makeCopyOf (a);
            juce::MidiBuffer ma, mb;
            quick.processBlock (a, ma);
            full.processBlock (b, mb);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << c.name << ": sample " << start + i << ", channel " << ch;
            if (start >= soundEnd)
                tailPeak = std::max (tailPeak, b.getMagnitude (0, c.blockSize));
        }

        EXPECT_GT (tailPeak, 0.0f) << c.name;                 // there was a tail to lose
        EXPECT_TRUE (quick.isOversamplerResting()) << c.name; // and the shortcut was taken after it
    }
    vntest::pumpMessages (100);
}

// While the blocks stay silent the strips and the limiter rest and are not run at all; whatever ends the
// rest (sound, a setting changed meanwhile, another channel count, a new prepare), the output, the
// meters and the limiter come out as the full path gives them.
TEST (AudioPath, StagesRestingInSilenceCatchUpWithWhatChangedMeanwhile)
{
    struct Case { const char* name; std::function<void (PassingProduct&)> change; };
    const Case cases[] = {
        { "nothing changes", [] (PassingProduct&) {} },
        { "the input's volume moves", [] (PassingProduct& p) { p.stripIn.volume.setValueInUnits (-12.0f); } },
        { "the output is muted", [] (PassingProduct& p) { p.stripOut.mute.setValueInUnits (1.0f); } },
        { "the output's extra gain moves", [] (PassingProduct& p) { p.stripOut.setExtraGain (0.25f); } },
        { "the limiter's threshold falls", [] (PassingProduct& p) { p.limiter->setThreshold (-24.0f); } },
        { "the limiter's attack shortens", [] (PassingProduct& p) { p.limiter->setAttack (8.0f); } },
        { "a mono block", [] (PassingProduct& p) {
              juce::AudioBuffer<float> mono (1, 100);
              mono.clear();
              juce::MidiBuffer m;
              p.processBlock (mono, m);
          } },
        { "prepared again", [] (PassingProduct& p) { p.prepareToPlay (48000, 512); } },
    };

    for (const auto& c : cases)
    {
        PassingProduct quick, full;
        prepareForComparison (quick, full);

        juce::Random random (5);
        int blockIndex = 0;
        const auto run = [&] (float level, int numSamples) {
            juce::AudioBuffer<float> input (2, numSamples);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    input.setSample (ch, i, level * (random.nextFloat() - 0.5f));
            runAndCompare (quick, full, input, juce::String (c.name) + ": block " + juce::String (blockIndex++));
        };

        for (int k = 0; k < 20; ++k)
            run (3.0f, 512);                  // loud: the limiter works
        for (int k = 0; k < 40; ++k)
            run (0.0f, k % 3 == 0 ? 100 : 512);
        for (const int spared : quick.getDeferredSilence())
            EXPECT_GT (spared, 0) << c.name;  // every stage rests

        c.change (quick);
        c.change (full);
        for (int k = 0; k < 3; ++k)
            run (0.0f, 333);
        run (0.0f, 1);
        for (int k = 0; k < 6; ++k)
            run (3.0f, 512);
        run (0.0f, 512);
        if (testing::Test::HasFatalFailure())
            return;
    }
    vntest::pumpMessages (100);
}

// A strip rests only once both of its meters have fallen: sound on one channel, or one channel far
// louder than the other so that its tail reaches zero blocks later, and then silence; each meter falls
// exactly as on the full path, and the strips come to rest in the end.
TEST (AudioPath, AStripWithOneMeterStillUpDoesNotRest)
{
    struct Case { const char* name; float left, right; };
    const Case cases[] = {
        { "left only", 0.5f, 0.0f },
        { "right only", 0.0f, 0.5f },
        { "left much louder", 0.5f, 0.5e-4f },
        { "right much louder", 0.5e-4f, 0.5f },
    };

    for (const auto& c : cases)
    {
        PassingProduct quick, full;
        prepareForComparison (quick, full);

        // A decaying tone, cut to exact zeros where it falls below 1e-30: the quieter channel's ends
        // about five blocks before the louder one's.
        for (int start = 0; start < 100 * 512; start += 512)
        {
            juce::AudioBuffer<float> input (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const float t = (float) (start + i);
                    const float v = (ch == 0 ? c.left : c.right) * std::exp (-t / 256.0f) * std::sin (0.05f * t);
                    input.setSample (ch, i, std::abs (v) < 1.0e-30f ? 0.0f : v);
                }
            runAndCompare (quick, full, input, juce::String (c.name) + ": block " + juce::String (start / 512));
            if (testing::Test::HasFatalFailure())
                return;
        }

        const auto spared = quick.getDeferredSilence();
        EXPECT_GT (spared[0], 0) << c.name << ": the input strip rests";
        EXPECT_GT (spared[1], 0) << c.name << ": the output strip rests";
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (full.stripIn.meters[ch].getPeak(), 0.0f) << c.name << ": the silence outlasts the meters' window";
    }
    vntest::pumpMessages (100);
}

namespace
{
/** Runs work on another thread while this one holds the processor's parameter list, as a thread
    appending a parameter does. The list is let go once the work returns, or after a time that only
    work waiting for the list reaches; true when the work returned while the list was held. */
bool returnsWhileTheListIsHeld (TestProduct& p, const std::function<void()>& work)
{
    std::atomic<bool> returned { false };
    p.getParamArrayLock().enter();
    std::thread other ([&] { work(); returned = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const bool returnedWhileHeld = returned;
    p.getParamArrayLock().exit();
    other.join();
    return returnedWhileHeld;
}

using MidiBytes = std::vector<std::array<juce::uint8, 3>>;

/** Empties the store into out, batch after batch. */
void handOnAll (HeldMidiStates& store, MidiBytes& out)
{
    for (;;)
    {
        const auto& batch = store.handOnNext();
        if (batch.isEmpty())
            return;
        for (const auto meta : batch)
            out.push_back ({ meta.data[0], meta.data[1], meta.data[2] });
    }
}

MidiBytes midiBytesOf (const std::vector<juce::MidiMessage>& messages)
{
    MidiBytes bytes;
    for (const auto& m : messages)
        bytes.push_back ({ m.getRawData()[0], m.getRawData()[1], m.getRawData()[2] });
    return bytes;
}
} // namespace

// Blocks never wait for the parameter list: while another thread holds it (appending a parameter), they
// run through, and the states their notes and controllers leave reach the learned parameters in the
// first block that finds it free, before that block's own messages, and only there: a parameter moved
// afterwards stays where it was moved. However many values of one knob came first, every other note
// and controller arrives, and a toggle ends as its presses leave it.
TEST (AudioPath, BlocksNeverWaitForTheParameterListAndWhatTheyCarriedIsLearnedOnceItIsFree)
{
    using juce::MidiMessage;
    constexpr int knobCC = 74, otherKnobCC = 75, padNote = 60, toggleNote = 62;
    const auto on = [] (int note) { return MidiMessage::noteOn (1, note, (juce::uint8) 127); };
    const auto off = [] (int note) { return MidiMessage::noteOff (1, note); };
    const auto cc = [] (int number, int value) { return MidiMessage::controllerEvent (1, number, value); };

    // More values of one knob than a store of every message would hold, with other messages after them
    // and before them.
    std::vector<MidiMessage> turnedThenOthers;
    for (int i = 0; i < 300; ++i)
        turnedThenOthers.push_back (cc (knobCC, i % 128));
    for (const auto& m : { off (padNote), on (toggleNote), off (toggleNote), cc (otherKnobCC, 10) })
        turnedThenOthers.push_back (m);
    std::vector<MidiMessage> releasedThenTurned { off (padNote) };
    for (int i = 0; i < 1000; ++i)
        releasedThenTurned.push_back (cc (knobCC, i % 128));

    struct Case { const char* name; std::vector<MidiMessage> whileHeld, freeing; float knob, otherKnob, pad, toggle; };
    const Case cases[] = {
        { "the knob turned", { cc (knobCC, 20), cc (knobCC, 127) }, {}, 1.0f, 0.5f, 1.0f, 0.0f },
        { "the pad released", { off (padNote) }, {}, 0.5f, 0.5f, 0.0f, 0.0f },
        { "released, pressed and released again", { off (padNote), on (padNote), off (padNote) }, {}, 0.5f, 0.5f, 0.0f, 0.0f },
        { "the toggle pressed once", { on (toggleNote), off (toggleNote) }, {}, 0.5f, 0.5f, 1.0f, 1.0f },
        { "the toggle pressed twice", { on (toggleNote), off (toggleNote), on (toggleNote), off (toggleNote) }, {},
          0.5f, 0.5f, 1.0f, 0.0f },
        { "the toggle pressed three times, the last still down",
          { on (toggleNote), off (toggleNote), on (toggleNote), off (toggleNote), on (toggleNote) }, {}, 0.5f, 0.5f, 1.0f, 1.0f },
        { "300 values of one knob, then the pad released, the toggle pressed and another knob turned", turnedThenOthers, {},
          (float) (299 % 128) / 127.0f, 10.0f / 127.0f, 0.0f, 1.0f },
        { "released, then a knob turned a thousand times", releasedThenTurned, {}, (float) (999 % 128) / 127.0f, 0.5f, 0.0f, 0.0f },
        { "kept, then the freeing block's own", { cc (knobCC, 20), off (padNote) }, { cc (knobCC, 100), on (padNote) },
          100.0f / 127.0f, 0.5f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProduct p;
        vntest::makeRunning (p);
        p.prepareToPlay (48000, 64);

        MidiParam knob ("Knob", { 0.0f, 1.0f }), otherKnob ("Other", { 0.0f, 1.0f });
        MidiParam pad ("Pad", { 0.0f, 1.0f }), toggle ("Toggle", { 0.0f, 1.0f });
        knob.addMapping (MidiMapEntry (cc (knobCC, 64)));
        otherKnob.addMapping (MidiMapEntry (cc (otherKnobCC, 64)));
        knob.setNormalisedValue (0.5f, false);
        otherKnob.setNormalisedValue (0.5f, false);
        pad.buttonMode = 2;
        pad.addMapping (MidiMapEntry (on (padNote)));
        toggle.buttonMode = 1;
        toggle.addMapping (MidiMapEntry (on (toggleNote)));
        MidiParam* const listed[] = { &knob, &otherKnob, &pad, &toggle };
        {
            const juce::SpinLock::ScopedLockType sl (p.getParamArrayLock());
            for (auto* param : listed)
                p.params.add (param);
        }

        // Blocks of the messages given, the buffers made before the block runs; returns the allocations
        // the block made.
        const auto block = [&p] (const std::vector<MidiMessage>& messages) {
            juce::AudioBuffer<float> audio (2, 64);
            audio.clear();
            juce::MidiBuffer midi;
            midi.ensureSize (16384);
            for (const auto& m : messages)
                midi.addEvent (m, 0);
            vntest::AllocationCounter counter;
            p.processBlock (audio, midi);
            return counter.count();
        };
        block ({ on (padNote) });
        ASSERT_EQ (pad.getValue(), 1.0f) << "the pad is held";

        std::size_t allocations = 0;
        const bool returned = returnsWhileTheListIsHeld (p, [&] {
            allocations += block (c.whileHeld);
            for (int i = 0; i < 3; ++i)
                allocations += block ({});
        });
        EXPECT_TRUE (returned) << "the blocks waited for the list";

        allocations += block (c.freeing);
        EXPECT_EQ (allocations, 0u);
        EXPECT_FLOAT_EQ (knob.getValue(), c.knob);
        EXPECT_FLOAT_EQ (otherKnob.getValue(), c.otherKnob);
        EXPECT_EQ (pad.getValue(), c.pad);
        EXPECT_EQ (toggle.getValue(), c.toggle);

        // Moved by the mouse afterwards, every parameter stays where it was moved.
        const float moved[] = { 0.25f, 0.75f, 1.0f - c.pad, 1.0f - c.toggle };
        for (size_t i = 0; i < std::size (listed); ++i)
            listed[i]->setNormalisedValue (moved[i], false);
        block ({});
        block ({});
        for (size_t i = 0; i < std::size (listed); ++i)
            EXPECT_FLOAT_EQ (listed[i]->getValue(), moved[i]) << listed[i]->getName (20) << " snapped back";

        const juce::SpinLock::ScopedLockType sl (p.getParamArrayLock());
        for (auto* param : listed)
            p.params.removeFirstMatchingValue (param);
    }
    vntest::pumpMessages (100);
}

// The store keeps each note's and controller's latest state and the parity of its presses (a toggle
// flips at each), and hands them on once, oldest first, as at most a press, a release and the latest.
TEST (AudioPath, HeldMidiStatesHandsOnLatestStatesWithPressesCountedInTwos)
{
    using juce::MidiMessage;
    const auto on = [] (int channel, int note, int velocity) { return MidiMessage::noteOn (channel, note, (juce::uint8) velocity); };
    const auto off = [] (int channel, int note) { return MidiMessage::noteOff (channel, note); };
    const auto cc = [] (int channel, int number, int value) { return MidiMessage::controllerEvent (channel, number, value); };

    struct Case { const char* name; std::vector<MidiMessage> kept, handedOn; };
    const Case cases[] = {
        { "a knob's values: the latest", { cc (1, 74, 10), cc (1, 74, 20), cc (1, 74, 30) }, { cc (1, 74, 30) } },
        { "a release alone", { off (3, 60) }, { off (3, 60) } },
        { "pressed and released", { on (1, 60, 100), off (1, 60) }, { on (1, 60, 100), off (1, 60) } },
        { "pressed and released twice", { on (1, 60, 100), off (1, 60), on (1, 60, 80), off (1, 60) }, { off (1, 60) } },
        { "pressed twice, the last still down", { on (1, 60, 100), off (1, 60), on (1, 60, 90) },
          { on (1, 60, 90), off (1, 60), on (1, 60, 90) } },
        { "pressed three times, the last still down", { on (1, 60, 100), off (1, 60), on (1, 60, 90), off (1, 60), on (1, 60, 70) },
          { on (1, 60, 70) } },
        { "a note-on at velocity 0 releases", { on (1, 60, 100), on (1, 60, 0) }, { on (1, 60, 100), on (1, 60, 0) } },
        { "a switch controller: on, off, on", { cc (1, 64, 127), cc (1, 64, 0), cc (1, 64, 127) },
          { cc (1, 64, 127), cc (1, 64, 0), cc (1, 64, 127) } },
        { "a knob turned twice: two presses", { cc (1, 74, 5), cc (1, 74, 9) }, { cc (1, 74, 9), cc (1, 74, 0), cc (1, 74, 9) } },
        { "oldest first, by the latest message", { cc (1, 74, 0), on (1, 60, 100), cc (1, 74, 2), off (2, 61) },
          { on (1, 60, 100), cc (1, 74, 2), off (2, 61) } },
        { "channels, notes and controllers apart", { on (1, 60, 1), on (2, 60, 2), cc (1, 60, 3), on (16, 127, 4), cc (16, 127, 5) },
          { on (1, 60, 1), on (2, 60, 2), cc (1, 60, 3), on (16, 127, 4), cc (16, 127, 5) } },
        { "nothing but notes and controllers", { MidiMessage::pitchWheel (1, 100), MidiMessage::programChange (1, 5),
                                                 MidiMessage::aftertouchChange (1, 60, 9), MidiMessage::channelPressureChange (1, 9), on (1, 60, 100) },
          { on (1, 60, 100) } },
        { "the first note of the first channel", { on (1, 0, 100) }, { on (1, 0, 100) } },
        { "a number above 127 names no note or controller", { MidiMessage (0x9f, 0xff, 0x40), MidiMessage (0xbf, 0x80, 0x40) }, {} },
    };

    HeldMidiStates store;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MidiBuffer midi;
        for (const auto& m : c.kept)
            midi.addEvent (m, 0);
        store.keep (midi);
        EXPECT_EQ (store.isEmpty(), c.handedOn.empty());

        MidiBytes handedOn;
        handOnAll (store, handedOn);
        EXPECT_EQ (handedOn, midiBytesOf (c.handedOn));
        EXPECT_TRUE (store.isEmpty());
    }
}

// Every note and controller of every channel has its place: all of them kept at once come back in the
// order they came, once, without an allocation.
TEST (AudioPath, HeldMidiStatesKeepsEveryNoteAndControllerOfEveryChannel)
{
    HeldMidiStates store;
    juce::MidiBuffer midi;
    std::vector<juce::MidiMessage> sent;
    for (int number = 127; number >= 0; --number)
        for (int channel = 1; channel <= 16; ++channel)
            for (const auto& m : { juce::MidiMessage::controllerEvent (channel, number, 0),
                                   juce::MidiMessage::noteOff (channel, number) })
            {
                midi.addEvent (m, 0);
                sent.push_back (m);
            }

    MidiBytes handedOn;
    handedOn.reserve (sent.size() + 1);
    {
        vntest::AllocationCounter counter;
        store.keep (midi);
        EXPECT_EQ (store.getNumKept(), HeldMidiStates::numPlaces);
        handOnAll (store, handedOn);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (handedOn, midiBytesOf (sent));
    EXPECT_TRUE (store.isEmpty());
    EXPECT_TRUE (store.handOnNext().isEmpty());
}

// Publishing the displayed modulation never waits for the parameter list either: a block whose publish
// is due while another thread holds the list returns, and the next block that finds it free publishes.
TEST (AudioPath, PublishingTheDisplayedModulationNeverWaitsForTheParameterList)
{
    TestProduct p;
    vntest::makeRunning (p);
    Runner r (p, 48000, 2048);     // each block is over a thirtieth of a second: each is due to publish
    r.run (0.1f);

    MidiParam param ("Listed", { 0.0f, 1.0f });
    {
        const juce::SpinLock::ScopedLockType sl (p.getParamArrayLock());
        p.params.add (&param);
    }
    param.setModulationSum (0.3f);

    EXPECT_TRUE (returnsWhileTheListIsHeld (p, [&r] { r.run (0.1f); r.run (0.1f); })) << "the publish waited for the list";
    r.run (0.1f);
    EXPECT_EQ (param.getDisplayedModulation(), 0.3f);

    const juce::SpinLock::ScopedLockType sl (p.getParamArrayLock());
    p.params.removeFirstMatchingValue (&param);
}

TEST (AudioPath, SilentBlocksDoNotAllocate)
{
    PassingProduct p;
    vntest::makeRunning (p);
    Runner r (p, 48000, 512);      // oversampled x2

    for (int i = 0; i < 40; ++i)
        r.run (0.0f);
    ASSERT_TRUE (p.isOversamplerResting());

    vntest::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
        r.run (i % 10 == 9 ? 0.2f : 0.0f);     // sound now and then, and the way back to rest
    EXPECT_EQ (counter.count(), 0u);
}
