#include "core/InternalPlugin.h"

namespace
{
/** The product processor until the Launchpad player is built on the base: stereo "In" and "Out",
    no sound of its own and no MIDI output. */
class BasicProduct final : public InternalPlugin
{
public:
    BasicProduct()
        : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                           .withOutput ("Out", juce::AudioChannelSet::stereo())) {}

    const juce::String getName() const override { return "Vornelle"; }
    void prepareExtras (double, int) override {}
    void processExtras (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        buffer.clear();
        midi.clear();
    }
    juce::Component* createProductPage() override
    {
        auto* page = new juce::Component();
        page->setSize (500, 200);
        return page;
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new BasicProduct();
    processor->setPluginActive (true);
    processor->finishCreation();
    return processor;
}
