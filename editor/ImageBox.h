#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "editor/ColorShiftingComponent.h"
#include "online/API_Adaptor.h"

class MySharedData;

/** Shows a picture given as a local file path or a web address. A web picture comes from the download
    cache, or else is downloaded by the box's own web client; animated dots show while it downloads.
    The picture is scaled so that its shorter side fills the box's shorter side and tiled from the
    top-left corner. Message thread only. */
class ImageBox : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    ImageBox();
    ~ImageBox() override;

    /** A web address, a file path or empty (clears the picture). Setting the same source again does nothing. */
    void setImageSource (const juce::String& newSource);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::Image& getImage() const noexcept        { return image; }
    const juce::Image& getScaledImage() const noexcept  { return scaledImage; }
    const juce::String& getSource() const noexcept      { return source; }
    API_Adaptor& getWebClient() noexcept                { return webClient; }

    /** The size a w x h picture is scaled to for a box of boxW x boxH (shorter side to shorter side). */
    static juce::Point<int> scaledSizeFor (int w, int h, int boxW, int boxH) noexcept;

private:
    static juce::Image loadPicture (const juce::File& file);

    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor webClient;
    juce::Image image { juce::Image::ARGB, 400, 80, true };
    juce::Image scaledImage;
    juce::String source;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
