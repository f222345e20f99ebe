// What reaches the sign-in listener on this machine: a code is taken only from a proper request (see
// ApiFuzzTargets.h).
#include "ApiFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return fuzzLoginRequest (data, size);
}
