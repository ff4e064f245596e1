// End to end for intra prediction, scaling, transforms and deblocking: libx264 streams aimed
// at them (intra-only pictures, scaling matrices, extreme QPs, slices and the deblocking
// controls, intra macroblocks in inter pictures under constrained_intra_pred), CAVLC and
// CABAC, every frame equal to libavcodec's. Two controls libx264 never writes are made by
// rewriting its streams: disable_deblocking_filter_idc 2 in every slice header, and a
// second_chroma_qp_index_offset other than the first.
#include "Oracle.h"
#include "bitstream/AnnexB.h"
#include "bitstream/BitReader.h"
#include "child_process.h"
#include "front_streams.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using namespace h264;

// Chooses the edit rewriteStream makes between encoding and decoding. With None the encoder's
// bytes reach both decoders unchanged.
enum class Rewrite { None, SliceEdgesKept, SecondChromaOffset };

// One row of the table below. A null x264 means x264Params builds the options, and a row that
// leaves out rewrite gets None.
struct ReconStream {
    const char* name;
    const char* source; // lavfi source
    int frames;
    const char* x264;
    Rewrite rewrite = Rewrite::None;
};

constexpr const char* testsrc = "testsrc2=size=176x144:rate=25";
constexpr const char* mandel = "mandelbrot=size=352x288:rate=25";
constexpr const char* life = "life=size=352x288:rate=25:mold=10:ratio=0.3";
// Asymmetric matrices: a transposed or misplaced weight changes the pictures.
constexpr const char* asymCqm = "cqm4iy=6,9,14,20,12,17,23,30,19,26,33,40,28,36,44,52:cqm4ic=10,14,"
                                "22,30,12,18,26,36,16,22,30,40,20,28,38,48:"
                                "cqm4py=8,10,16,22,14,18,22,28,20,24,28,34,26,30,36,42:cqm4pc=12,"
                                "16,20,24,14,18,22,26,18,22,26,30,22,26,30,34:"
                                "cqm8i=6,8,10,12,14,16,18,20,9,11,13,15,17,19,21,23,12,14,16,18,20,"
                                "22,24,26,15,17,19,21,23,25,27,29,"
                                "18,20,22,24,26,28,30,32,21,23,25,27,29,31,33,35,24,26,28,30,32,34,"
                                "36,38,27,29,31,33,35,37,39,41:"
                                "cqm8p=8,9,10,11,12,13,14,15,12,13,14,15,16,17,18,19,16,17,18,19,"
                                "20,21,22,23,20,21,22,23,24,25,26,27,"
                                "24,25,26,27,28,29,30,31,28,29,30,31,32,33,34,35,32,33,34,35,36,37,"
                                "38,39,36,37,38,39,40,41,42,43";

// The name does three jobs: it becomes the gtest suffix, so it must be unique and hold only
// letters, digits and underscores; it names the temporary file; and x264Params matches on it for
// the two rows whose options are null.
const ReconStream streams[] = {
    {"intra4x4_cavlc", testsrc, 4, "cabac=0:keyint=1:8x8dct=0"},
    {"intra4x4_cabac", testsrc, 4, "keyint=1:8x8dct=0"},
    {"intra8x8_cavlc", testsrc, 4, "cabac=0:keyint=1:8x8dct=1"},
    {"intra8x8_cabac", testsrc, 4, "keyint=1:8x8dct=1"},
    {"intra_cqm_jvt_cabac", testsrc, 4, "keyint=1:cqm=jvt"},
    {"intra_cqm_asym_cavlc", testsrc, 4, nullptr},
    {"cqm_asym_cabac", mandel, 8, nullptr},
    {"intra_qp1_cabac", testsrc, 3, "keyint=1:qp=1"},
    {"intra_qp2_cavlc", testsrc, 3, "cabac=0:keyint=1:qp=2:8x8dct=0"},
    {"intra_qp3_cavlc", testsrc, 3, "cabac=0:keyint=1:qp=3"},
    {"intra_qp48_cavlc", testsrc, 3, "cabac=0:keyint=1:qp=48"},
    {"intra_qp51_cabac", testsrc, 3, "keyint=1:qp=51"},
    {"noisy_qp50_cabac", "testsrc2=size=176x144:rate=25,noise=alls=30:allf=t", 8, "bframes=2:qp=50"},
    {"intra_slices_across_cabac", testsrc, 3, "keyint=1:slices=4"},
    {"intra_slices_kept_cavlc", testsrc, 3, "cabac=0:keyint=1:slices=4", Rewrite::SliceEdgesKept},
    {"slices_kept_cabac", mandel, 6, "slices=3:bframes=1", Rewrite::SliceEdgesKept},
    {"deblock_offsets_cabac", testsrc, 6, "deblock=-3,2:chroma-qp-offset=-4:bframes=1"},
    {"deblock_offsets_cavlc", testsrc, 6, "cabac=0:deblock=6,-6:chroma-qp-offset=5"},
    {"no_deblock_cavlc", testsrc, 3, "cabac=0:keyint=1:no-deblock=1"},
    {"second_chroma_offset_cabac", mandel, 6, "chroma-qp-offset=2:bframes=1",
     Rewrite::SecondChromaOffset},
    {"constrained_intra_cabac", mandel, 16, "constrained-intra=1:bframes=2:keyint=60"},
    {"constrained_intra_cavlc", life, 16,
     "cabac=0:constrained-intra=1:bframes=0:keyint=60:8x8dct=1"},
    {"intra_in_inter_cavlc", life, 16, "cabac=0:bframes=3:keyint=60:ref=3"},
};

