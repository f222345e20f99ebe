#include <gtest/gtest.h>
#include "core/PictureFiles.h"
#include "core/PngWriting.h"
#include "core/GifWriting.h"
#include "core/HostilePictures.h"
#include "core/PictureTestSupport.h"
#include "AllocationCounter.h"

/*  PNG decoding does work bounded by what the declared picture can need: the decoder reads the file
    through a callback that answers a stop at every read, refuses image data longer than the rows can
    take before inflating any, and ends at the last row. The reads are counted through the stop
    request, which each read asks. */

namespace
{
using vntest::PngSpec;
using vntest::DeflateStream;

struct Outcome
{
    juce::Image image;
    juce::String problem;
    int asks = 0;   // the stop requests: one before the decode, one before each row, one at each read
};

Outcome decodeCounting (const juce::MemoryBlock& bytes, int stopAtAsk = 0)
{
    Outcome o;
    o.image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {},
                                    [&] { return ++o.asks == stopAtAsk; }, &o.problem);
    return o;
}

/** True when every pixel is transparent black, as the zero rows make it. */
bool allClear (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getARGB() != 0)
                return false;
    return true;
}

PngSpec pngOfSize (int w, int h, bool interlaced = false)
{
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.interlaced = interlaced;
    return spec;
}

juce::MemoryBlock cutTo (const juce::MemoryBlock& m, size_t keep)  { return { m.getData(), std::min (keep, m.getSize()) }; }

/** Where a PNG's image data end: just past the last byte of its last IDAT's data (before its checksum). */
size_t endOfImageData (const juce::MemoryBlock& png)
{
    const auto* p = static_cast<const juce::uint8*> (png.getData());
    size_t end = 0;
    for (size_t at = 8; at + 8 <= png.getSize();)
    {
        const auto length = ((size_t) p[at] << 24) | ((size_t) p[at + 1] << 16) | ((size_t) p[at + 2] << 8) | p[at + 3];
        if (std::memcmp (p + at + 4, "IDAT", 4) == 0)
            end = at + 8 + length;
        at += 12 + length;
    }
    return end;
}

constexpr const char* tooMuchData = "the picture holds more image data than its size can need";
} // namespace

