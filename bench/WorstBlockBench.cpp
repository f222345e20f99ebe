#include <benchmark/benchmark.h>
#include <algorithm>
#include <array>
#include <string>
#include <atomic>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <sched.h>
#include <thread>
#include <type_traits>
#include <vector>
#include "BenchSupport.h"
#include "core/Vornelle_AP.h"
#include "host-peer/PeerMidiEffect.h"

// A host's view of the player: many blocks in real time on an audio thread of their own while the
// message thread runs (timers, posted work), each block timed alone. The worst block is what makes a
// dropout; it is reported beside the median, with a plain JUCE MIDI effect doing the same job in the
// same run. The player is prepared as a host gets it from the plug-in factory (active before the first
// prepare, so its base runs 2x oversampled at 48 kHz); "PlainMidiEffect2x" is the MIDI effect with the
// same 2x oversampling round trip, "PlainMidiEffect" the real-host benchmark's peer as it is. All get the
// same pad pattern as the real-host benchmark (tools/host-bench.sh): four
// pads pressed every 1024 samples and released 512 samples later, walking over the grid.
namespace
{
struct HostlessPlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return PositionInfo(); }
};

/** The pad pattern over one whole period, cut into blocks before anything is timed. */
std::vector<juce::MidiBuffer> makePatternBank (int blockSize)
{
    constexpr int period = 16 * 1024; // sixteen chords walk over the 64 pads
    std::vector<juce::MidiBuffer> bank ((size_t) (period / blockSize));

    for (int t = 0; t < period; t += 512)
    {
        const int half = t / 512;
        const int chord = half / 2;
        const auto velocity = (juce::uint8) (half % 2 == 0 ? 127 : 0);
        for (int k = 0; k < 4; ++k)
        {
            const int pad = (chord * 4 + k) % 64;
            const int number = 81 + (pad % 8) - 10 * (pad / 8);
            const juce::uint8 bytes[3] = { 0x90, (juce::uint8) number, velocity };
            bank[(size_t) (t / blockSize)].addEvent (bytes, 3, t % blockSize);
        }
    }
    return bank;
}

/** Real-time priority for the calling thread where the system allows it, as hosts give their audio
    threads: without it a busy machine's other processes preempt the blocks and the worst block
    measures the machine. */
bool makeRealtime()
{
    sched_param param {};
    param.sched_priority = 70;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

double wallMicroseconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec * 1.0e6 + (double) ts.tv_nsec * 1.0e-3;
}

/** What the system did to the audio thread during one block: context switches it asked for (a wait:
    a lock, a system call that blocks), those forced on it (preemption), and page faults. */
struct BlockEvents
{
    long voluntary = 0, involuntary = 0, minorFaults = 0, majorFaults = 0;
};

rusage threadUsage()
{
    rusage u {};
    getrusage (RUSAGE_THREAD, &u);
    return u;
}

BlockEvents eventsBetween (const rusage& a, const rusage& b)
{
    return { b.ru_nvcsw - a.ru_nvcsw, b.ru_nivcsw - a.ru_nivcsw, b.ru_minflt - a.ru_minflt, b.ru_majflt - a.ru_majflt };
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    const auto k = (size_t) std::min ((double) values.size() - 1.0, p * (double) (values.size() - 1));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) k, values.end());
    return values[k];
}

template <typename Processor>
bool stillLoading (Processor& processor)
{
    if constexpr (std::is_base_of_v<InternalPlugin, Processor>)
        return processor.isBusy();
    else
        return false;
}

/** Prepares a processor as a host does and waits until it runs: activation loads the settings on the
    load/save thread, and the running processor is what is timed. */
