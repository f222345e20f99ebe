#include "EditorTestSupport.h"
#include "editor/ImageBox.h"
#include "core/DataFolders.h"
#include "online/OnlineTestSupport.h"
#include <atomic>
#include <sys/stat.h>

using vntest::pumpMessages;

namespace
{
/** A picture whose left and right halves differ, so tiling and scaling show in the pixels. */
juce::Image halves (int w, int h, juce::Colour left, juce::Colour right)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    g.setColour (left);
    g.fillRect (0, 0, w / 2, h);
    g.setColour (right);
    g.fillRect (w / 2, 0, w - w / 2, h);
    return img;
}

juce::File writePicture (const juce::File& file, const juce::Image& img)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (img, out);
    return file;
}

/** A picture in one of the program's own content folders (the user's samples), which a box reads. */
juce::File tempPicture (const juce::String& name, const juce::Image& img)
{
    return writePicture (userDataRoot.getChildFile ("Samples").getChildFile ("pictures").getChildFile (name), img);
}

/** Waits until the box has its picture decoded (or refused). */
void decoded (const ImageBox& box)
{
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! box.isDecoding(); }));
}
} // namespace

using ImageBoxTest = vntest::StyleSheetTest;

/** With the stand-in web API running and an empty download cache. */
struct WebImageBoxTest : vntest::StyleSheetTest
{
    void SetUp() override
    {
        StyleSheetTest::SetUp();
        ASSERT_TRUE (net.isRunning());
        userDownloadsFolder.deleteRecursively();
    }

    vntest::ApiStandIn net;
};

TEST_F (ImageBoxTest, FilePictureIsScaledShorterSideToShorterSideAndTiled)
{
    const auto file = tempPicture ("wide.png", halves (1000, 500, juce::Colours::red, juce::Colours::blue));

    ImageBox box;
    box.setSize (300, 100);
    box.setImageSource (file.getFullPathName());
    decoded (box);

    ASSERT_TRUE (box.getImage().isValid());
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    const auto img = vntest::render (box);
    vntest::savePng (img, "imagebox-tiled");

    // Tiles of 200 px: red 0..99, blue 100..199, red again from 200.
    const auto isReddish  = [] (juce::Colour c) { return c.getRed() > 150 && c.getBlue() < 100; };
    const auto isBluish   = [] (juce::Colour c) { return c.getBlue() > 150 && c.getRed() < 100; };
    EXPECT_TRUE (isReddish (img.getPixelAt (50, 50)));
    EXPECT_TRUE (isBluish (img.getPixelAt (150, 50)));
    EXPECT_TRUE (isReddish (img.getPixelAt (250, 50)));
}

TEST_F (ImageBoxTest, ExtremeAspectPictureIsRenderedNoLargerThanTheBox)
{
    const auto file = tempPicture ("thin.png", juce::Image (juce::Image::ARGB, 1, 16000, true));

    // Shorter side to shorter side would make this 400 x 6400000 (about 10 GB); only the box's part is kept.
    EXPECT_EQ (ImageBox::scaledSizeFor (1, 16000, 640, 400), juce::Point<int> (400, 6400000));

    ImageBox box;
    box.setSize (640, 400);
    box.setImageSource (file.getFullPathName());
    decoded (box);

    ASSERT_TRUE (box.getScaledImage().isValid());
    EXPECT_LE (box.getScaledImage().getWidth(), 640);
    EXPECT_LE (box.getScaledImage().getHeight(), 400);
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 400, 400));
}

TEST_F (ImageBoxTest, APictureIsKeptAtTheBoxSizeAndDecodedAgainWhenTheBoxChanges)
{
    // 4000 x 400, red then blue: for a box, its shorter side fills the box's, and of the rest only what
    // the box shows is kept.
    const auto file = tempPicture ("long.png", halves (4000, 400, juce::Colours::red, juce::Colours::blue));

    ImageBox box;
    box.setImageSource (file.getFullPathName());
    EXPECT_FALSE (box.isDecoding());   // without a size there is nothing to decode for

    // In a high box the picture, 60 high, is tiled downwards: 60 x 60 of it is shown.
    struct Case { int w, h, keptWidth, keptHeight; };
    for (const auto c : { Case { 134, 134, 134, 134 }, Case { 300, 100, 300, 100 }, Case { 60, 200, 60, 60 } })
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        box.setSize (c.w, c.h);
        EXPECT_TRUE (box.isDecoding());
        decoded (box);
        EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (c.keptWidth, c.keptHeight));
        EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (c.keptWidth, c.keptHeight));
        EXPECT_EQ (box.getImage().getPixelAt (c.keptWidth / 2, c.keptHeight / 2), juce::Colours::red);
    }

    // The same size again decodes nothing.
    box.setSize (60, 200);
    EXPECT_FALSE (box.isDecoding());
}

