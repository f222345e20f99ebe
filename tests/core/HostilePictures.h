#pragma once
#include "core/GifWriting.h"
#include "core/JpegWriting.h"
#include "core/PngWriting.h"
#include <cstring>
#include <functional>
#include <random>
#include <vector>

/*  Pictures that cost the decoder work far beyond their size, each within the download cap (16 MiB),
    and plain pictures of the same sizes to measure them against. The benchmarks decode them, the tests
    decode the hostile ones under a lowered budget, and tools/picture-cpu.sh serves them to the real
    program (VornelleBench --write-picture NAME FILE writes one). */
namespace vntest
{
struct PictureShape
{
    const char* name;
    const char* description;
    std::function<juce::MemoryBlock()> make;
};

/** A square photo-like JPEG (smooth colours and grain, 4:2:0), baseline or progressive, 4096 x 4096 unless
    another side is given. */
inline juce::MemoryBlock plainJpeg (bool progressive, int side = 4096)
{
    JpegSpec spec;
    spec.width = spec.height = side;
    spec.fullSampling = false;
    spec.progressive = progressive;
    spec.quality = 90;
    std::mt19937 random (55);
    spec.pixel = [&] (int x, int y, juce::uint8* out)
    {
        const auto noise = (int) (random() & 15);
        out[0] = (juce::uint8) ((x >> 4) + noise);
        out[1] = (juce::uint8) ((y >> 4) + noise);
        out[2] = (juce::uint8) (((x + y) >> 5) + noise);
    };
    return spec.bytes();
}

/** A PNG of 8-bit rows (RGB or RGBA) whose row y is filled by row (y, bytes after the filter byte), all
    rows with filter type filter. */
inline juce::MemoryBlock pngOfRows (int width, int height, int colourType, int filter,
                                    const std::function<void (int y, juce::uint8* row)>& row)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colourType = colourType;
    const size_t rowBytes = (size_t) width * (colourType == 6 ? 4 : 3);
    std::vector<juce::uint8> raw ((rowBytes + 1) * (size_t) height, 0);
    for (int y = 0; y < height; ++y)
    {
        raw[(rowBytes + 1) * (size_t) y] = (juce::uint8) filter;
        row (y, raw.data() + (rowBytes + 1) * (size_t) y + 1);
    }
    spec.data = DeflateStream().compressed (raw.data(), raw.size()).finish().bytes;
    return spec.bytes();
}

/** A 16384 x 1024 RGB PNG of upright stripes, 512 pixels wide, in eight colours: a small file (some
    50 KB) of a valid picture that is 64 MB once decoded. */
inline juce::MemoryBlock widePng()
{
    static const juce::uint8 colours[][3] = { { 230, 40, 40 }, { 40, 200, 60 }, { 40, 80, 230 }, { 240, 220, 40 },
                                              { 200, 60, 220 }, { 40, 210, 210 }, { 250, 140, 30 }, { 245, 245, 245 } };
    // The first row has the stripes; every later one is the row above (filter Up, all zeros).
    PngSpec spec;
    spec.width = 16384;
    spec.height = 1024;
    spec.colourType = 2;
    std::vector<juce::uint8> first (1 + 16384 * 3), others (1 + 16384 * 3, 0);
    for (int x = 0; x < 16384; ++x)
        std::memcpy (first.data() + 1 + 3 * x, colours[(x / 512) % 8], 3);
    others[0] = 2;
    DeflateStream stream;
    stream.compressed (first.data(), first.size());
    std::vector<juce::uint8> rest;
    for (int y = 1; y < 1024; ++y)
        rest.insert (rest.end(), others.begin(), others.end());
    spec.data = stream.compressed (rest.data(), rest.size()).finish().bytes;
    return spec.bytes();
}

/** An 8 x 8 PNG whose image data come after count zTXt chunks, each a zlib stream of inflated bytes of
    text (zeros). libpng, when told to decode text, inflates each and keeps it. */
inline juce::MemoryBlock pngAfterTextChunks (int count, juce::uint64 inflated)
{
    PngSpec spec;
    std::vector<juce::uint8> text { 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0 };
    const auto stream = DeflateStream().zeros (inflated).finish().bytes;
    text.insert (text.end(), stream.begin(), stream.end());
    for (int i = 0; i < count; ++i)
        spec.chunksBeforeData.push_back ({ "zTXt", text });
    spec.data = spec.zeroRows().finish().bytes;
    return spec.bytes();
}

/** A 4096 x 4096 GIF in four colours whose codes are a clear code before every two pixels. */
inline juce::MemoryBlock gifOfClearCodes (int side = 4096)
{
    GifSpec spec;
    spec.screenWidth = spec.width = spec.screenHeight = spec.height = side;
    spec.writeCodes = [side] (GifCodes& codes)
    {
        const auto pixels = (juce::int64) side * side;
        for (juce::int64 i = 0; i < pixels; i += 2)
        {
            codes.put (codes.clear);
            codes.put ((int) (i & 3));
            codes.put ((int) ((i >> 12) & 3));
        }
        codes.put (codes.end);
    };
    return spec.bytes();
}

