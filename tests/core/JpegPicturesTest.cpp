#include <gtest/gtest.h>
#include "core/PictureFiles.h"
#include "core/HostilePictures.h"
#include "core/PictureTestSupport.h"
#include "AllocationCounter.h"
#include <cstring>

namespace
{
/** Decodes with a stop asked at every step, counting the asks; the stop is given from ask stopAt on
    (never when 0). */
struct CountedDecode
{
    explicit CountedDecode (const juce::MemoryBlock& bytes, int stopAt = 0)
    {
        image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, [&] { return ++asked >= stopAt && stopAt > 0; }, &problem);
    }

    juce::Image image;
    juce::String problem;
    int asked = 0;
};

juce::MemoryBlock greyJpeg (int w, int h)
{
    vntest::JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.input = spec.stored = JCS_GRAYSCALE;
    spec.pixel = [] (int x, int, juce::uint8* out) { out[0] = (juce::uint8) (x * 7); };
    return spec.bytes();
}

juce::MemoryBlock inserted (const juce::MemoryBlock& bytes, size_t at, const juce::MemoryBlock& what)
{
    juce::MemoryBlock result (bytes);
    result.insert (what.getData(), what.getSize(), at);
    return result;
}

size_t offsetOfMarker (const juce::MemoryBlock& jpeg, juce::uint8 marker)
{
    for (const auto& part : vntest::JpegParts (jpeg).parts)
        if (part.marker == marker)
            return part.begin;

    ADD_FAILURE() << "no marker " << (int) marker;
    return 2;
}
} // namespace

TEST (JpegPictures, AStopEndsTheDecodeAtTheStepItIsAsked)
{
    // A stop asked while libjpeg reads a progressive file's scans (all inside jpeg_start_decompress,
    // before the first row) and while it gives the rows: the ask that says stop is the last one.
    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "a progressive file, among its scans", vntest::jpegOfManyScans (256, 256, 3, 200) },
        { "a baseline file, among its rows", greyJpeg (64, 256) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const CountedDecode whole (c.bytes);
        ASSERT_TRUE (whole.image.isValid()) << whole.problem;
        ASSERT_GT (whole.asked, 100);   // a step for every row of blocks of every scan, or for every row

        for (const int stopAt : { 2, 50, whole.asked / 2 })
        {
            const CountedDecode stopped (c.bytes, stopAt);
            EXPECT_FALSE (stopped.image.isValid());
            EXPECT_EQ (stopped.problem, "stopped");
            EXPECT_EQ (stopped.asked, stopAt) << "steps taken after the stop: " << stopped.asked - stopAt;
        }
    }
}

TEST (JpegPictures, AnArithmeticCodedPictureIsRefusedAtItsHeader)
{
    // As browsers do: refused before libjpeg reads any of its data (its progress, which asks for a stop
    // at every step, never begins: the two asks are the decode's own, before libjpeg and after).
    vntest::JpegSpec small;
    small.width = 32;
    small.height = 16;
    small.arithmetic = true;

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "a small baseline picture", small.bytes() },
        { "4096 x 4096 grey, progressive, 64 scans", vntest::findPictureShape ("jpeg-arith-progressive-grey")->make() },
        { "4096 x 4096 CMYK, progressive", vntest::findPictureShape ("jpeg-arith-progressive-cmyk")->make() },
        { "4096 x 4096 colour, sequential, 64 scans", vntest::findPictureShape ("jpeg-arith-sequential")->make() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const CountedDecode decoded (c.bytes);
        EXPECT_FALSE (decoded.image.isValid());
        EXPECT_EQ (decoded.problem, "the picture is arithmetic-coded, which the program does not decode");
        EXPECT_EQ (decoded.asked, 2);
    }

    small.arithmetic = false;
    EXPECT_TRUE (CountedDecode (small.bytes()).image.isValid());
}

