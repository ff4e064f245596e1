/*
 * Reads HEVC SPS, PPS and VPS payloads whose emulation bytes have already been removed. Fields are
 * taken strictly in syntax order, since the width or presence of many depends on earlier ones;
 * those with no use here are still read, to keep the position right. Besides values, the SPS and
 * PPS parsers record bit positions at which other code cuts and splices the payload. Out-of-range
 * values throw BitstreamError.
 */
#include "ParameterSets.h"

#include <algorithm>
#include <string>

namespace lumivex::hevc {

namespace {

// Reads an Exp-Golomb value and refuses it above max, which keeps later loops, shifts and casts
// within bounds.
std::uint32_t ueAtMost(BitReader& r, std::uint32_t max, const char* what)
{
    const std::uint32_t v = r.ue();
    require(v <= max, what);
    return v;
}

void skipScalingListData(BitReader& r)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only matrices 0 and 3, so the step becomes 3.
        for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            if (!r.flag()) {
                r.ue(); // scaling_list_pred_matrix_id_delta
            } else {
                // Gives 16 coefficients for the smallest size and 64 for the others, since larger
                // matrices are coded as an upsampled 8x8 list.
                const int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
                // The two largest sizes code their DC value separately, ahead of the list.
                if (sizeId > 1)
                    r.se(); // scaling_list_dc_coef_minus8
                for (int i = 0; i < coefNum; ++i)
                    r.se();
            }
        }
    }
}

void skipSubLayerHrd(BitReader& r, std::uint32_t cpbCnt, bool subPicParams)
{
    // cpbCnt is coded minus one, so the loop includes its upper bound.
    for (std::uint32_t i = 0; i <= cpbCnt; ++i) {
        r.ue();
        r.ue();
        if (subPicParams) {
            r.ue();
            r.ue();
        }
        r.flag();
    }
}

void skipHrdParameters(BitReader& r, bool commonInfPresent, int maxSubLayersMinus1)
{
    bool nal = false;
    bool vcl = false;
    bool subPic = false;
    if (commonInfPresent) {
        nal = r.flag();
        vcl = r.flag();
        if (nal || vcl) {
            subPic = r.flag();
            // These 19 bits of sub-picture timing exist only when the flag is set, and so do the 4
            // bits of cpb size scale further down.
            if (subPic)
                r.skip(8 + 5 + 1 + 5);
            r.skip(4 + 4);
            if (subPic)
                r.skip(4);
            r.skip(5 + 5 + 5);
        }
    }
    for (int i = 0; i <= maxSubLayersMinus1; ++i) {
        const bool fixedGeneral = r.flag();
        // A fixed general rate implies a fixed rate within the sequence, so the second flag is
        // coded only when the first is off.
        bool fixedWithinCvs = true;
        if (!fixedGeneral)
            fixedWithinCvs = r.flag();
        bool lowDelay = false;
        if (fixedWithinCvs)
            r.ue();
        else
            lowDelay = r.flag();
        // Stays 0, meaning one buffer entry, when low delay is signalled, because the count is
        // then not coded.
        std::uint32_t cpbCnt = 0;
        if (!lowDelay)
            cpbCnt = ueAtMost(r, 31, "cpb_cnt_minus1 out of range");
        if (nal)
            skipSubLayerHrd(r, cpbCnt, subPic);
        if (vcl)
            skipSubLayerHrd(r, cpbCnt, subPic);
    }
}