TEST_F (WebImageBoxTest, SameSourceTwiceLoadsOnce)
{
    const auto file = tempPicture ("once.png", halves (100, 100, juce::Colours::red, juce::Colours::red));

    ImageBox box;
    box.setSize (100, 100);
    box.setImageSource (file.getFullPathName());
    decoded (box);
    ASSERT_EQ (box.getImage().getPixelAt (10, 10), juce::Colours::red);

    writePicture (file, halves (100, 100, juce::Colours::blue, juce::Colours::blue));
    box.setImageSource (file.getFullPathName());
    EXPECT_FALSE (box.isDecoding());
    EXPECT_EQ (box.getImage().getPixelAt (10, 10), juce::Colours::red);

    // The 40 x 20 banner fills the box's height five times enlarged: of it, the box shows 20 x 20.
    box.setImageSource (net.baseUrl() + "media/news/launch_banner.png");
    box.setImageSource (net.baseUrl() + "media/news/launch_banner.png");
    ASSERT_TRUE (vntest::pumpUntil ([&] { return box.getImage().getWidth() == 20; }));
    EXPECT_EQ (net.requestsTo ("media/news/launch_banner.png").size(), 1);
}

TEST_F (WebImageBoxTest, CachedWebPictureShowsAtOnceWithoutRequest)
{
    const juce::String address (net.baseUrl() + "news/pic_one.png");
    const auto cache = API_Adaptor::getCacheFileForUrl (juce::URL (address), false);
    ASSERT_TRUE (cache.isAChildOf (userDownloadsFolder));
    writePicture (cache, halves (60, 30, juce::Colours::green, juce::Colours::green));

    ImageBox box;
    box.setSize (120, 60);
    box.setImageSource (address);
    decoded (box);

    EXPECT_TRUE (box.getImage().isValid());
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 120, 60));
    pumpMessages (100);
    EXPECT_TRUE (net.requests().isEmpty());
}

TEST_F (WebImageBoxTest, UncachedWebPictureIsDownloadedAndShowsDotsMeanwhile)
{
    vntest::ApiStandIn::Reply held;
    held.hold = true;
    net.setReply ("media/news/launch_banner.png", held);

    ImageBox box;
    box.setSize (300, 90);
    box.setImageSource (net.baseUrl() + "media/news/launch_banner.png");

    EXPECT_FALSE (box.getImage().isValid());
    ASSERT_TRUE (vntest::pumpUntil ([&] { return net.requestsTo ("media/news/launch_banner.png").size() == 1
                                                  && box.isWaiting(); }));

    // While the download runs the box shows the waiting dots (text colour) over its background.
    const auto waiting = vntest::render (box);
    vntest::savePng (waiting, "imagebox-waiting");
    net.release();

    // The picture arrives whole and shows: 40 x 20 scaled to the box's height, tiled.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return box.getImage().isValid() && ! box.isWaiting(); }));
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 180, 90));
    const auto shown = vntest::render (box);
    vntest::savePng (shown, "imagebox-downloaded");

    const auto served = juce::ImageFileFormat::loadFrom (vntest::ApiStandIn::servedFile ("media/news/launch_banner.png"));
    EXPECT_EQ (box.getImage().getPixelAt (13, 7), served.getPixelAt (13, 7));

    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x)
            differing += waiting.getPixelAt (x, y) != shown.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 1000);
}

TEST_F (WebImageBoxTest, AnErrorPageIsNeverTakenForAPicture)
{
    net.setReply ("media/news/launch_banner.png", vntest::ApiStandIn::Reply::withStatus (404, "<html>Not Found</html>"));

    ImageBox box;
    box.setSize (100, 50);
    const juce::String address (net.baseUrl() + "media/news/launch_banner.png");
    box.setImageSource (address);
    ASSERT_TRUE (vntest::pumpUntil ([&] { return net.requests().size() == 1; }));
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! box.isWaiting(); }));

    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (API_Adaptor::getCacheFileForUrl (juce::URL (address), false).exists());
    EXPECT_EQ (PictureLoader::getShared()->getNumRunning() + PictureLoader::getShared()->getNumWaiting(), 0);
}

