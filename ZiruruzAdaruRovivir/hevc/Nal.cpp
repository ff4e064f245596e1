/*
 * Packs and unpacks the two-byte NAL unit header: a zero bit, six bits of type, six of layer id
 * split across the bytes, and three of temporal id plus one.
 */
#include "Nal.h"

#include "Bitstream.h"

namespace lumivex::hevc {

NalHeader parseNalHeader(std::span<const std::uint8_t> nal)
{
    if (nal.size() < 2)
        throw BitstreamError("NAL unit shorter than its header");
    if (nal[0] & 0x80)
        throw BitstreamError("forbidden_zero_bit set");
    NalHeader h;
    h.type = (nal[0] >> 1) & 0x3F;
    h.layerId = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    h.temporalIdPlus1 = nal[1] & 7;
    if (h.temporalIdPlus1 == 0)
        throw BitstreamError("nuh_temporal_id_plus1 is zero");
    return h;
}

void appendNalHeader(std::vector<std::uint8_t>& out, const NalHeader& header)
{
    // Type 33 in layer 1 with temporalIdPlus1 of 1 gives the bytes 42 09.
    out.push_back(
        static_cast<std::uint8_t>(((header.type & 0x3F) << 1) | ((header.layerId >> 5) & 1)));
    out.push_back(
        static_cast<std::uint8_t>(((header.layerId & 0x1F) << 3) | (header.temporalIdPlus1 & 7)));
}

} // namespace lumivex::hevc
