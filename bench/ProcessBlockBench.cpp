#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include "core/InternalPlugin.h"
#include "BenchSupport.h"

namespace
{
class BenchProduct : public InternalPlugin
{
public:
    BenchProduct() : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                      .withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    void prepareExtras (double, int) override {}
    void processExtras (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.applyGain (0.5f); }
    juce::Component* createProductPage() override { return nullptr; }
};

/** A bare JUCE processor doing the same 2x oversampling round trip, for comparison. */
class BareOversampler : public juce::AudioProcessor
{
public:
    BareOversampler() : AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                         .withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int block) override
    {
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) block);
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        juce::dsp::AudioBlock<float> block (b);
        auto up = oversampler->processSamplesUp (block);
        up.multiplyBy (0.5f);
        oversampler->processSamplesDown (block);
    }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
};

template <typename Processor>
void runBlocks (benchmark::State& state, Processor& p)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);

    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
} // namespace

static void ProcessBlock_InternalPlugin_48k_512_Oversampled (benchmark::State& state)
{
    useTemporaryDataRoots();
    BenchProduct p;
    p.setPluginActive (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    p.presetLoadAttempted = true;
    p.prepareToPlay (48000.0, 512);
    runBlocks (state, p);
}
BENCHMARK (ProcessBlock_InternalPlugin_48k_512_Oversampled);

static void ProcessBlock_BareJuceOversampler_48k_512 (benchmark::State& state)
{
    BareOversampler p;
    p.prepareToPlay (48000.0, 512);
    runBlocks (state, p);
}
BENCHMARK (ProcessBlock_BareJuceOversampler_48k_512);