// The asymmetric matrices are long and shared, so the two rows that use them are matched by name
// and their options joined here. A row with a null x264 needs its own branch, because building a
// std::string from a null pointer is undefined.
std::string x264Params(const ReconStream& s)
{
    if (std::string(s.name) == "intra_cqm_asym_cavlc")
        return std::string("cabac=0:keyint=1:") + asymCqm;
    if (std::string(s.name) == "cqm_asym_cabac")
        return std::string("bframes=2:") + asymCqm;
    return s.x264;
}

// --- Stream rewriting --------------------------------------------------------------------

struct Bits {
    std::vector<uint8_t> v; // one bit per entry
    // Unpacks the most significant bit first, so an index into v is the same as a bit position in
    // the byte buffer: 0x65 becomes 0,1,1,0,0,1,0,1.
    static Bits of(const std::vector<uint8_t>& bytes)
    {
        Bits b;
        for (uint8_t x : bytes)
            for (int i = 7; i >= 0; --i)
                b.v.push_back(uint8_t((x >> i) & 1));
        return b;
    }
    // Walks back over trailing zeros to the last one bit, which in an RBSP is the stop bit. For
    // 1011 0000 p goes from 8 to 4 and the result is 3. The input must contain a one, or p - 1
    // wraps around.
    size_t stopBit() const
    {
        size_t p = v.size();
        while (p > 0 && !v[p - 1])
            --p;
        return p - 1;
    }
};

// Length in bits of the Exp-Golomb code of v: len zeros, a one, then len more bits, where len is
// floor(log2(v + 1)). 0 takes 1 bit and 2 takes 3. The 64-bit sum keeps v + 1 from wrapping at the
// largest uint32_t.
size_t ueLength(uint32_t v)
{
    size_t len = 0;
    while (((uint64_t(v) + 1) >> len) > 1)
        ++len;
    return 2 * len + 1;
}

