// The two entropy decoders behind MbParser::create.
#pragma once

#include "entropy/MbParser.h"

namespace h264 {

std::unique_ptr<MbParser> makeCabacParser(const SliceContext &sc, const uint8_t *rbsp, size_t size);
std::unique_ptr<MbParser> makeCavlcParser(const SliceContext &sc, const uint8_t *rbsp, size_t size);

} // namespace h264