TEST_F (ImageBoxTest, FinishedDownloadsAreTakenOnlyWhenTheyArePictures)
{
    struct Case { const char* name; bool taken; };
    const Case cases[] = { { "PIC.PNG", true }, { "photo.jpeg", true }, { "anim.gif", false }, { "notes.txt", false } };

    // Addresses of a closed local port: the box asks for them, and nothing answers.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tempPicture (c.name, halves (40, 40, juce::Colours::orange, juce::Colours::orange));
        const juce::String address ("http://127.0.0.1:9/pictures/" + juce::String (c.name));

        ImageBox box;
        box.setSize (40, 40);
        ASSERT_FALSE (box.getImage().isValid());   // a box holds no picture before one is decoded
        box.setWanted (false);
        box.setImageSource (address);

        box.pictureArrived ("http://127.0.0.1:9/pictures/other.png", file);   // for another source: not taken
        EXPECT_FALSE (box.getImage().isValid());

        box.pictureArrived (address, file);
        decoded (box);
        EXPECT_EQ (box.getImage().isValid(), c.taken);
        EXPECT_EQ (box.getImage().getWidth(), c.taken ? 40 : 0);
    }
}

TEST_F (ImageBoxTest, EmptySourceClearsToBackgroundAndGradient)
{
    const auto file = tempPicture ("clear.png", halves (50, 50, juce::Colours::yellow, juce::Colours::yellow));

    ImageBox fresh;
    fresh.setSize (80, 50);
    fresh.setImageSource ({});   // equal to the initial source: nothing happens

    ImageBox box;
    box.setSize (80, 50);
    box.setImageSource (file.getFullPathName());
    decoded (box);
    ASSERT_TRUE (box.getScaledImage().isValid());
    box.setImageSource ({});

    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getScaledImage().isValid());

    const auto cleared = vntest::render (box);
    const auto background = box.findColour (VnColourIds::raisedBackground);
    const auto centre = cleared.getPixelAt (40, 25);
    EXPECT_LT (std::abs (centre.getBrightness() - background.getBrightness()), 0.1f);
    EXPECT_NE (centre, juce::Colours::yellow);
    // A fresh box, which holds no picture, looks the same.
    const auto initial = vntest::render (fresh);
    EXPECT_EQ (initial.getPixelAt (40, 25), centre);
}

TEST_F (WebImageBoxTest, DestroyedWhileItsPictureIsDownloading)
{
    vntest::ApiStandIn::Reply stalled;
    stalled.hang = true;
    net.setReply ("slow/picture.png", stalled);

    // Time-outs fifty times longer than usual: only a download that is cancelled lets the box go soon.
    const vntest::ScopedTimeoutScale longer (50.0);
    const juce::String address (net.baseUrl() + "slow/picture.png");
    {
        // The box's storage is overwritten once it is gone: anything still reaching it would crash here.
        vntest::PoisonedAfterUse<ImageBox> box;
        box.make().setImageSource (address);
        ASSERT_TRUE (vntest::pumpUntil ([&] { return net.requests().size() == 1; }));
        box.destroy();
    }

    EXPECT_TRUE (vntest::pumpUntil ([&] { return net.requests()[0].outcome == "client closed"; }));
    const auto cache = API_Adaptor::getCacheFileForUrl (juce::URL (address), false);
    EXPECT_FALSE (cache.exists());
    EXPECT_FALSE (cache.getSiblingFile (cache.getFileName() + ".tmp").exists());
}

TEST_F (WebImageBoxTest, APictureThatIsNotWantedIsNeitherFetchedNorKept)
{
    const juce::String address (net.baseUrl() + "media/news/launch_banner.png");
    ImageBox box;
    box.setSize (80, 40);
    box.setWanted (false);
    box.setImageSource (address);
    pumpMessages (300);
    EXPECT_TRUE (net.requests().isEmpty());
    EXPECT_FALSE (box.isWaiting());

    box.setWanted (true);
    ASSERT_TRUE (vntest::pumpUntil ([&] { return box.getImage().isValid(); }));

    // Let go while out of view, and back from the cache without another request.
    box.setWanted (false);
    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getScaledImage().isValid());
    box.setWanted (true);
    decoded (box);
    EXPECT_EQ (box.getImage().getWidth(), 40);
    pumpMessages (100);
    EXPECT_EQ (net.requestsTo ("media/news/launch_banner.png").size(), 1);
}

