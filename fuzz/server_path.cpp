// A link or name from the server, mapped to a file that must stay inside its folder (see ApiFuzzTargets.h).
#include "ApiFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return fuzzServerPath (data, size);
}
