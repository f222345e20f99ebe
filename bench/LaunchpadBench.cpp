#include <benchmark/benchmark.h>
#include "core/Vornelle_AP.h"

namespace
{
struct NoPlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return PositionInfo(); }
};

/** The processor base with empty product hooks: what the audio path costs without the player. */
class BareProcessor final : public InternalPlugin
{
public:
    BareProcessor() : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}
    ~BareProcessor() override { stopBackgroundWork(); }
    void prepareExtras (double, int) override { setPluginActive (true); }
    void processExtras (juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override { audio.clear(); }
    juce::Component* createProductPage() override { return new juce::Component(); }
};

template <typename Processor>
void runBlocks (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const int padEvents = (int) state.range (1);

    NoPlayHead playHead;
    Processor processor;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, blockSize);
    // Activation loads the settings on the load/save thread; measure the running processor.
    for (int i = 0; i < 500 && processor.isBusy(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int block = 0;

    for (auto _ : state)
    {
        midi.clear();
        // Alternate presses and releases over the pads, spread across the block.
        for (int i = 0; i < padEvents; ++i)
        {
            const int number = 11 + (i % 8) + 10 * ((i / 8) % 8);
            const auto velocity = (juce::uint8) (((block + i / 8) % 2) == 0 ? 127 : 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, number, velocity), (i * blockSize) / juce::jmax (1, padEvents));
        }
        processor.processBlock (audio, midi);
        benchmark::DoNotOptimize (midi.getNumEvents());
        ++block;
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    processor.releaseResources();
}

void blockArgs (benchmark::internal::Benchmark* b)
{
    for (int size : { 32, 64, 512 })
        for (int events : { 0, 16 })
            b->Args ({ size, events });
}
} // namespace

BENCHMARK_TEMPLATE (runBlocks, Vornelle_AP)->Apply (blockArgs)->Name ("Player/processBlock");
BENCHMARK_TEMPLATE (runBlocks, BareProcessor)->Apply (blockArgs)->Name ("BareProcessor/processBlock");
