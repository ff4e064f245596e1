#pragma once

// NAL unit headers and unit types of HEVC.

#include <cstdint>
#include <span>
#include <vector>

namespace lumivex::hevc {

enum NalType : int {
    TRAIL_N = 0,
    TRAIL_R = 1,
    RASL_R = 9,
    BLA_W_LP = 16,
    IDR_W_RADL = 19,
    IDR_N_LP = 20,
    CRA_NUT = 21,
    RSV_IRAP_23 = 23,
    VPS_NUT = 32,
    SPS_NUT = 33,
    PPS_NUT = 34,
    AUD_NUT = 35,
    PREFIX_SEI_NUT = 39,
    SUFFIX_SEI_NUT = 40,
};

struct NalHeader {
    int type = 0;
    int layerId = 0;
    int temporalIdPlus1 = 1;
};

// Reads the two header bytes; throws BitstreamError when they are missing or
// the forbidden bit is set.
NalHeader parseNalHeader(std::span<const std::uint8_t> nal);
void appendNalHeader(std::vector<std::uint8_t>& out, const NalHeader& header);

inline bool isVcl(int type) { return type >= 0 && type < 32; }
inline bool isIrap(int type) { return type >= BLA_W_LP && type <= RSV_IRAP_23; }
inline bool isIdr(int type) { return type == IDR_W_RADL || type == IDR_N_LP; }

} // namespace lumivex::hevc
