#include "EditorTestSupport.h"
#include "editor/ImageBox.h"
#include "core/DataFolders.h"
#include "online/OnlineTestSupport.h"
#include <atomic>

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

juce::File tempPicture (const juce::String& name, const juce::Image& img)
{
    return writePicture (vntest::TestDataRoots::base().getChildFile ("pictures").getChildFile (name), img);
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

    ASSERT_TRUE (box.getScaledImage().isValid());
    EXPECT_LE (box.getScaledImage().getWidth(), 640);
    EXPECT_LE (box.getScaledImage().getHeight(), 400);
    EXPECT_EQ (box.getScaledImage().getBounds(), juce::Rectangle<int> (0, 0, 400, 400));
}

TEST_F (WebImageBoxTest, SameSourceTwiceLoadsOnce)
{
    const auto file = tempPicture ("once.png", halves (100, 100, juce::Colours::red, juce::Colours::red));

    ImageBox box;
    box.setSize (100, 100);
    box.setImageSource (file.getFullPathName());
    ASSERT_EQ (box.getImage().getPixelAt (10, 10), juce::Colours::red);

    writePicture (file, halves (100, 100, juce::Colours::blue, juce::Colours::blue));
    box.setImageSource (file.getFullPathName());
    EXPECT_EQ (box.getImage().getPixelAt (10, 10), juce::Colours::red);

    box.setImageSource (net.baseUrl() + "media/news/launch_banner.png");
    box.setImageSource (net.baseUrl() + "media/news/launch_banner.png");
    ASSERT_TRUE (vntest::pumpUntil ([&] { return box.getImage().getWidth() == 40; }));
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
                                                  && box.getWebClient().isDownloading(); }));

    // While the download runs the box shows the waiting dots (text colour) over its background.
    const auto waiting = vntest::render (box);
    vntest::savePng (waiting, "imagebox-waiting");
    net.release();

    // The picture arrives whole and shows: 40 x 20 scaled to the box's height, tiled.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return box.getImage().isValid() && ! box.getWebClient().isDownloading(); }));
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
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! box.getWebClient().isDownloading() && box.getWebClient().getNumQueuedRequests() == 0
                                                  && ! box.getWebClient().isThreadRunning(); }));

    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (API_Adaptor::getCacheFileForUrl (juce::URL (address), false).exists());
    EXPECT_EQ (box.getWebClient().getNumResults(), 0);
}

TEST_F (ImageBoxTest, FinishedDownloadsAreTakenOnlyWhenTheyArePictures)
{
    struct Case { const char* name; bool taken; };
    const Case cases[] = { { "PIC.PNG", true }, { "photo.jpeg", true }, { "anim.gif", false }, { "notes.txt", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tempPicture (c.name, halves (40, 40, juce::Colours::orange, juce::Colours::orange));

        ImageBox box;
        box.setSize (40, 40);
        ASSERT_EQ (box.getImage().getWidth(), 400);   // the transparent placeholder

        auto& client = box.getWebClient();
        client.storeResult (juce::URL (file), file.getFullPathName());
        client.storeResult (juce::URL ("https://example.com/api/news"), "{}");   // an ordinary reply is never consumed
        client.sendChangeMessage();
        pumpMessages (50);

        EXPECT_EQ (box.getImage().getWidth(), c.taken ? 40 : 400);
        EXPECT_EQ (box.getWebClient().getNumResults(), c.taken ? 1 : 2);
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
    ASSERT_TRUE (box.getScaledImage().isValid());
    box.setImageSource ({});

    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getScaledImage().isValid());

    const auto cleared = vntest::render (box);
    const auto background = box.findColour (VnColourIds::raisedBackground);
    const auto centre = cleared.getPixelAt (40, 25);
    EXPECT_LT (std::abs (centre.getBrightness() - background.getBrightness()), 0.1f);
    EXPECT_NE (centre, juce::Colours::yellow);
    // A fresh box tiles its transparent placeholder, which looks the same.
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
