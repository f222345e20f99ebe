#include <benchmark/benchmark.h>
#include "BenchSupport.h"
#include "controls/ModRow.h"
#include "controls/ModEditors.h"
#include "core/Vornelle_AP.h"
#include "editor/StyleSheet.h"
#include "params/EnvFollMod.h"
#include "params/ParameterValueObject.h"
#include "params/WaveGenMod.h"

namespace
{
/** The product's processor with ten modulators of every kind, and the look-and-feel. */
struct RackSetup
{
    RackSetup()
    {
        useTemporaryDataRoots();
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
        processor = std::make_unique<Vornelle_AP>();

        const int kinds[] = { AutoMod::typeLFO, AutoMod::typeEnvFollower, AutoMod::typeADSR,
                              AutoMod::typeStepSeq, AutoMod::typeCurve };
        for (int i = 0; i < 9; ++i)
            processor->addMod (kinds[i % 5]);
    }

    ~RackSetup()
    {
        processor.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    StyleSheet sheet;
    std::unique_ptr<Vornelle_AP> processor;
};

constexpr int rackWidth = 1280, rackHeight = 150;
} // namespace

// One frame of a ten-row rack at 1280 x 150: frames, editors, graphs with their edge fade, knobs,
// and the history of the closed frames (goal: under 8 ms, so that 40 frames a second hold).
static void BM_ModRackFrame10Rows (benchmark::State& state)
{
    RackSetup setup;
    ModRow row (setup.processor.get());
    row.setSize (rackWidth, rackHeight);
    row.rebuildContainers();

    // Half the frames closed, so that both editors and history traces are drawn.
    for (int i = 0; i < row.getNumContainers(); i += 2)
        row.getContainer (i)->pinButton.setToggleState (false, juce::dontSendNotification);
    row.resized();
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);

    juce::Image target (juce::Image::ARGB, rackWidth, rackHeight, true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        row.paintEntireComponent (g, true);
    }

    state.counters["frames"] = (double) row.getNumContainers();
}
BENCHMARK (BM_ModRackFrame10Rows)->Unit (benchmark::kMillisecond);

// JUCE peer: ten panels of the same size, each with a gradient and six JUCE rotary sliders.
static void BM_TenPanelsOfJuceSliders_JucePeer (benchmark::State& state)
{
    juce::LookAndFeel_V4 lf;
    juce::Component rack;
    rack.setSize (rackWidth, rackHeight);
    juce::OwnedArray<juce::Component> panels;
    juce::OwnedArray<juce::Slider> sliders;

    for (int i = 0; i < 10; ++i)
    {
        auto* panel = panels.add (new juce::Component());
        panel->setBounds (i * 127, 0, 125, rackHeight);
        rack.addAndMakeVisible (panel);

        for (int k = 0; k < 6; ++k)
        {
            auto* s = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
            s->setLookAndFeel (&lf);
            s->setBounds ((k % 3) * 40, 30 + (k / 3) * 55, 40, 50);
            panel->addAndMakeVisible (s);
        }
    }

    juce::Image target (juce::Image::ARGB, rackWidth, rackHeight, true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        rack.paintEntireComponent (g, true);
    }

    for (auto* s : sliders)
        s->setLookAndFeel (nullptr);
}
BENCHMARK (BM_TenPanelsOfJuceSliders_JucePeer)->Unit (benchmark::kMillisecond);

