// An endpoint path, a newline and its reply body, interpreted as the web client does (see ApiFuzzTargets.h).
#include "ApiFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return fuzzApiReply (data, size);
}
