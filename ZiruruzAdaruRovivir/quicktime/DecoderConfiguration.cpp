/*
 * Packs the parameter sets of a two-layer HEVC stream into the two records a player needs to set
 * up its decoder. Both functions parse the base SPS for the header fields and then append the NAL
 * units unchanged, through the same array writer.
 */
#include "DecoderConfiguration.h"

#include "../hevc/Bitstream.h"
#include "../hevc/Nal.h"
#include "../hevc/ParameterSets.h"
#include "BoxWriter.h"

namespace lumivex::quicktime {

namespace {

struct NalArray {
    bool complete;
    int type;
    const std::vector<std::uint8_t>* nal;
};

// Each array holds exactly one NAL unit. Its first byte joins the completeness flag and the type:
// a complete VPS array (type 32) gives 0xA0, an incomplete prefix SEI array (type 39) gives 0x27.
void writeArrays(BoxWriter& w, const std::vector<NalArray>& arrays)
{
    w.u8(static_cast<std::uint8_t>(arrays.size()));
    for (const NalArray& a : arrays) {
        w.u8(static_cast<std::uint8_t>((a.complete ? 0x80 : 0) | (a.type & 0x3F)));
        w.u16(1);
        w.u16(static_cast<std::uint16_t>(a.nal->size()));
        w.bytes(*a.nal);
    }
}

// byte: constantFrameRate(2) numTemporalLayers(3) temporalIdNested(1) lengthSizeMinusOne(2)
std::uint8_t temporalByte(const hevc::Sps& sps, std::uint8_t topBits)
{
    // The low bits 3 announce four-byte NAL lengths, which must match the prefixes the movie
    // writer puts before each NAL unit. One sub-layer with nesting and topBits 0 gives 8 + 4 + 3 =
    // 0x0F.
    return static_cast<std::uint8_t>(topBits | ((sps.maxSubLayersMinus1 + 1) << 3)
                                     | ((sps.temporalIdNesting ? 1 : 0) << 2) | 3);
}

hevc::Sps baseSps(const hevc::MultiviewParameterSets& sets)
{
    // The stored NAL unit still has its two header bytes and escaping, which the parser does not
    // expect.
    return hevc::parseSps(hevc::unescape(std::span(sets.baseSps).subspan(2)), 0);
}

} // namespace

std::vector<std::uint8_t> hevcDecoderConfigurationRecord(const hevc::MultiviewParameterSets& sets)
{
    const hevc::Sps sps = baseSps(sets);
    BoxWriter w;
    w.u8(1);                                       // configurationVersion
    w.bytes(std::span(sps.ptl.general).first(11)); // profile space to constraint flags
    w.u8(sps.ptl.general[11]);                     // general_level_idc
    w.u16(0xF000);                                 // min_spatial_segmentation_idc 0
    w.u8(0xFC);                                    // parallelismType 0
    // The set high bits in these fields are reserved ones. Chroma format 1 gives 0xFD, and a luma
    // depth of 10 bits gives 0xFA.
    w.u8(static_cast<std::uint8_t>(0xFC | sps.chromaFormatIdc));
    w.u8(static_cast<std::uint8_t>(0xF8 | (sps.bitDepthLuma - 8)));
    w.u8(static_cast<std::uint8_t>(0xF8 | (sps.bitDepthChroma - 8)));
    w.u16(0); // avgFrameRate
    w.u8(temporalByte(sps, 0));
    writeArrays(w, {{true, hevc::VPS_NUT, &sets.vps},
                    {true, hevc::SPS_NUT, &sets.baseSps},
                    {true, hevc::PPS_NUT, &sets.basePps},
                    {false, hevc::PREFIX_SEI_NUT, &sets.referenceDisplaysSei}});
    return w.take();
}

std::vector<std::uint8_t> layeredHevcDecoderConfigurationRecord(
    const hevc::MultiviewParameterSets& sets)
{
    const hevc::Sps sps = baseSps(sets);
    BoxWriter w;
    w.u8(1);
    w.u16(0xF000);
    w.u8(0xFC);
    // Here the top two bits are reserved and set, where hvcC keeps its frame rate field.
    w.u8(temporalByte(sps, 0xC0));
    writeArrays(w, {{true, hevc::SPS_NUT, &sets.layer1Sps}, {true, hevc::PPS_NUT, &sets.layer1Pps}});
    return w.take();
}

} // namespace lumivex::quicktime
