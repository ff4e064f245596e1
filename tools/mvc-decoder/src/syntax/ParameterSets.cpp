/*
 * Reads sequence and picture parameter sets from a bit reader into plain structures, and derives
 * from them the scaling matrices and the size of the decoded picture buffer. Fields are read
 * strictly in bitstream order, since one field missed or misread shifts the rest. Damage raises
 * CorruptData, and a valid but undecodable feature raises UnsupportedFeature, after which
 * refusedSps or refusedPps can build a stub from a reader placed at the start of the set. A PPS is
 * parsed without its SPS, so its scaling lists stay as coded until resolveScaling combines the
 * two.
 */
#include "syntax/ParameterSets.h"

#include "common/Error.h"
#include "syntax/ScanTables.h"

#include <algorithm>
#include <string>

namespace h264 {

namespace {

// Default scaling lists of Table 7-3 and 7-4, in zig-zag order.
constexpr uint8_t default4x4Intra[16] = {6,  13, 13, 20, 20, 20, 28, 28,
                                         28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t default4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                         24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t default8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t default8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Lists are coded in zig-zag order but stored in raster order, so entry i goes to the raster
// position the scan table gives for i. N must be 16 or 64, as any other size would use the 8x8
// table.
template <size_t N>
std::array<uint8_t, N> rasterFromZigzag(const uint8_t* zig)
{
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        if constexpr (N == 16)
            out[zigzag4x4[i]] = zig[i];
        else
            out[zigzag8x8[i]] = zig[i];
    }
    return out;
}

// Lists 0 to 2 are intra (Y, Cb, Cr) and 3 to 5 inter, in raster order.
std::array<uint8_t, 16> defaultList4x4(int i)
{
    return rasterFromZigzag<16>(i < 3 ? default4x4Intra : default4x4Inter);
}
std::array<uint8_t, 64> defaultList8x8(int i)
{
    return rasterFromZigzag<64>(i == 0 ? default8x8Intra : default8x8Inter);
}

// scaling_list() of 7.3.2.1.1.1; returns the list in raster order and whether the default was asked for.
template <size_t N>
std::array<uint8_t, N> readScalingList(BitReader& br, bool& useDefault)
{
    uint8_t zig[N];
    int lastScale = 8;
    int nextScale = 8;
    useDefault = false;
    for (size_t j = 0; j < N; ++j) {
        // Once nextScale is 0 no more deltas are in the stream, and the remaining entries repeat
        // the last value.
        if (nextScale != 0) {
            int32_t delta = br.se();
            if (delta < -128 || delta > 127)
                throw CorruptData("delta_scale out of range");
            // Adding 256 keeps the sum positive before the modulo. From the starting 8, a delta of
            // -2 gives 6, and a delta of -8 gives 0.
            nextScale = (lastScale + delta + 256) % 256;
            // A zero at the first entry asks for the default list. The returned list is then
            // filled with 8s and the caller must replace it. A zero at a later entry just ends the
            // coded part.
            useDefault = (j == 0 && nextScale == 0);
        }
        zig[j] = uint8_t(nextScale == 0 ? lastScale : nextScale);
        lastScale = zig[j];
    }
    return rasterFromZigzag<N>(zig);
}

// Reads an unsigned value of at most max. A read past the end is refused as well, since its value
// means nothing. The bound also lets callers add 1 or size a vector without overflow or a huge
// allocation.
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

// Steps over the HRD parameters, which decoding does not use. Their length depends on the count,
// so it has to be read: a coded 0 means one entry, and 31 means 32.
void skipHrd(BitReader& br)
{
    uint32_t cpbCnt = ueMax(br, 31, "cpb_cnt_minus1") + 1;
    br.skip(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpbCnt; ++i) {
        br.ue();
        br.ue();
        br.skip(1);
    }
    br.skip(20); // the four length fields
}

// VUI (E.1.1). A damaged VUI is not worth refusing a stream for: what could not be read is dropped.
Vui parseVui(BitReader& br)
{
    Vui v;
    if (br.flag()) { // aspect_ratio_info_present_flag
        // The value 255 means the aspect ratio is written out, as a 16-bit width and a 16-bit
        // height.
        if (br.u(8) == 255)
            br.skip(32);
    }
    if (br.flag())
        br.skip(1);
    if (br.flag()) { // video_signal_type_present_flag
        br.skip(4);
        // The colour description, three codes of 8 bits, has its own presence flag.
        if (br.flag())
            br.skip(24);
    }
    if (br.flag()) { // chroma_loc_info_present_flag
        br.ue();
        br.ue();
    }
    v.timingInfoPresent = br.flag();
    if (v.timingInfoPresent) {
        v.numUnitsInTick = br.u(32);
        v.timeScale = br.u(32);
        br.skip(1);
    }
    bool nalHrd = br.flag();
    if (nalHrd)
        skipHrd(br);
    bool vclHrd = br.flag();
    if (vclHrd)
        skipHrd(br);
    // The low delay flag is in the stream once, if either HRD was present.
    if (nalHrd || vclHrd)
        br.skip(1);
    br.skip(1); // pic_struct_present_flag
    v.bitstreamRestriction = br.flag();
    if (v.bitstreamRestriction) {
        // The motion vector flag and the four size and vector limits are unused, but they stand
        // before the two buffer values needed here.
        br.skip(1);
        br.ue();
        br.ue();
        br.ue();
        br.ue();
        v.numReorderFrames = br.ue();
        v.maxDecFrameBuffering = br.ue();
    }
    // Both buffer values count frames and the standard's buffer holds at most 16, so a larger
    // number means damage. A fresh Vui is returned so that no half-read value gets out.
    if (br.overrun() || v.numReorderFrames > 16 || v.maxDecFrameBuffering > 16) {
        Vui dropped;
        return dropped;
    }
    // Set last, once the values have passed the check, because dpbFrames uses the buffering limit
    // only when this is true.
    v.present = true;
    return v;
}

// Tells whether an SPS of this profile carries the chroma format, bit depth and scaling matrix
// fields. A wrong answer would make parseSps read the following fields from the wrong bits.
bool highProfile(uint8_t p)
{
    switch (p) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// Reads the view dependencies of an MVC subset SPS: the view ids, then the anchor references of
// the views, then their non-anchor references. These are separate loops because the stream groups
// them that way. Index 0 of each reference pair is list 0 and index 1 is list 1.
void parseMvcExtension(BitReader& br, Sps& s)
{
    uint32_t numViews = ueMax(br, 1023, "num_views_minus1") + 1;
    s.views.resize(numViews);
    for (auto& view : s.views)
        view.viewId = uint16_t(ueMax(br, 1023, "view_id"));
    auto readRefs = [&](std::vector<uint16_t>& refs) {
        uint32_t n = ueMax(br, 15, "number of inter-view references");
        refs.resize(n);
        for (auto& r : refs)
            r = uint16_t(ueMax(br, 1023, "inter-view reference"));
    };
    // View 0 is the base view, which refers to no other view, so the stream has no entry for it
    // and counting starts at 1.
    for (uint32_t i = 1; i < numViews; ++i) {
        readRefs(s.views[i].anchorRefs[0]);
        readRefs(s.views[i].anchorRefs[1]);
    }
    for (uint32_t i = 1; i < numViews; ++i) {
        readRefs(s.views[i].nonAnchorRefs[0]);
        readRefs(s.views[i].nonAnchorRefs[1]);
    }
    // The level values signalled per operation point are not needed for decoding.
    uint32_t levels = ueMax(br, 63, "num_level_values_signalled_minus1") + 1;
    for (uint32_t i = 0; i < levels; ++i) {
        br.skip(8);
        uint32_t ops = ueMax(br, 1023, "num_applicable_ops_minus1") + 1;
        for (uint32_t j = 0; j < ops; ++j) {
            br.skip(3);
            uint32_t targets = ueMax(br, 1023, "applicable_op_num_target_views_minus1") + 1;
            for (uint32_t k = 0; k < targets; ++k)
                br.ue();
            br.ue();
            // The counts allow 64 * 1024 * 1024 targets, so checking after each operation point
            // stops a truncated set early.
            if (br.overrun())
                throw CorruptData("truncated MVC extension");
        }
    }
    if (br.overrun())
        throw CorruptData("truncated MVC extension");
}

} // namespace

// The weight 16 is the neutral one: every coefficient position is scaled alike.
ScalingMatrices ScalingMatrices::flat()
{
    ScalingMatrices m;
    for (auto& l : m.list4x4)
        l.fill(16);
    for (auto& l : m.list8x8)
        l.fill(16);
    return m;
}

// Parses an SPS, or a subset SPS with its MVC extension. Most unsupported features are thrown only
// after the whole set has been read, so damage found on the way is reported as damage first. The
// reader must stand at profile_idc.
Sps parseSps(BitReader& br, bool subset)
{
    Sps s;
    s.isSubset = subset;
    s.profileIdc = uint8_t(br.u(8));
    s.constraintFlags = uint8_t(br.u(8));
    s.levelIdc = uint8_t(br.u(8));
    s.id = ueMax(br, 31, "seq_parameter_set_id");
    // Kept aside until the checks at the end, because the fields after it must be read either way.
    bool separateColourPlane = false;
    if (highProfile(s.profileIdc)) {
        s.chromaFormatIdc = ueMax(br, 3, "chroma_format_idc");
        if (s.chromaFormatIdc == 3)
            separateColourPlane = br.flag();
        s.bitDepthLuma = ueMax(br, 6, "bit_depth_luma_minus8") + 8;
        s.bitDepthChroma = ueMax(br, 6, "bit_depth_chroma_minus8") + 8;
        s.qpprimeYZeroTransformBypass = br.flag();
        s.seqScalingMatrixPresent = br.flag();
        if (s.seqScalingMatrixPresent) {
            // Six 4x4 lists are followed by two 8x8 lists, or by six in 4:4:4.
            int count = s.chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < count; ++i) {
                bool present = br.flag();
                bool useDefault = false;
                if (i < 6) {
                    if (present) {
                        auto l = readScalingList<16>(br, useDefault);
                        // A list that is not sent falls back to the one before it, except 0 and 3,
                        // which start the intra and inter groups. If just list 0 is sent, 1 and 2
                        // copy it, 3 takes the inter default, and 4 and 5 copy that.
                        s.scaling.list4x4[size_t(i)] = useDefault ? defaultList4x4(i) : l;
                    } else {
                        // Fall-back rule A (Table 7-2)
                        s.scaling.list4x4[size_t(i)] = (i == 0 || i == 3)
                                                           ? defaultList4x4(i)
                                                           : s.scaling.list4x4[size_t(i - 1)];
                    }
                } else if (i < 8) {
                    if (present) {
                        auto l = readScalingList<64>(br, useDefault);
                        s.scaling.list8x8[size_t(i - 6)] = useDefault ? defaultList8x8(i - 6) : l;
                    } else {
                        s.scaling.list8x8[size_t(i - 6)] = defaultList8x8(i - 6);
                    }
                } else if (present) {
                    // The bits still have to be consumed, or the fields after the lists would be
                    // misread.
                    readScalingList<64>(br, useDefault); // 4:4:4 chroma lists: refused below
                }
            }
        } else {
            s.scaling = ScalingMatrices::flat();
        }
    } else {
        s.scaling = ScalingMatrices::flat();
    }
    s.log2MaxFrameNum = ueMax(br, 12, "log2_max_frame_num_minus4") + 4;
    s.pocType = ueMax(br, 2, "pic_order_cnt_type");
    // Type 2 has no fields of its own, since picture order then follows decoding order.
    if (s.pocType == 0) {
        s.log2MaxPocLsb = ueMax(br, 12, "log2_max_pic_order_cnt_lsb_minus4") + 4;
    } else if (s.pocType == 1) {
        s.deltaPicOrderAlwaysZero = br.flag();
        s.offsetForNonRefPic = br.se();
        s.offsetForTopToBottomField = br.se();
        uint32_t n = ueMax(br, 255, "num_ref_frames_in_pic_order_cnt_cycle");
        s.offsetForRefFrame.resize(n);
        for (auto& o : s.offsetForRefFrame)
            o = br.se();
    }
    s.maxNumRefFrames = ueMax(br, 16, "max_num_ref_frames");
    s.gapsInFrameNumAllowed = br.flag();
    s.widthMbs = ueMax(br, 1023, "pic_width_in_mbs_minus1") + 1;
    uint32_t mapUnits = ueMax(br, 1023, "pic_height_in_map_units_minus1") + 1;
    s.frameMbsOnly = br.flag();
    if (!s.frameMbsOnly)
        br.skip(1); // mb_adaptive_frame_field_flag
    // A map unit covers two macroblock rows when field coding is allowed: 34 units then give 68
    // rows, or 1088 lines. This is why the flag must be known before the height is computed.
    s.heightMbs = mapUnits * (s.frameMbsOnly ? 1 : 2);
    s.direct8x8Inference = br.flag();
    s.frameCropping = br.flag();
    if (s.frameCropping) {
        // Initialisers in one declaration run from left to right, which matches the left, right,
        // top, bottom order in the stream.
        uint32_t l = br.ue(), r = br.ue(), t = br.ue(), b = br.ue();
        // CropUnitX = 2, CropUnitY = 2 for 4:2:0 frames (7-19, 7-20)
        uint64_t cw = 2, ch = s.frameMbsOnly ? 2 : 4;
        if (uint64_t(l + r) * cw >= s.widthSamples() || uint64_t(t + b) * ch >= s.heightSamples())
            throw CorruptData("frame cropping larger than the picture");
        // Offsets are stored in luma samples. A bottom offset of 4 in a frame-only stream gives 4
        // * 2 = 8 lines, which cuts 1088 to 1080.
        s.cropLeft = uint32_t(l * cw);
        s.cropRight = uint32_t(r * cw);
        s.cropTop = uint32_t(t * ch);
        s.cropBottom = uint32_t(b * ch);
    }
    // Checked before the VUI, because parseVui drops its own result when the data runs out there.
    if (br.overrun())
        throw CorruptData("truncated sequence parameter set");
    if (br.flag())
        s.vui = parseVui(br);

