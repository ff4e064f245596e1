// The two entropy decoders behind MbParser::create.
#pragma once

#include "entropy/MbParser.h"

namespace h264 {

// CAVLC (9.2), for a PPS with entropy_coding_mode_flag 0.
std::unique_ptr<MbParser> makeCavlcParser(const SliceContext& sc, const uint8_t* rbsp, size_t size);
// CABAC (9.3), for a PPS with entropy_coding_mode_flag 1.
std::unique_ptr<MbParser> makeCabacParser(const SliceContext& sc, const uint8_t* rbsp, size_t size);

} // namespace h264
