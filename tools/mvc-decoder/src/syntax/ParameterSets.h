// Sequence and picture parameter sets (7.3.2.1, 7.3.2.2) as decoded values, with the
// derived quantities the later stages use. Parsing checks every value against its
// range (CorruptData) and refuses what we do not decode (UnsupportedFeature).
#pragma once

#include "bitstream/BitReader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace h264 {

// Scaling matrices after the fall-back rules of Table 7-2 have been applied:
// six 4x4 lists (Y intra, Cb intra, Cr intra, Y inter, Cb inter, Cr inter) and two 8x8
// lists (Y intra, Y inter), each in RASTER order (already de-zigzagged with the frame scan).
struct ScalingMatrices {
    std::array<std::array<uint8_t, 16>, 6> list4x4{};
    std::array<std::array<uint8_t, 64>, 2> list8x8{};
    static ScalingMatrices flat();
};

struct Vui {
    bool present = false;
    bool bitstreamRestriction = false;
    uint32_t numReorderFrames = 0;
    uint32_t maxDecFrameBuffering = 0;
    bool timingInfoPresent = false;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

struct Sps {
    uint8_t profileIdc = 0;
    uint8_t constraintFlags = 0; // constraint_set0..5 in bits 7..2
    uint8_t levelIdc = 0;
    uint32_t id = 0;
    uint32_t chromaFormatIdc = 1;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    bool qpprimeYZeroTransformBypass = false;
    bool seqScalingMatrixPresent = false;
    ScalingMatrices scaling;      // after fall-back rule A of Table 7-2 (flat when absent)
    uint32_t log2MaxFrameNum = 4; // log2_max_frame_num_minus4 + 4
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsb = 4; // log2_max_pic_order_cnt_lsb_minus4 + 4
    bool deltaPicOrderAlwaysZero = false;
    int32_t offsetForNonRefPic = 0;
    int32_t offsetForTopToBottomField = 0;
    std::vector<int32_t> offsetForRefFrame; // num_ref_frames_in_pic_order_cnt_cycle entries
    uint32_t maxNumRefFrames = 0;
    bool gapsInFrameNumAllowed = false;
    uint32_t widthMbs = 0;  // pic_width_in_mbs_minus1 + 1
    uint32_t heightMbs = 0; // frame height in MBs (frame_mbs_only_flag is always 1 here)
    bool frameMbsOnly = true;
    bool direct8x8Inference = false;
    bool frameCropping = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0; // in samples of luma
    Vui vui;
    // Not empty: the set announces a feature we refuse (the message); only `id` is known.
    std::string refused;

    // MVC (subset SPS, H.7.3.2.1.4): filled only for a subset SPS.
    bool isSubset = false;
    struct MvcView {
        uint16_t viewId = 0;
        std::vector<uint16_t> anchorRefs[2];    // anchor_ref_l0/l1
        std::vector<uint16_t> nonAnchorRefs[2]; // non_anchor_ref_l0/l1
    };
    std::vector<MvcView> views; // in view order index order

    // Derived
    uint32_t maxFrameNum() const { return 1u << log2MaxFrameNum; }
    uint32_t widthSamples() const { return widthMbs * 16; }
    uint32_t heightSamples() const { return heightMbs * 16; }
    uint32_t croppedWidth() const { return widthSamples() - cropLeft - cropRight; }
    uint32_t croppedHeight() const { return heightSamples() - cropTop - cropBottom; }
    // MaxDpbFrames from the level (Table A-1) and the VUI, the bumping size of C.4.5.3.
    uint32_t dpbFrames() const;
};

struct Pps {
    uint32_t id = 0;
    uint32_t spsId = 0;
    bool entropyCodingModeFlag = false; // CABAC
    bool bottomFieldPicOrderInFramePresent = false;
    uint32_t numSliceGroups = 1; // > 1 is refused (FMO)
    uint32_t numRefIdxDefaultActive[2] = {1, 1};
    bool weightedPredFlag = false;
    uint32_t weightedBipredIdc = 0;
    int32_t picInitQp = 26; // pic_init_qp_minus26 + 26
    int32_t picInitQs = 26;
    int32_t chromaQpIndexOffset = 0;
    int32_t secondChromaQpIndexOffset = 0; // equals chromaQpIndexOffset when absent
    bool deblockingFilterControlPresent = false;
    bool constrainedIntraPred = false;
    bool redundantPicCntPresent = false; // refused
    bool transform8x8Mode = false;
    bool picScalingMatrixPresent = false;
    // The PPS lists as coded: per list (6 4x4, then 2 8x8), whether present and whether it
    // asked for the default; resolved against the active SPS by resolveScaling().
    std::array<bool, 8> listPresent{};
    std::array<bool, 8> useDefault{};
    ScalingMatrices coded;
    // Not empty: the set announces a feature we refuse (the message); only `id` is known.
    std::string refused;
};

// The matrices in force for a slice (fall-back rule B of Table 7-2 against the SPS).
ScalingMatrices resolveScaling(const Sps& sps, const Pps& pps);

// Parsers: the reader is positioned after the NAL header. They throw CorruptData on
// out-of-range values and UnsupportedFeature on refused features. A subset SPS (type 15)
// is parsed with subset = true (seq_parameter_set_data then the MVC extension).
Sps parseSps(BitReader& br, bool subset);
// 4:2:0 only (other chroma formats are refused at the SPS), so the PPS parses on its own.
Pps parsePps(BitReader& br);

// A set whose parsing was refused (UnsupportedFeature `what`): its id, read again with `br`
// (positioned after the NAL header; the id comes before anything refused), and the refusal.
// Kept under its id it refuses the slices that use it, and nothing else: a damaged copy of a
// set that discs repeat every GOP, or one no slice refers to, must not end decoding.
Sps refusedSps(BitReader br, const std::string& what);
Pps refusedPps(BitReader br, const std::string& what);

// Level limits (Table A-1): MaxDpbMbs for a level_idc (and constraint_set3 for 1b).
uint32_t maxDpbMbs(uint8_t levelIdc, bool constraintSet3);

} // namespace h264
