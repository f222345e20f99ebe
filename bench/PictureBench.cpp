#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>
#include <map>
#include <random>
#include "core/GifWriting.h"
#include "core/PngWriting.h"
#include "core/PictureFiles.h"

/*  What a picture from outside can cost to decode or refuse: the worst shapes a file within the
    download cap (16 MiB) or the file size cap (32 MiB) can take, against a plain picture of the
    largest size (4096 x 4096) of each kind, and JUCE's own decoder on the same plain picture.

    PNG: a 64 x 64 picture whose one stream inflates to 2 GiB (2 MB), a 4096 x 4096 one whose stream
    goes on after its rows to the download cap (some 16 GiB inflated), the same size with the cap
    filled with empty deflate blocks before its rows (millions of them, each making nothing), and a
    plain one. GIF: 4096 x 4096 in noise of 256 colours (the most codes a picture of that size has, a
    file of 22 MB), the same in one colour (the longest strings), and a file at the file size cap of
    nothing but clear codes, which never makes a pixel.

    Goal: every shape at most 1.5 s of CPU on the decoding thread, in time bounded by what the picture
    can need. Much of a full-size decode is the first writing of the picture's 64 MB, which any
    decoder pays. The label gives the outcome: the picture's size, or why it was refused. */

namespace
{
enum class Shape { pngInflating64, pngInflating4096, pngEmptyBlocks, pngPlain, gifNoise, gifOneColour, gifClearCodes };

constexpr size_t downloadCap = 16 << 20;

vntest::PngSpec benchPngSpec (int side)
{
    vntest::PngSpec spec;
    spec.width = spec.height = side;
    return spec;
}

juce::MemoryBlock makePng (Shape shape)
{
    if (shape == Shape::pngPlain)
    {
        // A photo-like picture: smooth colours with some grain.
        juce::Image image (juce::Image::RGB, 4096, 4096, false);
        std::mt19937 random (55);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < 4096; ++y)
            for (int x = 0; x < 4096; ++x)
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (x / 16), (juce::uint8) (y / 16),
                                                           (juce::uint8) ((x + y) / 32 + (int) (random() % 8))));
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    if (shape == Shape::pngInflating64)
    {
        auto spec = benchPngSpec (64);
        auto stream = spec.zeroRows();
        stream.zeros ((juce::uint64) 2 << 30);
        spec.data = stream.finish().bytes;
        return spec.bytes();
    }

    auto spec = benchPngSpec (4096);
    vntest::DeflateStream stream;
    const auto rows = spec.rawBytes();

    if (shape == Shape::pngEmptyBlocks)
    {
        stream.emptyBlocks (downloadCap - 256 * 1024);
        stream.zeros (rows);
    }
    else
    {
        stream.zeros (rows);
        while (stream.bytes.size() < downloadCap - 128 * 1024)
            stream.zeros ((juce::uint64) 64 << 20);
    }

    spec.data = stream.finish().bytes;
    return spec.bytes();
}

juce::MemoryBlock makeGif (Shape shape)
{
    constexpr int side = 4096;
    vntest::GifSpec spec;
    spec.screenWidth = spec.width = spec.screenHeight = spec.height = side;
    spec.minimumWidth = 8;
    std::mt19937 random (50);
    spec.screenColours.clear();
    for (int i = 0; i < 256; ++i)
        spec.screenColours.push_back ((juce::uint32) random() & 0xffffff);

    if (shape == Shape::gifClearCodes)
    {
        // 9 bits a code, as many as fill the file size cap with the blocks' length bytes.
        spec.codes.assign ((size_t) (PictureFiles::maxFileBytes / 256 * 255 - 4096) * 8 / 9, 256);
    }
    else
    {
        std::vector<int> indices ((size_t) side * side, 7);
        if (shape == Shape::gifNoise)
            for (auto& i : indices)
                i = (int) (random() & 255);
        spec.codes = vntest::gifCompressed (indices, 8, true);
    }

    return spec.bytes();
}

const juce::MemoryBlock& benchPicture (Shape shape)
{
    static std::map<Shape, juce::MemoryBlock> made;
    auto& bytes = made[shape];

    if (bytes.isEmpty())
        bytes = shape < Shape::gifNoise ? makePng (shape) : makeGif (shape);

    return bytes;
}

const char* describe (Shape shape)
{
    switch (shape)
    {
        case Shape::pngInflating64:   return "PNG 64 x 64 inflating to 2 GiB";
        case Shape::pngInflating4096: return "PNG 4096 x 4096 inflating to the download cap";
        case Shape::pngEmptyBlocks:   return "PNG 4096 x 4096 after millions of empty blocks";
        case Shape::pngPlain:         return "PNG 4096 x 4096 plain";
        case Shape::gifNoise:         return "GIF 4096 x 4096 noise of 256 colours";
        case Shape::gifOneColour:     return "GIF 4096 x 4096 one colour";
        case Shape::gifClearCodes:    return "GIF of 32 MB of clear codes";
    }
    return "";
}

void BM_PictureDecode (benchmark::State& state)
{
    const auto shape = (Shape) state.range (0);
    const auto& bytes = benchPicture (shape);
    juce::String outcome;

    for (auto _ : state)
    {
        juce::String problem;
        const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, {}, &problem);
        outcome = image.isValid() ? juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) : "refused: " + problem;
        benchmark::DoNotOptimize (image);
    }

    state.counters["file_mb"] = (double) bytes.getSize() / (1024.0 * 1024.0);
    state.SetLabel ((juce::String (describe (shape)) + ": " + outcome).toStdString());
}

// Peer: JUCE's own decoder on the plain picture of each kind.
void BM_PictureDecode_Peer (benchmark::State& state)
{
    const auto shape = (Shape) state.range (0);
    const auto& bytes = benchPicture (shape);
    juce::Image image;

    for (auto _ : state)
    {
        juce::MemoryInputStream in (bytes, false);
        image = shape == Shape::pngPlain ? juce::PNGImageFormat().decodeImage (in) : juce::GIFImageFormat().decodeImage (in);
        benchmark::DoNotOptimize (image);
    }

    state.counters["file_mb"] = (double) bytes.getSize() / (1024.0 * 1024.0);
    state.SetLabel ((juce::String ("JUCE on ") + describe (shape) + ": " + juce::String (image.getWidth()) + " x "
                     + juce::String (image.getHeight())).toStdString());
}
} // namespace

// The hostile shapes of the old decoders took many seconds each: one run of each is enough.
BENCHMARK (BM_PictureDecode)->DenseRange (0, 6)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (2);
BENCHMARK (BM_PictureDecode_Peer)->Arg ((int) Shape::pngPlain)->Arg ((int) Shape::gifNoise)
    ->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (2);