TEST (JpegPictures, APictureThatNeedsMoreMemoryThanGivenIsRefusedBeforeItsScansAreRead)
{
    // A file of several scans keeps every coefficient while it reads them: 128 MB for a CMYK picture of
    // 4096 x 4096, refused before a scan is read; the 48 MB of a colour photo of that size sampled 4:2:0
    // are given (the budget raised: this is about the memory).
    const vntest::ScopedPictureBudget budget (std::chrono::seconds (30));
    const auto cmyk = vntest::findPictureShape ("jpeg-progressive-cmyk")->make();
    {
        vntest::AllocationCounter counter;
        const CountedDecode refused (cmyk);
        EXPECT_FALSE (refused.image.isValid());
        EXPECT_EQ (refused.problem, "the picture needs more memory to decode than a picture is given (56 MB)");
        EXPECT_EQ (refused.asked, 2);
        if (vntest::countsCAllocations())
            EXPECT_LT (counter.largest(), PictureFiles::maxJpegDecoderBytes);
    }

    const auto photo = vntest::findPictureShape ("jpeg-plain-progressive")->make();
    const vntest::MeasuredDecode shown (photo, { 134, 134, PictureFiles::Fit::fillFromTopLeft });
    EXPECT_EQ (shown.image.getBounds(), juce::Rectangle<int> (134, 134)) << shown.problem;
}

TEST (JpegPictures, TheLongestSideIsDecodedAndOneMoreRefused)
{
    struct Case { int width, height; bool decoded; };
    const Case cases[] = {
        { PictureFiles::maxSide, 1, true },
        { 1, PictureFiles::maxSide, true },
        { PictureFiles::maxSide + 1, 1, false },
        { 1, PictureFiles::maxSide + 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto bytes = greyJpeg (c.width, c.height);
        juce::String problem;
        const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, {}, &problem);
        EXPECT_EQ (image.isValid(), c.decoded) << problem;
        if (! c.decoded)
            EXPECT_TRUE (problem.startsWith ("the picture is too large")) << problem;
    }
}

TEST (JpegPictures, FourComponentPicturesShowTheColoursABrowserShows)
{
    // Browsers take every CMYK or YCCK JPEG as Adobe's inverted CMYK: red = C x K / 255, and so on.
    // The left half and the right half each have one colour.
    const juce::uint8 left[] = { 255, 128, 0, 200 }, right[] = { 40, 220, 180, 255 };
    const juce::Colour shownLeft (200, 100, 0), shownRight (40, 220, 180);

    struct Case { const char* what; J_COLOR_SPACE stored; bool progressive; int restartInterval; };
    const Case cases[] = {
        { "CMYK, baseline", JCS_CMYK, false, 0 },
        { "CMYK, progressive", JCS_CMYK, true, 0 },
        { "CMYK, with restart markers", JCS_CMYK, false, 1 },
        { "YCCK, baseline", JCS_YCCK, false, 0 },
        { "YCCK, progressive with restart markers", JCS_YCCK, true, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vntest::JpegSpec spec;
        spec.width = 32;
        spec.height = 16;
        spec.input = JCS_CMYK;
        spec.stored = c.stored;
        spec.progressive = c.progressive;
        spec.restartInterval = c.restartInterval;
        spec.quality = 100;
        spec.pixel = [&] (int x, int, juce::uint8* out) { std::memcpy (out, x < 16 ? left : right, 4); };
        const auto bytes = spec.bytes();
        ASSERT_FALSE (bytes.isEmpty());

        juce::String problem;
        const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, {}, &problem);
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (32, 16)) << problem;

        for (auto [x, expected] : { std::make_pair (5, shownLeft), std::make_pair (26, shownRight) })
        {
            const auto shown = image.getPixelAt (x, 8);
            SCOPED_TRACE (shown.toDisplayString (false) + " where " + expected.toDisplayString (false) + " is shown");
            EXPECT_NEAR (shown.getRed(), expected.getRed(), 4);
            EXPECT_NEAR (shown.getGreen(), expected.getGreen(), 4);
            EXPECT_NEAR (shown.getBlue(), expected.getBlue(), 4);
            EXPECT_EQ (shown.getAlpha(), 255);
        }
    }
}

