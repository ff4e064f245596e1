/*
 * Selects a slice's entropy decoder from its PPS and returns it behind the MbParser interface.
 */
#include "entropy/MbParser.h"

#include "entropy/Parsers.h"

namespace h264 {

std::unique_ptr<MbParser> MbParser::create(const SliceContext& sc, const uint8_t* rbsp, size_t size)
{
    // Needs sc.pps set; a flag of 0 ends in an UnsupportedFeature exception, not a null parser.
    return sc.pps->entropyCodingModeFlag ? makeCabacParser(sc, rbsp, size)
                                         : makeCavlcParser(sc, rbsp, size);
}

} // namespace h264
