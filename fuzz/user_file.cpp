// The user-data file "user" in the Settings folder, read by the shared data.
#include "FuzzSupport.h"
#include "core/MySharedData.h"
#include "core/Vornelle_AP.h"
#include "online/AccountData.h"
#include "FuzzRule.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto shared = vnfuzz::processor().getSharedDataRef();
    vnfuzz::writeFile (MySharedData::getSettingsFile ("any").getSiblingFile ("user"), data, size);
    shared->loadUserData();
    vnfuzz::dispatchPending();

    // Whatever the file held, the account keeps only the fields it knows and its folder.
    const auto user = shared->getUserData();

    for (int i = 0; i < user.getNumProperties(); ++i)
    {
        const auto name = user.getPropertyName (i).toString();
        fuzzRequire (name == "directory" || AccountData::keptProperties().contains (name));
    }

    for (const auto& product : user)
        fuzzRequire (product.getNumProperties() == 1 && product.hasProperty ("version") && product.getNumChildren() == 0);

    return 0;
}
