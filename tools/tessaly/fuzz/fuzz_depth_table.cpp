/*
 * Hands each libFuzzer input to the depth table checks unchanged.
 */
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly_fuzz::depth_one(data, size);
  return 0;
}
