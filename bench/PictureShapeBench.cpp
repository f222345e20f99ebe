#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>
#include <cstdio>
#include <map>
#include "BenchSupport.h"
#include "core/HostilePictures.h"
#include "core/PictureFiles.h"

/*  What each picture shape of tests/core/HostilePictures.h costs to show or refuse, beside the plain
    pictures of the same sizes: the decoding thread's CPU time (the benchmark's CPU time), decoded for
    a news entry's box (the second argument, 134 x 134 as the news page lays it out) and at the
    picture's own size (0). Goal: every shape at most 1.5 s of CPU, refused with its reason when it
    is not shown.

    Counters: kept_mb, the picture kept; peak_mb, how far the process's resident memory rose above
    what it was before the decode (the kernel's high-water mark, reset before each decode); file_kb.
    The label says what came of it. The files are made before the timing starts. */

namespace
{
const juce::MemoryBlock& shapeBytes (size_t index)
{
    static std::map<size_t, juce::MemoryBlock> made;
    auto& bytes = made[index];
    if (bytes.isEmpty())
        bytes = vntest::pictureShapes()[index].make();
    return bytes;
}

double residentMegabytes (const char* field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return 0.0;
}

void BM_PictureShape (benchmark::State& state)
{
    const auto index = (size_t) state.range (0);
    const int side = (int) state.range (1);
    const auto& bytes = shapeBytes (index);
    juce::String outcome;
    double keptMb = 0, peakMb = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        if (auto* f = std::fopen ("/proc/self/clear_refs", "w"))   // the high-water mark starts again from here
        {
            std::fputs ("5", f);
            std::fclose (f);
        }
        const auto before = residentMegabytes ("VmRSS:");
        state.ResumeTiming();

        juce::String problem;
        PictureFiles::Work work;
        auto image = PictureFiles::decode (bytes.getData(), bytes.getSize(), { side, side, PictureFiles::Fit::fillFromTopLeft },
                                           {}, &problem, &work);

        state.PauseTiming();
        peakMb = juce::jmax (peakMb, residentMegabytes ("VmHWM:") - before);
        keptMb = image.isValid() ? image.getWidth() * (double) image.getHeight() * 4.0 / (1024.0 * 1024.0) : 0.0;
        outcome = image.isValid() ? "decoded at " + juce::String (work.decodedWidth) + " x " + juce::String (work.decodedHeight)
                                        + ", kept " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight())
                                  : "refused: " + problem;
        image = {};
        state.ResumeTiming();
    }

    state.counters["kept_mb"] = keptMb;
    state.counters["peak_mb"] = peakMb;
    state.counters["file_kb"] = (double) bytes.getSize() / 1024.0;
    state.SetLabel ((juce::String (vntest::pictureShapes()[index].name) + ": " + outcome).toStdString());
}

void allShapes (benchmark::internal::Benchmark* b)
{
    for (size_t i = 0; i < vntest::pictureShapes().size(); ++i)
        for (const int side : { 134, 0 })
            b->Args ({ (long) i, side });
}
} // namespace

BENCHMARK (BM_PictureShape)->Apply (allShapes)->Unit (benchmark::kMillisecond)->Iterations (2);
