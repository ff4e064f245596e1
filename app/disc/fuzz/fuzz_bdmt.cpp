/*
 * Passes each libFuzzer input to bdmt_one, where a failed check aborts.
 */
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    disc_fuzz::bdmt_one(data, size);
    return 0;
}
