/*
 * Shows a faded caption centred on a flat panel colour; the text is fixed at construction and also
 * becomes the component's name.
 */
#include "PlaceholderPage.h"
#include "StyleSheet.h"

PlaceholderPage::PlaceholderPage (const juce::String& text, int width, int height) : caption (text)
{
    setName (text);
    setSize (width, height);
}

void PlaceholderPage::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    g.fillAll (findColour (VnColourIds::panelBackground));
    g.setColour (findColour (VnColourIds::text).withAlpha (0.6f));
    g.setFont (makeFont (14.0f, juce::Font::italic));
    g.drawText (caption, getLocalBounds(), juce::Justification::centred, true);
}
