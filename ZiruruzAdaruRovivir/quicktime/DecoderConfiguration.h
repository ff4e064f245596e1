#pragma once

// The HEVC and layered-HEVC decoder configuration records of the sample entry
// ('hvcC' and 'lhvC' payloads).

#include "../hevc/Multiview.h"

#include <cstdint>
#include <vector>

namespace lumivex::quicktime {

// hvcC: profile fields of the base SPS; arrays VPS, SPS, PPS (complete) and
// the prefix SEI (not complete).
std::vector<std::uint8_t> hevcDecoderConfigurationRecord(const hevc::MultiviewParameterSets& sets);

// lhvC: arrays with the layer-1 SPS and PPS.
std::vector<std::uint8_t> layeredHevcDecoderConfigurationRecord(
    const hevc::MultiviewParameterSets& sets);

} // namespace lumivex::quicktime
