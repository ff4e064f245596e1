// Checks shared by the libFuzzer targets and the seed replay in the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace disc_fuzz {

// The bytes as makemkvcon output: listings, drives and single lines parse
// without fault, titles and streams come out ascending, tracks are numbered
// without gaps, qualifiers never name the main title.
void robot_one(const uint8_t* data, size_t size);

// The bytes as a bdmt_eng.xml beside a few images: every file the metadata
// reader asks for stays inside BDMV/META/DL, and the name it reports is the
// text's own.
void bdmt_one(const uint8_t* data, size_t size);

} // namespace disc_fuzz