/** A 4096 x 4096 GIF of 256 colours, bands with some noise in them (14 MB). */
inline juce::MemoryBlock plainGif()
{
    GifSpec spec;
    spec.screenWidth = spec.width = spec.screenHeight = spec.height = 4096;
    spec.minimumWidth = 8;
    std::mt19937 random (50);
    spec.screenColours.clear();
    for (int i = 0; i < 256; ++i)
        spec.screenColours.push_back ((juce::uint32) random() & 0xffffff);
    std::vector<int> indices ((size_t) 4096 * 4096);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = (int) ((i % 4096 / 16 + (i / 4096) / 64 + (random() & 3)) & 255);
    spec.codes = gifCompressed (indices, 8, true);
    return spec.bytes();
}

inline EmptyRestartJpeg emptyRestarts (int components, bool subsampled, bool progressive, bool interleaved, int numScans)
{
    EmptyRestartJpeg spec;
    spec.components = components;
    spec.subsampled = subsampled;
    spec.progressive = progressive;
    spec.interleaved = interleaved;
    spec.numScans = numScans;
    return spec;
}

/** Every shape, hostile and plain. */
inline const std::vector<PictureShape>& pictureShapes()
{
    static const std::vector<PictureShape> shapes {
        { "jpeg-plain", "JPEG 4096 x 4096, a baseline 4:2:0 photo", [] { return plainJpeg (false); } },
        { "jpeg-plain-progressive", "JPEG 4096 x 4096, a progressive 4:2:0 photo", [] { return plainJpeg (true); } },
        { "jpeg-arith-progressive-grey", "JPEG 4096 x 4096 grey, arithmetic, progressive, 64 scans",
          [] { return jpegOfManyScans (4096, 4096, 1, 64, true); } },
        { "jpeg-arith-progressive-cmyk", "JPEG 4096 x 4096 CMYK, arithmetic, progressive, 19 scans (64 passes over a channel)",
          [] { return jpegOfManyInterleavedScans (4096, 4096, 4, 15, true); } },
        { "jpeg-arith-sequential", "JPEG 4096 x 4096 colour, arithmetic, sequential, 64 scans of one component",
          [] { return jpegOfManySequentialScans (4096, 4096, 64, true); } },
        { "jpeg-progressive-cmyk", "JPEG 4096 x 4096 CMYK, Huffman, progressive, 19 scans (64 passes over a channel)",
          [] { return jpegOfManyInterleavedScans (4096, 4096, 4, 15, false); } },
        { "jpeg-progressive-scans", "JPEG 4096 x 4096 grey, Huffman, progressive, 20000 empty AC scans",
          [] { return jpegOfManyScans (4096, 4096, 1, 20000); } },
        { "jpeg-restarts-sequential", "JPEG 4096 x 4096 colour 4:2:0, sequential, 9 scans of one component, empty MCUs each after a restart",
          [] { return emptyRestarts (3, true, false, false, 9).bytes(); } },
        { "jpeg-restarts-progressive", "JPEG 4096 x 4096 colour 4:2:0, progressive, 31 scans, empty MCUs each after a restart",
          [] { return emptyRestarts (3, true, true, false, 31).bytes(); } },
        { "jpeg-restarts-baseline", "JPEG 4096 x 4096 colour 4:2:0, baseline, one scan, empty MCUs each after a restart",
          [] { return emptyRestarts (3, true, false, true, 1).bytes(); } },
        { "png-plain", "PNG 4096 x 4096 RGBA, a photo-like picture",
          [] { std::mt19937 random (55);
               return pngOfRows (4096, 4096, 6, 1, [&] (int y, juce::uint8* row)
               { for (int x = 0; x < 4096; ++x)
                 { row[4 * x] = (juce::uint8) (random() % 3 == 0 ? 1 : 0); row[4 * x + 1] = (juce::uint8) (y == 0 ? x / 16 : 0);
                   row[4 * x + 2] = (juce::uint8) (y % 64 == 0 ? 1 : 0); row[4 * x + 3] = (juce::uint8) (x == 0 ? 255 : 0); } }); } },
        { "png-16bit-interlaced", "PNG 4096 x 4096 RGBA, 16-bit, interlaced",
          [] { PngSpec spec; spec.width = spec.height = 4096; spec.bitDepth = 16; spec.interlaced = true;
               spec.data = spec.zeroRows().finish().bytes; return spec.bytes(); } },
        { "png-paeth", "PNG 4096 x 4096 RGBA, every row Paeth-filtered",
          [] { return pngOfRows (4096, 4096, 6, 4, [] (int, juce::uint8*) {}); } },
        { "png-text-chunks", "PNG 8 x 8 after 100 zTXt chunks, each inflating to 7 MiB",
          [] { return pngAfterTextChunks (100, (juce::uint64) 7 << 20); } },
        { "png-wide", "PNG 16384 x 1024 RGB, upright stripes", [] { return widePng(); } },
        { "gif-plain", "GIF 4096 x 4096, noise of 256 colours", [] { return plainGif(); } },
        { "gif-clear-codes", "GIF 4096 x 4096, a clear code every two pixels", [] { return gifOfClearCodes(); } },
    };
    return shapes;
}

inline const PictureShape* findPictureShape (const juce::String& name)
{
    for (const auto& shape : pictureShapes())
        if (name == shape.name)
            return &shape;
    return nullptr;
}
} // namespace vntest
