// A ".fx" preset file: read from disk as a preset load does, its state restored and its session applied.
#include "FuzzSupport.h"
#include "core/Vornelle_AP.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = vnfuzz::processor();
    const auto file = p.getUserPresetFolder().getChildFile ("Fuzz.fx");
    vnfuzz::writeFile (file, data, size);

    auto preset = p.readPresetFile (file);

    if (preset.isValid())
    {
        p.applyStateTree (preset);
        p.updatePresetInfo (preset, false);
        p.restoreState (preset);
        vnfuzz::waitForProcessor();
    }

    vnfuzz::dispatchPending();
    return 0;
}
