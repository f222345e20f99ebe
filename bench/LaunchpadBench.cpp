#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>
#include <sys/mman.h>
#include <juce_dsp/juce_dsp.h>
#include "BenchSupport.h"
#include "core/Vornelle_AP.h"

/*  The player as a host runs it, against plain JUCE processors doing the same job:
    - "Player/processBlock": the product, audio in and pad events in, notes out, prepared as a host gets
      it from the plug-in factory (active before the first prepare, so the processor base runs 2x
      oversampled at 48 kHz; the "oversampling" counter shows the factor each case ran at).
    - "PlainJuceMidiEffect2x_Peer/processBlock": the like-for-like peer: a plain JUCE MIDI effect that maps
      each pad's note through a table to the note it plays (what the player does, without parameters,
      MIDI learn, modulators or LEDs) and whose silent output goes through the same 2x oversampling round
      trip (up-sampled, cleared, down-sampled) with JUCE's oversampler.
    - "PlainJuceMidiEffect_Peer/processBlock": the same MIDI effect without oversampling, as the real-host
      benchmark's peer (tools/host-bench.sh) runs.
    - "PlainJuceOversampler_Peer/processBlock": a plain JUCE processor doing the 2x oversampling round
      trip the processor base does at 48 kHz; the measure for the product's cost on silent audio.
    - "ProcessorBase_EmptyHooks/processBlock": the product's own processor base with empty product
      hooks: not a peer, it shows how much of the player's cost is the base's.
    Arguments: block size, pad events per block, input (0 silent, 1 noise), message loop (1: the
    message loop takes what is pending between blocks, untimed, as a host's message thread does while
    its audio thread waits for the next block; so every wake a block gives the message thread is paid
    as in a host; 2: as 1, but the blocks come in real time, the message loop running for a block's
    duration between them, as the real-host benchmark's pad pattern comes: with 512 samples, four pad
    events every 10.7 ms, a little more than the message-thread wake holds itself open for one period;
    3: no message loop, but between blocks, untimed, other work walks over more memory than the caches
    hold, as a host's other tracks and plug-ins do between two calls of one plug-in: each block then
    pays for every cache line of data it touches; 4: as 3, and the other work also runs through more
    code than the caches and the instruction address translations hold, as the host's other plug-ins
    run their own code: each block then also fetches its own code and its address translations again;
    the benchmarks are linked with the plug-in's order of the audio-thread code, so this is paid for
    the plug-in's own layout).
    Every iteration takes the
    next block of a bank made before timing starts (the audio copied in, the events copied in whole),
    so nothing is built inside the timed loop and the input never decays into a cheaper path. */

namespace juce
{
// The message loop's own step (defined by JUCE's event loop): dispatches what is pending, if anything.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int lpBankBlocks = 64;

struct LpStillPlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return PositionInfo(); }
};


/** Code for the walk between blocks in mode 4: one instruction per cache line (a return), called line
    by line. Elsewhere than on x86 the walk has no code to run and mode 4 is mode 3. */
class LpOtherCode
{
public:
    explicit LpOtherCode (size_t bytes)
    {
       #if defined (__x86_64__) || defined (__i386__)
        if (bytes == 0)
            return;
        void* m = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        auto* lines = static_cast<unsigned char*> (m);
        for (size_t i = 0; i < bytes; i += 64)
            lines[i] = 0xc3;
        if (mprotect (m, bytes, PROT_READ | PROT_EXEC) != 0)
        {
            munmap (m, bytes);
            return;
        }
        code = lines;
        size = bytes;
       #else
        juce::ignoreUnused (bytes);
       #endif
    }

    ~LpOtherCode()
    {
        if (code != nullptr)
            munmap (code, size);
    }

    bool failed (size_t wanted) const noexcept { return wanted > 0 && code == nullptr && runsCode; }