// Returns whether video_signal_type_present_flag was set.
bool skipVui(BitReader& r, int maxSubLayersMinus1)
{
    if (r.flag()) { // aspect_ratio_info_present_flag
        // The value 255 announces an explicit sample aspect ratio, coded as two 16-bit numbers.
        if (r.u(8) == 255)
            r.skip(32);
    }
    if (r.flag()) // overscan_info_present_flag
        r.skip(1);
    const bool videoSignalType = r.flag();
    if (videoSignalType) {
        // Video format takes 3 bits and the range flag 1; an optional colour description adds
        // three bytes.
        r.skip(3 + 1);
        if (r.flag())
            r.skip(24);
    }
    if (r.flag()) { // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    r.skip(3);      // neutral_chroma_indication, field_seq, frame_field_info_present
    if (r.flag()) { // default_display_window_flag
        for (int i = 0; i < 4; ++i)
            r.ue();
    }
    if (r.flag()) { // vui_timing_info_present_flag
        // Two 32-bit numbers, the units in a tick and the time scale.
        r.skip(64);
        if (r.flag())
            r.ue();
        if (r.flag())
            skipHrdParameters(r, true, maxSubLayersMinus1);
    }
    if (r.flag()) { // bitstream_restriction_flag
        // Three flags come first, then five Exp-Golomb limits.
        r.skip(3);
        for (int i = 0; i < 5; ++i)
            r.ue();
    }
    return videoSignalType;
}

// Fills one entry per temporal sub-layer. When the flag is off, only the highest sub-layer is
// coded and its values are copied to the lower ones, so out.back() is valid in both cases.
void readSubLayerOrdering(BitReader& r, int maxSubLayersMinus1, std::vector<SubLayerOrdering>& out)
{
    const bool present = r.flag();
    out.assign(static_cast<std::size_t>(maxSubLayersMinus1) + 1, {});
    for (int i = present ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        auto& o = out[static_cast<std::size_t>(i)];
        o.maxDecPicBufferingMinus1 = ueAtMost(r, 15, "max_dec_pic_buffering out of range");
        o.maxNumReorderPics = ueAtMost(r, 15, "max_num_reorder_pics out of range");
        o.maxLatencyIncreasePlus1 = r.ue();
    }
    if (!present) {
        for (int i = 0; i < maxSubLayersMinus1; ++i)
            out[static_cast<std::size_t>(i)] = out.back();
    }
}

} // namespace

// Reads a profile_tier_level structure and keeps its general part both as fields and as raw bytes,
// which buildVps copies. Sub-layer data is only passed over. Without a profile only the level is
// coded.
ProfileTierLevel parseProfileTierLevel(BitReader& r, bool profilePresent, int maxSubLayersMinus1)
{
    ProfileTierLevel ptl;
    ptl.profilePresent = profilePresent;
    if (profilePresent) {
        const std::size_t start = r.position();
        ptl.profileSpace = static_cast<int>(r.u(2));
        ptl.tier = r.flag();
        ptl.profileIdc = static_cast<int>(r.u(5));
        ptl.compatibilityFlags = r.u(32);
        // Four source flags, 43 constraint bits and one more flag, kept only in the raw copy.
        r.skip(48);
        ptl.levelIdc = static_cast<int>(r.u(8));
        BitWriter w;
        // Copies 2 + 1 + 5 + 32 + 48 + 8 = 96 bits from the recorded start, which realigns them to
        // 12 whole bytes wherever the structure began.
        w.copy(r, start, r.position());
        const auto& bytes = w.bytes();
        std::copy(bytes.begin(), bytes.end(), ptl.general.begin());
    } else {
        ptl.levelIdc = static_cast<int>(r.u(8));
        // Puts the level in the last of the 12 bytes, the place it has in the full form.
        ptl.general[11] = static_cast<std::uint8_t>(ptl.levelIdc);
    }
    // The presence flags of the sub-layers all come before their data, so they must be held until
    // the second loop.
    std::vector<bool> subProfile(static_cast<std::size_t>(maxSubLayersMinus1));
    std::vector<bool> subLevel(static_cast<std::size_t>(maxSubLayersMinus1));
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        subProfile[static_cast<std::size_t>(i)] = r.flag();
        subLevel[static_cast<std::size_t>(i)] = r.flag();
    }
    // The flag pairs are padded to eight: with maxSubLayersMinus1 of 2, six pairs (12 bits) of
    // padding follow.
    if (maxSubLayersMinus1 > 0) {
        for (int i = maxSubLayersMinus1; i < 8; ++i)
            r.skip(2);
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        // A sub-layer profile has the 88 bits of the general one without its level, which has its
        // own flag.
        if (subProfile[static_cast<std::size_t>(i)])
            r.skip(88);
        if (subLevel[static_cast<std::size_t>(i)])
            r.skip(8);
    }
    return ptl;
}

