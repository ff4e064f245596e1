#pragma once

// The slice segment header: a full parse that keeps the bit position of every
// part the layer-1 rewrite replaces, and the reference picture lists a header
// gives.

#include "Nal.h"
#include "ParameterSets.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumivex::hevc {

enum SliceType : int { B_SLICE = 0, P_SLICE = 1, I_SLICE = 2 };

// How a non-base layer relates to its reference layer, as its VPS declares it.
struct LayerContext {
    bool defaultRefLayersActive = true;
    int numDirectRefLayers = 1;
    bool pocLsbNotPresent = false;
};

// The parameter sets a slice header is read against.
struct ParameterSetContext {
    std::vector<Sps> spss; // looked up by id
    std::vector<Pps> ppss;
    LayerContext layer; // used for slices with nuh_layer_id > 0

    const Pps& pps(std::uint32_t id) const;
    const Sps& sps(std::uint32_t id) const;
};

struct LongTermEntry {
    std::uint32_t pocLsb = 0;
    bool used = false;
    bool msbPresent = false;
    std::uint32_t msbCycle = 0;
};

struct SliceHeader {
    NalHeader nal;
    bool firstSliceSegmentInPic = false;
    bool noOutputOfPriorPics = false;
    std::uint32_t ppsId = 0;
    bool dependentSliceSegment = false;
    std::uint32_t segmentAddress = 0;
    int sliceType = I_SLICE;
    bool pocLsbPresent = false;
    std::uint32_t pocLsb = 0;
    bool shortTermRpsFromSps = false;
    ShortTermRps rps;
    std::vector<LongTermEntry> longTerm;
    bool temporalMvp = false;
    bool interLayerPredEnabled = false;
    int numActiveRefLayerPics = 0;
    bool saoLuma = false;
    bool saoChroma = false;
    std::uint32_t numRefIdxL0Active = 0;
    std::uint32_t numRefIdxL1Active = 0;
    bool listModificationL0 = false;
    bool listModificationL1 = false;
    std::vector<std::uint32_t> listEntryL0;
    std::vector<std::uint32_t> listEntryL1;
    int numPicTotalCurr = 0;
    std::uint32_t numEntryPoints = 0;

    // Bit positions in the RBSP that follows the two NAL header bytes.
    std::size_t posPpsId = 0; // slice_pic_parameter_set_id
    std::size_t posAfterPpsId = 0;
    std::size_t posPocLsb = 0; // where slice_pic_order_cnt_lsb is or would be
    std::size_t posAfterShortTermFields
        = 0;                // after slice_temporal_mvp_enabled_flag (or where it would be)
    std::size_t posSao = 0; // after the inter-layer fields
    std::size_t posListModification = 0; // where ref_pic_lists_modification is or would be
    std::size_t posAfterListModification = 0;
    std::size_t posHeaderEnd = 0;    // start of byte_alignment()
    std::size_t sliceDataOffset = 0; // RBSP byte where the slice data starts
};

// Parses the header of a VCL NAL unit given as its RBSP after the two header
// bytes. Throws BitstreamError on malformed or unsupported content.
SliceHeader parseSliceHeader(const NalHeader& nal, std::span<const std::uint8_t> rbsp,
                             const ParameterSetContext& context);

// A picture in a reference picture list: a short- or long-term picture of the
// same layer, named by its POC difference (or POC lsb), or the inter-layer picture.
struct ReferencePicture {
    enum Kind { ShortTerm, LongTerm, InterLayer } kind = ShortTerm;
    int poc = 0;
    bool operator==(const ReferencePicture&) const = default;
};

struct ReferencePictureLists {
    std::vector<ReferencePicture> list0;
    std::vector<ReferencePicture> list1;
    bool operator==(const ReferencePictureLists&) const = default;
};

// The final lists RefPicList0/1 of a P or B slice, with the inter-layer
// picture placed as for a second view over the base view.
ReferencePictureLists referencePictureLists(const SliceHeader& header);

} // namespace lumivex::hevc
