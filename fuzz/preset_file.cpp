// A ".fx" preset file: read from disk as a preset load does, its state restored and its session applied.
#include "FuzzSupport.h"
#include "core/MySharedData.h"
#include "core/Vornelle_AP.h"
#include "library/LibraryManager.h"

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

    // Each input is a preset of its own name, which the load adds to the library's records: forgotten
    // again, so that every input starts from the same records as its replay does.
    auto& library = p.getSharedDataRef()->getLibraryManager();
    const juce::ScopedLock sl (library.getLock());
    library.getPresetTree (p.getName()).removeAllChildren (nullptr);
    return 0;
}
