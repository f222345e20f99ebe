#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include "core/HostilePictures.h"
#include "core/JpegWriting.h"
#include "core/PictureFiles.h"

/*  What a JPEG costs to decode or refuse at the bounds the program reads pictures to, against a plain
    picture of the largest size (4096 x 4096, baseline, photo-like) and JUCE's own JPEG reader decoding
    that plain picture. The hostile shapes declare the largest size and hold thousands of scans of a few
    bytes each, every one of which makes libjpeg pass over all the blocks it covers before the first
    row: AC scans of one component (pictures of 1 and 3 components), in Huffman and arithmetic coding,
    DC scans of all four components of a CMYK picture, and AC refinement scans (which look at every
    coefficient of a block). Arithmetic-coded ones are refused at their header; those whose coefficients
    need more than libjpeg's memory for a picture (the colour ones sampled 4:4:4 and the CMYK ones) before
    their first scan; the grey ones at the decode's CPU budget. Goal: each at most 1.5 s of CPU on the
    decoding thread. The second argument is the number of scans. */

namespace
{
enum class JpegShape { plain, acScansGrey, acScansColour, acScansGreyArithmetic, acScansColourArithmetic,
                       cmykScansArithmetic, cmykScansHuffman, cmykAtTheBudget, refineScansGrey, refineScansGreyArithmetic };

const char* jpegShapeName (JpegShape shape)
{
    switch (shape)
    {
        case JpegShape::plain:                    return "4096 x 4096 baseline photo";
        case JpegShape::acScansGrey:              return "4096 x 4096 grey, progressive, empty AC scans";
        case JpegShape::acScansColour:            return "4096 x 4096 colour 4:4:4, progressive, empty AC scans";
        case JpegShape::acScansGreyArithmetic:    return "same grey, arithmetic coded";
        case JpegShape::acScansColourArithmetic:  return "same colour, arithmetic coded";
        case JpegShape::cmykScansArithmetic:      return "4096 x 4096 CMYK, arithmetic, DC scans of all 4 components";
        case JpegShape::cmykScansHuffman:         return "4096 x 4096 CMYK, Huffman, DC scans of all 4 components";
        case JpegShape::cmykAtTheBudget:          return "4096 x 4096 CMYK, 15 scans of all 4 and one AC scan of each";
        case JpegShape::refineScansGrey:          return "4096 x 4096 grey, progressive, empty AC refinement scans";
        case JpegShape::refineScansGreyArithmetic: return "same refinement scans, arithmetic coded";
    }
    return "";
}

const juce::MemoryBlock& benchJpeg (JpegShape shape, int scans)
{
    static std::map<std::pair<JpegShape, int>, juce::MemoryBlock> made;
    auto& bytes = made[{ shape, scans }];
    constexpr int side = 4096;

    if (bytes.isEmpty())
    {
        switch (shape)
        {
            case JpegShape::plain:
            {
                bytes = vntest::plainJpeg (false, side);
                break;
            }
            case JpegShape::acScansGrey:             bytes = vntest::jpegOfManyScans (side, side, 1, scans); break;
            case JpegShape::acScansColour:           bytes = vntest::jpegOfManyScans (side, side, 3, scans); break;
            case JpegShape::acScansGreyArithmetic:   bytes = vntest::jpegOfManyScans (side, side, 1, scans, true); break;
            case JpegShape::acScansColourArithmetic: bytes = vntest::jpegOfManyScans (side, side, 3, scans, true); break;
            case JpegShape::cmykScansArithmetic:     bytes = vntest::jpegOfManyInterleavedScans (side, side, 4, scans, true); break;
            case JpegShape::cmykScansHuffman:        bytes = vntest::jpegOfManyInterleavedScans (side, side, 4, scans, false); break;
            case JpegShape::cmykAtTheBudget:         bytes = vntest::jpegOfManyInterleavedScans (side, side, 4, 15, true); break;
            case JpegShape::refineScansGrey:         bytes = vntest::jpegOfManyRefinementScans (side, side, scans); break;
            case JpegShape::refineScansGreyArithmetic: bytes = vntest::jpegOfManyRefinementScans (side, side, scans, true); break;
        }
    }

    return bytes;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void BM_JpegDecode (benchmark::State& state)
{
    const auto shape = (JpegShape) state.range (0);
    const auto scans = (int) state.range (1);
    const auto& bytes = benchJpeg (shape, scans);
    juce::String problem;
    bool decoded = false;

    for (auto _ : state)
    {
        problem.clear();
        const auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, {}, &problem);
        decoded = image.isValid();
        benchmark::DoNotOptimize (image);
    }

    state.counters["file_kb"] = (double) bytes.getSize() / 1024.0;
    state.counters["decoded"] = decoded ? 1 : 0;
    state.SetLabel ((juce::String (jpegShapeName (shape)) + (decoded ? juce::String() : ": refused, " + problem)).toStdString());
}

// Peer: JUCE's JPEG reader decoding the plain picture.
void BM_JpegDecodePeer_JuceFormat (benchmark::State& state)
{
    const auto& bytes = benchJpeg (JpegShape::plain, 0);

    for (auto _ : state)
    {
        juce::MemoryInputStream in (bytes, false);
        const auto image = juce::JPEGImageFormat().decodeImage (in);
        if (! image.isValid())
            state.SkipWithError ("JUCE did not decode the picture");
        benchmark::DoNotOptimize (image);
    }
}

/** A stop asked 0.1 s into a decode: the time from the ask to the decode's end (manual time), and the
    decoding thread's CPU time altogether. A decode that ends by itself before the ask counts 0. */
void BM_JpegStopAnswered (benchmark::State& state)
{
    const auto shape = (JpegShape) state.range (0);
    const auto& bytes = benchJpeg (shape, (int) state.range (1));
    double cpu = 0;
    int endedBeforeStop = 0;

    for (auto _ : state)
    {
        std::atomic<bool> stop { false }, ended { false };
        std::thread decoder ([&]
        {
            const auto start = threadCpuSeconds();
            PictureFiles::decode (bytes.getData(), bytes.getSize(), {}, [&] { return stop.load(); });
            cpu = threadCpuSeconds() - start;
            ended = true;
        });

        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        endedBeforeStop += ended ? 1 : 0;
        const auto asked = std::chrono::steady_clock::now();
        stop = true;
        decoder.join();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - asked).count());
    }

    state.counters["decode_cpu_s"] = cpu;
    state.counters["ended_before_stop"] = endedBeforeStop;
    state.SetLabel (jpegShapeName (shape));
}
} // namespace

BENCHMARK (BM_JpegDecode)
    ->Args ({ 0, 0 })
    ->Args ({ 1, 1000 })->Args ({ 1, 20000 })->Args ({ 2, 1000 })->Args ({ 2, 20000 })
    ->Args ({ 3, 1000 })->Args ({ 3, 20000 })->Args ({ 4, 1000 })->Args ({ 4, 20000 })
    ->Args ({ 5, 1000 })->Args ({ 5, 20000 })->Args ({ 6, 200 })->Args ({ 7, 15 })
    ->Args ({ 8, 14 })->Args ({ 8, 64 })->Args ({ 8, 1000 })->Args ({ 8, 20000 })->Args ({ 9, 14 })->Args ({ 9, 64 })->Args ({ 9, 1000 })->Args ({ 9, 20000 })
    ->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (2);
BENCHMARK (BM_JpegDecodePeer_JuceFormat)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (2);
BENCHMARK (BM_JpegStopAnswered)->Args ({ 1, 1000 })->Args ({ 1, 20000 })->Args ({ 7, 15 })->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
