#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include "VirtualDisplay.h"
#include "core/HostilePictures.h"
#include <cstring>

/** "--write-picture NAME FILE": writes the picture shape of that name (tests/core/HostilePictures.h) to
    the file and exits, for the scripts that serve it to the real program (tools/picture-cpu.sh);
    "--write-picture list" prints the names. */
static int writePicture (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[2], "list") == 0)
    {
        for (const auto& shape : vntest::pictureShapes())
            std::printf ("%s\t%s\n", shape.name, shape.description);
        return 0;
    }

    const auto* shape = argc == 4 ? vntest::findPictureShape (argv[2]) : nullptr;
    if (shape == nullptr)
    {
        std::fprintf (stderr, "usage: VornelleBench --write-picture NAME FILE (or list)\n");
        return 2;
    }

    const auto bytes = shape->make();
    return juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3])).replaceWithData (bytes.getData(), bytes.getSize()) ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--write-picture") == 0)
        return writePicture (argc, argv);

    vntest::prepareVirtualDisplay();
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
