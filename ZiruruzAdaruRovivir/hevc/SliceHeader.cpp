/*
 * Reads an HEVC slice segment header field by field and derives the reference picture lists from
 * the result. parseSliceHeader looks up the PPS and through it the SPS, then runs helpers that
 * share one BitReader and one SliceHeader. Each helper starts at the bit where the one before it
 * stopped, so their call order is the order of the bitstream. Fields that are not kept must still
 * be decoded, since a wrong length would shift whatever follows. referencePictureLists reads no
 * bits and relies on a header that parseSliceHeader has filled in.
 */
#include "SliceHeader.h"

#include <bit>

namespace lumivex::hevc {

namespace {

// Keeps nothing; it only moves the reader past the table. The active reference counts in h must be
// final by now, because they set how many flags and weights are read.
void skipPredWeightTable(BitReader& r, const SliceHeader& h, int chromaArrayType)
{
    r.ue(); // luma_log2_weight_denom
    if (chromaArrayType != 0)
        r.se();
    auto list = [&](std::uint32_t count) {
        // The flags of all entries come before the first weight, so they have to be remembered.
        // Without chroma the chroma vector stays false and the weight loop skips its part.
        std::vector<bool> luma(count), chroma(count);
        for (std::uint32_t i = 0; i < count; ++i)
            luma[i] = r.flag();
        if (chromaArrayType != 0) {
            for (std::uint32_t i = 0; i < count; ++i)
                chroma[i] = r.flag();
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // A set luma flag brings two values, weight and offset. A set chroma flag brings four,
            // the same pair for Cb and for Cr.
            if (luma[i]) {
                r.se();
                r.se();
            }
            if (chroma[i]) {
                for (int j = 0; j < 4; ++j)
                    r.se();
            }
        }
    };
    list(h.numRefIdxL0Active);
    if (h.sliceType == B_SLICE)
        list(h.numRefIdxL1Active);
}

// short_term_ref_pic_set_sps_flag and the set it names or codes in the header.
void parseShortTermRpsChoice(BitReader& r, SliceHeader& h, const Sps& sps)
{
    const int numSets = static_cast<int>(sps.stRps.size());
    h.shortTermRpsFromSps = r.flag();
    // A set coded in the header takes the index just past the SPS sets. With 3 sets in the SPS it
    // is parsed as index 3 and may be predicted from sets 0 to 2.
    if (!h.shortTermRpsFromSps) {
        h.rps = parseShortTermRps(r, numSets, numSets, sps.stRps);
        return;
    }
    require(numSets > 0, "slice refers to an SPS RPS but the SPS has none");
    std::uint32_t idx = 0;
    // With a single set no index is coded and 0 holds. With 5 sets the index takes 3 bits, which
    // can also express 5 to 7, hence the range check below.
    if (numSets > 1)
        idx = r.u(ceilLog2(static_cast<std::uint64_t>(numSets)));
    require(idx < static_cast<std::uint32_t>(numSets), "short_term_ref_pic_set_idx out of range");
    h.rps = sps.stRps[idx];
}

// The long-term pictures: those the SPS lists, then those the header codes.
void parseLongTermPictures(BitReader& r, SliceHeader& h, const Sps& sps)
{
    std::uint32_t numLtSps = 0;
    // The count is coded only when the SPS lists long-term pictures; otherwise it stays 0 and the
    // loop takes the second branch throughout.
    if (!sps.ltRefPicPocLsbSps.empty())
        numLtSps = r.ue();
    require(numLtSps <= sps.ltRefPicPocLsbSps.size(), "num_long_term_sps out of range");
    const std::uint32_t numLtPics = r.ue();
    require(numLtSps + numLtPics <= 32, "too many long-term pictures");
    for (std::uint32_t i = 0; i < numLtSps + numLtPics; ++i) {
        LongTermEntry e;
        // Entries picked from the SPS come first and take both the POC LSB and the used flag from
        // there; the later ones carry both in the header.
        if (i < numLtSps) {
            std::uint32_t idx = 0;
            if (sps.ltRefPicPocLsbSps.size() > 1)
                idx = r.u(ceilLog2(sps.ltRefPicPocLsbSps.size()));
            require(idx < sps.ltRefPicPocLsbSps.size(), "lt_idx_sps out of range");
            e.pocLsb = sps.ltRefPicPocLsbSps[idx];
            e.used = sps.usedByCurrPicLtSps[idx];
        } else {
            e.pocLsb = r.u(sps.log2MaxPocLsb);
            e.used = r.flag();
        }
        // The MSB fields follow in the header for both kinds of entry, so they stay outside the
        // branch.
        e.msbPresent = r.flag();
        if (e.msbPresent)
            e.msbCycle = r.ue();
        h.longTerm.push_back(e);
    }
}

// slice_pic_order_cnt_lsb, the reference picture sets and
// slice_temporal_mvp_enabled_flag, noting where the first and the last end.
void parsePocAndReferenceSets(BitReader& r, SliceHeader& h, const Sps& sps,
                              const LayerContext& layer)
{
    h.posPocLsb = r.position();
    const bool idr = isIdr(h.nal.type);
    // An IDR picture in the base layer carries no POC LSB. In a higher layer it does, unless the
    // layer context says the field is absent. Non-IDR pictures carry it in every layer.
    if ((h.nal.layerId > 0 && !layer.pocLsbNotPresent) || !idr) {
        h.pocLsbPresent = true;
        h.pocLsb = r.u(sps.log2MaxPocLsb);
    }
    // An IDR picture has no reference sets of its own, so h.rps and h.longTerm stay as constructed
    // and the temporal MVP flag is not read.
    if (!idr) {
        parseShortTermRpsChoice(r, h, sps);
        if (sps.longTermRefsPresent)
            parseLongTermPictures(r, h, sps);
        if (sps.temporalMvp)
            h.temporalMvp = r.flag();
    }
    // Despite its name, this position also lies behind the long-term fields and the temporal MVP
    // flag.
    h.posAfterShortTermFields = r.position();
}

// The inter-layer fields of a non-base layer's slice.
void parseInterLayerFields(BitReader& r, SliceHeader& h, const LayerContext& layer)
{
    if (h.nal.layerId == 0 || layer.numDirectRefLayers <= 0)
        return;
    // When the reference layers are active by default, nothing is coded here and each direct
    // reference layer counts as one picture.
    if (layer.defaultRefLayersActive) {
        h.numActiveRefLayerPics = layer.numDirectRefLayers;
        return;
    }
    h.interLayerPredEnabled = r.flag();
    // With several direct reference layers more fields would follow the flag. They are not read
    // here, so going on would leave the reader at the wrong bit.
    require(!h.interLayerPredEnabled || layer.numDirectRefLayers == 1,
            "more than one direct reference layer is not supported");
    h.numActiveRefLayerPics = h.interLayerPredEnabled ? 1 : 0;
}

// The flags are stored because skipQpAndDeblocking needs them to tell whether a later flag is
// present.
void parseSaoFlags(BitReader& r, SliceHeader& h, const Sps& sps)
{
    h.posSao = r.position();
    if (sps.sampleAdaptiveOffset) {
        h.saoLuma = r.flag();
        if (sps.chromaArrayType() != 0)
            h.saoChroma = r.flag();
    }
}

// NumPicTotalCurr: the pictures the current picture may refer to.
int numPicTotalCurr(const SliceHeader& h)
{
    // Only pictures marked as used count; the others are merely kept for later pictures. Two used
    // entries in S0, one in S1, one used long-term entry and one inter-layer picture give 5.
    int total = 0;
    for (std::size_t i = 0; i < h.rps.usedS0.size(); ++i)
        total += h.rps.usedS0[i] ? 1 : 0;
    for (std::size_t i = 0; i < h.rps.usedS1.size(); ++i)
        total += h.rps.usedS1[i] ? 1 : 0;
    for (const LongTermEntry& e : h.longTerm)
        total += e.used ? 1 : 0;
    return total + h.numActiveRefLayerPics;
}

// ref_pic_lists_modification(), where the PPS allows it.
void parseListModification(BitReader& r, SliceHeader& h, const Pps& pps)
{
    h.posListModification = r.position();
    // With one candidate there is nothing to reorder and no flag is coded. With 3 candidates each
    // list entry takes 2 bits.
    if (pps.listsModificationPresent && h.numPicTotalCurr > 1) {
        const int bits = ceilLog2(static_cast<std::uint64_t>(h.numPicTotalCurr));
        h.listModificationL0 = r.flag();
        if (h.listModificationL0) {
            for (std::uint32_t i = 0; i < h.numRefIdxL0Active; ++i)
                h.listEntryL0.push_back(r.u(bits));
        }
        if (h.sliceType == B_SLICE) {
            h.listModificationL1 = r.flag();
            if (h.listModificationL1) {
                for (std::uint32_t i = 0; i < h.numRefIdxL1Active; ++i)
                    h.listEntryL1.push_back(r.u(bits));
            }
        }
    }
    h.posAfterListModification = r.position();
}

// What only P and B slices carry: active reference counts, list
// modification, the collocated picture, weights and the merge candidates.
void parseInterSliceFields(BitReader& r, SliceHeader& h, const Pps& pps, const Sps& sps)
{
    // The lists are filled by cycling through the candidates, so referencePictureLists relies on
    // there being at least one.
    require(h.numPicTotalCurr > 0, "inter slice without reference pictures");
    h.numRefIdxL0Active = pps.numRefIdxL0DefaultActive;
    // Zero for P slices keeps later loops over list 1 empty.
    h.numRefIdxL1Active = h.sliceType == B_SLICE ? pps.numRefIdxL1DefaultActive : 0;
    if (r.flag()) { // num_ref_idx_active_override_flag
        h.numRefIdxL0Active = r.ue() + 1;
        if (h.sliceType == B_SLICE)
            h.numRefIdxL1Active = r.ue() + 1;
    }
    // The limit also bounds the entry loops and the vectors in skipPredWeightTable.
    require(h.numRefIdxL0Active <= 15 && h.numRefIdxL1Active <= 15,
            "num_ref_idx_active out of range");
    parseListModification(r, h, pps);
    if (h.sliceType == B_SLICE)
        r.flag(); // mvd_l1_zero_flag
    if (pps.cabacInitPresent)
        r.flag();
    if (h.temporalMvp) {
        bool fromL0 = true;
        if (h.sliceType == B_SLICE)
            fromL0 = r.flag();
        // The index is coded only if the chosen list offers more than one picture.
        if ((fromL0 && h.numRefIdxL0Active > 1) || (!fromL0 && h.numRefIdxL1Active > 1))
            r.ue(); // collocated_ref_idx
    }
    if ((pps.weightedPred && h.sliceType == P_SLICE)
        || (pps.weightedBipred && h.sliceType == B_SLICE))
        skipPredWeightTable(r, h, sps.chromaArrayType());
    r.ue(); // five_minus_max_num_merge_cand
    require(!pps.sccExtension, "screen content coding is not supported");
}

// The QP deltas and the deblocking fields, read past.
void skipQpAndDeblocking(BitReader& r, const SliceHeader& h, const Pps& pps)
{
    r.se(); // slice_qp_delta
    if (pps.sliceChromaQpOffsetsPresent) {
        r.se();
        r.se();
    }
    if (pps.chromaQpOffsetListEnabled)
        r.flag();
    // The PPS value holds unless the slice overrides it. The result matters beyond the override,
    // as it decides below whether the last flag is present.
    bool loopFilterDisabled = pps.ppsDeblockingFilterDisabled;
    bool overrideDeblocking = false;
    if (pps.deblockingFilterOverrideEnabled)
        overrideDeblocking = r.flag();
    if (overrideDeblocking) {
        loopFilterDisabled = r.flag();
        if (!loopFilterDisabled) {
            r.se();
            r.se();
        }
    }
    // The flag exists only if some in-loop filter runs in this slice. With SAO off and deblocking
    // disabled it is absent, and reading it would take a bit of the next field.
    if (pps.loopFilterAcrossSlices && (h.saoLuma || h.saoChroma || !loopFilterDisabled))
        r.flag();
}

// The fields of an independent slice segment, from slice_type on.
void parseIndependentFields(BitReader& r, SliceHeader& h, const Pps& pps, const Sps& sps,
                            const LayerContext& layer)
{
    r.skip(static_cast<std::size_t>(pps.numExtraSliceHeaderBits));
    h.sliceType = static_cast<int>(r.ue());
    require(h.sliceType <= I_SLICE, "slice_type out of range");
    if (pps.outputFlagPresent)
        r.flag();
    if (sps.separateColourPlane)
        r.skip(2);
    parsePocAndReferenceSets(r, h, sps, layer);
    parseInterLayerFields(r, h, layer);
    parseSaoFlags(r, h, sps);
    // Must follow the reference sets and the inter-layer fields, which supply the counted
    // pictures, and precede parseInterSliceFields, which sizes the list entries by it.
    h.numPicTotalCurr = numPicTotalCurr(h);
    h.posListModification = h.posAfterListModification = r.position();
    if (h.sliceType == P_SLICE || h.sliceType == B_SLICE)
        parseInterSliceFields(r, h, pps, sps);
    skipQpAndDeblocking(r, h, pps);
}

// Entry points and the header extension, read past.
void skipEntryPointsAndExtension(BitReader& r, SliceHeader& h, const Pps& pps)
{
    if (pps.tilesEnabled || pps.entropyCodingSync) {
        h.numEntryPoints = r.ue();
        require(h.numEntryPoints <= 1u << 16, "num_entry_point_offsets out of range");
        if (h.numEntryPoints > 0) {
            const std::uint32_t lenMinus1 = r.ue();
            require(lenMinus1 <= 31, "offset_len_minus1 out of range");
            // Three entry points with lenMinus1 at 15 make 3 * 16 = 48 bits to skip.
            r.skip(static_cast<std::size_t>(h.numEntryPoints) * (lenMinus1 + 1));
        }
    }
    if (pps.sliceHeaderExtensionPresent) {
        const std::uint32_t length = r.ue();
        require(length <= 256, "slice_segment_header_extension_length out of range");
        // The length counts bytes, the reader skips bits.
        r.skip(8 * static_cast<std::size_t>(length));
    }
}

// byte_alignment(): a one bit, then zero bits up to the byte boundary.
void parseByteAlignment(BitReader& r)
{
    // The one bit is present even if the header already ends on a byte boundary, in which case the
    // alignment fills a whole byte.
    require(r.flag(), "byte_alignment() does not start with a one bit");
    while (!r.byteAligned())
        require(!r.flag(), "byte_alignment() has a one bit after its first");
}

} // namespace

// Returns the first match as a reference into the context, so the context must outlive its use.
const Pps& ParameterSetContext::pps(std::uint32_t id) const
{
    for (const Pps& p : ppss)
        if (p.ppsId == id)
            return p;
    throw BitstreamError("slice refers to an unknown PPS");
}

const Sps& ParameterSetContext::sps(std::uint32_t id) const
{
    for (const Sps& s : spss)
        if (s.spsId == id)
            return s;
    throw BitstreamError("PPS refers to an unknown SPS");
}

// The rbsp starts right after the NAL header, which arrives already parsed in nal. The recorded
// positions count bits from the start of rbsp.
SliceHeader parseSliceHeader(const NalHeader& nal, std::span<const std::uint8_t> rbsp,
                             const ParameterSetContext& context)
{
    require(isVcl(nal.type), "not a slice NAL unit");
    BitReader r(rbsp);
    SliceHeader h;
    h.nal = nal;
    h.firstSliceSegmentInPic = r.flag();
    if (isIrap(nal.type))
        h.noOutputOfPriorPics = r.flag();
    h.posPpsId = r.position();
    h.ppsId = r.ue();
    h.posAfterPpsId = r.position();
    const Pps& pps = context.pps(h.ppsId);
    const Sps& sps = context.sps(pps.spsId);

    // The first segment has address 0 by definition and cannot be dependent, so neither field is
    // coded. The address width follows from the picture size: 510 CTBs need 9 bits.
    if (!h.firstSliceSegmentInPic) {
        if (pps.dependentSliceSegmentsEnabled)
            h.dependentSliceSegment = r.flag();
        h.segmentAddress = r.u(ceilLog2(sps.picSizeInCtbs()));
    }
    // A dependent segment has none of these fields. Starting them all at the current position
    // gives it empty runs instead of stale offsets.
    h.posPocLsb = h.posAfterShortTermFields = h.posSao = h.posListModification
        = h.posAfterListModification = r.position();
    // For a dependent segment the slice type, reference sets and other skipped fields keep their
    // SliceHeader defaults; they are not copied from the preceding independent segment.
    if (!h.dependentSliceSegment)
        parseIndependentFields(r, h, pps, sps, context.layer);
    skipEntryPointsAndExtension(r, h, pps);
    h.posHeaderEnd = r.position();
    parseByteAlignment(r);
    // The reader is byte aligned here, so the division is exact. A header ending at bit 45 is
    // padded to 48 and its data starts at byte 6.
    h.sliceDataOffset = r.position() / 8;
    return h;
}

// Rebuilds the lists from parsed fields alone. The number in an entry depends on its kind: a POC
// difference for short-term, the POC LSB for long-term and 0 for inter-layer pictures.
ReferencePictureLists referencePictureLists(const SliceHeader& h)
{
    ReferencePictureLists lists;
    if (h.sliceType == I_SLICE)
        return lists;
    std::vector<ReferencePicture> before, after, longTerm, interLayer;
    for (std::size_t i = 0; i < h.rps.deltaPocS0.size(); ++i)
        if (h.rps.usedS0[i])
            before.push_back({ReferencePicture::ShortTerm, h.rps.deltaPocS0[i]});
    for (std::size_t i = 0; i < h.rps.deltaPocS1.size(); ++i)
        if (h.rps.usedS1[i])
            after.push_back({ReferencePicture::ShortTerm, h.rps.deltaPocS1[i]});
    for (const LongTermEntry& e : h.longTerm)
        if (e.used)
            longTerm.push_back({ReferencePicture::LongTerm, static_cast<int>(e.pocLsb)});
    for (int i = 0; i < h.numActiveRefLayerPics; ++i)
        interLayer.push_back({ReferencePicture::InterLayer, 0});

    auto build = [&](const std::vector<const std::vector<ReferencePicture>*>& order,
                     std::uint32_t active, bool modified,
                     const std::vector<std::uint32_t>& entries) {
        // The temporary list must cover all candidates even if fewer are active, because a
        // modified list may pick any of them.
        const std::uint32_t total = std::max<std::uint32_t>(
            active, static_cast<std::uint32_t>(h.numPicTotalCurr));
        std::vector<ReferencePicture> temp;
        // Repeats the candidates until the list is full: with one picture before, one after and 4
        // active entries it becomes before, after, before, after. The loop ends only if some set
        // has an entry.
        while (temp.size() < total) {
            for (const auto* set : order)
                for (const auto& pic : *set)
                    if (temp.size() < total)
                        temp.push_back(pic);
        }
        std::vector<ReferencePicture> out;
        for (std::uint32_t i = 0; i < active; ++i) {
            // Without modification the list is simply the start of temp. With it, entries holds
            // one index per active entry, as parseListModification stored them.
            const std::uint32_t idx = modified ? entries.at(i) : i;
            if (idx >= temp.size())
                throw BitstreamError("list_entry out of range");
            out.push_back(temp[idx]);
        }
        return out;
    };
    // List 0 prefers pictures before the current one in output order, list 1 those after it. The
    // order of the sets decides which picture gets the low indices.
    lists.list0 = build({&before, &interLayer, &after, &longTerm}, h.numRefIdxL0Active,
                        h.listModificationL0, h.listEntryL0);
    if (h.sliceType == B_SLICE)
        lists.list1 = build({&after, &before, &longTerm, &interLayer}, h.numRefIdxL1Active,
                            h.listModificationL1, h.listEntryL1);
    return lists;
}

} // namespace lumivex::hevc