// A signed value is first mapped to an unsigned code number, positive v to 2v - 1 and the rest to
// -2v. So -3 maps to 6 and takes 5 bits.
size_t seLength(int32_t v) { return ueLength(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }

// Parameter sets seen so far, for parseSliceHeader to look up. An unknown id gives null, and the
// flag argument is ignored. A later set with the same id replaces the earlier one.
struct Sets : ParameterSetLookup {
    std::map<uint32_t, Sps> sps_;
    std::map<uint32_t, Pps> pps_;
    const Pps* pps(uint32_t id, bool) const override
    {
        return pps_.count(id) ? &pps_.at(id) : nullptr;
    }
    const Sps* sps(uint32_t id, bool) const override
    {
        return sps_.count(id) ? &sps_.at(id) : nullptr;
    }
};

// Splits the stream into NAL units and goes through them in order, so a parameter set is stored
// before the slices that refer to it are parsed. A unit touched by the chosen rewrite is written
// anew from its bits; the others are copied byte for byte.
std::vector<uint8_t> rewriteStream(const std::vector<uint8_t>& stream, Rewrite what)
{
    std::vector<std::vector<uint8_t>> nals;
    AnnexBSplitter split;
    auto sink = [&](const uint8_t* p, size_t n) { nals.emplace_back(p, p + n); };
    split.push(stream.data(), stream.size(), sink);
    split.flush(sink);
    Sets sets;
    std::vector<uint8_t> out;
    for (const auto& nal : nals) {
        NalHeader h;
        size_t hb = parseNalHeader(nal.data(), nal.size(), h);
        std::vector<uint8_t> rbsp;
        unescapeRbsp(nal.data(), nal.size(), hb, rbsp);
        BitReader br(rbsp.data(), rbsp.size());
        // Taken from the unescaped bytes, so that indices agree with the positions br reports.
        // Emulation prevention bytes would shift them.
        Bits bits = Bits::of(rbsp);
        std::vector<uint8_t> newBits;
        bool rewritten = false;
        if (h.type == NalSps) {
            Sps s = parseSps(br, false);
            sets.sps_[s.id] = s;
        } else if (h.type == NalPps) {
            // Parsed in either rewrite mode, since slice headers cannot be read without their PPS.
            Pps p = parsePps(br);
            if (what == Rewrite::SecondChromaOffset) {
                // second_chroma_qp_index_offset is the last element of libx264's PPS.
                size_t end = bits.stopBit() - seLength(p.secondChromaQpIndexOffset);
                newBits.assign(bits.v.begin(), bits.v.begin() + ptrdiff_t(end));
                // Always differs from the first offset. The allowed range is -12 to 12, so the
                // first offset must be at least -5.
                p.secondChromaQpIndexOffset = p.chromaQpIndexOffset - 7;
                front_test::BitWriter w;
                for (uint8_t b : newBits)
                    w.u(1, b);
                w.se(p.secondChromaQpIndexOffset);
                // Reusing the first byte keeps the unit's type and nal_ref_idc. The start code,
                // stop bit and escaping are left to nal(), as the bits handed over are unescaped
                // and end before the stop bit.
                std::vector<uint8_t> n = w.nal(nal[0]);
                out.insert(out.end(), n.begin(), n.end());
                rewritten = true;
            }
            sets.pps_[p.id] = p;
        } else if ((h.type == NalSlice || h.type == NalIdrSlice)
                   && what == Rewrite::SliceEdgesKept) {
            SliceHeader sh = parseSliceHeader(br, h, sets);
            const Pps& pps = sets.pps_.at(sh.ppsId);
            // The length sum below counts a one-bit idc of 0 followed by both offsets. Any other
            // idc has a longer code, and idc 1 has no offsets after it, so the cut would fall in
            // the wrong place.
            EXPECT_EQ(sh.disableDeblockingFilterIdc, 0u);
            // The deblocking fields end the header: rewrite them with idc 2.
            size_t fields = ueLength(0) + seLength(sh.sliceAlphaC0Offset / 2)
                            + seLength(sh.sliceBetaOffset / 2);
            size_t at = size_t(sh.sliceDataBitOffset) - fields;
            front_test::BitWriter w;
            for (size_t i = 0; i < at; ++i)
                w.u(1, bits.v[i]);
            w.ue(2);
            w.se(sh.sliceAlphaC0Offset / 2);
            w.se(sh.sliceBetaOffset / 2);
            size_t from = size_t(sh.sliceDataBitOffset);
            if (pps.entropyCodingModeFlag) {
                // cabac_alignment_one_bits for the new header length, then the data from its byte.
                size_t newLen = at + ueLength(2) + fields - ueLength(0);
                for (size_t i = newLen; i % 8; ++i)
                    w.u(1, 1);
                // Skips the old alignment bits, which were counted for the old header length.
                // CAVLC data has no alignment and simply follows on, two bits later than before.
                from = (from + 7) & ~size_t(7);
            }
            // Stops short of the old stop bit, because nal() ends the unit with its own.
            for (size_t i = from; i < bits.stopBit(); ++i)
                w.u(1, bits.v[i]);
            std::vector<uint8_t> n = w.nal(nal[0]);
            out.insert(out.end(), n.begin(), n.end());
            rewritten = true;
        }
        // The splitter hands over units without start codes, so one is put back. The bytes are
        // still escaped and need no other change.
        if (!rewritten) {
            const uint8_t sc[4] = {0, 0, 0, 1};
            out.insert(out.end(), sc, sc + 4);
            out.insert(out.end(), nal.begin(), nal.end());
        }
    }
    return out;
}

class ReconStreams : public ::testing::TestWithParam<ReconStream> {};

} // namespace

