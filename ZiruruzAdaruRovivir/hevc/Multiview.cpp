/*
 * Builds a two-layer stream from two matching single-layer ones without re-encoding. The
 * constructor parses the eye streams' shared SPS and PPS, writes a new VPS, SPS, PPS and SEI, and
 * keeps two parsing contexts. After that, rewrite splices a new slice header from copied bit
 * ranges and inserted fields and appends the escaped slice data as it was, while combine pairs the
 * slices of both eyes. The variant chosen at construction decides fields in the VPS, the layer-1
 * sets and the slice headers, and these must agree or a decoder reads the slice headers out of
 * step.
 */
#include "Multiview.h"

#include "Nal.h"

#include <bit>
#include <optional>

namespace lumivex::hevc {

namespace {

// Only the payload is escaped. The second header byte is non-zero because its temporal id field is
// at least 1, so no run of zeros can reach from the header into the payload.
std::vector<std::uint8_t> nalUnit(const NalHeader& header, std::span<const std::uint8_t> rbsp)
{
    std::vector<std::uint8_t> out;
    appendNalHeader(out, header);
    const std::vector<std::uint8_t> escaped = escape(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

std::vector<std::uint8_t> rbspOf(std::span<const std::uint8_t> nal, int expectedType)
{
    const NalHeader h = parseNalHeader(nal);
    require(h.type == expectedType, "unexpected NAL unit type for a parameter set");
    require(h.layerId == 0, "parameter set of an eye stream is not in layer 0");
    // The header parse above has already refused anything shorter than two bytes, so the subspan
    // is in range.
    return unescape(nal.subspan(2));
}

// Writes a VPS for layers 0 and 1, with a single temporal sub-layer. Its fields depend on each
// other's values and widths, so a changed value can add, drop or resize later fields; parseVps
// reads the same order up to the list of profiles.
std::vector<std::uint8_t> buildVps(const Sps& sps, Layer1Variant variant)
{
    require(sps.maxSubLayersMinus1 == 0, "temporal sub-layers are not supported");
    require(!sps.separateColourPlane, "separate colour planes are not supported");
    const SubLayerOrdering& order = sps.ordering.back();
    BitWriter w;
    w.u(0, 4);    // vps_video_parameter_set_id
    w.flag(true); // vps_base_layer_internal_flag
    w.flag(true); // vps_base_layer_available_flag
    w.u(1, 6);    // vps_max_layers_minus1
    w.u(0, 3);    // vps_max_sub_layers_minus1
    w.flag(sps.temporalIdNesting);
    w.u(0xFFFF, 16);
    // Profile fields take 88 bits and the level 8, which makes the 96 bits kept in ptl.general.
    w.copy(sps.ptl.general, 0, 96);
    w.flag(true); // vps_sub_layer_ordering_info_present_flag
    w.ue(order.maxDecPicBufferingMinus1);
    w.ue(order.maxNumReorderPics);
    w.ue(order.maxLatencyIncreasePlus1);
    w.u(1, 6);     // vps_max_layer_id
    w.ue(1);       // vps_num_layer_sets_minus1
    // Layer set 0, the base layer alone, is implied, so only set 1 is spelled out, with one flag
    // for each layer id from 0 to 1.
    w.flag(true);  // layer_id_included_flag[1][0]
    w.flag(true);  // layer_id_included_flag[1][1]
    w.flag(false); // vps_timing_info_present_flag
    w.flag(true);  // vps_extension_flag
    w.alignWithOnes();

    // vps_extension()
    w.u(static_cast<std::uint64_t>(sps.ptl.levelIdc), 8); // profile_tier_level(0, 0)
    w.flag(false);                                        // splitting_flag
    // Mask bits count from the top, so 0x4000 sets bit 1. One set bit means one dimension per
    // layer.
    w.u(0x4000, 16);                                      // scalability mask: multiview only
    // A value of 2 makes each dimension id 3 bits wide, the width used for dimension_id below.
    w.u(2, 3);                                            // dimension_id_len_minus1[0]
    w.flag(true);                                         // vps_nuh_layer_id_present_flag
    w.u(1, 6);                                            // layer_id_in_nuh[1]
    w.u(1, 3);                                            // dimension_id[1][0]: view order index 1
    w.u(1, 4);                                            // view_id_len
    // The view ids are fixed at 0 for the base layer and 1 for layer 1. With the default
    // MultiviewViews the base layer is therefore the right eye; other ids passed there change only
    // the SEI.
    w.u(0, 1);                                            // view_id_val[0]
    w.u(1, 1);                                            // view_id_val[1]
    const bool dependent = variant != Layer1Variant::B;
    // Without a dependency there are two independent layers, and the syntax then carries a count
    // of additional layer sets that is absent otherwise.
    w.flag(dependent); // direct_dependency_flag[1][0]
    if (!dependent)
        w.ue(0);                          // num_add_layer_sets
    w.flag(false);                        // vps_sub_layers_max_minus1_present_flag
    w.flag(false);                        // max_tid_ref_present_flag
    // When this flag is off, each layer-1 slice header carries an inter_layer_pred_enabled_flag,
    // which rewrite adds for A1 only.
    w.flag(variant != Layer1Variant::A1); // default_ref_layers_active_flag
    // A count of 2 means three entries: index 0 from the VPS body, index 1 from the start of the
    // extension, and index 2 written next.
    w.ue(2);                              // vps_num_profile_tier_level_minus1
    w.flag(true);                         // vps_profile_present_flag[2]
    // Multiview Main for layer 1.
    BitReader base(sps.ptl.general);
    // Skips profile space, tier, profile number and compatibility flags (2 + 1 + 5 + 32 bits) to
    // reach the four source flags, which layer 1 takes over from the base layer.
    base.skip(40);
    const std::uint32_t sourceFlags = base.u(4);
    w.u(0, 2);
    w.flag(sps.ptl.tier);
    w.u(6, 5);
    // Compatibility flags also count from the top: 0x80000000 shifted right by 6 is the flag for
    // profile 6.
    w.u(0x02000000, 32);
    w.u(sourceFlags, 4);
    // With this field the profile part comes to 2 + 1 + 5 + 32 + 4 + 43 + 1 = 88 bits, the length
    // a reader expects before the level.
    w.u(0x7C000000000ull, 43);
    w.flag(false); // general_inbld_flag
    w.u(static_cast<std::uint64_t>(sps.ptl.levelIdc), 8);
    w.ue(0);   // num_add_olss
    w.u(0, 2); // default_output_layer_idc
    // An index into three profile entries takes ceilLog2(3) = 2 bits. The base layer uses entry 1
    // and layer 1 uses entry 2.
    w.u(1, 2); // profile_tier_level_idx[1][0]
    w.u(2, 2); // profile_tier_level_idx[1][1]
    w.ue(0);   // vps_num_rep_formats_minus1
    // parseSps limits both dimensions to 65535, so they fit 16 bits.
    w.u(sps.width, 16);
    w.u(sps.height, 16);
    w.flag(true); // chroma_and_bit_depth_vps_present_flag
    w.u(static_cast<std::uint64_t>(sps.chromaFormatIdc), 2);
    // parseSps yields depths from 8 to 16, so the difference is 0 to 8 and fits 4 bits.
    w.u(static_cast<std::uint64_t>(sps.bitDepthLuma - 8), 4);
    w.u(static_cast<std::uint64_t>(sps.bitDepthChroma - 8), 4);
    w.flag(sps.conformanceWindow);
    if (sps.conformanceWindow) {
        for (std::uint32_t offset : sps.confWin)
            w.ue(offset);
    }
    w.flag(true); // max_one_active_ref_layer_flag
    w.flag(true); // vps_poc_lsb_aligned_flag
    if (!dependent)
        w.flag(true); // poc_lsb_not_present_flag[1]
    w.flag(false);    // sub_layer_flag_info_present_flag[1]
    // The buffer size is given once for each of the two layers; the reorder and latency values
    // that follow are shared.
    w.ue(order.maxDecPicBufferingMinus1);
    w.ue(order.maxDecPicBufferingMinus1);
    w.ue(order.maxNumReorderPics);
    w.ue(order.maxLatencyIncreasePlus1);
    w.ue(0);       // direct_dep_type_len_minus2
    w.flag(true);  // direct_dependency_all_layers_flag
    w.u(2, 2);     // direct_dependency_all_layers_type
    w.ue(0);       // vps_non_vui_extension_length
    w.flag(false); // vps_vui_present_flag

    w.flag(false); // vps_extension2_flag
    w.trailingBits();
    return nalUnit({VPS_NUT, 0, 1}, w.bytes());
}

// Splices layer 1's SPS from bit ranges of the base SPS, using the positions parseSps recorded.
// Inserted fields can differ in length from the ones they replace, so later bits may move within
// their bytes and are copied bit by bit.
std::vector<std::uint8_t> buildLayer1Sps(std::span<const std::uint8_t> rbsp, const Sps& sps,
                                         Layer1Variant variant)
{
    BitWriter w;
    if (variant == Layer1Variant::B) {
        // An independent non-base layer must carry the full SPS form.
        w.copy(rbsp, 0, sps.posSpsId);
        w.ue(1);
        w.copy(rbsp, sps.posAfterSpsId, sps.posVuiFlag);
    } else {
        w.u(0, 4);     // sps_video_parameter_set_id
        // In a layer above 0, the value 7 means that profile, picture format and sub-layer
        // ordering are left out and inferred, so the next field is the SPS id.
        w.u(7, 3);     // sps_ext_or_max_sub_layers_minus1: the multi-layer extension form
        w.ue(1);       // sps_seq_parameter_set_id
        w.flag(false); // update_rep_format_flag
        w.ue(static_cast<std::uint32_t>(sps.log2MaxPocLsb - 4));
        w.copy(rbsp, sps.posLog2MinCb, sps.posAfterScalingListEnabled);
        // This flag exists only in the extension form and comes straight after
        // scaling_list_enabled_flag, which is why the copy is split at this point.
        if (sps.scalingListEnabled)
            w.flag(false); // sps_infer_scaling_list_flag
        w.copy(rbsp, sps.posAfterScalingListEnabled, sps.posVuiFlag);
    }
    // A non-base layer SPS may not signal a video signal type, so the VUI goes.
    w.flag(false);
    // Carries over the extension flag and any extension data, stopping before the old stop bit
    // because trailingBits writes a new one.
    w.copy(rbsp, sps.posAfterVui, sps.posTrailing);
    w.trailingBits();
    return nalUnit({SPS_NUT, 1, 1}, w.bytes());
}

std::vector<std::uint8_t> buildLayer1Pps(std::span<const std::uint8_t> rbsp, const Pps& pps,
                                         Layer1Variant variant)
{
    BitWriter w;
    w.ue(1); // pps_pic_parameter_set_id
    w.ue(1); // pps_seq_parameter_set_id
    w.copy(rbsp, pps.posAfterIds, pps.posListsModification);
    // A2 slices carry list entries written by rewrite, and a decoder looks for them only when this
    // flag is set.
    w.flag(variant == Layer1Variant::A2 ? true : pps.listsModificationPresent);
    // The flag is a single bit, so adding 1 resumes just after the original.
    w.copy(rbsp, pps.posListsModification + 1, pps.posTrailing);
    w.trailingBits();
    return nalUnit({PPS_NUT, 1, 1}, w.bytes());
}

} // namespace

std::vector<std::uint8_t> referenceDisplaysInfoSei(const MultiviewViews& views)
{
    BitWriter payload;
    payload.ue(31);      // prec_ref_display_width
    payload.flag(false); // ref_viewing_distance_flag
    payload.ue(0);       // num_ref_displays_minus1
    payload.ue(static_cast<std::uint32_t>(views.leftViewId));
    payload.ue(static_cast<std::uint32_t>(views.rightViewId));
    payload.u(0, 6);     // exponent_ref_display_width
    payload.u(0, 1);     // mantissa_ref_display_width, Max(0, prec - 30) bits
    payload.flag(false); // additional_shift_present_flag
    payload.flag(false); // three_dimensional_reference_displays_extension_flag
    // With the default view ids the fields take 26 bits, and the padding brings the payload to 4
    // bytes.
    if (!payload.byteAligned())
        payload.trailingBits(); // payload_bit_equal_to_one and zeros
    // Payload type and size each fit one byte because both are below 255; larger values would need
    // extra FF bytes.
    std::vector<std::uint8_t> rbsp{176, static_cast<std::uint8_t>(payload.bytes().size())};
    rbsp.insert(rbsp.end(), payload.bytes().begin(), payload.bytes().end());
    // The payload ends on a byte boundary, so the trailing bits are exactly this byte.
    rbsp.push_back(0x80);
    return nalUnit({PREFIX_SEI_NUT, 0, 1}, rbsp);
}

MultiviewRewriter::MultiviewRewriter(std::span<const std::uint8_t> baseSps,
                                     std::span<const std::uint8_t> basePps,
                                     std::span<const std::uint8_t> secondSps,
                                     std::span<const std::uint8_t> secondPps, Layer1Variant variant,
                                     MultiviewViews views)
    : m_variant(variant)
{
    const std::vector<std::uint8_t> spsRbsp = rbspOf(baseSps, SPS_NUT);
    const std::vector<std::uint8_t> ppsRbsp = rbspOf(basePps, PPS_NUT);
    // The second eye's slices are copied into layer 1 as they are, so both
    // encoders must have made identical parameter sets.
    if (rbspOf(secondSps, SPS_NUT) != spsRbsp || rbspOf(secondPps, PPS_NUT) != ppsRbsp)
        throw BitstreamError("the eye streams have different parameter sets");
    const Sps sps = parseSps(spsRbsp, 0);
    const Pps pps = parsePps(ppsRbsp);
    require(pps.spsId == sps.spsId, "PPS refers to another SPS");
    // Layer 1's SPS and PPS are written with id 1, and an eye stream using the same id would
    // collide with them.
    require(sps.spsId != 1 && pps.ppsId != 1, "parameter set id 1 is taken by layer 1");
    // For A2, rewrite computes list entries against the default list order, which modified lists
    // would no longer follow.
    require(!pps.listsModificationPresent,
            "reference list modification in the eye streams is not supported");

    m_sets.vps = buildVps(sps, variant);
    m_sets.baseSps.assign(baseSps.begin(), baseSps.end());
    m_sets.basePps.assign(basePps.begin(), basePps.end());
    m_sets.layer1Sps = buildLayer1Sps(spsRbsp, sps, variant);
    m_sets.layer1Pps = buildLayer1Pps(ppsRbsp, pps, variant);
    m_sets.referenceDisplaysSei = referenceDisplaysInfoSei(views);

    m_single.spss = {sps};
    m_single.ppss = {pps};

    // The layer-1 sets are read back from the NAL units just built, so a set that does not parse
    // fails here and not at the first slice. The base SPS supplies what the extension form leaves
    // out.
    m_multi.spss = {sps, parseSps(unescape(std::span(m_sets.layer1Sps).subspan(2)), 1, &sps)};
    m_multi.ppss = {pps, parsePps(unescape(std::span(m_sets.layer1Pps).subspan(2)))};
    // These three values repeat what buildVps wrote for the variant and must change together with
    // it.
    m_multi.layer.defaultRefLayersActive = variant != Layer1Variant::A1;
    m_multi.layer.numDirectRefLayers = variant == Layer1Variant::B ? 0 : 1;
    m_multi.layer.pocLsbNotPresent = variant == Layer1Variant::B;
}

// Reads the slice with the single-layer context, so it takes original slices of either eye, not
// rewritten ones.
PictureSummary MultiviewRewriter::summarize(std::span<const std::uint8_t> vclNal) const
{
    const NalHeader nh = parseNalHeader(vclNal);
    const SliceHeader h = parseSliceHeader(nh, unescape(vclNal.subspan(2)), m_single);
    return {nh.type, h.pocLsb, h.sliceType};
}

// Copies the old header in pieces around the fields that change, then joins the untouched slice
// data to it. The order of the writes is the order of the slice header syntax.
MultiviewRewriter::Rewritten MultiviewRewriter::rewrite(std::span<const std::uint8_t> vclNal) const
{
    const NalHeader nh = parseNalHeader(vclNal);
    require(isVcl(nh.type) && nh.layerId == 0, "not a base-layer slice");
    std::vector<std::size_t> offsets;
    const std::vector<std::uint8_t> rbsp = unescape(vclNal.subspan(2), &offsets);
    const SliceHeader h = parseSliceHeader(nh, rbsp, m_single);
    const Pps& pps = m_single.pps(h.ppsId);
    const Sps& sps = m_single.sps(pps.spsId);
    const bool idr = isIdr(nh.type);

    BitWriter w;
    // These leading bits stay valid when an IDR becomes a CRA, because both are IRAP types and
    // have the same fields before the PPS id.
    w.copy(rbsp, 0, h.posPpsId);
    w.ue(1); // slice_pic_parameter_set_id
    // A dependent segment takes most of its header from the slice before it, so only the PPS id
    // changes.
    if (h.dependentSliceSegment) {
        w.copy(rbsp, h.posAfterPpsId, h.posHeaderEnd);
    } else {
        w.copy(rbsp, h.posAfterPpsId, h.posPocLsb);
        if (idr) {
            // Layer 1 codes its key pictures as CRA, which carries POC and an
            // (empty) reference picture set where the IDR had none.
            w.u(0, sps.log2MaxPocLsb);
            w.flag(false); // short_term_ref_pic_set_sps_flag
            // Prediction from another set is signalled only when the SPS has sets to predict from,
            // the same test parseShortTermRps makes with idx != 0.
            if (!sps.stRps.empty())
                w.flag(false); // inter_ref_pic_set_prediction_flag
            w.ue(0);           // num_negative_pics
            w.ue(0);           // num_positive_pics
            if (sps.longTermRefsPresent) {
                if (!sps.ltRefPicPocLsbSps.empty())
                    w.ue(0); // num_long_term_sps
                w.ue(0);     // num_long_term_pics
            }
            if (sps.temporalMvp)
                w.flag(false); // slice_temporal_mvp_enabled_flag
        } else {
            w.copy(rbsp, h.posPocLsb, h.posAfterShortTermFields);
        }
        if (m_variant == Layer1Variant::A1)
            w.flag(false); // inter_layer_pred_enabled_flag
        // Resumes at the SAO fields, which follow the inter-layer flag in the syntax, and runs up
        // to the list modification fields.
        w.copy(rbsp, h.posSao, h.posListModification);
        if (m_variant == Layer1Variant::A2 && (h.sliceType == P_SLICE || h.sliceType == B_SLICE)) {
            // The inter-layer picture sits in the temporary lists; these entries
            // pick exactly the pictures of the single-layer lists around it.
            const auto total = static_cast<std::uint32_t>(h.numPicTotalCurr);
            std::uint32_t before = 0;
            // Counts the earlier pictures in use. They come first in list 0, so this count is also
            // the index at which the inter-layer picture sits.
            for (bool used : h.rps.usedS0)
                before += used ? 1 : 0;
            // The extra one is the inter-layer picture. Even with a single ordinary reference the
            // count is 2, so the modification fields are present and each entry takes 1 bit.
            const int bits = ceilLog2(total + 1);
            w.flag(true); // ref_pic_list_modification_flag_l0
            for (std::uint32_t i = 0; i < h.numRefIdxL0Active; ++i) {
                const std::uint32_t j = i % total;
                // With two references, one of them earlier, before is 1: entry 0 stays 0 and entry
                // 1 becomes 2, stepping over the inter-layer picture at 1. The modulo repeats the
                // references when the list is longer than their number.
                w.u(j < before ? j : j + 1, bits);
            }
            if (h.sliceType == B_SLICE) {
                w.flag(true); // ref_pic_list_modification_flag_l1
                // No step is needed in list 1, where the inter-layer picture comes after the
                // ordinary references.
                for (std::uint32_t i = 0; i < h.numRefIdxL1Active; ++i)
                    w.u(i % total, bits);
            }
        }
        w.copy(rbsp, h.posAfterListModification, h.posHeaderEnd);
    }
    w.trailingBits(); // byte_alignment()

    Rewritten out;
    // Keeps the type from before the change to CRA, so that combine compares an IDR with an IDR.
    out.original = {nh.type, h.pocLsb, h.sliceType};
    appendNalHeader(out.nal, {idr ? CRA_NUT : nh.type, 1, nh.temporalIdPlus1});
    const std::vector<std::uint8_t> header = escape(w.bytes());
    out.nal.insert(out.nal.end(), header.begin(), header.end());
    // The header's last byte holds the alignment bit, so the escaped slice
    // data can follow it byte for byte.
    const std::size_t dataStart = 2 + offsets.at(h.sliceDataOffset);
    out.nal.insert(out.nal.end(), vclNal.begin() + static_cast<std::ptrdiff_t>(dataStart),
                   vclNal.end());
    return out;
}

// Pairs the two eyes' slices for one access unit. The summaries come from the first slice of each
// picture, and a picture without slices on either side counts as out of step.
MultiviewRewriter::AccessUnit MultiviewRewriter::combine(
    const std::vector<std::vector<std::uint8_t>>& baseNals,
    const std::vector<std::vector<std::uint8_t>>& secondNals, std::int64_t index) const
{
    const std::string outOfStep = "Eye streams out of step at frame " + std::to_string(index);
    AccessUnit unit;
    std::optional<PictureSummary> baseSummary;
    for (const auto& nal : baseNals) {
        if (!isVcl(parseNalHeader(nal).type))
            continue;
        if (!baseSummary)
            baseSummary = summarize(nal);
        unit.nals.push_back(nal);
    }
    std::optional<PictureSummary> secondSummary;
    for (const auto& nal : secondNals) {
        if (!isVcl(parseNalHeader(nal).type))
            continue;
        Rewritten rewritten = rewrite(nal);
        if (!secondSummary)
            secondSummary = rewritten.original;
        unit.nals.push_back(std::move(rewritten.nal));
    }
    if (!baseSummary || !secondSummary || *baseSummary != *secondSummary)
        throw BitstreamError(outOfStep);
    unit.baseIsIdr = isIdr(baseSummary->nalType);
    return unit;
}

} // namespace lumivex::hevc
