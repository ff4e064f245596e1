// Checks shared by the libFuzzer targets and the seed replay in the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaly_fuzz {

// Byte 0: layout; byte 1: bit 0 loads a small fixed depth table; the rest is
// the PGS stream. A successful run's output must be well-formed PGS, and fed
// back through the same layout it must succeed or fail only for sizes that the
// second pass makes too big.
void stream_one(const uint8_t* data, size_t size);

// Byte 0: plane; bytes 1-8: the start as a double (NaN and infinities
// included); the rest: table text. Every lookup stays within +-127 and, for a
// finite start, every overlay command line has its fixed shape.
void depth_one(const uint8_t* data, size_t size);

}  // namespace tessaly_fuzz