TEST_P(ReconStreams, EveryFrameEqualsLibavcodec)
{
    const ReconStream& s = GetParam();
    tool_test::TempDir dir;
    std::string path = dir.file(std::string(s.name) + ".264");
    // Encodes to a raw Annex B file. Forcing yuv420p fixes the sample format whatever the lavfi
    // source produces.
    tool_test::Outcome r = tool_test::run({"ffmpeg",    "-nostdin",     "-hide_banner",
                                           "-loglevel", "error",        "-y",
                                           "-f",        "lavfi",        "-i",
                                           s.source,    "-frames:v",    std::to_string(s.frames),
                                           "-pix_fmt",  "yuv420p",      "-c:v",
                                           "libx264",   "-x264-params", x264Params(s),
                                           "-f",        "h264",         path},
                                          dir, tool_test::hang_seconds);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> stream = mvcdec_test::readFile(path);
    if (s.rewrite != Rewrite::None)
        stream = rewriteStream(stream, s.rewrite);
    // The reference decodes the rewritten bytes too, so both decoders are given the same input.
    mvcdec_test::Decoded ref = mvcdec_test::decodeWithLibav(stream);
    // Guards the comparison: a reference that lost frames could otherwise agree with a decoder
    // that lost the same ones.
    ASSERT_EQ(int(ref.frames.size()), s.frames);
    mvcdec_test::Decoded ours = mvcdec_test::decodeWithOurs(stream);
    // Must come before the checks on error, which would turn the skip into a failure.
    if (ours.error.find("not built yet") != std::string::npos)
        GTEST_SKIP() << "waits for a stage: " << ours.error;
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    EXPECT_EQ(mvcdec_test::firstDifference(ours, ref), "");
    if (s.rewrite != Rewrite::None) {
        // The rewritten control changes the pictures: libavcodec read it as meant.
        mvcdec_test::Decoded plain = mvcdec_test::decodeWithLibav(mvcdec_test::readFile(path));
        EXPECT_NE(mvcdec_test::md5Hex(plain.frames), mvcdec_test::md5Hex(ref.frames));
    }
}

INSTANTIATE_TEST_SUITE_P(X264, ReconStreams, ::testing::ValuesIn(streams),
                         [](const ::testing::TestParamInfo<ReconStream>& i) {
                             return std::string(i.param.name);
                         });

