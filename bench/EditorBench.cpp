#include <benchmark/benchmark.h>
#include "editor/StyleSheet.h"

// The colour shifter rebuilds the palette (with every icon) on each drag step.
static void BM_StyleSheetBuildPalette (benchmark::State& state)
{
    StyleSheet sheet;
    float hue = 0.0f;
    for (auto _ : state)
    {
        hue = std::fmod (hue + 0.01f, 1.0f);
        sheet.buildPalette (juce::Colour::fromHSV (hue, 0.4f, 0.3f, 1.0f));
    }
}
BENCHMARK (BM_StyleSheetBuildPalette)->Unit (benchmark::kMicrosecond);

static void BM_StyleSheetMakePaletteOnly (benchmark::State& state)
{
    float hue = 0.0f;
    for (auto _ : state)
    {
        hue = std::fmod (hue + 0.01f, 1.0f);
        benchmark::DoNotOptimize (StyleSheet::makePalette (juce::Colour::fromHSV (hue, 0.4f, 0.3f, 1.0f)));
    }
}
BENCHMARK (BM_StyleSheetMakePaletteOnly);

static void BM_StyleSheetBuildIcons (benchmark::State& state)
{
    StyleSheet sheet;
    for (auto _ : state)
        sheet.buildIcons();
}
BENCHMARK (BM_StyleSheetBuildIcons)->Unit (benchmark::kMicrosecond);

#include "editor/SyncRepaintComponent.h"

// The edge fade runs on every paint of a faded graph.
static void BM_EdgeFade800x600 (benchmark::State& state)
{
    EdgeFadeFilter fade (0.03f);
    juce::Image source (juce::Image::ARGB, 800, 600, true);
    source.clear (source.getBounds(), juce::Colours::white);
    juce::Image target (juce::Image::ARGB, 800, 600, true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        fade.applyEffect (source, g, 1.0f, 1.0f);
    }
}
BENCHMARK (BM_EdgeFade800x600)->Unit (benchmark::kMicrosecond);

#include "editor/AP_Layout.h"
#include "core/InternalPlugin.h"
#include "BenchSupport.h"

namespace
{
// A processor with an empty page; the data roots point at a temporary folder.
class BenchProduct : public InternalPlugin
{
public:
    BenchProduct()
        : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                           .withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    ~BenchProduct() override { stopBackgroundWork(); }
    const juce::String getName() const override { return "Bench Product"; }
    void prepareExtras (double, int) override {}
    void processExtras (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::Component* createProductPage() override { auto* c = new juce::Component(); c->setSize (600, 300); return c; }
};
} // namespace

// One full repaint of the top bar over a 600 x 300 page, in the editor, with the light and grain over it
// (made once, as between window moves).
static void BM_TopBarRepaint (benchmark::State& state)
{
    useTemporaryDataRoots();
    {
        BenchProduct processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Image target (juce::Image::ARGB, editor->getWidth(), 25, true);

        for (auto _ : state)
        {
            juce::Graphics g (target);
            editor->paintEntireComponent (g, true);
        }
        processor.editorBeingDeleted (editor.get());
    }
}
BENCHMARK (BM_TopBarRepaint)->Unit (benchmark::kMicrosecond);
