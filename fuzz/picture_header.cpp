// Pictures from outside: the header reader that decides, before any decoding, whether a picture is
// decoded, and the decoding it lets through. Input: the bytes of a picture file (PNG, JPEG or GIF).
#include "FuzzSupport.h"
#include "FuzzRule.h"
#include "core/GifPictures.h"
#include "core/PictureFiles.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto header = PictureFiles::readHeader (data, size);
    const bool accepted = PictureFiles::refusalFor (header).isEmpty();

    if (header.format == PictureFiles::Format::unknown)
        fuzzRequire (header.width == 0 && header.height == 0);

    if (! accepted)
        return 0;

    fuzzRequire ((juce::int64) header.width * header.height <= PictureFiles::maxPixels);

    // Only what the header declares is ever made, and what is kept lies within its box.
    const PictureFiles::Box box { 64, 48, (PictureFiles::Fit) (size % 3) };
    const auto image = PictureFiles::decode (data, size, box);

    if (image.isValid())
    {
        fuzzRequire (image.getWidth() <= header.width && image.getHeight() <= header.height);
        fuzzRequire (image.getWidth() <= box.width && image.getHeight() <= box.height);
    }

    // A GIF is made at its screen's size, with its image clipped to it.
    if (header.format == PictureFiles::Format::gif)
    {
        const auto layout = GifPictures::readLayout (data, size);
        fuzzRequire (layout.valid);
        const auto full = PictureFiles::decode (data, size);
        fuzzRequire (! full.isValid() || full.getBounds() == juce::Rectangle<int> (layout.screenWidth, layout.screenHeight));
        fuzzRequire (full.isValid() == image.isValid());
    }

    return 0;
}