// I_PCM, which libx264 never writes: a 2x2-macroblock CAVLC picture of I_PCM macroblocks
// (smooth gradients) and Intra16x16 DC macroblocks without residual at QP 40. Deblocking
// takes QPY 0 for the I_PCM side (and QPc of 0 with chroma_qp_index_offset 3), which gives
// other samples than the I_PCM macroblock's QPY would.
TEST(ReconPcm, EqualsLibavcodec)
{
    using front_test::BitWriter;
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& n) {
        stream.insert(stream.end(), n.begin(), n.end());
    };
    BitWriter sps;
    sps.u(8, 77); // Main profile
    sps.u(8, 0);
    sps.u(8, 30);
    sps.ue(0);   // seq_parameter_set_id
    // Gives frame_num 4 bits, which is the width put into the slice header below.
    sps.ue(0);   // log2_max_frame_num_minus4
    // Type 2 derives output order from decoding order, so the slice header carries no picture
    // order count fields.
    sps.ue(2);   // pic_order_cnt_type
    sps.ue(1);   // max_num_ref_frames
    sps.u(1, 0); // gaps_in_frame_num_value_allowed_flag
    sps.ue(1);   // pic_width_in_mbs_minus1
    sps.ue(1);   // pic_height_in_map_units_minus1
    sps.u(1, 1); // frame_mbs_only_flag
    sps.u(1, 1); // direct_8x8_inference_flag
    sps.u(1, 0); // frame_cropping_flag
    sps.u(1, 0); // vui_parameters_present_flag
    add(sps.nal(0x67));
    BitWriter pps;
    pps.ue(0);   // pic_parameter_set_id
    pps.ue(0);   // seq_parameter_set_id
    pps.u(1, 0); // entropy_coding_mode_flag: CAVLC
    pps.u(1, 0); // bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);   // num_slice_groups_minus1
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(2, 0);
    // The slice adds its slice_qp_delta of 14 to 26, which makes QP 40.
    pps.se(0); // pic_init_qp_minus26
    pps.se(0);
    // On an edge between the two kinds of macroblock, chroma QPc is 3 on the I_PCM side and 37 on
    // the other (40 + 3 = 43 in the table), so the filter works with (3 + 37 + 1) >> 1 = 20.
    pps.se(3);   // chroma_qp_index_offset
    // Makes the three deblocking fields in the slice header mandatory.
    pps.u(1, 1); // deblocking_filter_control_present_flag
    pps.u(1, 0);
    pps.u(1, 0);
    add(pps.nal(0x68));
    // The slice, bit by bit: pcm_alignment_zero_bit needs the position.
    BitWriter slice;
    // Holds the whole slice, macroblock data included, so that its size is the current bit
    // position.
    std::vector<uint8_t> headerBits;
    auto put = [&](int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i)
            headerBits.push_back(uint8_t((v >> i) & 1));
    };
    // For 25, x is 26 (11010) and len is 4: four zeros, then the five bits of x.
    auto putUe = [&](uint32_t v) {
        uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        put(len, 0);
        put(len + 1, uint32_t(x));
    };
    auto putSe = [&](int32_t v) { putUe(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); };
    // Header fields in syntax order: first macroblock 0, slice type 7 (I), PPS 0, frame_num,
    // idr_pic_id, the two reference marking flags of an IDR picture, slice_qp_delta 14, then
    // deblocking idc 0 with zero offsets. That makes 28 bits.
    putUe(0);
    putUe(7);
    putUe(0);
    put(4, 0);
    putUe(0);
    put(1, 0);
    put(1, 0);
    putSe(14);
    putUe(0);
    putSe(0);
    putSe(0);
    for (int mb = 0; mb < 4; ++mb) {
        int mbX = mb & 1, mbY = mb >> 1;
        // I_PCM sits on one diagonal, so each inner macroblock edge has I_PCM on one side and
        // Intra16x16 on the other.
        if (mb == 0 || mb == 3) {
            putUe(25);
            while (headerBits.size() % 8) // the NAL header byte keeps the RBSP byte-aligned
                put(1, 0);
            // The largest luma value is 60 + 16 + 15 + 15 + 9 = 115, so the samples fit in 8 bits.
            // Sample (5,5) of macroblock 0 is 60 + 5 + 2 = 67, which the last check looks for.
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    put(8, uint32_t(60 + mbX * 16 + x + (mbY * 16 + y) / 2 + mb * 3));
            for (int c = 0; c < 2; ++c)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        put(8, uint32_t(100 + c * 40 + mbX * 8 + x - (mbY * 8 + y) / 2));
        } else {
            putUe(3);         // I_16x16_2_0_0: DC prediction, no coded luma AC or chroma
            putUe(0);         // intra_chroma_pred_mode: DC
            putSe(0);         // mb_qp_delta
            // An I_PCM neighbour counts as having 16 coefficients per block. Macroblock 1 has one
            // only to its left and macroblock 2 only above, so nC is 16 for both, which selects
            // the 6-bit fixed-length table.
            put(6, 0b000011); // Intra16x16DCLevel coeff_token, nC 16: TotalCoeff 0
        }
    }
    for (uint8_t b : headerBits)
        slice.u(1, b);
    // 0x65 marks an IDR slice, which is why the header above has idr_pic_id and the marking flags.
    add(slice.nal(0x65));

    mvcdec_test::Decoded ref = mvcdec_test::decodeWithLibav(stream);
    ASSERT_EQ(ref.frames.size(), 1u);
    mvcdec_test::Decoded ours = mvcdec_test::decodeWithOurs(stream);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    EXPECT_EQ(mvcdec_test::firstDifference(ours, ref), "");
    // The I_PCM samples away from filtered edges are the coded ones.
    EXPECT_EQ(ours.frames[0].data[size_t(5 * 32 + 5)], 60 + 5 + 2);
}