    void run() const
    {
        for (size_t i = 0; i < size; i += 64)
            reinterpret_cast<void (*)()> (code + i)();
    }

private:
   #if defined (__x86_64__) || defined (__i386__)
    static constexpr bool runsCode = true;
   #else
    static constexpr bool runsCode = false;
   #endif
    unsigned char* code = nullptr;
    size_t size = 0;
    JUCE_DECLARE_NON_COPYABLE (LpOtherCode)
};

/** Launchpad number of pad i (0 = top left). */
int lpPadNumber (int pad) { return 81 + (pad % 8) - 10 * (pad / 8); }

/** The pre-made blocks: audio (silence or noise) and pad events. Block b releases, in its first half,
    the pads block b - 1 pressed and presses new ones in its second half; with 16 events, 8 and 8. */
struct LpInputBank
{
    LpInputBank (int blockSize, int padEvents, bool noise)
        : audio (2, blockSize * lpBankBlocks)
    {
        juce::Random random (28);
        audio.clear();
        if (noise)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

        const int presses = padEvents / 2, releases = padEvents - presses;
        std::vector<std::vector<int>> pressed ((size_t) lpBankBlocks);
        for (auto& set : pressed)
            for (int k = 0; k < presses; ++k)
                set.push_back (random.nextInt (64));

        for (int b = 0; b < lpBankBlocks; ++b)
        {
            juce::MidiBuffer m;
            const auto& before = pressed[(size_t) ((b + lpBankBlocks - 1) % lpBankBlocks)];
            const int half = juce::jmax (1, blockSize / 2);

            for (int k = 0; k < releases; ++k)
            {
                const int pad = k < (int) before.size() ? before[(size_t) k] : random.nextInt (64);
                m.addEvent (juce::MidiMessage::noteOn (1, lpPadNumber (pad), (juce::uint8) 0), (k * half) / juce::jmax (1, releases));
            }
            for (int k = 0; k < presses; ++k)
                m.addEvent (juce::MidiMessage::noteOn (1, lpPadNumber (pressed[(size_t) b][(size_t) k]), (juce::uint8) 127),
                            half + (k * (blockSize - half)) / juce::jmax (1, presses));
            midi.push_back (m);
        }
    }

    /** Copies block b into the host's buffers; allocates nothing once the buffers have room. */
    void load (int b, juce::AudioBuffer<float>& hostAudio, juce::MidiBuffer& hostMidi) const
    {
        const int n = hostAudio.getNumSamples();
        for (int ch = 0; ch < hostAudio.getNumChannels(); ++ch)
            juce::FloatVectorOperations::copy (hostAudio.getWritePointer (ch), audio.getReadPointer (ch % 2, b * n), n);

        hostMidi.data.clearQuick();
        hostMidi.data.addArray (midi[(size_t) b].data);
    }

    juce::AudioBuffer<float> audio;
    std::vector<juce::MidiBuffer> midi;
};

/** A plain JUCE MIDI effect: clears the audio (through a 2x oversampling round trip when oversampled),
    maps each pad's note-on and note-off through a table to its scale note on channel 1, drops everything
    else. */
template <bool oversampled>
class LpPeerMidiEffect final : public vnbench::PlainProcessor
{
public:
    static constexpr int oversamplingFactor = oversampled ? 2 : 1;

    LpPeerMidiEffect()
    {
        // The player's default layout: "Major" from note 48.
        static constexpr int degrees[] = { 0, 2, 4, 5, 7, 9, 11 };
        static constexpr int rowStarts[] = { 13, 11, 9, 7, 6, 4, 2, 0 }; // in scale steps, top row first
        table.fill (-1);
        for (int pad = 0; pad < 64; ++pad)
        {
            const int k = rowStarts[pad / 8] + pad % 8;
            table[(size_t) lpPadNumber (pad)] = 48 + 12 * (k / 7) + degrees[k % 7];
        }
    }

    void prepareToPlay (double, int block) override
    {
        out.ensureSize (4096);
        if (oversampled)
            oversampling.prepare (2, block);
    }

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        const juce::ScopedNoDenormals noDenormals;
        if (oversampled)
            oversampling.process (audio);
        else
            audio.clear();
        out.clear();

