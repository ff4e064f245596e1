#pragma once

// Parsers for the HEVC parameter sets, as far as the layer-1 rewrite, the
// container's decoder configuration records and the checks need them. Bit
// positions are kept so that new parameter sets can be built by copying runs
// of bits unchanged.

#include "Bitstream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivex::hevc {

struct ProfileTierLevel {
    bool profilePresent = true;
    // The 96 general bits (profile space to level) as they stand in the stream;
    // when no profile is present, only the last byte (the level) is meaningful.
    std::array<std::uint8_t, 12> general{};
    int profileSpace = 0;
    bool tier = false;
    int profileIdc = 0;
    std::uint32_t compatibilityFlags = 0;
    int levelIdc = 0;
};

ProfileTierLevel parseProfileTierLevel(BitReader& r, bool profilePresent, int maxSubLayersMinus1);

struct ShortTermRps {
    // Negative pictures first (closest first), then positive pictures.
    std::vector<int> deltaPocS0;
    std::vector<bool> usedS0;
    std::vector<int> deltaPocS1;
    std::vector<bool> usedS1;
    int numDeltaPocs() const { return static_cast<int>(deltaPocS0.size() + deltaPocS1.size()); }
};

// st_ref_pic_set(idx), with inter-RPS prediction against the earlier sets.
ShortTermRps parseShortTermRps(BitReader& r, int idx, int numSetsInSps,
                               const std::vector<ShortTermRps>& spsSets);

struct SubLayerOrdering {
    std::uint32_t maxDecPicBufferingMinus1 = 0;
    std::uint32_t maxNumReorderPics = 0;
    std::uint32_t maxLatencyIncreasePlus1 = 0;
};

struct Sps {
    int layerId = 0;
    int vpsId = 0;
    int maxSubLayersMinus1 = 0;
    bool temporalIdNesting = true;
    bool multiLayerExtForm = false; // sps_ext_or_max_sub_layers_minus1 == 7
    ProfileTierLevel ptl;
    std::size_t posSpsId = 0; // sps_seq_parameter_set_id
    std::uint32_t spsId = 0;
    std::size_t posAfterSpsId = 0;
    bool updateRepFormat = false;
    int chromaFormatIdc = 1;
    bool separateColourPlane = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool conformanceWindow = false;
    std::array<std::uint32_t, 4> confWin{}; // left, right, top, bottom
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    int log2MaxPocLsb = 4;
    std::vector<SubLayerOrdering> ordering;
    int log2MinCbSize = 3;
    int log2CtbSize = 4;
    bool scalingListEnabled = false;
    bool inferScalingList = false;
    bool amp = false;
    bool sampleAdaptiveOffset = false;
    bool pcm = false;
    std::vector<ShortTermRps> stRps;
    bool longTermRefsPresent = false;
    std::vector<std::uint32_t> ltRefPicPocLsbSps;
    std::vector<bool> usedByCurrPicLtSps;
    bool temporalMvp = false;
    bool strongIntraSmoothing = false;
    bool vuiPresent = false;
    bool videoSignalTypePresent = false;
    bool extensionPresent = false;

    // Bit positions in the RBSP (after the two NAL header bytes).
    std::size_t posLog2MinCb = 0;               // log2_min_luma_coding_block_size_minus3
    std::size_t posAfterScalingListEnabled = 0; // right after scaling_list_enabled_flag
    std::size_t posVuiFlag = 0;                 // vui_parameters_present_flag
    std::size_t posAfterVui = 0;                // sps_extension_present_flag
    std::size_t posTrailing = 0;                // rbsp_stop_one_bit

    int chromaArrayType() const { return separateColourPlane ? 0 : chromaFormatIdc; }
    std::uint32_t picSizeInCtbs() const;
};

// Parses an SPS RBSP (emulation prevention removed, NAL header excluded). An
// SPS of a non-base layer in the multi-layer extension form takes its picture
// format and sub-layer count from inferFrom, which must then be given.
Sps parseSps(std::span<const std::uint8_t> rbsp, int nuhLayerId, const Sps* inferFrom = nullptr);

struct Pps {
    std::uint32_t ppsId = 0;
    std::uint32_t spsId = 0;
    bool dependentSliceSegmentsEnabled = false;
    bool outputFlagPresent = false;
    int numExtraSliceHeaderBits = 0;
    bool signDataHiding = false;
    bool cabacInitPresent = false;
    std::uint32_t numRefIdxL0DefaultActive = 1;
    std::uint32_t numRefIdxL1DefaultActive = 1;
    bool transformSkipEnabled = false;
    bool weightedPred = false;
    bool weightedBipred = false;
    bool tilesEnabled = false;
    bool entropyCodingSync = false;
    bool loopFilterAcrossSlices = false;
    bool deblockingFilterOverrideEnabled = false;
    bool ppsDeblockingFilterDisabled = false;
    bool sliceChromaQpOffsetsPresent = false;
    bool listsModificationPresent = false;
    bool sliceHeaderExtensionPresent = false;
    bool chromaQpOffsetListEnabled = false;
    bool sccExtension = false;

    std::size_t posAfterIds = 0;          // dependent_slice_segments_enabled_flag
    std::size_t posListsModification = 0; // lists_modification_present_flag
    std::size_t posTrailing = 0;
};

Pps parsePps(std::span<const std::uint8_t> rbsp);

struct Vps {
    int id = 0;
    bool baseLayerInternal = true;
    bool baseLayerAvailable = true;
    int maxLayersMinus1 = 0;
    int maxSubLayersMinus1 = 0;
    bool temporalIdNesting = true;
    ProfileTierLevel ptl;
    std::vector<SubLayerOrdering> ordering;
    int maxLayerId = 0;
    int numLayerSetsMinus1 = 0;
    bool timingInfoPresent = false;
    bool extensionPresent = false;

    // The leading part of vps_extension(), read when present.
    bool splitting = false;
    std::uint16_t scalabilityMask = 0;
    std::vector<int> dimensionIdLenMinus1;
    std::vector<int> layerIdInNuh;             // per layer index
    std::vector<std::vector<int>> dimensionId; // [layer][scalability type]
    int viewIdLen = 0;
    std::vector<int> viewIdVal;
    std::vector<std::vector<bool>> directDependency; // [layer][reference layer]
    bool defaultRefLayersActive = false;
    int numProfileTierLevelsMinus1 = 0;
    std::vector<ProfileTierLevel> extensionPtls; // index 0 is the one at the extension's start
};

Vps parseVps(std::span<const std::uint8_t> rbsp);

} // namespace lumivex::hevc
