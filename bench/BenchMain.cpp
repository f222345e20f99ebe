#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include "VirtualDisplay.h"

int main (int argc, char** argv)
{
    vntest::prepareVirtualDisplay();
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