TEST (JpegPictures, TheHeaderPassesOverWhatLibjpegPassesOver)
{
    // Between segments libjpeg passes over bytes that are not a marker, fill bytes and stuffed zeros:
    // such a file is decoded, so the header reader finds its size too.
    const auto jpeg = greyJpeg (37, 21);
    const auto dqt = offsetOfMarker (jpeg, 0xdb), sof = offsetOfMarker (jpeg, 0xc0);
    const auto bytesOf = [] (std::initializer_list<int> b)
    {
        juce::MemoryBlock m;
        for (auto v : b)
            m.append (&v, 1);   // little-endian: the low byte
        return m;
    };

    struct Case { const char* what; juce::MemoryBlock bytes; bool read; };
    const Case cases[] = {
        { "stray bytes after the start", inserted (jpeg, 2, bytesOf ({ 'x', 'y', 'z' })), true },
        { "stray bytes before the tables", inserted (jpeg, dqt, bytesOf ({ 0x00, 0x12, 0xd8 })), true },
        { "fill bytes before the frame", inserted (jpeg, sof, bytesOf ({ 0xff, 0xff, 0xff })), true },
        { "stuffed zeros before the frame", inserted (jpeg, sof, bytesOf ({ 0xff, 0x00, 0xff, 0xff, 0x00, 0x33 })), true },
        { "a stray byte before the start", inserted (jpeg, 0, bytesOf ({ 0x00 })), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto header = PictureFiles::readHeader (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (header.format == PictureFiles::Format::jpeg && header.width == 37 && header.height == 21, c.read);

        juce::String problem;
        const auto image = PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem);
        EXPECT_EQ (image.getBounds(), c.read ? juce::Rectangle<int> (37, 21) : juce::Rectangle<int>()) << problem;
    }
}

TEST (JpegPictures, AFileCutAfterItsFrameHeaderStillTellsItsSize)
{
    // The size is known, and so checked before any decode, as soon as the frame header is whole; a file
    // cut within it (or within a segment before it) leaves the size unknown.
    const auto jpeg = greyJpeg (37, 21);
    const auto sof = offsetOfMarker (jpeg, 0xc0);
    const auto* d = static_cast<const juce::uint8*> (jpeg.getData());
    const size_t frameEnd = sof + 2 + (size_t) ((d[sof + 2] << 8) | d[sof + 3]);
    ASSERT_LT (frameEnd, jpeg.getSize());

    struct Case { const char* what; size_t length; bool read; };
    const Case cases[] = {
        { "cut right after the frame header", frameEnd, true },
        { "cut one byte after it", frameEnd + 1, true },
        { "cut at the frame header's last byte", frameEnd - 1, false },
        { "cut within the frame's size", sof + 8, false },
        { "cut within a segment before the frame", sof - 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto header = PictureFiles::readHeader (jpeg.getData(), c.length);
        EXPECT_EQ (header.format == PictureFiles::Format::jpeg && header.width == 37 && header.height == 21, c.read);
    }
}

TEST (JpegPictures, AFileLibjpegFindsBrokenEndsItsDecodeAndNothingElse)
{
    // libjpeg's own answer to a broken file is to end the process: each of these must come back as a
    // picture that cannot be read, in this process, which goes on decoding.
    const auto jpeg = greyJpeg (37, 21);
    const auto sof = offsetOfMarker (jpeg, 0xc0), dht = offsetOfMarker (jpeg, 0xc4), sos = offsetOfMarker (jpeg, 0xda);
    const auto changed = [&jpeg] (size_t at, juce::uint8 value)
    {
        juce::MemoryBlock m (jpeg);
        m[at] = (char) value;
        return m;
    };

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "a frame whose component uses a table never given", changed (sof + 12, 3) },
        { "a Huffman table of a number no decoder has", changed (dht + 4, 0x1f) },
        { "a scan of a component the frame does not have", changed (sos + 5, 0x77) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String problem;
        const auto image = PictureFiles::decode (c.bytes.getData(), c.bytes.getSize(), {}, {}, &problem);
        EXPECT_FALSE (image.isValid());
        EXPECT_EQ (problem, "the picture cannot be read");
    }

    juce::String problem;
    EXPECT_EQ (PictureFiles::decode (jpeg.getData(), jpeg.getSize(), {}, {}, &problem).getBounds(),
               juce::Rectangle<int> (37, 21)) << problem;
}
