// The user-data file "user" in the Settings folder, read by the shared data.
#include "FuzzSupport.h"
#include "core/MySharedData.h"
#include "core/Vornelle_AP.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto shared = vnfuzz::processor().getSharedDataRef();
    vnfuzz::writeFile (MySharedData::getSettingsFile ("any").getSiblingFile ("user"), data, size);
    shared->loadUserData();
    vnfuzz::dispatchPending();
    return 0;
}
