// A downloaded pack archive, installed into a temporary root (see LibraryFuzzTargets.h).
#include "LibraryFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return fuzzPackInstall (data, size);
}