        for (const auto meta : midi)
        {
            const auto* d = meta.data;
            const int type = d[0] & 0xf0;
            if (meta.numBytes != 3 || (type != 0x90 && type != 0x80))
                continue;

            const int note = table[(size_t) (d[1] & 0x7f)];
            if (note < 0)
                continue;

            const bool on = type == 0x90 && d[2] > 0;
            const juce::uint8 message[3] = { (juce::uint8) (on ? 0x90 : 0x80), (juce::uint8) note, (juce::uint8) (on ? 127 : 0) };
            out.addEvent (message, 3, meta.samplePosition);
        }

        midi.swapWith (out);
    }

private:
    std::array<int, 128> table {};
    juce::MidiBuffer out;
    vnbench::PlainSilentOversampling oversampling;
};

/** A plain JUCE processor doing a 2x oversampling round trip, as the processor base does at 48 kHz. */
class LpPeerOversampler final : public vnbench::PlainProcessor
{
public:
    static constexpr int oversamplingFactor = 2;

    void prepareToPlay (double, int block) override
    {
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) block);
    }

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> block (audio);
        auto up = oversampler->processSamplesUp (block);
        up.multiplyBy (0.5f);
        oversampler->processSamplesDown (block);
    }

private:
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
};

/** The product's processor base with empty product hooks (not a peer: the base's own cost). */
class LpBaseWithEmptyHooks final : public InternalPlugin
{
public:
    LpBaseWithEmptyHooks() : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                               .withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}
    ~LpBaseWithEmptyHooks() override { stopBackgroundWork(); }
    void prepareExtras (double, int) override { setPluginActive (true); }
    void processExtras (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override { audio.clear(); }
    juce::Component* createProductPage() override { return new juce::Component(); }
};

template <typename Processor>
void lpPrepare (Processor& processor, juce::AudioPlayHead& playHead, int blockSize)
{
    processor.setPlayHead (&playHead);
    vnbench::prepareLikeHost (processor, 48000.0, blockSize);

    if constexpr (std::is_base_of_v<InternalPlugin, Processor>)
    {
        // Activation loads the settings on the load/save thread; measure the running processor.
        for (int i = 0; i < 500 && processor.isBusy(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        processor.presetLoadAttempted = true;
    }
}

template <typename Processor>
void lpRunBlocks (benchmark::State& state)
{
    useTemporaryDataRoots();
    const int blockSize = (int) state.range (0);
    const auto bank = std::make_unique<LpInputBank> (blockSize, (int) state.range (1), state.range (2) != 0);

    LpStillPlayHead playHead;
    auto processor = std::make_unique<Processor>();
    lpPrepare (*processor, playHead, blockSize);

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    // A first pass over the bank outside the timing: every pad has been pressed once.
    for (int b = 0; b < lpBankBlocks; ++b)
    {
        bank->load (b, audio, midi);
        processor->processBlock (audio, midi);
    }

    const int messageLoop = (int) state.range (3);
    // Modes 3 and 4: larger than the caches; every line written between blocks pushes the processor's
    // out. Mode 4's code: larger than the second-level cache and than what the instruction address
    // translations cover.
    std::vector<char> otherWork (messageLoop >= 3 ? (size_t) 32 << 20 : 0);
    const size_t otherCodeBytes = messageLoop == 4 ? (size_t) 8 << 20 : 0;
    const LpOtherCode otherCode (otherCodeBytes);
    if (otherCode.failed (otherCodeBytes))
    {
        state.SkipWithError ("no executable memory for the code walk");
        return;
    }
    const int blockMs = juce::roundToInt (1000.0 * blockSize / 48000.0);
    // "writes_per_block" counts the blocks' own write calls, without the message loop's.
    const auto writesBefore = vnbench::threadWriteCalls();
    long long messageLoopWrites = 0;   // the message loop's own, made on this thread between blocks
    int b = 0;
    for (auto _ : state)
    {
        bank->load (b, audio, midi);
        processor->processBlock (audio, midi);
        benchmark::DoNotOptimize (midi.data.getRawDataPointer());
        benchmark::DoNotOptimize (audio.getReadPointer (0));
        benchmark::ClobberMemory();
        b = (b + 1) % lpBankBlocks;

        if (messageLoop >= 3)
        {
            state.PauseTiming();
            for (size_t i = 0; i < otherWork.size(); i += 64)
                otherWork[i] = (char) (otherWork[i] + 1);
            benchmark::DoNotOptimize (otherWork.data());
            otherCode.run();
            state.ResumeTiming();
        }
        else if (messageLoop)
        {
            state.PauseTiming();
            const auto before = vnbench::threadWriteCalls();
            if (messageLoop == 2)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (blockMs);
            else
                while (juce::dispatchNextMessageOnSystemQueue (true))
                {}
            messageLoopWrites += vnbench::threadWriteCalls() - before;
            state.ResumeTiming();
        }
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    if (const auto writesAfter = vnbench::threadWriteCalls(); writesBefore >= 0 && writesAfter >= 0)
        state.counters["writes_per_block"] = (double) (writesAfter - writesBefore - messageLoopWrites) / (double) std::max<long long> (1, (long long) state.iterations());
    state.counters["oversampling"] = vnbench::oversamplingOf (*processor);
    processor->releaseResources();
}

void lpMidiEffectArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "events", "noise", "loop" });
    for (int size : { 32, 64, 512 })
        for (int events : { 0, 16 })
            b->Args ({ size, events, 0, 0 });
    b->Args ({ 512, 0, 1, 0 });
    for (int size : { 64, 512 })
        b->Args ({ size, 16, 0, 1 });
}

