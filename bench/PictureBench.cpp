#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>
#include <map>
#include <random>
#include "core/GifWriting.h"
#include "core/PictureFiles.h"

/*  What the GIF decoder costs at the bounds the program reads pictures to: a picture of the largest
    size (4096 x 4096) in noise of 256 colours (the most codes a picture of that size has, a file of
    22 MB), the same size in one colour (the longest strings the code table makes), and a file at the
    file size cap (32 MB) of nothing but clear codes, which never makes a pixel and is refused at its
    end. Goal: each under 0.5 s of CPU on the decoding thread, in time linear in the file's size. Much
    of a full-size decode is the first writing of the picture's 64 MB, which any decoder pays. */

namespace
{
enum class GifShape { noise, oneColour, clearCodes };

const juce::MemoryBlock& benchGif (GifShape shape)
{
    static std::map<GifShape, juce::MemoryBlock> made;
    auto& bytes = made[shape];

    if (bytes.isEmpty())
    {
        constexpr int side = 4096;
        vntest::GifSpec spec;
        spec.screenWidth = spec.width = spec.screenHeight = spec.height = side;
        spec.minimumWidth = 8;
        std::mt19937 random (50);
        spec.screenColours.clear();
        for (int i = 0; i < 256; ++i)
            spec.screenColours.push_back ((juce::uint32) random() & 0xffffff);

        if (shape == GifShape::clearCodes)
        {
            // 9 bits a code, as many as fill the file size cap with the blocks' length bytes.
            spec.codes.assign ((size_t) (PictureFiles::maxFileBytes / 256 * 255 - 4096) * 8 / 9, 256);
        }
        else
        {
            std::vector<int> indices ((size_t) side * side, 7);
            if (shape == GifShape::noise)
                for (auto& i : indices)
                    i = (int) (random() & 255);
            spec.codes = vntest::gifCompressed (indices, 8, true);
        }

        bytes = spec.bytes();
    }

    return bytes;
}

void BM_GifDecode (benchmark::State& state)
{
    const auto shape = (GifShape) state.range (0);
    const auto& bytes = benchGif (shape);

    for (auto _ : state)
    {
        juce::String problem;
        const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), 0, {}, &problem);

        if (image.isValid() == (shape == GifShape::clearCodes))
        {
            state.SkipWithError (("unexpected outcome: " + problem).toRawUTF8());
            break;
        }

        benchmark::DoNotOptimize (image);
    }

    state.counters["file_mb"] = (double) bytes.getSize() / (1024.0 * 1024.0);
    state.SetLabel (shape == GifShape::noise ? "4096 x 4096, noise of 256 colours"
                    : shape == GifShape::oneColour ? "4096 x 4096, one colour" : "32 MB of clear codes");
}
} // namespace

BENCHMARK (BM_GifDecode)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
