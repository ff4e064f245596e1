// Slice header (7.3.3) with reference list modification (7.3.3.1, H.7.3.3.1.1),
// prediction weight table (7.3.3.2) and decoded reference picture marking (7.3.3.3).
#pragma once

#include "bitstream/Nal.h"
#include "syntax/ParameterSets.h"

#include <array>
#include <cstdint>
#include <vector>

namespace h264 {

enum SliceType : uint8_t { SliceP = 0, SliceB = 1, SliceI = 2, SliceSP = 3, SliceSI = 4 };

struct RefPicListModification {
    uint32_t idc
        = 0; // modification_of_pic_nums_idc: 0,1 short-term; 2 long-term; 4,5 inter-view (MVC)
    uint32_t value = 0; // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
};

struct PredWeight {
    // Per list, per reference index (up to 32): luma and both chroma weights/offsets,
    // with the defaults (1 << log2Denom, 0) filled in where the flags were 0.
    int32_t lumaLog2Denom = 0;
    int32_t chromaLog2Denom = 0;
    std::array<std::array<int16_t, 32>, 2> lumaWeight{};
    std::array<std::array<int16_t, 32>, 2> lumaOffset{};
    std::array<std::array<std::array<int16_t, 2>, 32>, 2> chromaWeight{};
    std::array<std::array<std::array<int16_t, 2>, 32>, 2> chromaOffset{};
    // luma_weight_lX_flag / chroma_weight_lX_flag as coded (explicit mode only)
    std::array<std::array<bool, 32>, 2> lumaFlag{};
    std::array<std::array<bool, 32>, 2> chromaFlag{};
};

struct Mmco {
    uint32_t op = 0;                  // memory_management_control_operation 1..6
    uint32_t differenceOfPicNums = 0; // difference_of_pic_nums_minus1 + 1
    uint32_t longTermPicNum = 0;
    uint32_t longTermFrameIdx = 0;
    uint32_t maxLongTermFrameIdxPlus1 = 0;
};

struct SliceHeader {
    NalHeader nal;
    bool idr = false; // IdrPicFlag (for MVC: !nal.nonIdr in type 20)
    uint32_t firstMbInSlice = 0;
    uint32_t sliceTypeRaw = 0;    // as coded (0..9)
    SliceType sliceType = SliceP; // sliceTypeRaw % 5
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {0, 0};
    uint32_t redundantPicCnt = 0;
    bool directSpatialMvPred = false;
    bool numRefIdxActiveOverride = false;
    uint32_t numRefIdxActive[2] = {0, 0}; // in force for this slice (defaults from the PPS applied)
    bool refPicListModificationFlag[2] = {false, false};
    std::vector<RefPicListModification> refPicListModification[2];
    bool hasPredWeightTable = false; // explicit weighted prediction in this slice
    PredWeight predWeight;
    // dec_ref_pic_marking
    bool noOutputOfPriorPics = false;
    bool longTermReference = false;
    bool adaptiveRefPicMarking = false;
    std::vector<Mmco> mmcos;
    uint32_t cabacInitIdc = 0;
    int32_t sliceQpDelta = 0;
    int32_t sliceQp = 26; // 26 + pic_init_qp_minus26 + slice_qp_delta
    uint32_t disableDeblockingFilterIdc = 0;
    int32_t sliceAlphaC0Offset = 0; // slice_alpha_c0_offset_div2 * 2
    int32_t sliceBetaOffset = 0;    // slice_beta_offset_div2 * 2

    // Position of slice_data(), in bits from the first byte of the NAL unit's RBSP (the NAL
    // header included); CABAC parsing aligns itself from there.
    uint64_t sliceDataBitOffset = 0;

    bool isB() const { return sliceType == SliceB; }
    bool isP() const { return sliceType == SliceP; }
    bool isI() const { return sliceType == SliceI; }
};

// Parses the header of one slice. `br` reads the NAL unit's RBSP from its first byte (the NAL
// header included) and stands after the NAL header; sliceDataBitOffset counts from that first byte.
// Parses the header of one slice. The SPS/PPS lookups resolve pic_parameter_set_id; for a
// slice extension (type 20) the subset SPS is used. Throws CorruptData / UnsupportedFeature
// (SP/SI slices, a parameter set that announces a refused feature).
struct ParameterSetLookup {
    virtual ~ParameterSetLookup() = default;
    virtual const Pps* pps(uint32_t id, bool mvcView) const = 0;
    virtual const Sps* sps(uint32_t id, bool subset) const = 0;
};
SliceHeader parseSliceHeader(BitReader& br, const NalHeader& nal, const ParameterSetLookup& sets);

// 7.4.1.2.4 (H.7.4.1.2.4 within one view): whether slice `b`, following slice `a` of the same
// view, is the first VCL NAL unit of a new picture.
bool startsNewPicture(const SliceHeader& a, const SliceHeader& b, const Sps& sps);

// A data partition (NAL unit types 2-4; `br` stands after its NAL header). Data partitioning
// is refused once a slice uses it: a partition A whose slice header parses (UnsupportedFeature).
// A partition B or C goes with an A, and an A whose header does not parse belongs to no slice:
// such a unit is damage, and the text of its error line is returned.
std::string strayDataPartition(BitReader& br, const NalHeader& nal, const ParameterSetLookup& sets);

} // namespace h264
