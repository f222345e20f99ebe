// The plainest plug-in JUCE's standalone wrapper can show: it passes audio through untouched and its
// editor only fills its background. The editor's size comes from VORNELLE_PEER_EDITOR_SIZE ("WxH"),
// so that the measuring script can give it the product's editor size at start.
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
juce::Point<int> peerEditorSize()
{
    // The default size applies only when the variable is not set.
    const auto text = juce::SystemStats::getEnvironmentVariable ("VORNELLE_PEER_EDITOR_SIZE", "1086x633");
    const auto w = text.upToFirstOccurrenceOf ("x", false, false).getIntValue();
    // Without an "x" the width is still read but this part is empty and counts as 0, so "800"
    // gives 800 by 100 after the limits below. The search is case-sensitive, so "800X600" is read
    // the same way.
    const auto h = text.fromFirstOccurrenceOf ("x", false, false).getIntValue();
    return { juce::jlimit (100, 4000, w), juce::jlimit (100, 4000, h) };
}

class PeerEditor final : public juce::AudioProcessorEditor
{
public:
    explicit PeerEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
    {
        // The size is read anew for each editor and set in the constructor, because JUCE's wrapper
        // sizes its window from the editor it is given.
        const auto size = peerEditorSize();
        setSize (size.x, size.y);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff20222a)); }
};

class PeerProcessor final : public juce::AudioProcessor
{
public:
    PeerProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true)) {}

    const juce::String getName() const override { return "Vornelle Standalone Peer"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    // JUCE hands input and output over in the same buffer, so leaving it alone is what passes the
    // sound through.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool hasEditor() const override { return true; }
    // The caller takes ownership of the editor.
    juce::AudioProcessorEditor* createEditor() override { return new PeerEditor (*this); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

// JUCE's wrapper calls this to create its processor and deletes the object itself.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PeerProcessor();
}