TEST (PngPictures, APictureIsWholeAtItsLastRowAndNothingAfterIsRead)
{
    // Each stream makes the rows and then goes on: libpng, left to itself, inflates the rest to find its
    // end, reading on as long as it goes. A file cut where the rows' data end shows whether anything
    // past them is read: a read there finds nothing and fails the picture.
    struct Case { const char* what; PngSpec spec; bool cutAfterData; int maxAsks; };

    auto ending = pngOfSize (8, 8);
    ending.data = ending.zeroRows().finish().bytes;

    auto cutAtRows = pngOfSize (8, 8);
    cutAtRows.data = cutAtRows.zeroRows().bytes;

    // 60 KB of runs of zeros after the rows: some 60 MB more to inflate.
    auto inflating = pngOfSize (8, 8);
    inflating.data = inflating.zeroRows().zeros ((juce::uint64) 60 << 20).bytes;

    // The rows in a chunk of their own, then a thousand small ones of blocks that make nothing.
    auto manyChunks = pngOfSize (8, 8);
    manyChunks.firstIdatBytes = manyChunks.zeroRows().bytes.size();
    manyChunks.data = DeflateStream (manyChunks.zeroRows()).emptyBlocks (5000).finish().bytes;
    manyChunks.idatBytes = 5;

    auto interlaced = pngOfSize (13, 11, true);
    interlaced.data = interlaced.zeroRows().bytes;

    const Case cases[] = {
        { "a stream that ends with the rows", ending, false, 30 },
        { "a file that ends where the rows' data end", cutAtRows, true, 30 },
        { "a stream that inflates to 60 MB more", inflating, true, 50 },
        { "a thousand chunks after the rows", manyChunks, false, 50 },
        { "an interlaced picture whose file ends with its data", interlaced, true, 50 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = c.spec.bytes();
        if (c.cutAfterData)
            bytes = cutTo (bytes, endOfImageData (bytes));

        const auto o = decodeCounting (bytes);
        ASSERT_TRUE (o.image.isValid()) << o.problem;
        EXPECT_EQ (o.image.getBounds(), juce::Rectangle<int> (c.spec.width, c.spec.height));
        EXPECT_TRUE (allClear (o.image));
        EXPECT_LE (o.asks, c.maxAsks);
    }
}

TEST (PngPictures, ImageDataLongerThanTheRowsCanTakeIsRefusedBeforeAnyIsInflated)
{
    struct Case { const char* what; juce::MemoryBlock bytes; const char* problem; };

    // Rows stored as they are (zlib's worst case, a little longer than the rows), of a picture whose
    // rows are far longer than the margin, with something in every pixel.
    auto stored = pngOfSize (200, 200);
    std::vector<juce::uint8> raw;
    for (int y = 0; y < 200; ++y)
    {
        raw.push_back (0);
        for (int x = 0; x < 200; ++x)
            raw.insert (raw.end(), { (juce::uint8) x, (juce::uint8) y, 7, 255 });
    }
    stored.data = DeflateStream().stored (raw.data(), raw.size()).finish().bytes;

    // The rows, then blocks of nothing to 64 KiB of data: within the margin.
    auto padded = pngOfSize (8, 8);
    padded.data = padded.zeroRows().bytes;
    padded.data = DeflateStream (padded.zeroRows()).emptyBlocks (65536 - padded.data.size() - 6).finish().bytes;

    // 150 KB in three chunks, each shorter than the bound, together longer.
    auto threeChunks = pngOfSize (8, 8);
    threeChunks.data = DeflateStream (threeChunks.zeroRows()).emptyBlocks (150000).finish().bytes;
    threeChunks.idatBytes = 50000;

    // 64 x 64 whose stream inflates to 2 GiB, from 2 MB.
    auto inflating = pngOfSize (64, 64);
    inflating.data = inflating.zeroRows().zeros ((juce::uint64) 2 << 30).finish().bytes;

    // An IDAT whose length says far more than the file holds.
    auto declaring = pngOfSize (8, 8);
    declaring.data = declaring.zeroRows().finish().bytes;
    auto declaringBytes = declaring.bytes();
    auto* lengthField = static_cast<juce::uint8*> (declaringBytes.getData()) + 33;
    lengthField[0] = 0x10;   // 256 MB and a bit

    // The same, with the file ending right after that IDAT's header: still refused for what it says it
    // holds, not read on to its end.
    juce::MemoryBlock declaringCut (declaringBytes.getData(), 33 + 8);

    const Case cases[] = {
        { "rows stored as they are", stored.bytes(), "" },
        { "rows padded to 64 KiB", padded.bytes(), "" },
        { "150 KB of data for 8 x 8", threeChunks.bytes(), tooMuchData },
        { "2 MB inflating to 2 GiB for 64 x 64", inflating.bytes(), tooMuchData },
        { "an IDAT declaring 256 MB", declaringBytes, tooMuchData },
        { "an IDAT declaring 256 MB, the file ending after its header", declaringCut, tooMuchData },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto o = decodeCounting (c.bytes);
        EXPECT_EQ (o.problem, c.problem);

        if (o.image.isValid() && o.image.getWidth() == 200)
            for (const auto [x, y] : { std::pair (0, 0), std::pair (199, 0), std::pair (17, 151), std::pair (199, 199) })
                EXPECT_EQ (o.image.getPixelAt (x, y).getARGB(), juce::Colour ((juce::uint8) x, (juce::uint8) y, (juce::uint8) 7).getARGB());

        // Refused at the first IDAT's header: nothing of the data was read, let alone inflated.
        if (*c.problem != 0)
            EXPECT_LE (o.asks, 8);
    }
}

TEST (PngPictures, AStopIsAnsweredWhileLibpngReadsWithinARow)
{
    // One row, whose data come after two thousand chunks of blocks that make nothing: libpng reads
    // them all inside the one call that makes the row.
    auto spec = pngOfSize (64, 1);
    spec.data = DeflateStream().emptyBlocks (10000).zeros (spec.rawBytes()).finish().bytes;
    spec.idatBytes = 5;
    const auto bytes = spec.bytes();

    const auto whole = decodeCounting (bytes);
    ASSERT_TRUE (whole.image.isValid()) << whole.problem;
    EXPECT_GT (whole.asks, 2000);

    // Asked first before the decode, then before the row, then at the reads: the stop asked at the
    // tenth ask ends it there.
    const auto stopped = decodeCounting (bytes, 10);
    EXPECT_FALSE (stopped.image.isValid());
    EXPECT_EQ (stopped.problem, "stopped");
    EXPECT_EQ (stopped.asks, 10);
}

TEST (PictureSides, ASideOfTheLimitIsDecodedAndOneMoreIsRefused)
{
    static_assert (PictureFiles::maxSide == 16384);
    const auto gifOfSize = [] (int w, int h)
    {
        vntest::GifSpec spec;
        spec.screenWidth = spec.width = w;
        spec.screenHeight = spec.height = h;
        spec.indices.assign ((size_t) (w * h), 1);
        spec.codes = vntest::gifCompressed (spec.indices, 2, true);
        return spec.bytes();
    };
    const auto pngOf = [] (int w, int h)
    {
        auto spec = pngOfSize (w, h);
        spec.data = spec.zeroRows().finish().bytes;
        return spec.bytes();
    };

    struct Case { const char* what; juce::MemoryBlock bytes; int width, height; };
    const Case cases[] = {
        { "a PNG 16384 wide", pngOf (16384, 1), 16384, 1 },
        { "a PNG 16384 high", pngOf (1, 16384), 1, 16384 },
        { "a PNG 16385 wide", pngOf (16385, 1), 16385, 1 },
        { "a PNG 16385 high", pngOf (2, 16385), 2, 16385 },
        { "a GIF 16384 wide", gifOfSize (16384, 1), 16384, 1 },
        { "a GIF 16384 high", gifOfSize (1, 16384), 1, 16384 },
        { "a GIF 16385 wide", gifOfSize (16385, 1), 16385, 1 },
        { "a GIF 16385 high", gifOfSize (3, 16385), 3, 16385 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String problem;
        const auto image = PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem);

        if (c.width <= PictureFiles::maxSide && c.height <= PictureFiles::maxSide)
        {
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (c.width, c.height)) << problem;
        }
        else
        {
            EXPECT_FALSE (image.isValid());
            EXPECT_EQ (problem, "the picture is too large (" + juce::String (c.width) + " x " + juce::String (c.height) + " pixels)");
        }
    }
}