/** Blocks with the caches emptied between them: a fixed number of blocks (each is preceded by a walk
    over other memory, and in mode 4 other code, untimed). */
void lpColdCacheArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "events", "noise", "loop" });
    for (int size : { 64, 512 })
        for (int events : { 0, 16 })
            b->Args ({ size, events, 0, 3 });
    // Code too: with the real-host benchmark's four pad events per block as well.
    for (int size : { 64, 512 })
        for (int events : { 0, 4, 16 })
            b->Args ({ size, events, 0, 4 });
    b->Iterations (400);
}

/** The real-host benchmark's pad pattern in real time: a fixed number of blocks (each waits a block's
    duration, untimed). */
void lpRealTimeArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "events", "noise", "loop" });
    b->Args ({ 512, 4, 0, 2 });
    b->Iterations (300);
}

void lpOversamplerArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "events", "noise", "loop" });
    b->Args ({ 512, 0, 1, 0 });
}
} // namespace

BENCHMARK_TEMPLATE (lpRunBlocks, Vornelle_AP)->Apply (lpMidiEffectArgs)->Name ("Player/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpPeerMidiEffect<true>)->Apply (lpMidiEffectArgs)->Name ("PlainJuceMidiEffect2x_Peer/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpPeerMidiEffect<false>)->Apply (lpMidiEffectArgs)->Name ("PlainJuceMidiEffect_Peer/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, Vornelle_AP)->Apply (lpRealTimeArgs)->Name ("Player/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpPeerMidiEffect<false>)->Apply (lpRealTimeArgs)->Name ("PlainJuceMidiEffect_Peer/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, Vornelle_AP)->Apply (lpColdCacheArgs)->Name ("Player/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpPeerMidiEffect<false>)->Apply (lpColdCacheArgs)->Name ("PlainJuceMidiEffect_Peer/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpBaseWithEmptyHooks)->Apply (lpColdCacheArgs)->Name ("ProcessorBase_EmptyHooks/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpPeerOversampler)->Apply (lpOversamplerArgs)->Name ("PlainJuceOversampler_Peer/processBlock");
BENCHMARK_TEMPLATE (lpRunBlocks, LpBaseWithEmptyHooks)->Apply (lpMidiEffectArgs)->Name ("ProcessorBase_EmptyHooks/processBlock");