// One step of the follower's history at its largest, 1280 x 720: the image moves two pixels left
// and the new column is drawn (goal: under 3 ms).
static void BM_HistoryShift1280x720 (benchmark::State& state)
{
    StyleSheet sheet;
    juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
    {
        EnvFollMod follower;
        EnvFollModUI::HistGraph graph (follower);
        graph.setSize (1280, 720);
        float v = 0.0f;

        for (auto _ : state)
        {
            v = v > 1.0f ? 0.0f : v + 0.01f;
            graph.advance (v, 1.0f - v);
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_HistoryShift1280x720)->Unit (benchmark::kMillisecond);

// Bare peer: the image move alone.
static void BM_ImageMove1280x720_Bare (benchmark::State& state)
{
    juce::Image image (juce::Image::RGB, 1280, 720, true);

    for (auto _ : state)
    {
        image.moveImageSection (0, 0, 2, 0, 1278, 720);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}
BENCHMARK (BM_ImageMove1280x720_Bare)->Unit (benchmark::kMillisecond);

namespace
{
/** Eight LFOs with 32 links each, edited through the link rule, and their states. */
struct LinkSetup
{
    LinkSetup()
    {
        for (int i = 0; i < 32; ++i)
            targets.push_back (std::make_unique<MidiParam> ("T" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

        for (int m = 0; m < 8; ++m)
        {
            AutoMod::Ptr mod (new WaveGenMod());
            mods.add (mod.get());
            for (auto& t : targets)
                linkModToParam (t.get(), mod, {});
        }

        syncModStates (states, mods);
        for (auto* s : states)
        {
            s->numSamples = 512;
            s->prepareOutput();
            s->output.setLast (0.25f);
        }
    }

    std::vector<std::unique_ptr<MidiParam>> targets;
    ModList mods;
    ModStateList states, fallback;
};
} // namespace

// Applying 8 modulators x 32 links for one block, as the audio thread does (goal: under 5 us, no
// allocation, no lock beyond the try-locks of the published links).
static void BM_LinkApply8x32 (benchmark::State& state)
{
    LinkSetup setup;

    for (auto _ : state)
    {
        applyModLinks (setup.mods, setup.states, setup.fallback, 512, false, nullptr);
        for (auto& t : setup.targets)
            benchmark::DoNotOptimize (t->getValueObject()->takePendingModulation());
    }

    state.counters["links"] = 256;
}
BENCHMARK (BM_LinkApply8x32)->Unit (benchmark::kMicrosecond);

namespace
{
/** A plain stand-in for a link target: its own heap object, kept alive by reference counting. */
struct LinkPeerTarget final : public juce::ReferenceCountedObject
{
    using Ptr = juce::ReferenceCountedObjectPtr<LinkPeerTarget>;
    std::atomic<float> pending { 0.0f };
    juce::Colour modColour { juce::Colours::white };
};

struct LinkPeerLink
{
    LinkPeerTarget::Ptr target;
    float depth = 1.0f;
};
} // namespace

// Peer: the same per-link work written plainly with JUCE, for 8 modulators x 32 links: hold the
// target, scale the modulator's last value, skip what is not finite, blend the modulator's colour
// into the target's and add to its pending sum; then every target's sum is taken.
static void BM_LinkApply8x32_JucePeer (benchmark::State& state)
{
    std::vector<LinkPeerTarget::Ptr> targets;
    for (int i = 0; i < 32; ++i)
        targets.push_back (new LinkPeerTarget());

    std::vector<std::vector<LinkPeerLink>> links (8);
    for (auto& list : links)
        for (auto& t : targets)
            list.push_back ({ t, 1.0f });

    const float outputs[8] { 0.25f, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f };
    juce::Colour colours[8];
    for (int m = 0; m < 8; ++m)
        colours[m] = juce::Colour::fromHSV ((float) m / 8.0f, 0.8f, 0.9f, 1.0f);

    for (auto _ : state)
    {
        for (int m = 0; m < 8; ++m)
        {
            const float current = outputs[m];
            for (const auto& link : links[(size_t) m])
            {
                const LinkPeerTarget::Ptr target (link.target);
                const float v = current * link.depth;
                if (! std::isfinite (v))
                    continue;

                target->modColour = target->modColour.interpolatedWith (colours[m], std::abs (v) * 0.4f);
                target->pending.store (target->pending.load (std::memory_order_relaxed) + v, std::memory_order_relaxed);
            }
        }

        for (auto& t : targets)
            benchmark::DoNotOptimize (t->pending.exchange (0.0f, std::memory_order_relaxed));
    }

    state.counters["links"] = 256;
}
BENCHMARK (BM_LinkApply8x32_JucePeer)->Unit (benchmark::kMicrosecond);