// Reads one short-term reference picture set, coded either directly or as a shift of an earlier
// set. An idx equal to numSetsInSps means a set coded in a slice header, which may name how far
// back its reference lies. Both result lists run from the nearest picture to the farthest.
ShortTermRps parseShortTermRps(BitReader& r, int idx, int numSetsInSps,
                               const std::vector<ShortTermRps>& spsSets)
{
    ShortTermRps rps;
    // Set 0 has nothing before it to predict from, so its flag is not coded and must not be read.
    const bool interPrediction = idx != 0 && r.flag();
    if (interPrediction) {
        std::uint32_t deltaIdxMinus1 = 0;
        if (idx == numSetsInSps)
            deltaIdxMinus1 = r.ue();
        require(deltaIdxMinus1 < static_cast<std::uint32_t>(idx), "delta_idx_minus1 out of range");
        // Within the SPS the reference is the set just before this one, since deltaIdxMinus1 stays
        // 0.
        const int refIdx = idx - static_cast<int>(deltaIdxMinus1 + 1);
        require(refIdx >= 0 && static_cast<std::size_t>(refIdx) < spsSets.size(),
                "missing reference RPS");
        const ShortTermRps& ref = spsSets[static_cast<std::size_t>(refIdx)];
        const bool sign = r.flag();
        const std::uint32_t absMinus1 = ueAtMost(r, 32767, "abs_delta_rps_minus1 out of range");
        // With the sign set, a coded 0 means a shift of -1.
        const int deltaRps = (sign ? -1 : 1) * static_cast<int>(absMinus1 + 1);
        const int n = ref.numDeltaPocs();
        // One entry for each reference picture plus a last one, index n, for the picture the
        // reference set belonged to. Its distance after the shift is deltaRps itself.
        std::vector<bool> used(static_cast<std::size_t>(n) + 1);
        // The second flag is coded only for pictures not in use, so it defaults to true: a picture
        // in use is kept, and an unused one is dropped only when the flag is 0.
        std::vector<bool> useDelta(static_cast<std::size_t>(n) + 1, true);
        for (int j = 0; j <= n; ++j) {
            used[static_cast<std::size_t>(j)] = r.flag();
            if (!used[static_cast<std::size_t>(j)])
                useDelta[static_cast<std::size_t>(j)] = r.flag();
        }
        const int numNeg = static_cast<int>(ref.deltaPocS0.size());
        const int numPos = static_cast<int>(ref.deltaPocS1.size());
        // Walks the reference's distances from high to low so that the negative results come out
        // nearest first. A reference with S0 {-1, -3}, S1 {2} and a shift of -1, everything kept,
        // gives S0 {-1, -2, -4}.
        for (int j = numPos - 1; j >= 0; --j) {
            const int dPoc = ref.deltaPocS1[static_cast<std::size_t>(j)] + deltaRps;
            // The flags were read in the order S0, then S1, so S1 entries start at numNeg.
            const auto k = static_cast<std::size_t>(numNeg + j);
            if (dPoc < 0 && useDelta[k]) {
                rps.deltaPocS0.push_back(dPoc);
                rps.usedS0.push_back(used[k]);
            }
        }
        if (deltaRps < 0 && useDelta[static_cast<std::size_t>(n)]) {
            rps.deltaPocS0.push_back(deltaRps);
            rps.usedS0.push_back(used[static_cast<std::size_t>(n)]);
        }
        for (int j = 0; j < numNeg; ++j) {
            const int dPoc = ref.deltaPocS0[static_cast<std::size_t>(j)] + deltaRps;
            if (dPoc < 0 && useDelta[static_cast<std::size_t>(j)]) {
                rps.deltaPocS0.push_back(dPoc);
                rps.usedS0.push_back(used[static_cast<std::size_t>(j)]);
            }
        }
        // The same walk in the other direction for positive distances; the example above gives S1
        // {1}. A distance that becomes 0 is the current picture itself and lands in neither list.
        for (int j = numNeg - 1; j >= 0; --j) {
            const int dPoc = ref.deltaPocS0[static_cast<std::size_t>(j)] + deltaRps;
            if (dPoc > 0 && useDelta[static_cast<std::size_t>(j)]) {
                rps.deltaPocS1.push_back(dPoc);
                rps.usedS1.push_back(used[static_cast<std::size_t>(j)]);
            }
        }
        if (deltaRps > 0 && useDelta[static_cast<std::size_t>(n)]) {
            rps.deltaPocS1.push_back(deltaRps);
            rps.usedS1.push_back(used[static_cast<std::size_t>(n)]);
        }
        for (int j = 0; j < numPos; ++j) {
            const int dPoc = ref.deltaPocS1[static_cast<std::size_t>(j)] + deltaRps;
            const auto k = static_cast<std::size_t>(numNeg + j);
            if (dPoc > 0 && useDelta[k]) {
                rps.deltaPocS1.push_back(dPoc);
                rps.usedS1.push_back(used[k]);
            }
        }
    } else {
        const std::uint32_t numNeg = ueAtMost(r, 16, "num_negative_pics out of range");
        const std::uint32_t numPos = ueAtMost(r, 16, "num_positive_pics out of range");
        int poc = 0;
        for (std::uint32_t i = 0; i < numNeg; ++i) {
            // Each value is the gap to the previous picture minus one, so the codes 0 and 1 give
            // distances -1 and -3.
            poc -= static_cast<int>(ueAtMost(r, 32767, "delta_poc_s0 out of range")) + 1;
            rps.deltaPocS0.push_back(poc);
            rps.usedS0.push_back(r.flag());
        }
        poc = 0;
        for (std::uint32_t i = 0; i < numPos; ++i) {
            poc += static_cast<int>(ueAtMost(r, 32767, "delta_poc_s1 out of range")) + 1;
            rps.deltaPocS1.push_back(poc);
            rps.usedS1.push_back(r.flag());
        }
    }
    require(rps.numDeltaPocs() <= 32, "too many pictures in an RPS");
    return rps;
}

