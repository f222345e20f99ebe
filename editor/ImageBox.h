#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "editor/ColorShiftingComponent.h"
#include "core/PictureDecoder.h"
#include "online/PictureLoader.h"

class MySharedData;

/** Shows a picture given as a web address or as the path of a file in the program's own content
    folders (its download caches, preset and sample folders). A web picture comes from the download
    cache, or else is downloaded through the module's shared picture loader; animated dots show while
    it downloads. Any other local path shows nothing, and only a regular file is read. The picture is
    scaled so that its shorter side fills the box's shorter side and tiled from the top-left corner.
    Pictures are decoded off the message thread by the shared picture decoder (which refuses one
    larger than PictureFiles allows, or one that costs more than its budget), for the box's size: only
    the part the box shows is kept, at no more than the box's size. A box without a size decodes
    nothing until it has one, and one whose size changes decodes its picture again; the box shows
    nothing until its first picture is there. Message thread only.

    A box loads its picture only while it is wanted (from construction, unless told otherwise): lists
    that show many boxes mark those on screen or about to be, so that pictures far from view are
    neither downloaded nor kept in memory. */
class ImageBox : public ColorShiftingComponent,
                 private PictureLoader::Client
{
public:
    ImageBox();
    ~ImageBox() override;

    /** A web address, a file path or empty (clears the picture). Setting the same source again does nothing. */
    void setImageSource (const juce::String& newSource);

    /** Whether the picture is needed now. A box that becomes wanted loads its source; one that is no
        longer wanted withdraws a download that has not started and lets its picture go (the cached
        file stays for the next time). */
    void setWanted (bool shouldBeWanted);
    bool isWanted() const noexcept                      { return wanted; }

    /** True while the box waits for its web picture (the dots show). */
    bool isWaiting() const noexcept                     { return waiting; }

    /** True while its picture is being decoded. */
    bool isDecoding() const noexcept                    { return decoding != nullptr; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::Image& getImage() const noexcept        { return image; }
    const juce::Image& getScaledImage() const noexcept  { return scaledImage; }
    const juce::String& getSource() const noexcept      { return source; }

    /** A finished download: taken when it is a picture file (".jpg", ".jpeg" or ".png", in any case). */
    void pictureArrived (const juce::String& address, const juce::File& file) override;

    /** The size a w x h picture is scaled to for a box of boxW x boxH (shorter side to shorter side). */
    static juce::Point<int> scaledSizeFor (int w, int h, int boxW, int boxH) noexcept;

    /** True for a local path the box reads: a file below one of the program's own content folders. */
    static bool isOwnContentPath (const juce::String& path);

private:
    void decodePicture (const juce::File& file);
    void decodeForSize();
    void loadSource();
    void stopWaiting();

    std::shared_ptr<MySharedData> sharedData;
    std::shared_ptr<PictureLoader> loader;
    std::shared_ptr<PictureDecoder> decoder;
    std::unique_ptr<PictureDecoder::Pending> decoding;
    juce::File pictureFile;        // the picture shown, decoded again when the box's size changes
    PictureFiles::Box decodedFor;  // the box it was last asked for at
    juce::Image image;   // none until a picture is decoded: a list of boxes allocates nothing for them
    juce::Image scaledImage;
    juce::String source;
    bool wanted = true, waiting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