TEST (PngPictures, TransparencyIsKeptWhileTheOtherChunksArePassedOver)
{
    // A palette picture of four pixels: red made clear by its transparency chunk, green, blue half clear,
    // and white; among text, a colour profile that does not inflate and a gamma, none of which changes
    // a pixel here.
    auto spec = pngOfSize (4, 1);
    spec.colourType = 3;
    spec.chunksBeforeData = {
        { "tEXt", { 'a', 0, 'b' } },
        { "iCCP", { 'p', 0, 0, 0xde, 0xad, 0xbe, 0xef } },
        { "gAMA", { 0, 0, 0x27, 0x10 } },
        { "PLTE", { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 } },
        { "tRNS", { 0, 255, 128 } },
        { "zTXt", { 'c', 0, 0, 0x78, 0x9c, 0x03, 0x00 } },
    };
    const juce::uint8 row[] = { 0, 0, 1, 2, 3 };
    spec.data = DeflateStream().stored (row, sizeof (row)).finish().bytes;
    const auto bytes = spec.bytes();

    juce::String problem;
    const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, {}, &problem);
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (4, 1)) << problem;
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (1, 0).getARGB(), 0xff00ff00u);
    EXPECT_EQ (image.getPixelAt (2, 0).getAlpha(), 128);
    EXPECT_NEAR (image.getPixelAt (2, 0).getBlue(), 255, 3);   // stored premultiplied
    EXPECT_EQ (image.getPixelAt (3, 0).getARGB(), 0xffffffffu);
}

TEST (PngPictures, TextAndOtherChunksArePassedOverUnread)
{
    // libpng, left to itself, inflates and keeps every text chunk (100 of 7 MiB each here, from 730 KB):
    // passed over, they cost the reading of their bytes only. With the budget lowered, a decoder that
    // inflated them would end at it; none of their text is ever made.
    const vntest::ScopedPictureBudget budget (std::chrono::milliseconds (50));
    const auto bytes = vntest::findPictureShape ("png-text-chunks")->make();
    vntest::AllocationCounter counter;
    const vntest::MeasuredDecode decoded (bytes);
    const auto largest = counter.largest();
    EXPECT_EQ (decoded.image.getBounds(), juce::Rectangle<int> (8, 8)) << decoded.problem;
    EXPECT_LT (decoded.cpuSeconds, 0.05);
    if (vntest::countsCAllocations())
        EXPECT_LT (largest, (size_t) 64 * 1024);
}
