// The processor's ".settings" file: read by the shared data and taken over by the processor (favourites,
// live mode, every parameter's MIDI map and key).
#include "FuzzSupport.h"
#include "core/MySharedData.h"
#include "core/Vornelle_AP.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = vnfuzz::processor();
    vnfuzz::writeFile (MySharedData::getSettingsFile (p.getName()), data, size);

    // The shared data reads a settings file on its first request only: forget the last input's tree.
    p.getSharedDataRef()->allSettings.removeAllChildren (nullptr);
    p.loadSettings();
    vnfuzz::dispatchPending();
    return 0;
}
