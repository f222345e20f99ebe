// One of the library's six files, chosen by the first byte: it reads as a tree of its kind or is moved
// aside unchanged (see LibraryFuzzTargets.h).
#include "LibraryFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return fuzzLibraryFile (data, size);
}