template <typename Processor>
void prepareForTiming (Processor& processor, juce::AudioPlayHead& playHead, double rate, int blockSize)
{
    processor.setPlayHead (&playHead);
    vnbench::prepareLikeHost (processor, rate, blockSize);
    for (int i = 0; i < 500 && stillLoading (processor); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** One processor's blocks as its audio thread saw them: wall time, and what the system did meanwhile. */
struct BlockRecord
{
    std::vector<double> wall;
    std::vector<BlockEvents> events;

    void reserve (int numBlocks)
    {
        wall.reserve ((size_t) numBlocks);
        events.reserve ((size_t) numBlocks);
    }

    void clear()
    {
        wall.clear();
        events.clear();
    }

    /** Runs one block through the processor, timed alone. */
    void time (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
    {
        const auto u0 = threadUsage();
        const double w0 = wallMicroseconds();
        processor.processBlock (audio, midi);
        const double w1 = wallMicroseconds();
        const auto u1 = threadUsage();
        benchmark::DoNotOptimize (midi.getNumEvents());
        wall.push_back (w1 - w0);
        events.push_back (eventsBetween (u0, u1));
    }

    double worstAfterFirst() const
    {
        return wall.size() < 2 ? 0.0 : *std::max_element (wall.begin() + 1, wall.end());
    }

    /** For blocks recorded in passes of numBlocks over the same pattern: each block's shortest time over
        the passes, and the longest of those after the first block. A block slow through its own work is
        slow in every pass; a stall of the machine lands on a different block each time, so this is the
        worst block the processor's work makes. */
    double ownWorst (int numBlocks) const
    {
        const auto passes = numBlocks > 0 ? wall.size() / (size_t) numBlocks : 0;
        double worst = 0.0;
        for (size_t b = 1; passes > 0 && b < (size_t) numBlocks; ++b)
        {
            double shortest = wall[b];
            for (size_t p = 1; p < passes; ++p)
                shortest = std::min (shortest, wall[p * (size_t) numBlocks + b]);
            worst = std::max (worst, shortest);
        }
        return worst;
    }

    /** Median, 99.9th percentile and worst block after the first, under names starting with prefix. */
    void reportTimes (benchmark::State& state, const std::string& prefix) const
    {
        state.counters[prefix + "median_us"] = percentile (wall, 0.5);
        state.counters[prefix + "p99.9_us"] = percentile (wall, 0.999);
        state.counters[prefix + "worst_after_first_us"] = worstAfterFirst();
    }

    /** What the worst block after the first met and which block it was (worst_block: its index, from 0 at
        the first), and how many blocks met each kind of event. */
    void reportEvents (benchmark::State& state, const std::string& prefix) const
    {
        if (wall.size() < 2)
            return;

        const auto worst = (size_t) (std::max_element (wall.begin() + 1, wall.end()) - wall.begin());
        state.counters[prefix + "worst_block"] = (double) worst;
        state.counters[prefix + "worst_vol_cs"] = (double) events[worst].voluntary;
        state.counters[prefix + "worst_invol_cs"] = (double) events[worst].involuntary;
        state.counters[prefix + "worst_faults"] = (double) (events[worst].minorFaults + events[worst].majorFaults);

        double withWait = 0, preempted = 0, faulted = 0;
        for (size_t i = 1; i < events.size(); ++i)
        {
            withWait += events[i].voluntary > 0 ? 1 : 0;
            preempted += events[i].involuntary > 0 ? 1 : 0;
            faulted += events[i].minorFaults + events[i].majorFaults > 0 ? 1 : 0;
        }
        state.counters[prefix + "blocks_vol_cs"] = withWait;
        state.counters[prefix + "blocks_invol_cs"] = preempted;
        state.counters[prefix + "blocks_faults"] = faulted;
    }
};

/** Plays numBlocks blocks at the pace of the audio they stand for on a real-time thread of its own, as a
    host's audio thread does, while this thread runs the message loop. playBlock (b) plays block b. */
template <typename PlayBlock>
bool playInRealTime (int numBlocks, int blockSize, double rate, PlayBlock&& playBlock)
{
    std::atomic<bool> done { false }, realtime { false };

    std::thread audioThread ([&]
    {
        realtime = makeRealtime();
        const double blockMicroseconds = 1.0e6 * blockSize / rate;
        double due = wallMicroseconds();
        for (int b = 0; b < numBlocks; ++b)
        {
            playBlock (b);

            due += blockMicroseconds;
            const double wait = due - wallMicroseconds();
            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds ((long long) wait));
        }
        done = true;
    });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    audioThread.join();
    return realtime;
}

/** Copies block b of the pattern into a processor's MIDI buffer. */
void fillBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const std::vector<juce::MidiBuffer>& bank, int b)
{
    audio.clear();
    midi.clear();
    midi.addEvents (bank[(size_t) b % bank.size()], 0, -1, 0);
}

/** What every paced run shares: its block size and length from the benchmark's arguments (block size,
    seconds of audio), the pad pattern cut into its blocks, and a stopped play head. */
struct PacedRun
{
    explicit PacedRun (const benchmark::State& state)
        : blockSize ((int) state.range (0)),
          numBlocks ((int) ((double) state.range (1) * rate / blockSize)),
          bank (makePatternBank (blockSize))
    {
        useTemporaryDataRoots();
    }

    static constexpr double rate = 48000.0;
    const int blockSize, numBlocks;
    const std::vector<juce::MidiBuffer> bank;
    HostlessPlayHead playHead;
};

template <typename Processor>
void worstBlock (benchmark::State& state)
{
    PacedRun run (state);

    Processor processor;
    prepareForTiming (processor, run.playHead, PacedRun::rate, run.blockSize);

    juce::AudioBuffer<float> audio (2, run.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    BlockRecord record;
    record.reserve (run.numBlocks);
    bool realtime = false;

    for (auto _ : state)
    {
        record.clear();
        realtime = playInRealTime (run.numBlocks, run.blockSize, PacedRun::rate, [&] (int b)
        {
            fillBlock (audio, midi, run.bank, b);
            record.time (processor, audio, midi);
        });
    }

    // Wall time per block, as a host measures it; the first block after prepareToPlay on its own.
    const auto& wall = record.wall;
    state.counters["first_us"] = wall.empty() ? 0.0 : wall.front();
    record.reportTimes (state, "");
    state.counters["worst_us"] = wall.empty() ? 0.0 : *std::max_element (wall.begin(), wall.end());
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
    record.reportEvents (state, "");
    state.counters["oversampling"] = vnbench::oversamplingOf (processor);
    processor.releaseResources();
}

/** The real-host peer whose silent output goes through the base's 2x oversampling round trip. */
class PeerMidiEffect2x final : public vnbench::PlainProcessor
{
public:
    static constexpr int oversamplingFactor = 2;

    void prepareToPlay (double rate, int block) override
    {
        effect.prepareToPlay (rate, block);
        oversampling.prepare (2, block);
    }

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        const juce::ScopedNoDenormals noDenormals;
        oversampling.process (audio);
        effect.processBlock (audio, midi);
    }

private:
    PeerMidiEffect effect;
    vnbench::PlainSilentOversampling oversampling;
};

/** The player and both plain peers on one real-time audio thread, as a host runs plug-ins on several
    tracks: every block of the pattern goes through each of them in turn, each timed alone, so all three
    meet the same machine at the same moments. The order turns every block, so that each is as often
    the first to run after the thread slept. The ratios are the player's worst block after the first
    over each peer's. The pattern plays in several passes (the third argument): "own_worst" takes each
    block's shortest time over the passes, which leaves out the machine's stalls. */
void worstBlockBesidePeers (benchmark::State& state)
{
    PacedRun run (state);
    const int passes = (int) state.range (2);

    Vornelle_AP player;
    PeerMidiEffect2x plain2x;
    PeerMidiEffect plain;
    prepareForTiming (player, run.playHead, PacedRun::rate, run.blockSize);
    prepareForTiming (plain2x, run.playHead, PacedRun::rate, run.blockSize);
    prepareForTiming (plain, run.playHead, PacedRun::rate, run.blockSize);

    constexpr int numProcessors = 3;
    const std::array<juce::AudioProcessor*, numProcessors> processors { &player, &plain2x, &plain };
    const std::array<std::string, numProcessors> prefixes { "player_", "plain2x_", "plain_" };

    std::array<juce::AudioBuffer<float>, numProcessors> audio;
    std::array<juce::MidiBuffer, numProcessors> midi;
    std::array<BlockRecord, numProcessors> records;
    for (int i = 0; i < numProcessors; ++i)
    {
        audio[(size_t) i].setSize (2, run.blockSize);
        midi[(size_t) i].ensureSize (4096);
        records[(size_t) i].reserve (run.numBlocks * passes);
    }
    bool realtime = false;

    for (auto _ : state)
    {
        for (auto& r : records)
            r.clear();

        realtime = playInRealTime (run.numBlocks * passes, run.blockSize, PacedRun::rate, [&] (int b)
        {
            const int block = b % run.numBlocks;
            for (int k = 0; k < numProcessors; ++k)
            {
                const auto i = (size_t) ((b + k) % numProcessors);
                fillBlock (audio[i], midi[i], run.bank, block);
                records[i].time (*processors[i], audio[i], midi[i]);
            }
        });
    }

    for (int i = 0; i < numProcessors; ++i)
    {
        records[(size_t) i].reportTimes (state, prefixes[(size_t) i]);
        state.counters[prefixes[(size_t) i] + "own_worst_us"] = records[(size_t) i].ownWorst (run.numBlocks);
    }
    records[0].reportEvents (state, prefixes[0]);

    const auto ratio = [] (double a, double b) { return b > 0.0 ? a / b : 0.0; };
    state.counters["worst_ratio_plain"] = ratio (records[0].worstAfterFirst(), records[2].worstAfterFirst());
    state.counters["worst_ratio_plain2x"] = ratio (records[0].worstAfterFirst(), records[1].worstAfterFirst());
    state.counters["own_worst_ratio_plain"] = ratio (records[0].ownWorst (run.numBlocks), records[2].ownWorst (run.numBlocks));
    state.counters["own_worst_ratio_plain2x"] = ratio (records[0].ownWorst (run.numBlocks), records[1].ownWorst (run.numBlocks));
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
    state.counters["oversampling"] = vnbench::oversamplingOf (player);

    for (auto* p : processors)
        p->releaseResources();
}

void worstBlockArgs (benchmark::internal::Benchmark* b)
{
    // Block size, seconds of audio played in real time.
    for (int size : { 64, 512 })
        b->Args ({ size, 10 });
    b->Iterations (1)->Unit (benchmark::kMicrosecond)->UseRealTime();
}

void besidePeersArgs (benchmark::internal::Benchmark* b)
{
    // Block size, seconds of audio played in real time, passes over them.
    for (int size : { 64, 512 })
        b->Args ({ size, 10, 3 });
    b->Iterations (1)->Unit (benchmark::kMicrosecond)->UseRealTime();
}
} // namespace

BENCHMARK_TEMPLATE (worstBlock, Vornelle_AP)->Apply (worstBlockArgs)->Name ("WorstBlock/Player");
BENCHMARK_TEMPLATE (worstBlock, PeerMidiEffect2x)->Apply (worstBlockArgs)->Name ("WorstBlock/PlainMidiEffect2x");
BENCHMARK_TEMPLATE (worstBlock, PeerMidiEffect)->Apply (worstBlockArgs)->Name ("WorstBlock/PlainMidiEffect");
BENCHMARK (worstBlockBesidePeers)->Apply (besidePeersArgs)->Name ("WorstBlock/PlayerBesidePeers");
