#include <gtest/gtest.h>
#include "core/HostilePictures.h"
#include "core/PictureTestSupport.h"
#include "AllocationCounter.h"

/*  What a decode costs, whatever the picture's coding: its thread's CPU time within the budget, and of
    the picture only the part its box shows, kept at no more than the box's size. */

namespace
{
using PictureFiles::Box;
using PictureFiles::Fit;

/** Four stripes along the picture's longer side: red, green, blue, white. */
juce::Colour stripeAt (int x, int y, int w, int h)
{
    static const juce::Colour colours[] = { juce::Colour (230, 20, 20), juce::Colour (20, 200, 20), juce::Colour (20, 20, 230), juce::Colour (250, 250, 250) };
    return colours[w >= h ? x * 4 / w : y * 4 / h];
}

char stripeLetter (juce::Colour c)
{
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    return c.getAlpha() < 250 ? '.' : r > 200 && g > 200 && b > 200 ? 'W' : r > 150 && g < 90 && b < 90 ? 'R'
         : g > 150 && r < 90 && b < 90 ? 'G' : b > 150 && r < 90 && g < 90 ? 'B' : '?';
}

/** The stripes picture of w x h in each of the decoders' ways. */
juce::MemoryBlock stripesPicture (const juce::String& kind, int w, int h)
{
    if (kind.startsWith ("PNG"))
        return vntest::pngOfPixels (w, h, kind.contains ("interlaced"), [w, h] (int x, int y, juce::uint8* rgba)
        {
            const auto c = stripeAt (x, y, w, h);
            rgba[0] = c.getRed(); rgba[1] = c.getGreen(); rgba[2] = c.getBlue(); rgba[3] = 255;
        });

    if (kind.startsWith ("JPEG"))
    {
        vntest::JpegSpec spec;
        spec.width = w;
        spec.height = h;
        spec.progressive = kind.contains ("progressive");
        spec.pixel = [w, h] (int x, int y, juce::uint8* rgb)
        {
            const auto c = stripeAt (x, y, w, h);
            rgb[0] = c.getRed(); rgb[1] = c.getGreen(); rgb[2] = c.getBlue();
        };
        return spec.bytes();
    }

    // A GIF sends an interlaced picture's rows in its four passes.
    vntest::GifSpec spec;
    spec.screenWidth = spec.width = w;
    spec.screenHeight = spec.height = h;
    spec.interlaced = kind.contains ("interlaced");
    spec.screenColours = { 0xe61414, 0x14c814, 0x1414e6, 0xfafafa };
    std::vector<int> order;
    for (const auto& [start, step] : spec.interlaced ? std::vector<std::pair<int, int>> { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } }
                                                     : std::vector<std::pair<int, int>> { { 0, 1 } })
        for (int y = start; y < h; y += step)
            order.push_back (y);
    std::vector<int> indices;
    for (const int y : order)
        for (int x = 0; x < w; ++x)
            indices.push_back (w >= h ? x * 4 / w : y * 4 / h);
    spec.codes = vntest::gifCompressed (indices, 2, true);
    return spec.bytes();
}
} // namespace

TEST (PictureBoxes, EachDecoderKeepsOnlyWhatTheBoxShowsAtNoMoreThanTheBoxSize)
{
    // Pictures of four stripes (R, G, B, W) along their longer side; the letters are the stripes seen
    // at points along the kept picture's longer side, where each stripe lies once kept.
    struct Case { const char* what; int width, height; Box box; int keptWidth, keptHeight; std::vector<int> at; const char* letters; };
    const Case cases[] = {
        { "no box: the picture as it is", 400, 200, {}, 400, 200, { 50, 150, 250, 350 }, "RGBW" },
        { "whole, reduced to fit", 400, 200, { 50, 50, Fit::whole }, 50, 25, { 6, 18, 31, 43 }, "RGBW" },
        { "whole, never enlarged", 400, 200, { 500, 500, Fit::whole }, 400, 200, { 50, 150, 250, 350 }, "RGBW" },
        { "whole, tall", 200, 400, { 50, 50, Fit::whole }, 25, 50, { 6, 18, 31, 43 }, "RGBW" },
        // Shorter side to the box's shorter side: 268 x 134, of which the box shows the left half.
        { "filling from the top left", 400, 200, { 134, 134, Fit::fillFromTopLeft }, 134, 134, { 30, 100 }, "RG" },
        { "filling from the top left, tall", 200, 400, { 134, 134, Fit::fillFromTopLeft }, 134, 134, { 30, 100 }, "RG" },
        { "filling a box of the picture's shape", 400, 200, { 300, 100, Fit::fillFromTopLeft }, 200, 100, { 25, 75, 125, 175 }, "RGBW" },
        // 160 x 80, of which the middle half.
        { "filling centred", 400, 200, { 80, 80, Fit::fillCentred }, 80, 80, { 20, 60 }, "GB" },
        // Enlarged four times, the box shows 200 x 200 of the picture: kept at the picture's own scale.
        { "filling from the top left, enlarged", 400, 200, { 800, 800, Fit::fillFromTopLeft }, 200, 200, { 50, 150 }, "RG" },
        { "filling centred, enlarged", 400, 200, { 800, 800, Fit::fillCentred }, 200, 200, { 50, 150 }, "GB" },
    };

    for (const juce::String kind : { "PNG", "PNG interlaced", "JPEG", "JPEG progressive", "GIF", "GIF interlaced" })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (kind + ", " + c.what);
            const auto bytes = stripesPicture (kind, c.width, c.height);
            juce::String problem;
            const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), c.box, {}, &problem);
            ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (c.keptWidth, c.keptHeight)) << problem;

            juce::String letters;
            for (const int along : c.at)
                letters << stripeLetter (c.width >= c.height ? image.getPixelAt (along, c.keptHeight / 2) : image.getPixelAt (c.keptWidth / 2, along));
            EXPECT_EQ (letters, c.letters);
        }
    }
}