    if (subset) {
        if (s.profileIdc == 83 || s.profileIdc == 86)
            throw UnsupportedFeature("Scalable video is not supported.");
        // These profiles carry the MVC extension. For others, views is left as constructed.
        if (s.profileIdc == 118 || s.profileIdc == 128 || s.profileIdc == 134) {
            br.skip(1); // bit_equal_to_one
            parseMvcExtension(br, s);
            // mvc_vui_parameters_extension is not needed for decoding.
        }
    }

    // What we refuse, named (checked after parsing so the values above are known valid).
    if (!s.frameMbsOnly)
        throw UnsupportedFeature("Interlaced video is not supported.");
    if (separateColourPlane)
        throw UnsupportedFeature("Separate colour planes are not supported.");
    if (s.chromaFormatIdc == 0)
        throw UnsupportedFeature("Monochrome video is not supported.");
    if (s.chromaFormatIdc == 2)
        throw UnsupportedFeature("4:2:2 chroma is not supported.");
    if (s.chromaFormatIdc == 3)
        throw UnsupportedFeature("4:4:4 chroma is not supported.");
    if (s.bitDepthLuma != 8 || s.bitDepthChroma != 8)
        throw UnsupportedFeature("Bit depths above 8 are not supported.");
    if (s.qpprimeYZeroTransformBypass)
        throw UnsupportedFeature("Lossless coding (transform bypass) is not supported.");
    // Sizes bounded by the largest level (6.2: 139264 macroblocks per frame).
    if (uint64_t(s.widthMbs) * s.heightMbs > 139264)
        throw CorruptData("picture size beyond every level limit");
    return s;
}

// Parses a PPS without looking at the SPS it names, which may arrive later or be replaced. Scaling
// lists are therefore stored as coded, together with flags that say which were sent and which
// asked for the default.
Pps parsePps(BitReader& br)
{
    Pps p;
    p.id = ueMax(br, 255, "pic_parameter_set_id");
    p.spsId = ueMax(br, 31, "seq_parameter_set_id");
    p.entropyCodingModeFlag = br.flag();
    p.bottomFieldPicOrderInFramePresent = br.flag();
    p.numSliceGroups = ueMax(br, 7, "num_slice_groups_minus1") + 1;
    // Thrown at once, because the slice group fields that would follow are not parsed and
    // everything after them would be misread.
    if (p.numSliceGroups > 1)
        throw UnsupportedFeature("Flexible macroblock ordering (slice groups) is not supported.");
    p.numRefIdxDefaultActive[0] = ueMax(br, 31, "num_ref_idx_l0_default_active_minus1") + 1;
    p.numRefIdxDefaultActive[1] = ueMax(br, 31, "num_ref_idx_l1_default_active_minus1") + 1;
    p.weightedPredFlag = br.flag();
    p.weightedBipredIdc = br.u(2);
    if (p.weightedBipredIdc > 2)
        throw CorruptData("weighted_bipred_idc out of range");
    // The coded range of -26 to 25 gives a QP of 0 to 51, the full range for 8-bit video.
    p.picInitQp = 26 + seRange(br, -26, 25, "pic_init_qp_minus26");
    p.picInitQs = 26 + seRange(br, -26, 25, "pic_init_qs_minus26");
    p.chromaQpIndexOffset = seRange(br, -12, 12, "chroma_qp_index_offset");
    // The second offset equals the first unless the optional tail below replaces it.
    p.secondChromaQpIndexOffset = p.chromaQpIndexOffset;
    p.deblockingFilterControlPresent = br.flag();
    p.constrainedIntraPred = br.flag();
    p.redundantPicCntPresent = br.flag();
    if (br.overrun())
        throw CorruptData("truncated picture parameter set");
    // The tail from here on is optional: older profiles end the set here, so the remaining data
    // decides whether it is read.
    if (br.moreRbspData()) {
        p.transform8x8Mode = br.flag();
        p.picScalingMatrixPresent = br.flag();
        if (p.picScalingMatrixPresent) {
            // Two 8x8 lists are enough, because parseSps refuses 4:4:4, the one format that has
            // six.
            int count = 6 + (p.transform8x8Mode ? 2 : 0);
            for (int i = 0; i < count; ++i) {
                p.listPresent[size_t(i)] = br.flag();
                if (!p.listPresent[size_t(i)])
                    continue;
                bool useDefault = false;
                if (i < 6)
                    p.coded.list4x4[size_t(i)] = readScalingList<16>(br, useDefault);
                else
                    p.coded.list8x8[size_t(i - 6)] = readScalingList<64>(br, useDefault);
                p.useDefault[size_t(i)] = useDefault;
            }
        }
        p.secondChromaQpIndexOffset = seRange(br, -12, 12, "second_chroma_qp_index_offset");
    }
    if (p.redundantPicCntPresent)
        throw UnsupportedFeature("Redundant slices are not supported.");
    return p;
}

// Builds a stub that holds the id and the reason for refusal, while its other fields keep their
// defaults. The reader is taken by value and must stand at the start of the set. The id is not
// range checked here, so whoever stores the stub must check it.
Sps refusedSps(BitReader br, const std::string& what)
{
    Sps s;
    br.skip(24); // profile_idc, the constraint flags, level_idc
    s.id = br.ue();
    s.refused = what;
    return s;
}

// As refusedSps, but the id is the first field of a PPS, so nothing is skipped. spsId keeps its
// default and does not name the real SPS.
Pps refusedPps(BitReader br, const std::string& what)
{
    Pps p;
    p.id = br.ue();
    p.refused = what;
    return p;
}

// Gives the scaling lists that apply to a slice using this SPS and PPS. Lists sent in the PPS win,
// and gaps are filled by the fall-back rules. Under rule B, a PPS that sends just list 0 has 1 and
// 2 copy it, while 3 comes from the SPS and 4 and 5 copy 3.
ScalingMatrices resolveScaling(const Sps& sps, const Pps& pps)
{
    if (!pps.picScalingMatrixPresent)
        return sps.scaling; // flat when the SPS has none either
    ScalingMatrices m;
    // Fall-back rule A without a sequence matrix, rule B with one (Table 7-2).
    const bool ruleB = sps.seqScalingMatrixPresent;
    // Must run upwards, since a missing list copies the finished list before it.
    for (int i = 0; i < 6; ++i) {
        size_t k = size_t(i);
        if (pps.listPresent[k])
            m.list4x4[k] = pps.useDefault[k] ? defaultList4x4(i) : pps.coded.list4x4[k];
        else if (i == 0 || i == 3)
            m.list4x4[k] = ruleB ? sps.scaling.list4x4[k] : defaultList4x4(i);
        else
            m.list4x4[k] = m.list4x4[k - 1];
    }
    // The 8x8 lists do not copy each other: each falls back by itself to the SPS or the default.
    // Without the 8x8 transform mode the PPS codes none of them, so its flags are not consulted.
    for (int i = 0; i < 2; ++i) {
        size_t k = size_t(i);
        if (!pps.transform8x8Mode)
            m.list8x8[k] = ruleB ? sps.scaling.list8x8[k] : defaultList8x8(i);
        else if (pps.listPresent[6 + k])
            m.list8x8[k] = pps.useDefault[6 + k] ? defaultList8x8(i) : pps.coded.list8x8[k];
        else
            m.list8x8[k] = ruleB ? sps.scaling.list8x8[k] : defaultList8x8(i);
    }
    return m;
}

// Returns how many macroblocks the decoded picture buffer may hold at a level, given as level_idc,
// ten times the level number. constraintSet3 matters for level_idc 11 alone.
uint32_t maxDpbMbs(uint8_t levelIdc, bool constraintSet3)
{
    // Table A-1
    switch (levelIdc) {
    case 9:
        return 396;
    case 10:
        return 396;
    case 11:
        // With the constraint flag set, level_idc 11 means level 1b, which has the smaller buffer
        // of level 1.
        return constraintSet3 ? 396 : 900;
    case 12:
        return 2376;
    case 13:
        return 2376;
    case 20:
        return 2376;
    case 21:
        return 4752;
    case 22:
        return 8100;
    case 30:
        return 8100;
    case 31:
        return 18000;
    case 32:
        return 20480;
    case 40:
        return 32768;
    case 41:
        return 32768;
    case 42:
        return 34816;
    case 50:
        return 110400;
    case 51:
        return 184320;
    case 52:
        return 184320;
    default:
        return 184320; // unknown levels (6.x): the largest we know
    }
}

// Returns the buffer size in frames, never less than 1. At level 4.1 a picture of 120 x 68
// macroblocks gives 32768 / 8160, rounded down to 4 frames.
uint32_t Sps::dpbFrames() const
{
    // A.3.1 item h / A.3.2 item f: MaxDpbFrames = Min(MaxDpbMbs / (PicWidthInMbs * FrameHeightInMbs), 16)
    uint64_t frameMbs = uint64_t(widthMbs) * heightMbs;
    // A size of zero would divide by zero, so it takes the maximum of 16. Constraint flag 0 is the
    // top bit of the byte, which puts flag 3 at bit 4.
    uint32_t frames = frameMbs ? uint32_t(std::min<uint64_t>(
                          maxDpbMbs(levelIdc, (constraintFlags >> 4) & 1) / frameMbs, 16))
                               : 16;
    // The stream's own limit replaces the level's, whether larger or smaller.
    if (vui.present && vui.bitstreamRestriction)
        frames = std::max(vui.maxDecFrameBuffering, 1u);
    // The buffer must at least hold the reference frames the SPS declares, even when the level or
    // the VUI gives a smaller number.
    return std::max(frames, std::max(maxNumRefFrames, 1u));
}

} // namespace h264
