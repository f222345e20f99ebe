// The host's state blob: restored through setStateInformation as a host does right after creating the
// plug-in, applied, and written back through getStateInformation.
#include "FuzzSupport.h"
#include "core/Vornelle_AP.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = vnfuzz::processor();
    p.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    vnfuzz::waitForProcessor();

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return 0;
}
