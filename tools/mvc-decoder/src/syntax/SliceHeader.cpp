/*
 * Turns the bits after a slice's NAL header into a SliceHeader, decides whether two consecutive
 * slices belong to different pictures, and sorts out data partitions. Bits are consumed strictly
 * in syntax order, and values read early decide which later elements exist and how long they are,
 * so the reads cannot be reordered. The PPS named by the slice leads to its SPS, and both are
 * needed before frame_num can be read. Helpers fill the same SliceHeader through one shared
 * BitReader, and malformed data leaves by exception rather than as a partly filled result.
 */
#include "syntax/SliceHeader.h"

#include "common/Error.h"

#include <string>

namespace h264 {

namespace {

// Reads an unsigned Exp-Golomb value and accepts 0..max. The overrun test also rejects a value
// that looks in range but was read past the end of the data.
uint32_t ueMax(BitReader& br, uint32_t max, const char* what)
{
    uint32_t v = br.ue();
    if (v > max || br.overrun())
        throw CorruptData(std::string(what) + " out of range");
    return v;
}

int32_t seRange(BitReader& br, int32_t min, int32_t max, const char* what)
{
    int32_t v = br.se();
    if (v < min || v > max || br.overrun())
        throw CorruptData(std::string(what) + " out of range");
    return v;
}

// ref_pic_list_modification() (7.3.3.1) and ref_pic_list_mvc_modification() (H.7.3.3.1.1).
void parseModifications(BitReader& br, SliceHeader& sh, int list, bool mvc)
{
    sh.refPicListModificationFlag[list] = br.flag();
    if (!sh.refPicListModificationFlag[list])
        return;
    // Needs numRefIdxActive[list] already set, because that count bounds the loop below. The
    // closing idc 3 is consumed but not stored.
    auto& mods = sh.refPicListModification[list];
    for (;;) {
        RefPicListModification m;
        m.idc = br.ue();
        if (m.idc == 3)
            break;
        // Inter-view values 4 and 5 pass only for a slice extension; a base view slice stops at 2.
        if (m.idc > 5 || (!mvc && m.idc > 2) || br.overrun())
            throw CorruptData("modification_of_pic_nums_idc out of range");
        m.value = br.ue();
        // At most one modification per list entry (7.4.3.1).
        if (mods.size() >= sh.numRefIdxActive[list] || br.overrun())
            throw CorruptData("too many reference list modifications");
        mods.push_back(m);
    }
}

// pred_weight_table() (7.3.3.2), with the inferred defaults filled in.
void parsePredWeights(BitReader& br, SliceHeader& sh)
{
    PredWeight& w = sh.predWeight;
    w.lumaLog2Denom = int32_t(ueMax(br, 7, "luma_log2_weight_denom"));
    w.chromaLog2Denom = int32_t(ueMax(br, 7, "chroma_log2_weight_denom"));
    int lists = sh.isB() ? 2 : 1;
    for (int l = 0; l < lists; ++l) {
        // The weight arrays hold 32 entries per list, so the active count must not exceed that; an
        // override in parseSliceHeader gives at most 31 + 1.
        for (uint32_t i = 0; i < sh.numRefIdxActive[l]; ++i) {
            // The default stands for a factor of one: with a denominator of 5 the weight is 32,
            // which the later shift by 5 cancels.
            w.lumaWeight[size_t(l)][i] = int16_t(1 << w.lumaLog2Denom);
            w.lumaOffset[size_t(l)][i] = 0;
            w.lumaFlag[size_t(l)][i] = br.flag();
            if (w.lumaFlag[size_t(l)][i]) {
                w.lumaWeight[size_t(l)][i] = int16_t(seRange(br, -128, 127, "luma_weight"));
                w.lumaOffset[size_t(l)][i] = int16_t(seRange(br, -128, 127, "luma_offset"));
            }
            // Read for every entry without testing the chroma format, since only 4:2:0 gets past
            // the SPS.
            w.chromaFlag[size_t(l)][i] = br.flag();
            for (int c = 0; c < 2; ++c) {
                w.chromaWeight[size_t(l)][i][size_t(c)] = int16_t(1 << w.chromaLog2Denom);
                w.chromaOffset[size_t(l)][i][size_t(c)] = 0;
            }
            if (w.chromaFlag[size_t(l)][i]) {
                for (int c = 0; c < 2; ++c) {
                    w.chromaWeight[size_t(l)][i][size_t(c)] = int16_t(
                        seRange(br, -128, 127, "chroma_weight"));
                    w.chromaOffset[size_t(l)][i][size_t(c)] = int16_t(
                        seRange(br, -128, 127, "chroma_offset"));
                }
            }
        }
    }
}

// dec_ref_pic_marking() (7.3.3.3)
void parseMarking(BitReader& br, SliceHeader& sh)
{
    // An IDR picture carries just these two flags and no operation list.
    if (sh.idr) {
        sh.noOutputOfPriorPics = br.flag();
        sh.longTermReference = br.flag();
        return;
    }
    sh.adaptiveRefPicMarking = br.flag();
    if (!sh.adaptiveRefPicMarking)
        return;
    for (;;) {
        Mmco m;
        m.op = br.ue();
        if (m.op == 0)
            break;
        if (m.op > 6 || br.overrun())
            throw CorruptData("memory_management_control_operation out of range");
        // Operands depend on the operation and follow in this order. Operation 3 has two: coded
        // values 0 and 2 give differenceOfPicNums 1 and longTermFrameIdx 2. Operation 5 has none.
        if (m.op == 1 || m.op == 3)
            m.differenceOfPicNums = br.ue() + 1;
        if (m.op == 2)
            m.longTermPicNum = br.ue();
        if (m.op == 3 || m.op == 6)
            m.longTermFrameIdx = ueMax(br, 15, "long_term_frame_idx");
        if (m.op == 4)
            m.maxLongTermFrameIdxPlus1 = ueMax(br, 16, "max_long_term_frame_idx_plus1");
        // A picture cannot hold more operations than there are references to act on, twice over.
        if (sh.mmcos.size() >= 66 || br.overrun())
            throw CorruptData("too many memory management operations");
        sh.mmcos.push_back(m);
    }
}

} // namespace

SliceHeader parseSliceHeader(BitReader& br, const NalHeader& nal, const ParameterSetLookup& sets)
{
    SliceHeader sh;
    sh.nal = nal;
    const bool mvc = nal.type == NalSliceExtension;
    sh.idr = mvc ? !nal.nonIdr : nal.type == NalIdrSlice;

    // Only a coarse bound, as the picture size is not known until the SPS is found; the exact
    // check comes after the lookups.
    sh.firstMbInSlice = ueMax(br, 139263, "first_mb_in_slice");
    sh.sliceTypeRaw = ueMax(br, 9, "slice_type");
    // Types 5..9 repeat 0..4, so a coded 7 becomes 2, SliceI.
    sh.sliceType = SliceType(sh.sliceTypeRaw % 5);
    if (sh.sliceType == SliceSP || sh.sliceType == SliceSI)
        throw UnsupportedFeature("SP and SI slices are not supported.");
    sh.ppsId = ueMax(br, 255, "pic_parameter_set_id");
    const Pps* pps = sets.pps(sh.ppsId, mvc);
    if (!pps)
        throw CorruptData("slice refers to an unknown picture parameter set");
    // Must come before any other field of the set is used: a refused set has a valid id only, so
    // its spsId means nothing.
    if (!pps->refused.empty())
        throw UnsupportedFeature(pps->refused);
    const Sps* sps = sets.sps(pps->spsId, mvc);
    if (!sps)
        throw CorruptData("slice refers to an unknown sequence parameter set");
    if (!sps->refused.empty())
        throw UnsupportedFeature(sps->refused);
    if (sh.firstMbInSlice >= sps->widthMbs * sps->heightMbs)
        throw CorruptData("first_mb_in_slice beyond the picture");
    // An IDR picture of a non-base view may be predicted from other views (H.7.4.3).
    if (sh.idr && !mvc && sh.sliceType != SliceI)
        throw CorruptData("IDR picture with a non-intra slice");

    // The field length comes from the SPS: with log2MaxFrameNum 4 it takes 4 bits and holds 0..15.
    // A wrong SPS would shift everything read afterwards.
    sh.frameNum = br.u(int(sps->log2MaxFrameNum));
    // frame_mbs_only_flag is 1 (interlaced streams are refused at the SPS): no field_pic_flag.
    if (sh.idr)
        sh.idrPicId = ueMax(br, 65535, "idr_pic_id");
    if (sps->pocType == 0) {
        sh.pocLsb = br.u(int(sps->log2MaxPocLsb));
        if (pps->bottomFieldPicOrderInFramePresent)
            sh.deltaPocBottom = br.se();
    } else if (sps->pocType == 1 && !sps->deltaPicOrderAlwaysZero) {
        sh.deltaPoc[0] = br.se();
        if (pps->bottomFieldPicOrderInFramePresent)
            sh.deltaPoc[1] = br.se();
    }
    // redundant_pic_cnt_present_flag is refused at the PPS.
    if (sh.isB())
        sh.directSpatialMvPred = br.flag();
    if (sh.isP() || sh.isB()) {
        sh.numRefIdxActive[0] = pps->numRefIdxDefaultActive[0];
        // Zero for a P slice, which has no list 1.
        sh.numRefIdxActive[1] = sh.isB() ? pps->numRefIdxDefaultActive[1] : 0;
        sh.numRefIdxActiveOverride = br.flag();
        if (sh.numRefIdxActiveOverride) {
            sh.numRefIdxActive[0] = ueMax(br, 31, "num_ref_idx_l0_active_minus1") + 1;
            if (sh.isB())
                sh.numRefIdxActive[1] = ueMax(br, 31, "num_ref_idx_l1_active_minus1") + 1;
        }
    }
    // Follows the active counts on purpose, as both the modifications and the weight table are
    // sized by them.
    if (!sh.isI()) {
        parseModifications(br, sh, 0, mvc);
        if (sh.isB())
            parseModifications(br, sh, 1, mvc);
    }
    // For B slices only weightedBipredIdc 1 puts a table in the header; with 2 the weights are
    // derived implicitly from picture order counts.
    if ((pps->weightedPredFlag && sh.isP()) || (pps->weightedBipredIdc == 1 && sh.isB())) {
        sh.hasPredWeightTable = true;
        parsePredWeights(br, sh);
    }
    if (nal.refIdc != 0)
        parseMarking(br, sh);
    if (pps->entropyCodingModeFlag && !sh.isI())
        sh.cabacInitIdc = ueMax(br, 2, "cabac_init_idc");
    sh.sliceQpDelta = br.se();
    // The delta has no range check of its own; the sum is what must lie in 0..51. For example, 26
    // with a delta of -30 gives -4 and is rejected.
    sh.sliceQp = pps->picInitQp + sh.sliceQpDelta;
    if (sh.sliceQp < 0 || sh.sliceQp > 51)
        throw CorruptData("slice QP out of range");
    if (pps->deblockingFilterControlPresent) {
        sh.disableDeblockingFilterIdc = ueMax(br, 2, "disable_deblocking_filter_idc");
        // With 1 the filter is off and no offsets are coded, so they stay 0. Otherwise they are
        // coded halved: 3 becomes 6.
        if (sh.disableDeblockingFilterIdc != 1) {
            sh.sliceAlphaC0Offset = 2 * seRange(br, -6, 6, "slice_alpha_c0_offset_div2");
            sh.sliceBetaOffset = 2 * seRange(br, -6, 6, "slice_beta_offset_div2");
        }
    }
    // Catches truncation in the plain flag, u() and se() reads above, which are not checked one by
    // one.
    if (br.overrun())
        throw CorruptData("truncated slice header");
    sh.sliceDataBitOffset = br.position();
    return sh;
}

// Any single difference is enough. The order of slices matters, `a` being the earlier one, and
// `sps` supplies the POC type that selects the fields to compare.
bool startsNewPicture(const SliceHeader& a, const SliceHeader& b, const Sps& sps)
{
    // Slices of one picture are taken to advance through it, so after a slice starting at
    // macroblock 40, one starting at 40 or lower opens a new picture.
    if (b.firstMbInSlice == 0 || b.firstMbInSlice <= a.firstMbInSlice)
        return true;
    if (a.frameNum != b.frameNum || a.ppsId != b.ppsId)
        return true;
    // Only zero against non-zero counts: refIdc 1 and 2 may occur in the same picture, 0 and 1 may
    // not.
    if ((a.nal.refIdc == 0) != (b.nal.refIdc == 0))
        return true;
    if (sps.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom))
        return true;
    if (sps.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1]))
        return true;
    if (a.idr != b.idr)
        return true;
    if (a.idr && b.idr && a.idrPicId != b.idrPicId)
        return true;
    return false;
}

std::string strayDataPartition(BitReader& br, const NalHeader& nal, const ParameterSetLookup& sets)
{
    const std::string what = "stray data partition (NAL unit type " + std::to_string(nal.type)
                             + "), skipped";
    if (nal.type != NalSliceA)
        return what;
    try {
        // The parsed header is discarded; what matters is whether parsing succeeds. Corrupt data
        // becomes part of the returned text, while success falls through to the refusal below.
        parseSliceHeader(br, nal, sets);
    } catch (const CorruptData& e) {
        return what + ": " + e.what();
    }
    throw UnsupportedFeature("Data partitioning is not supported.");
}

} // namespace h264