TEST_F (WebImageBoxTest, AllBoxesShareAFewDownloadsAndOneRequestPerPicture)
{
    const auto picture = vntest::bytesOf (vntest::ApiStandIn::servedFile ("media/news/launch_banner.png"));
    auto held = vntest::ApiStandIn::Reply::withBytes (picture, "image/png");
    held.hold = true;

    constexpr int count = 12;
    for (int i = 0; i < count; ++i)
        net.setReply ("pics/p" + juce::String (i) + ".png", held);

    juce::OwnedArray<ImageBox> boxes;
    for (int i = 0; i < count; ++i)
    {
        boxes.add (new ImageBox())->setSize (40, 20);
        boxes.getLast()->setImageSource (net.baseUrl() + "pics/p" + juce::String (i) + ".png");
    }

    // A second box for the first picture adds no request; a box that goes before its download
    // starts takes its request with it.
    ImageBox twin;
    twin.setSize (40, 20);
    twin.setImageSource (boxes[0]->getSource());
    boxes.remove (count - 1);

    const auto loader = PictureLoader::getShared();
    ASSERT_TRUE (vntest::pumpUntil ([&] { return net.requests().size() == PictureLoader::maxRunning; }));
    pumpMessages (300);
    EXPECT_EQ (net.requests().size(), PictureLoader::maxRunning);   // the others wait for a free download
    EXPECT_EQ (loader->getNumRunning(), PictureLoader::maxRunning);
    EXPECT_EQ (loader->getNumWaiting(), count - 1 - PictureLoader::maxRunning);

    net.release();
    ASSERT_TRUE (vntest::pumpUntil ([&]
    {
        net.release();   // the requests that arrive later are held too
        for (auto* box : boxes)
            if (! box->getImage().isValid())
                return false;
        return twin.getImage().isValid();
    }));

    EXPECT_EQ (net.requests().size(), count - 1);
    EXPECT_TRUE (net.requestsTo ("pics/p" + juce::String (count - 1) + ".png").isEmpty());
    EXPECT_EQ (loader->getNumRunning() + loader->getNumWaiting(), 0);
}

TEST_F (ImageBoxTest, PicturesDecodeOffTheMessageThreadAndOversizedOnesNeverShow)
{
    const auto file = tempPicture ("banner.png", halves (200, 100, juce::Colours::red, juce::Colours::blue));

    // A PNG whose header declares 16392 x 16392 pixels (1 GB once decoded) in a file of a few bytes.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (halves (8, 8, juce::Colours::red, juce::Colours::red), png);
    juce::MemoryBlock huge (png.getData(), png.getDataSize());
    auto* header = static_cast<juce::uint8*> (huge.getData());
    header[18] = header[22] = 0x40;   // width and height 0x4008
    const auto hugeFile = userDataRoot.getChildFile ("Samples/pictures/huge.png");
    ASSERT_TRUE (hugeFile.replaceWithData (huge.getData(), huge.getSize()));

    ImageBox box;
    box.setSize (200, 100);
    box.setImageSource (file.getFullPathName());

    // The call returns before the picture is decoded: the message thread is never held by it.
    EXPECT_TRUE (box.isDecoding());
    EXPECT_FALSE (box.getImage().isValid());
    decoded (box);
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    box.setImageSource (hugeFile.getFullPathName());
    decoded (box);
    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getScaledImage().isValid());
}

TEST_F (ImageBoxTest, OnlyRegularFilesOfTheProgramsOwnFoldersAreRead)
{
    const auto picture = halves (40, 40, juce::Colours::green, juce::Colours::green);
    const auto outside = writePicture (vntest::TestDataRoots::base().getChildFile ("pictures/outside.png"), picture);
    const auto own = tempPicture ("own.png", picture);
    const auto fifo = userDownloadsFolder.getChildFile ("media/fifo.png");
    fifo.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case { const char* what; juce::String source; bool shown; };
    const Case cases[] = {
        { "a picture of the program's own folders", own.getFullPathName(), true },
        { "a picture elsewhere", outside.getFullPathName(), false },
        { "a way out of the own folders", userDownloadsFolder.getFullPathName() + "/../../pictures/outside.png", false },
        { "a FIFO in the own folders", fifo.getFullPathName(), false },
        { "a relative path", "Samples/pictures/own.png", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ImageBox box;
        box.setSize (40, 40);
        box.setImageSource (c.source);
        decoded (box);
        EXPECT_EQ (box.getImage().isValid(), c.shown);
    }

    fifo.deleteFile();
}
