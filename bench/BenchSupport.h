#pragma once
#include <juce_core/juce_core.h>
#include "StubProcessor.h"
#include <cstdlib>
#include <ctime>
#include "core/DataFolders.h"
#include "core/InternalPlugin.h"
#include <juce_dsp/juce_dsp.h>
#include <type_traits>

/** Points the program's data roots at a temporary folder (once per run), so that benchmarks that
    create processors or the shared data never touch a real user's folders. */
inline void useTemporaryDataRoots()
{
    static const bool done = []
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-bench");
        dir.createDirectory();
        setenv ("VORNELLE_USER_ROOT", dir.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
        setenv ("VORNELLE_COMMON_ROOT", dir.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
        DataFolders::refreshFromEnvironment();
        return true;
    }();
    juce::ignoreUnused (done);
}

namespace vnbench
{
/** Write system calls the calling thread has made so far (a wake's write to its descriptor among
    them), from the kernel's per-thread I/O account; -1 where it cannot be read. */
inline long long threadWriteCalls()
{
    const auto text = juce::File ("/proc/thread-self/io").loadFileAsString();
    const auto at = text.indexOf ("syscw:");
    return at < 0 ? -1 : text.substring (at + 6).trim().getLargeIntValue();
}

/** CPU time of the calling thread, in seconds. */
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1.0e9;
}

/** Base of the plain JUCE peers: the tests' do-nothing processor with an active stereo input and
    output, taking and giving MIDI. */
struct PlainProcessor : vntest::StubProcessor
{
    PlainProcessor() : StubProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                       .withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    const juce::String getName() const override { return "peer"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
};

/** Prepares a processor as a host gets it: the plug-in factory activates the product before the host's first
    prepareToPlay, so the processor base runs oversampled from the first block (at rates below its threshold).
    Plain peers are only prepared. */
template <typename Processor>
void prepareLikeHost (Processor& processor, double rate, int blockSize)
{
    if constexpr (std::is_base_of_v<InternalPlugin, Processor>)
        processor.setPluginActive (true);
    processor.prepareToPlay (rate, blockSize);
}

template <typename Processor, typename = void>
struct PeerOversamplingFactor { static constexpr int value = 1; };
template <typename Processor>
struct PeerOversamplingFactor<Processor, std::void_t<decltype (Processor::oversamplingFactor)>>
{
    static constexpr int value = Processor::oversamplingFactor;
};

/** The oversampling factor a processor runs at once prepared: the base's own, or a peer's static
    oversamplingFactor (1 when it has none), for a benchmark to show the condition it measured. */
template <typename Processor>
double oversamplingOf (const Processor& processor)
{
    if constexpr (std::is_base_of_v<InternalPlugin, Processor>)
        return (double) processor.getOversamplingFactor();
    else
        return (double) PeerOversamplingFactor<Processor>::value;
}

/** The plain JUCE form of the processor base's oversampling for a peer whose audio output is silence: the input
    up-sampled 2x (the same polyphase IIR half-band filters, maximum quality), cleared at the oversampled rate, and
    down-sampled into the host's buffer. */
struct PlainSilentOversampling
{
    void prepare (int channels, int blockSize)
    {
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels, 1,
                                                                        juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) blockSize);
    }

    void process (juce::AudioBuffer<float>& audio) noexcept
    {
        juce::dsp::AudioBlock<float> block (audio);
        auto up = oversampler->processSamplesUp (block);
        up.clear();
        oversampler->processSamplesDown (block);
    }

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
};

/** Points the data roots (inherited by any program the benchmark starts) at a fresh temporary folder
    for one benchmark; the earlier roots come back afterwards. */
struct ScratchRoots
{
    ScratchRoots()
    {
        for (auto* name : names)
            previous.add (std::getenv (name) != nullptr ? juce::String (std::getenv (name)) : juce::String());

        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vornelle-bench-" + juce::Uuid().toString());
        setenv (names[0], root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);
        setenv (names[1], root.getChildFile ("common").getFullPathName().toRawUTF8(), 1);
        DataFolders::refreshFromEnvironment();
    }

    ~ScratchRoots()
    {
        for (int i = 0; i < 2; ++i)
        {
            if (previous[i].isEmpty())
                unsetenv (names[i]);
            else
                setenv (names[i], previous[i].toRawUTF8(), 1);
        }

        DataFolders::refreshFromEnvironment();
        root.deleteRecursively();
    }

    static constexpr const char* names[2] = { "VORNELLE_USER_ROOT", "VORNELLE_COMMON_ROOT" };
    juce::StringArray previous;
    juce::File root;
};

/** Writes count small preset files "Preset <i>.fx" spread over packs folders "Pack <i % packs>". */
inline void writePresetFiles (const juce::File& productFolder, int count, int packs)
{
    for (int i = 0; i < count; ++i)
    {
        auto f = productFolder.getChildFile ("Pack " + juce::String (i % packs)).getChildFile ("Preset " + juce::String (i) + ".fx");
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("<Preset name=\"Preset " + juce::String (i) + "\"><asset/></Preset>");
    }
}
} // namespace vnbench
