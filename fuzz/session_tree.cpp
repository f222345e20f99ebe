// A session tree as a preset or a restored state carries it (parameters, modulators, strips, the player's
// scale and base note), applied to the processor and written back. Input: the tree in JUCE's binary form,
// which lets the fuzzer choose property types as well as values.
#include "FuzzSupport.h"
#include "core/SessionTree.h"
#include "core/Vornelle_AP.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto session = SessionTree::readBinary (data, size);

    if (! session.isValid())
        return 0;

    auto& p = vnfuzz::processor();
    p.applySession (session, nullptr);
    vnfuzz::waitForProcessor();
    p.writeSession (true);
    return 0;
}