// Counts partly covered blocks at the right and bottom edges as whole ones: 1920x1080 with
// 64-sample blocks is 30 x 17 = 510. The sums are 64-bit so that rounding up cannot overflow.
std::uint32_t Sps::picSizeInCtbs() const
{
    const std::uint32_t ctb = 1u << log2CtbSize;
    const std::uint64_t w = (std::uint64_t(width) + ctb - 1) / ctb;
    const std::uint64_t h = (std::uint64_t(height) + ctb - 1) / ctb;
    return static_cast<std::uint32_t>(w * h);
}

// Parses an SPS in its full form or in the short form used by higher layers, which needs inferFrom
// for what it leaves out. The values are copied from inferFrom, so it has to live only as long as
// the call.
Sps parseSps(std::span<const std::uint8_t> rbsp, int nuhLayerId, const Sps* inferFrom)
{
    BitReader r(rbsp);
    Sps s;
    s.layerId = nuhLayerId;
    s.vpsId = static_cast<int>(r.u(4));
    const int extOrMax = static_cast<int>(r.u(3));
    // The value 7 selects the short form only above layer 0; in the base layer it falls through to
    // the range check and is refused.
    s.multiLayerExtForm = nuhLayerId != 0 && extOrMax == 7;
    if (s.multiLayerExtForm) {
        require(inferFrom != nullptr, "multi-layer SPS without a base SPS to infer from");
        s.maxSubLayersMinus1 = inferFrom->maxSubLayersMinus1;
        s.temporalIdNesting = inferFrom->temporalIdNesting;
        s.ptl = inferFrom->ptl;
    } else {
        require(extOrMax <= 6, "sps_max_sub_layers_minus1 out of range");
        s.maxSubLayersMinus1 = extOrMax;
        s.temporalIdNesting = r.flag();
        s.ptl = parseProfileTierLevel(r, true, s.maxSubLayersMinus1);
    }
    // The id's start and end are both recorded so that a different id can be written in its place.
    s.posSpsId = r.position();
    s.spsId = ueAtMost(r, 15, "sps_seq_parameter_set_id out of range");
    s.posAfterSpsId = r.position();
    if (s.multiLayerExtForm) {
        s.updateRepFormat = r.flag();
        // An update flag is followed by an 8-bit index of a picture format in the VPS.
        if (s.updateRepFormat)
            r.skip(8);
        s.chromaFormatIdc = inferFrom->chromaFormatIdc;
        s.separateColourPlane = inferFrom->separateColourPlane;
        s.width = inferFrom->width;
        s.height = inferFrom->height;
        s.conformanceWindow = inferFrom->conformanceWindow;
        s.confWin = inferFrom->confWin;
        s.bitDepthLuma = inferFrom->bitDepthLuma;
        s.bitDepthChroma = inferFrom->bitDepthChroma;
    } else {
        s.chromaFormatIdc = static_cast<int>(ueAtMost(r, 3, "chroma_format_idc out of range"));
        if (s.chromaFormatIdc == 3)
            s.separateColourPlane = r.flag();
        // The limit also lets buildVps write the width and height in 16-bit fields.
        s.width = ueAtMost(r, 65535, "picture width out of range");
        s.height = ueAtMost(r, 65535, "picture height out of range");
        s.conformanceWindow = r.flag();
        if (s.conformanceWindow) {
            for (auto& offset : s.confWin)
                offset = r.ue();
        }
        s.bitDepthLuma = static_cast<int>(ueAtMost(r, 8, "bit depth out of range")) + 8;
        s.bitDepthChroma = static_cast<int>(ueAtMost(r, 8, "bit depth out of range")) + 8;
    }
    // Coded minus 4, giving 4 to 16. It is the bit width of picture order fields, including the
    // long-term entries read later in this function.
    s.log2MaxPocLsb = static_cast<int>(ueAtMost(r, 12, "log2_max_pic_order_cnt_lsb out of range"))
                      + 4;
    if (s.multiLayerExtForm)
        s.ordering = inferFrom->ordering;
    else
        readSubLayerOrdering(r, s.maxSubLayersMinus1, s.ordering);
    // From here to the VUI flag the short and full forms have the same layout apart from the
    // scaling list fields, so buildLayer1Sps copies this part.
    s.posLog2MinCb = r.position();
    s.log2MinCbSize = static_cast<int>(ueAtMost(r, 3, "min coding block size out of range")) + 3;
    s.log2CtbSize = s.log2MinCbSize
                    + static_cast<int>(ueAtMost(r, 3, "coding tree block size out of range"));
    // Each part may be up to 3, but their sum may not exceed 64-sample blocks: 16 (log2 4) with a
    // difference of 2 just fits.
    require(s.log2CtbSize <= 6, "coding tree block size out of range");
    // These four values are the transform block size limits and the inter and intra transform
    // depths.
    r.ue();
    r.ue();
    r.ue();
    r.ue();
    s.scalingListEnabled = r.flag();
    s.posAfterScalingListEnabled = r.position();
    if (s.scalingListEnabled) {
        if (s.multiLayerExtForm)
            s.inferScalingList = r.flag();
        // An inferred list is named by a 6-bit layer id; otherwise a flag tells whether explicit
        // lists follow.
        if (s.inferScalingList)
            r.skip(6);
        else if (r.flag())
            skipScalingListData(r);
    }
    s.amp = r.flag();
    s.sampleAdaptiveOffset = r.flag();
    s.pcm = r.flag();
    if (s.pcm) {
        // Two 4-bit sample depths, then two block size values and a loop filter flag.
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    const std::uint32_t numSets = ueAtMost(r, 64, "num_short_term_ref_pic_sets out of range");
    // Sets are appended as they are read because a later set can be predicted from an earlier one
    // in the same vector.
    for (std::uint32_t i = 0; i < numSets; ++i)
        s.stRps.push_back(
            parseShortTermRps(r, static_cast<int>(i), static_cast<int>(numSets), s.stRps));
    s.longTermRefsPresent = r.flag();
    if (s.longTermRefsPresent) {
        const std::uint32_t n = ueAtMost(r, 32, "num_long_term_ref_pics_sps out of range");
        for (std::uint32_t i = 0; i < n; ++i) {
            s.ltRefPicPocLsbSps.push_back(r.u(s.log2MaxPocLsb));
            s.usedByCurrPicLtSps.push_back(r.flag());
        }
    }
    s.temporalMvp = r.flag();
    s.strongIntraSmoothing = r.flag();
    // Taken before the flag is read, so a copy ending here leaves the VUI flag out and a new one
    // can be written.
    s.posVuiFlag = r.position();
    s.vuiPresent = r.flag();
    if (s.vuiPresent)
        s.videoSignalTypePresent = skipVui(r, s.maxSubLayersMinus1);
    // Without a VUI this is just the bit after the flag; with one it is the end of the VUI. The
    // extension flag comes next in both cases.
    s.posAfterVui = r.position();
    s.extensionPresent = r.flag();
    s.posTrailing = r.trailingBitsPosition();
    // The layer-1 SPS copies the range between these two positions, and BitWriter::copy refuses a
    // range that runs backwards.
    require(s.posTrailing >= s.posAfterVui, "SPS ends inside its fields");
    return s;
}

// Parses a PPS for the settings that decide which fields a slice header has, and records the
// positions at which buildLayer1Pps cuts it.
Pps parsePps(std::span<const std::uint8_t> rbsp)
{
    BitReader r(rbsp);
    Pps p;
    p.ppsId = ueAtMost(r, 63, "pps_pic_parameter_set_id out of range");
    p.spsId = ueAtMost(r, 15, "pps_seq_parameter_set_id out of range");
    p.posAfterIds = r.position();
    p.dependentSliceSegmentsEnabled = r.flag();
    p.outputFlagPresent = r.flag();
    p.numExtraSliceHeaderBits = static_cast<int>(r.u(3));
    p.signDataHiding = r.flag();
    p.cabacInitPresent = r.flag();
    // Coded minus one, so the defaults run from 1 to 15.
    p.numRefIdxL0DefaultActive = ueAtMost(r, 14, "num_ref_idx_l0_default_active out of range") + 1;
    p.numRefIdxL1DefaultActive = ueAtMost(r, 14, "num_ref_idx_l1_default_active out of range") + 1;
    r.se();   // init_qp_minus26
    r.flag(); // constrained_intra_pred_flag
    p.transformSkipEnabled = r.flag();
    if (r.flag()) // cu_qp_delta_enabled_flag
        r.ue();
    r.se();
    r.se();
    p.sliceChromaQpOffsetsPresent = r.flag();
    p.weightedPred = r.flag();
    p.weightedBipred = r.flag();
    r.flag(); // transquant_bypass_enabled_flag
    p.tilesEnabled = r.flag();
    p.entropyCodingSync = r.flag();
    if (p.tilesEnabled) {
        // Both counts are coded minus one. The last column and row take whatever space is left, so
        // only cols widths and rows heights are coded when the spacing is not uniform.
        const std::uint32_t cols = ueAtMost(r, 255, "too many tile columns");
        const std::uint32_t rows = ueAtMost(r, 255, "too many tile rows");
        if (!r.flag()) { // uniform_spacing_flag
            for (std::uint32_t i = 0; i < cols; ++i)
                r.ue();
            for (std::uint32_t i = 0; i < rows; ++i)
                r.ue();
        }
        r.flag();
    }
    p.loopFilterAcrossSlices = r.flag();
    if (r.flag()) { // deblocking_filter_control_present_flag
        p.deblockingFilterOverrideEnabled = r.flag();
        p.ppsDeblockingFilterDisabled = r.flag();
        // The two filter offsets are present only while the filter is enabled.
        if (!p.ppsDeblockingFilterDisabled) {
            r.se();
            r.se();
        }
    }
    if (r.flag()) // pps_scaling_list_data_present_flag
        skipScalingListData(r);
    // Taken just before a one-bit flag, so the fields after it begin at this position plus 1.
    p.posListsModification = r.position();
    p.listsModificationPresent = r.flag();
    r.ue(); // log2_parallel_merge_level_minus2
    p.sliceHeaderExtensionPresent = r.flag();
    if (r.flag()) { // pps_extension_present_flag
        const bool range = r.flag();
        r.flag(); // multilayer
        r.flag(); // 3d
        p.sccExtension = r.flag();
        r.skip(4);
        // Range extension fields come first among the extensions, so they can be read without
        // parsing the others.
        if (range) {
            if (p.transformSkipEnabled)
                r.ue();
            r.flag(); // cross_component_prediction_enabled_flag
            p.chromaQpOffsetListEnabled = r.flag();
            if (p.chromaQpOffsetListEnabled) {
                r.ue();
                // The length is coded minus one, hence the inclusive loop, which reads one Cb and
                // one Cr offset each time.
                const std::uint32_t len = ueAtMost(r, 5, "chroma_qp_offset_list_len out of range");
                for (std::uint32_t i = 0; i <= len; ++i) {
                    r.se();
                    r.se();
                }
            }
        }
        // Later extensions do not change the slice header fields this reader needs.
    }
    p.posTrailing = r.trailingBitsPosition();
    // The flag's own bit must lie before the stop bit, or the copy that starts one bit after it
    // would run backwards.
    require(p.posTrailing > p.posListsModification, "PPS ends inside its fields");
    return p;
}

// Parses a VPS and, when it describes more than one layer, its extension up to the list of
// profiles. What follows that list is left unread, so success here says nothing about the fields
// beyond it.
Vps parseVps(std::span<const std::uint8_t> rbsp)
{
    BitReader r(rbsp);
    Vps v;
    v.id = static_cast<int>(r.u(4));
    v.baseLayerInternal = r.flag();
    v.baseLayerAvailable = r.flag();
    v.maxLayersMinus1 = static_cast<int>(r.u(6));
    require(v.maxLayersMinus1 < 63, "vps_max_layers_minus1 out of range");
    v.maxSubLayersMinus1 = static_cast<int>(r.u(3));
    require(v.maxSubLayersMinus1 <= 6, "vps_max_sub_layers_minus1 out of range");
    v.temporalIdNesting = r.flag();
    require(r.u(16) == 0xFFFF, "vps_reserved_0xffff_16bits is not 0xffff");
    v.ptl = parseProfileTierLevel(r, true, v.maxSubLayersMinus1);
    readSubLayerOrdering(r, v.maxSubLayersMinus1, v.ordering);
    v.maxLayerId = static_cast<int>(r.u(6));
    v.numLayerSetsMinus1 = static_cast<int>(
        ueAtMost(r, 1023, "vps_num_layer_sets_minus1 out of range"));
    // One flag per layer id for each layer set after set 0, so two layers and one extra set take 2
    // bits.
    r.skip(static_cast<std::size_t>(v.numLayerSetsMinus1)
           * static_cast<std::size_t>(v.maxLayerId + 1));
    v.timingInfoPresent = r.flag();
    if (v.timingInfoPresent) {
        r.skip(64);
        if (r.flag())
            r.ue();
        const std::uint32_t numHrd = ueAtMost(r, 1024, "vps_num_hrd_parameters out of range");
        for (std::uint32_t i = 0; i < numHrd; ++i) {
            r.ue();
            // The first HRD carries the common part without a flag; the short-circuit keeps the
            // flag from being read for it.
            const bool common = i == 0 || r.flag();
            skipHrdParameters(r, common, v.maxSubLayersMinus1);
        }
    }
    v.extensionPresent = r.flag();
    // A single-layer VPS returns here with the extension fields at their defaults.
    if (!v.extensionPresent || v.maxLayersMinus1 == 0)
        return v;

    while (!r.byteAligned())
        require(r.flag(), "vps_extension_alignment_bit_equal_to_one is zero");
    // The base layer's profile is already in the VPS body, so this entry codes only a level.
    if (v.baseLayerInternal)
        v.extensionPtls.push_back(parseProfileTierLevel(r, false, v.maxSubLayersMinus1));
    v.splitting = r.flag();
    v.scalabilityMask = static_cast<std::uint16_t>(r.u(16));
    int numScalabilityTypes = 0;
    for (int i = 0; i < 16; ++i)
        numScalabilityTypes += (v.scalabilityMask >> (15 - i)) & 1;
    for (int j = 0; j < numScalabilityTypes - (v.splitting ? 1 : 0); ++j)
        v.dimensionIdLenMinus1.push_back(static_cast<int>(r.u(3)));
    require(!v.splitting, "VPS with splitting_flag is not supported");
    const bool layerIdPresent = r.flag();
    const auto layers = static_cast<std::size_t>(v.maxLayersMinus1) + 1;
    v.layerIdInNuh.assign(layers, 0);
    // Layer 0 has no coded dimension ids and keeps zeros; the loop below starts at layer 1.
    v.dimensionId.assign(layers, std::vector<int>(static_cast<std::size_t>(numScalabilityTypes), 0));
    for (std::size_t i = 1; i < layers; ++i) {
        v.layerIdInNuh[i] = layerIdPresent ? static_cast<int>(r.u(6)) : static_cast<int>(i);
        for (int j = 0; j < numScalabilityTypes; ++j)
            v.dimensionId[i][static_cast<std::size_t>(j)] = static_cast<int>(
                r.u(v.dimensionIdLenMinus1[static_cast<std::size_t>(j)] + 1));
    }
    // The multiview dimension (mask bit 1) gives the view order index; count the distinct ones.
    int viewDimension = -1;
    // t is the position of a mask bit among the set ones. With mask 0x4000 only i = 1 is set and t
    // is still 0, so the view index is dimension 0.
    for (int i = 0, t = 0; i < 16; ++i) {
        if ((v.scalabilityMask >> (15 - i)) & 1) {
            if (i == 1)
                viewDimension = t;
            ++t;
        }
    }
    std::vector<int> viewOrder;
    for (std::size_t i = 0; i < layers; ++i) {
        const int idx = viewDimension >= 0
                            ? v.dimensionId[i][static_cast<std::size_t>(viewDimension)]
                            : 0;
        // Layers that share a view order index share one view id. Indices 0 and 1 give two ids; if
        // the mask has no view dimension, the layers all count as view 0.
        if (std::find(viewOrder.begin(), viewOrder.end(), idx) == viewOrder.end())
            viewOrder.push_back(idx);
    }
    v.viewIdLen = static_cast<int>(r.u(4));
    if (v.viewIdLen > 0) {
        for (std::size_t i = 0; i < viewOrder.size(); ++i)
            v.viewIdVal.push_back(static_cast<int>(r.u(v.viewIdLen)));
    }
    // A layer can depend only on lower ones, so flags are coded for j below i and the rest stay
    // false.
    v.directDependency.assign(layers, std::vector<bool>(layers, false));
    for (std::size_t i = 1; i < layers; ++i)
        for (std::size_t j = 0; j < i; ++j)
            v.directDependency[i][j] = r.flag();
    int independentLayers = 0;
    for (std::size_t i = 0; i < layers; ++i) {
        bool any = false;
        for (std::size_t j = 0; j < i; ++j)
            any = any || v.directDependency[i][j];
        // A layer with no dependency counts as independent. Layer 0 always does, so the field
        // checked below is present once a second layer stands alone.
        independentLayers += any ? 0 : 1;
    }
    if (independentLayers > 1)
        require(r.ue() == 0, "additional layer sets are not supported");
    if (r.flag()) { // vps_sub_layers_max_minus1_present_flag
        r.skip(3 * layers);
    }
    if (r.flag()) { // max_tid_ref_present_flag
        for (std::size_t i = 0; i + 1 < layers; ++i)
            for (std::size_t j = i + 1; j < layers; ++j)
                if (v.directDependency[j][i])
                    r.skip(3);
    }
    v.defaultRefLayersActive = r.flag();
    v.numProfileTierLevelsMinus1 = static_cast<int>(
        ueAtMost(r, 63, "vps_num_profile_tier_level_minus1 out of range"));
    for (int i = v.baseLayerInternal ? 2 : 1; i <= v.numProfileTierLevelsMinus1; ++i) {
        const bool present = r.flag();
        v.extensionPtls.push_back(parseProfileTierLevel(r, present, v.maxSubLayersMinus1));
    }
    return v;
}

} // namespace lumivex::hevc