TEST (PictureBoxes, APictureOfTheLongestSideIsKeptAtItsBoxSize)
{
    // 16384 x 1024 (64 MB decoded) for a news entry's box: only its first 1024 columns are shown. (The
    // budget raised: this is about the size kept, and the decode takes most of a second in a fast build,
    // more under the sanitizers or on a slower machine.)
    const vntest::ScopedPictureBudget budget (std::chrono::seconds (30));
    const auto wide = vntest::widePng();
    const auto kept = vntest::MeasuredDecode (wide, { 134, 134, Fit::fillFromTopLeft });
    ASSERT_EQ (kept.image.getBounds(), juce::Rectangle<int> (134, 134)) << kept.problem;
    EXPECT_EQ (kept.work.decodedWidth, 16384);

    // The first stripe (red, 512 columns) over the first half of the box, the second (green) over the other.
    EXPECT_EQ (kept.image.getPixelAt (30, 60), juce::Colour (230, 40, 40));
    EXPECT_EQ (kept.image.getPixelAt (100, 60), juce::Colour (40, 200, 60));

    // Nothing near the picture's own size was made on the way.
    vntest::AllocationCounter counter;
    PictureFiles::decode (wide.getData(), wide.getSize(), { 134, 134, Fit::fillFromTopLeft });
    if (vntest::countsCAllocations())
        EXPECT_LT (counter.largest(), (size_t) 1 << 20);
}

TEST (PictureBoxes, AJpegIsDecodedAtTheSmallestOfLibjpegsScalesThatFillsItsBox)
{
    // libjpeg makes a JPEG at 1/8 to 8/8 of its size: the rows decoded are those of the smallest scale
    // at least as large as the picture once scaled for its box.
    struct Case { const char* what; Box box; int decodedWidth, decodedHeight; };
    const Case cases[] = {
        { "no box", {}, 400, 200 },
        { "a box of an eighth", { 50, 50, Fit::whole }, 50, 25 },
        { "a box of a little more than an eighth", { 51, 51, Fit::whole }, 100, 50 },
        { "filling a news entry's box (268 x 134 before the cut)", { 134, 134, Fit::fillFromTopLeft }, 300, 150 },
        { "a box the picture is enlarged for", { 800, 800, Fit::fillFromTopLeft }, 400, 200 },
    };

    for (const juce::String kind : { "JPEG", "JPEG progressive" })
    {
        const auto bytes = stripesPicture (kind, 400, 200);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (kind + ", " + c.what);
            const vntest::MeasuredDecode decoded (bytes, c.box);
            ASSERT_TRUE (decoded.image.isValid()) << decoded.problem;
            EXPECT_EQ (juce::String (decoded.work.decodedWidth) + " x " + juce::String (decoded.work.decodedHeight),
                       juce::String (c.decodedWidth) + " x " + juce::String (c.decodedHeight));
        }
    }
}

TEST (PictureBudget, APictureCodedToMakeTheDecoderWorkEndsAtTheBudgetWithItsReason)
{
    // Each shape costs the decoder seconds (tests/core/HostilePictures.h, bench/PictureShapeBench.cpp);
    // with the budget lowered to 50 ms, each ends there, for a box and at its own size.
    const vntest::ScopedPictureBudget budget (std::chrono::milliseconds (50));

    for (const char* name : { "jpeg-restarts-baseline", "jpeg-restarts-sequential", "jpeg-restarts-progressive", "jpeg-progressive-scans",
                              "png-16bit-interlaced", "png-paeth", "gif-clear-codes" })
    {
        const auto bytes = vntest::findPictureShape (name)->make();
        for (const Box box : { Box { 134, 134, Fit::fillFromTopLeft }, Box {} })
        {
            SCOPED_TRACE (juce::String (name) + (box.hasSize() ? ", for a box" : ", at its own size"));
            const vntest::MeasuredDecode decoded (bytes, box);
            EXPECT_FALSE (decoded.image.isValid());
            EXPECT_EQ (decoded.problem, "the picture takes more than 0.05 s of CPU time to decode");
            EXPECT_LT (decoded.cpuSeconds, 0.15);
        }
    }
}

TEST (PictureBudget, TheProgramsOwnBudgetEndsADecodeWellWithinASecondAndAHalf)
{
    // The shape that cost the most before it had a budget (some 4 s of CPU): given up once it has
    // taken a second, and told so.
    ASSERT_EQ (PictureFiles::getCpuBudget(), std::chrono::microseconds (PictureFiles::defaultCpuBudget));
    const auto bytes = vntest::findPictureShape ("jpeg-restarts-progressive")->make();
    const vntest::MeasuredDecode decoded (bytes, { 134, 134, Fit::fillFromTopLeft });
    EXPECT_FALSE (decoded.image.isValid());
    EXPECT_EQ (decoded.problem, "the picture takes more than 1 s of CPU time to decode");
    EXPECT_GE (decoded.cpuSeconds, 1.0);
    EXPECT_LT (decoded.cpuSeconds, 1.5);
}

TEST (PictureBudget, AStopIsToldApartFromTheBudget)
{
    const vntest::ScopedPictureBudget budget (std::chrono::milliseconds (50));
    const auto bytes = vntest::findPictureShape ("png-paeth")->make();
    int asks = 0;
    const vntest::MeasuredDecode stopped (bytes, {}, [&] { return ++asks == 20; });
    EXPECT_EQ (stopped.problem, "stopped");
    EXPECT_EQ (asks, 20);
}
