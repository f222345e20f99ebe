#include <benchmark/benchmark.h>
#include "core/Vornelle_AP.h"
#include "editor/AP_Editor.h"
#include "editor/StyleSheet.h"
#include "editor/VornelleUI.h"

namespace
{
/** The product's processor with the program's look-and-feel, as an opened editor sees them. */
struct PageSetup
{
    PageSetup()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
        processor = std::make_unique<Vornelle_AP>();
    }
    ~PageSetup()
    {
        processor.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    StyleSheet sheet;
    std::unique_ptr<Vornelle_AP> processor;
};
} // namespace

// One full repaint of the Launchpad page (64 pads, 32 buttons, choosers, meters) at 750 x 770.
static void BM_LaunchpadPageRepaint (benchmark::State& state)
{
    PageSetup setup;
    VornelleUI page (setup.processor.get());
    juce::Image target (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        page.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_LaunchpadPageRepaint)->Unit (benchmark::kMillisecond);

// One full repaint of the whole editor (top bar, background texture and page) at its natural size.
static void BM_EditorRepaint (benchmark::State& state)
{
    PageSetup setup;
    std::unique_ptr<juce::AudioProcessorEditor> editor (setup.processor->createEditor());
    juce::Image target (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        editor->paintEntireComponent (g, true);
    }

    setup.processor->editorBeingDeleted (editor.get());
}
BENCHMARK (BM_EditorRepaint)->Unit (benchmark::kMillisecond);
