/*
 * Stacks a 30 pixel title strip above an optional page, which the editor owns and may be null.
 */
#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

/** A plain editor that names the product and shows its main page. */
class BasicEditor : public juce::AudioProcessorEditor
{
public:
    BasicEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::Component> productPage)
        : juce::AudioProcessorEditor (processor), page (std::move (productPage))
    {
        title.setText (processor.getName(), juce::dontSendNotification);
        title.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (title);

        if (page != nullptr)
            addAndMakeVisible (*page);

        setResizable (true, false);
        /* Comes last because setSize calls resized(), which lays out the title and page. The
           page's own size is read before that: 640 by 400 opens at 640 by 430, and no page gives
           500 by 230. */
        setSize (juce::jmax (500, page != nullptr ? page->getWidth() : 0),
                 30 + juce::jmax (200, page != nullptr ? page->getHeight() : 0));
    }

    void paint (juce::Graphics& g) override  { g.fillAll (juce::Colour (0xff202428)); }

    void resized() override
    {
        auto area = getLocalBounds();
        title.setBounds (area.removeFromTop (30));
        if (page != nullptr)
            page->setBounds (area);
    }

    juce::Component* getPage() const noexcept { return page.get(); }

private:
    juce::Label title;
    std::unique_ptr<juce::Component> page;
};
