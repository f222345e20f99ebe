/*
 * Turns a source string into a picture tiled over the box. loadSource finds the file, in the
 * cache, through the loader or on disk; decodePicture has it decoded for the box's size; the
 * result lands in image, from which resized makes the scaledImage that paint tiles. A new source,
 * or a box no longer wanted, first goes through stopWaiting, so that earlier work is dropped.
 */
#include "editor/ImageBox.h"
#include "editor/StyleSheet.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include "core/RegularFiles.h"
#include "online/API_Adaptor.h"
#include "online/ServerPaths.h"

ImageBox::ImageBox()
    : sharedData (getSharedData()), loader (PictureLoader::getShared()), decoder (PictureDecoder::getShared())
{
}

ImageBox::~ImageBox()
{
    // The decode callback captures this and the shared loader knows the box as a client, so both
    // ties are cut before the members go.
    decoding.reset();
    loader->withdraw (*this);
}

bool ImageBox::isOwnContentPath (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;

    // Compared as text below: a path that walks up is never taken.
    for (const auto& segment : juce::StringArray::fromTokens (path, "/", ""))
        if (segment == ".." || segment == ".")
            return false;

    const juce::File file (path);

    for (const auto& folder : { userDownloadsFolder, commonDownloadsFolder, userPresetsFolder, commonPresetsFolder,
                                userDataRoot.getChildFile ("Samples"), commonDataRoot.getChildFile ("Samples") })
        if (ServerPaths::isInside (file, folder))
            return true;

    return false;
}

void ImageBox::decodePicture (const juce::File& file)
{
    pictureFile = file;
    // Forgetting the old box size gets the new file past the equality test in decodeForSize.
    decodedFor = {};
    decodeForSize();
}

void ImageBox::decodeForSize()
{
    const PictureFiles::Box box { getWidth(), getHeight(), PictureFiles::Fit::fillFromTopLeft };

    // The last test also ends a loop: the callback below calls resized, which calls this method
    // again at the size just asked for.
    if (pictureFile == juce::File() || ! box.hasSize() || box == decodedFor)
        return;

    // Shown once decoded; until then the box shows its background (or the picture decoded for its
    // size before). A decode asked for before is dropped with its handle.
    decodedFor = box;
    decoding = decoder->decode (pictureFile, box, [this] (const juce::Image& decoded)
    {
        decoding.reset();
        image = decoded;
        resized();
        repaint();
    });
}

void ImageBox::setImageSource (const juce::String& newSource)
{
    if (newSource == source)
        return;

    source = newSource;
    stopWaiting();

    // An unwanted box only remembers the source; setWanted loads it later.
    if (wanted)
        loadSource();
    else
        image = {};

    resized();
    repaint();
}

void ImageBox::setWanted (bool shouldBeWanted)
{
    if (wanted == shouldBeWanted)
        return;

    wanted = shouldBeWanted;

    if (wanted)
    {
        loadSource();
    }
    else
    {
        stopWaiting();

        if (source.isNotEmpty())
            image = {};
    }

    resized();
    repaint();
}

void ImageBox::loadSource()
{
    image = {};
    pictureFile = juce::File();

    if (source.isEmpty())
        return;

    if (juce::URL::isProbablyAWebsiteURL (source))
    {
        const auto cached = API_Adaptor::getCacheFileForUrl (juce::URL (source), false);

        // A cached file skips the loader; otherwise pictureArrived carries on once the download is
        // done.
        if (RegularFiles::isRegular (cached))
            decodePicture (cached);
        else
            waiting = loader->request (source, *this);
    }
    else if (isOwnContentPath (source) && RegularFiles::isRegular (juce::File (source)))
    {
        decodePicture (juce::File (source));
    }
}

void ImageBox::stopWaiting()
{
    decoding.reset();
    // With this file forgotten, the resized call that follows cannot start decoding the old
    // picture again.
    pictureFile = juce::File();
    loader->withdraw (*this);
    waiting = false;
}

void ImageBox::pictureArrived (const juce::String& address, const juce::File& file)
{
    if (address != source)
        return;   // for a source this box no longer shows

    waiting = false;
    const auto ext = file.getFileExtension().toLowerCase();

    if (file != juce::File() && (ext == ".jpg" || ext == ".jpeg" || ext == ".png"))
        decodePicture (file);

    resized();
    repaint();
}

juce::Point<int> ImageBox::scaledSizeFor (int w, int h, int boxW, int boxH) noexcept
{
    if (w <= 0 || h <= 0 || boxW < 1 || boxH < 1)
        return {};

    // A 200 x 200 picture in a 300 x 100 box gets s = 100 / 200 = 0.5 and becomes 100 x 100, so
    // three tiles fill the box.
    const double s = (double) juce::jmin (boxW, boxH) / (double) juce::jmin (w, h);
    return { (int) std::floor (w * s), (int) std::floor (h * s) };
}

void ImageBox::resized()
{
    decodeForSize();
    const auto size = image.isValid() ? scaledSizeFor (image.getWidth(), image.getHeight(), getWidth(), getHeight())
                                      : juce::Point<int>();

    if (size.x < 1 || size.y < 1)
    {
        if (scaledImage.isValid())
            scaledImage = {};
        return;
    }

    // Only the part of the scaled picture that lies inside the box is ever shown (the tiling starts at
    // the top-left corner), so a picture with an extreme aspect ratio is rendered into at most the box's
    // own size instead of a huge image.
    const int w = juce::jmin (size.x, getWidth());
    // A 1000 x 1 picture in a 100 x 100 box would scale to 100000 x 100; only 100 x 100 is
    // rendered.
    const int h = juce::jmin (size.y, getHeight());

    // A picture decoded for the box's size is already what it shows.
    if (size == juce::Point<int> (w, h) && image.getBounds() == juce::Rectangle<int> (w, h))
    {
        scaledImage = image;
        return;
    }

    juce::Image out (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (out);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        // The factors come from the full scaled size, not from w and h, so a cropped picture keeps
        // its proportions and the rest falls outside the image.
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) size.x / (float) image.getWidth(),
                                                                     (float) size.y / (float) image.getHeight()),
                                false);
    }
    scaledImage = out;
}

void ImageBox::paint (juce::Graphics& g)
{
    g.fillAll (ownColour (VnColourIds::raisedBackground));

    if (scaledImage.isValid())
    {
        g.setTiledImageFill (scaledImage, 0, 0, 1.0f);
        g.fillAll();
    }
    else if (waiting)
    {
        // getMilliseconds gives 0 to 999, so n runs 0, 1, 2 within each second: two to four dots,
        // at brightness 0.7 to about 0.83.
        const int n = (int) (juce::Time::getCurrentTime().getMilliseconds() / 334);
        g.setColour (ownColour (VnColourIds::text).withMultipliedBrightness ((float) n * 0.2f / 3.0f + 0.7f));
        g.setFont (makeFont (20.0f));
        g.drawText (".." + juce::String::repeatedString (".", n), 0, 0, getWidth(), 2 * getHeight() / 3,
                    juce::Justification::centred, true);
    }

    paintLightGradient (g, *this);
}
