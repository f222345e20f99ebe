#include <benchmark/benchmark.h>
#include "BenchSupport.h"
#include "controls/QM_Slider.h"
#include "editor/StyleSheet.h"

// Building the knob cache: parsing the four drawings, drawing the body master and rendering the
// 128 rotated body frames. Once per process, when the first knob paints (goal: under 150 ms).
static void BM_KnobCacheBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        SharedKnobCache cache;
        juce::Image master;
        SharedKnobCache::drawMaster (master, cache.getDrawing (SharedKnobCache::body));
        cache.renderFrames (master);
        benchmark::DoNotOptimize (cache.frames[127].getWidth());
    }
}
BENCHMARK (BM_KnobCacheBuild)->Unit (benchmark::kMillisecond);

// JUCE peer: the same 128 frames drawn straight from the parsed body drawing, rotated, without a
// master image.
static void BM_KnobFramesFromDrawing_JucePeer (benchmark::State& state)
{
    SharedKnobCache cache;
    auto* body = cache.getDrawing (SharedKnobCache::body);
    const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                         .getTransformToFit (getDrawingArea (*body), { 0.0f, 0.0f, 80.0f, 80.0f });

    for (auto _ : state)
    {
        for (int j = 0; j < SharedKnobCache::numFrames; ++j)
        {
            juce::Image frame (juce::Image::ARGB, 80, 80, true);
            juce::Graphics g (frame);
            body->draw (g, 1.0f, fit.followedBy (juce::AffineTransform::rotation (KnobAngles::forProportion ((float) j / 127.0f),
                                                                                  40.0f, 40.0f)));
            benchmark::DoNotOptimize (frame.getWidth());
        }
    }
}
BENCHMARK (BM_KnobFramesFromDrawing_JucePeer)->Unit (benchmark::kMillisecond);

namespace
{
/** A 60 x 60 knob on a parent, bound to a parameter whose modulation is shown. */
struct ModulatedKnob
{
    ModulatedKnob()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
        param.getValueObject()->setColour (juce::Colour (0xff3a7bd5), true);
        param.setNormalisedValue (0.4f, false);
        param.setModulationSum (0.25f);
        param.getValueObject()->publishModulation();
        parent.setSize (100, 100);
        parent.addAndMakeVisible (knob);
        knob.setBounds (20, 20, 60, 60);
    }

    ~ModulatedKnob() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    // Before the knob takes the shared data.
    const bool rootsSet = (useTemporaryDataRoots(), true);
    StyleSheet sheet;
    MidiParam param { "Cutoff", { 0.0f, 1.0f } };
    juce::Component parent;
    QM_Slider knob { &param };
    juce::Image target { juce::Image::ARGB, 60, 60, true };
};
} // namespace

// One paint of a modulated knob whose value holds still (goal: under 0.3 ms).
static void BM_PaintModulatedKnob (benchmark::State& state)
{
    ModulatedKnob rig;
    for (auto _ : state)
    {
        juce::Graphics g (rig.target);
        rig.knob.paint (g);
    }
}
BENCHMARK (BM_PaintModulatedKnob)->Unit (benchmark::kMicrosecond);

// The same while the value moves on every paint (a new body frame and pointer each time).
static void BM_PaintModulatedKnobMoving (benchmark::State& state)
{
    ModulatedKnob rig;
    float value = 0.0f;
    for (auto _ : state)
    {
        value = std::fmod (value + 0.013f, 0.75f);
        rig.param.setNormalisedValue (value, false);
        juce::Graphics g (rig.target);
        rig.knob.paint (g);
    }
}
BENCHMARK (BM_PaintModulatedKnobMoving)->Unit (benchmark::kMicrosecond);

// JUCE peer: a 60 x 60 rotary juce::Slider painted by JUCE's own look-and-feel.
static void BM_PaintRotarySlider_JucePeer (benchmark::State& state)
{
    juce::LookAndFeel_V4 lookAndFeel;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.4);
    slider.setBounds (0, 0, 60, 60);
    juce::Image target (juce::Image::ARGB, 60, 60, true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        slider.paint (g);
    }
    slider.setLookAndFeel (nullptr);
}
BENCHMARK (BM_PaintRotarySlider_JucePeer)->Unit (benchmark::kMicrosecond);
