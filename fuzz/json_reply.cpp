// A reply body from the web API, read by the JSON reader (see ApiFuzzTargets.h).
#include "ApiFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return fuzzJsonReply (data, size);
}
