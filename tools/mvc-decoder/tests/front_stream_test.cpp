// End to end: libx264 streams decoded by us and by libavcodec, frame by frame; the base
// view of the MVC streams against their checksums; refused features; the command line.
#include "Oracle.h"
#include "front_streams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace front_test;
using mvcdec_test::Decoded;

namespace {

// A stage still missing throws "... is not built yet."; such rows wait for it.
#define SKIP_IF_STAGE_MISSING(d) \
    if ((d).error.find("not built yet") != std::string::npos) \
    GTEST_SKIP() << "waits for a stage: " << (d).error

// The adjacent literals join into one -x264-params string with nothing put between them, so the
// comma or colon at the end of a piece is part of the value. Each cqm4 list needs 16 numbers and
// each cqm8 list 64; a separator lost at a line break would merge two numbers or two options.
const char customCqm[] = "cqm4iy=6,12,19,26,12,19,26,31,19,26,31,35,26,31,35,40:"
                         "cqm4py=10,14,20,24,14,20,24,27,20,24,27,30,24,27,30,34:"
                         "cqm4ic=8,20,30,40,20,30,40,50,30,40,50,60,40,50,60,70:"
                         "cqm8i=6,10,13,16,18,23,25,27,10,11,16,18,23,25,27,29,13,16,18,23,25,27,"
                         "29,31,16,18,23,25,27,29,31,33,"
                         "18,23,25,27,29,31,33,36,23,25,27,29,31,33,36,38,25,27,29,31,33,36,38,40,"
                         "27,29,31,33,36,38,40,42:"
                         "cqm8p=9,13,15,17,19,21,22,24,13,13,17,19,21,22,24,25,15,17,19,21,22,24,"
                         "25,27,17,19,21,22,24,25,27,28,"
                         "19,21,22,24,25,27,28,30,21,22,24,25,27,28,30,32,22,24,25,27,28,30,32,33,"
                         "24,25,27,28,30,32,33,35";

// The leading comma matters: makeStream appends this straight after "rate=25" in the lavfi source.
// The brightness changes over the first ten frames, which gives weighted prediction something to
// compensate.
const char fade[] = ",fade=in:0:10";

// The table of libx264 streams every frame of which must equal libavcodec's.
const StreamSpec streams[] = {
    {"cavlc_intra", 176, 144, 6, "cabac=0:keyint=1"},
    {"cabac_intra", 176, 144, 6, "keyint=1"},
    {"cavlc_p_poc2", 176, 144, 12, "cabac=0:bframes=0"},
    {"cabac_p_poc2", 176, 144, 12, "bframes=0"},
    {"cavlc_b", 176, 144, 13, "cabac=0:bframes=2:b-pyramid=none"},
    {"cabac_b", 176, 144, 13, "bframes=2:b-pyramid=none"},
    {"cavlc_b_pyramid", 176, 144, 17, "cabac=0:bframes=3:b-pyramid=strict"},
    {"cabac_b_pyramid", 176, 144, 17, "bframes=3:b-pyramid=normal"},
    {"weightp0", 176, 144, 12, "bframes=0:weightp=0", fade},
    {"weightp1", 176, 144, 12, "bframes=0:weightp=1", fade},
    {"weightp2", 176, 144, 12, "bframes=0:weightp=2", fade},
    {"cavlc_weightp2", 176, 144, 12, "cabac=0:bframes=2:weightp=2", fade},
    {"weightb_implicit", 176, 144, 13, "bframes=3:weightb=1:weightp=2", fade},
    {"no_weightb", 176, 144, 13, "bframes=3:weightb=0", fade},
    {"no_8x8dct", 176, 144, 13, "8x8dct=0:bframes=2"},
    {"cavlc_8x8dct", 176, 144, 13, "cabac=0:8x8dct=1:bframes=2"},
    {"cqm_flat", 176, 144, 10, "cqm=flat:bframes=2"},
    {"cqm_jvt", 176, 144, 10, "cqm=jvt:bframes=2"},
    {"cqm_custom", 176, 144, 10, customCqm},
    {"cavlc_cqm_jvt", 176, 144, 10, "cabac=0:cqm=jvt"},
    {"slices4", 176, 144, 13, "slices=4:bframes=2"},
    {"cavlc_slices4", 176, 144, 13, "cabac=0:slices=4:bframes=2"},
    {"ref1", 176, 144, 13, "ref=1:bframes=2"},
    {"ref4", 176, 144, 13, "ref=4:bframes=2"},
    {"ref16", 176, 144, 20, "ref=16:bframes=0"},
    {"direct_spatial", 176, 144, 17, "bframes=3:direct=spatial"},
    {"direct_temporal", 176, 144, 17, "bframes=3:direct=temporal"},
    {"cavlc_direct_temporal", 176, 144, 17, "cabac=0:bframes=3:direct=temporal:8x8dct=0"},
    {"open_gop", 176, 144, 24, "keyint=8:min-keyint=8:open-gop=1:bframes=3:scenecut=0"},
    {"idr_every_5", 176, 144, 13, "keyint=5:min-keyint=5:bframes=1:scenecut=0"},
    {"intra_refresh", 176, 144, 24, "intra-refresh=1:keyint=8:bframes=0"},
    {"constrained_intra", 176, 144, 13, "constrained-intra=1:bframes=2"},
    {"crop_330x186", 330, 186, 10, "bframes=2"},
    {"hd_1920x1080", 1920, 1080, 3, "bframes=1"},
    {"qp1", 176, 144, 6, "qp=1:bframes=2"},
    {"qp4_cavlc", 176, 144, 6, "qp=4:cabac=0"},
    {"qp48", 176, 144, 10, "qp=48:bframes=2"},
    {"qp51_cavlc", 176, 144, 10, "qp=51:cabac=0:bframes=2"},
};

class FrontStreams : public ::testing::TestWithParam<StreamSpec> {};

} // namespace

namespace front_test {
// Has to stand in StreamSpec's own namespace, because gtest finds it by argument-dependent lookup.
// Without it a failing row would be printed as the raw bytes of the struct, mostly pointers.
void PrintTo(const StreamSpec& s, std::ostream* os) { *os << s.name << " (" << s.x264 << ")"; }
} // namespace front_test

TEST_P(FrontStreams, EveryFrameEqualsLibavcodec)
{
    tool_test::TempDir dir;
    // An empty path means ffmpeg failed, so the assertion ends the test before either decoder is
    // given a file that was not made.
    std::string path = makeStream(GetParam(), dir);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the stream";
    std::vector<uint8_t> stream = mvcdec_test::readFile(path);
    Decoded ref = mvcdec_test::decodeWithLibav(path);
    // The reference is checked before it is used: if libavcodec returned fewer frames than were
    // encoded, comparing against it would prove too little.
    ASSERT_EQ(int(ref.frames.size()), GetParam().frames);
    // An odd chunk size puts start codes across chunk boundaries.
    Decoded ours = mvcdec_test::decodeWithOurs(stream, 997);
    // Comes before the error check, since a missing stage also reports itself through `error` and
    // would fail there. GTEST_SKIP returns from the test body, so the threaded run is left out
    // too.
    SKIP_IF_STAGE_MISSING(ours);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    EXPECT_EQ(mvcdec_test::firstDifference(ours, ref), "");
    // Pictures decoded side by side, each waiting for the rows it reads: the same frames.
    Decoded threaded = mvcdec_test::decodeWithOurs(stream, 4096, 4);
    // The threaded run is held against libavcodec again and not against the run above, so a
    // failure in one says nothing about the other.
    EXPECT_EQ(threaded.errorCount, 0u);
    EXPECT_EQ(mvcdec_test::firstDifference(threaded, ref), "") << "with 4 threads";
}

// The row name becomes the test name, so it must be unique and use only letters, digits and
// underscores. makeStream also uses it as the file name.
INSTANTIATE_TEST_SUITE_P(X264, FrontStreams, ::testing::ValuesIn(streams),
                         [](const ::testing::TestParamInfo<StreamSpec>& i) {
                             return std::string(i.param.name);
                         });

// The base view of every MVC stream (NAL units 14, 15, 20 skipped) against views.md5.
namespace {

// One row of views.md5, its fields separated by white space in this order. Whatever follows the
// fifth field on a line is left unread.
struct MvcLine {
    std::string name;
    int width = 0, height = 0, frames = 0;
    std::string baseMd5;
};

// gtest calls this while registering the parameterised tests, before a test body runs. A list that
// cannot be opened just gives no rows here; EveryStreamHasAChecksum is what turns that into a
// failure.
std::vector<MvcLine> mvcLines()
{
    std::vector<MvcLine> lines;
    std::ifstream list(std::string(MVCDEC_FIXTURES) + "/views.md5");
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        // A new record for each line, so a line with too few fields keeps zeros and an empty
        // checksum and cannot inherit values from the row before.
        MvcLine l;
        in >> l.name >> l.width >> l.height >> l.frames >> l.baseMd5;
        lines.push_back(l);
    }
    return lines;
}

class FrontMvcBaseView : public ::testing::TestWithParam<MvcLine> {};

void PrintTo(const MvcLine& l, std::ostream* os) { *os << l.name; }

} // namespace

// Guards the suite below: with an empty or shortened list its rows would simply not exist, and
// nothing would fail. Adding a stream to views.md5 means changing this number.
TEST(FrontMvcFixtures, EveryStreamHasAChecksum) { EXPECT_EQ(mvcLines().size(), 8u); }

TEST_P(FrontMvcBaseView, MatchesTheChecksum)
{
    const MvcLine& l = GetParam();
    std::vector<uint8_t> stream = mvcdec_test::readFile(std::string(MVCDEC_FIXTURES) + "/" + l.name);
    ASSERT_FALSE(stream.empty());
    Decoded ours = mvcdec_test::decodeWithOurs(stream, 65536);
    SKIP_IF_STAGE_MISSING(ours);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    // Asserted, not just expected, because frames[0] is read next. It also reports lost frames as
    // a count, where the checksum would only say that something differs.
    ASSERT_EQ(int(ours.frames.size()), l.frames);
    EXPECT_EQ(ours.frames[0].width, l.width);
    EXPECT_EQ(ours.frames[0].height, l.height);
    // One checksum covers all the frames together, so a mismatch does not tell which frame is
    // wrong.
    EXPECT_EQ(mvcdec_test::md5Hex(ours.frames), l.baseMd5);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FrontMvcBaseView, ::testing::ValuesIn(mvcLines()),
                         [](const ::testing::TestParamInfo<MvcLine>& i) {
                             // Test names may not contain a dot, so the name is cut at the first
                             // one: "a.264" would become "a". Two files that differ only after
                             // their first dot would clash.
                             return i.param.name.substr(0, i.param.name.find('.'));
                         });

// Refused features: the error names the feature, and no picture comes out.
namespace {

// `name` picks the branch in refusedStream and also names the test; `expect` is compared as a
// whole, so rewording an error in the decoder means changing it here.
struct Refusal {
    const char* name;
    const char* expect; // the error
};

// A CAVLC baseline-like stream to build the refused ones on.
std::vector<uint8_t> baseStream(const tool_test::TempDir& dir)
{
    // The options have to agree with the hand-written parameter sets: cabac=0 fits
    // entropy_coding_mode_flag 0 in pps(), and 8x8dct=0 fits its lack of a
    // transform_8x8_mode_flag. 64x48 is 4 by 3 macroblocks, the size separatePlanesSps() writes.
    StreamSpec s{"base", 64, 48, 3, "cabac=0:bframes=0:8x8dct=0"};
    std::string path = makeStream(s, dir);
    return path.empty() ? std::vector<uint8_t>{} : mvcdec_test::readFile(path);
}

// Puts `with` where the first unit of this type stood and copies the other units unchanged, start
// codes included. `with` must bring its own start code, as BitWriter::nal() does. If the type does
// not occur, the units come back as they were.
std::vector<uint8_t> replaceNals(const std::vector<uint8_t>& stream, int type,
                                 const std::vector<uint8_t>& with)
{
    std::vector<uint8_t> out;
    bool done = false;
    for (const NalSpan& n : nalSpans(stream)) {
        if (n.type == type) {
            // Later units of the type are dropped, not copied: a repeated original with the same
            // id would put the old parameters back.
            if (!done)
                out.insert(out.end(), with.begin(), with.end());
            done = true;
            continue;
        }
        out.insert(out.end(), stream.begin() + ptrdiff_t(n.start),
                   stream.begin() + ptrdiff_t(n.end));
    }
    return out;
}

// A PPS for SPS 0 with the given slice groups / redundant_pic_cnt_present_flag (7.3.2.2).
std::vector<uint8_t> pps(uint32_t sliceGroups, bool redundant)
{
    BitWriter w;
    w.ue(0);   // pic_parameter_set_id
    w.ue(0);   // seq_parameter_set_id
    w.u(1, 0); // entropy_coding_mode_flag
    w.u(1, 0); // bottom_field_pic_order_in_frame_present_flag
    // Coded as minus 1, so sliceGroups must be at least 1; 0 would wrap round to a huge value.
    w.ue(sliceGroups - 1);
    if (sliceGroups > 1) {
        w.ue(0); // slice_group_map_type 0: interleaved runs
        // One run_length_minus1 per group: 3 means runs of four macroblocks, a full row of the
        // 64-pixel-wide base stream. With two groups, macroblocks 0-3 belong to group 0, 4-7 to
        // group 1 and 8-11 to group 0 again.
        for (uint32_t i = 0; i < sliceGroups; ++i)
            w.ue(3);
    }
    w.ue(0); // num_ref_idx_l0_default_active_minus1
    w.ue(0);
    w.u(1, 0); // weighted_pred_flag
    w.u(2, 0);
    w.se(0); // pic_init_qp_minus26
    w.se(0);
    w.se(0);   // chroma_qp_index_offset
    w.u(1, 1); // deblocking_filter_control_present_flag
    w.u(1, 0); // constrained_intra_pred_flag
    // With this flag set, slice headers carry a redundant_pic_cnt. The slices copied from the base
    // stream have none, so only the refusal can be tested with this PPS, not decoding.
    w.u(1, redundant ? 1 : 0);
    return w.nal(0x68);
}

// A High 4:4:4 SPS with separate_colour_plane_flag (7.3.2.1.1).
std::vector<uint8_t> separatePlanesSps()
{
    BitWriter w;
    // profile_idc decides the layout: 244 has the chroma format, bit depth and scaling fields
    // after the id. Under a profile such as 77 they are absent, and the 3 below would be read as
    // log2_max_frame_num_minus4.
    w.u(8, 244);
    w.u(8, 0);
    w.u(8, 30);
    w.ue(0);   // seq_parameter_set_id
    w.ue(3);   // chroma_format_idc 4:4:4
    // Present only because chroma_format_idc is 3; for another format this bit would shift every
    // field after it.
    w.u(1, 1); // separate_colour_plane_flag
    w.ue(0);   // bit_depth_luma_minus8
    w.ue(0);
    w.u(1, 0); // qpprime_y_zero_transform_bypass_flag
    w.u(1, 0); // seq_scaling_matrix_present_flag
    w.ue(0);   // log2_max_frame_num_minus4
    // Type 2 derives the order from frame_num, so no further picture order count fields follow.
    w.ue(2);   // pic_order_cnt_type
    w.ue(1);   // max_num_ref_frames
    w.u(1, 0);
    // 3 + 1 by 2 + 1 macroblocks, 64x48 like the base stream.
    w.ue(3);   // pic_width_in_mbs_minus1
    w.ue(2);   // pic_height_in_map_units_minus1
    w.u(1, 1); // frame_mbs_only_flag
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    return w.nal(0x67);
}

// The first four features are ones ffmpeg and libx264 can produce themselves; the others are made
// by editing the units of one plain stream. An unknown name gives an empty stream, which the test
// rejects.
std::vector<uint8_t> refusedStream(const std::string& name, const tool_test::TempDir& dir)
{
    if (name == "interlaced")
        return mvcdec_test::readFile(
            makeStream({"interlaced", 64, 48, 4, "interlaced=1:bframes=0"}, dir));
    // The empty string fills the `filter` place, so that the pixel format lands in `pixFmt`.
    if (name == "chroma422")
        return mvcdec_test::readFile(
            makeStream({"chroma422", 64, 48, 3, "bframes=0", "", "yuv422p"}, dir));
    if (name == "depth10")
        return mvcdec_test::readFile(
            makeStream({"depth10", 64, 48, 3, "bframes=0", "", "yuv420p10le"}, dir));
    // For 8-bit video libx264 takes qp=0 as lossless, which is why this is a refusal while qp=1 is
    // an ordinary row in the table of streams.
    if (name == "lossless")
        return mvcdec_test::readFile(makeStream({"lossless", 64, 48, 3, "qp=0:bframes=0"}, dir));
    std::vector<uint8_t> base = baseStream(dir);
    if (base.empty())
        return base;
    // Type 8 is the PPS and 7 the SPS. Each PPS made here turns on just one refused feature, so
    // the expected error can only be about that one.
    if (name == "fmo")
        return replaceNals(base, 8, pps(2, false));
    if (name == "redundant")
        return replaceNals(base, 8, pps(1, true));
    if (name == "separate_planes")
        return replaceNals(base, 7, separatePlanesSps());
    if (name == "data_partitioning") {
        // The first P slice's bytes sent again as partition A (nal_unit_type 2: the same slice
        // header), ahead of the IDR picture. (An IDR slice's header does not parse as a
        // partition's: that unit would be damage, skipped.)
        std::vector<uint8_t> partition;
        for (const NalSpan& n : nalSpans(base)) {
            if (n.type == 1 && partition.empty()) {
                // Keeps the top three bits, which hold nal_ref_idc, and changes only the type:
                // 0x41 becomes 0x42. The old header byte is then skipped, and the rest is copied
                // with its emulation prevention bytes already in place.
                partition = {0, 0, 0, 1, uint8_t((base[n.payload] & 0xe0) | 2)};
                partition.insert(partition.end(), base.begin() + ptrdiff_t(n.payload + 1),
                                 base.begin() + ptrdiff_t(n.end));
            }
        }
        std::vector<uint8_t> out;
        for (const NalSpan& n : nalSpans(base)) {
            // Behind the parameter sets the partition refers to, but before the first picture,
            // because the test demands that no picture comes out.
            if (n.type == 5)
                out.insert(out.end(), partition.begin(), partition.end());
            out.insert(out.end(), base.begin() + ptrdiff_t(n.start),
                       base.begin() + ptrdiff_t(n.end));
        }
        return out;
    }
    if (name == "si_slice") {
        // x264 codes the IDR's slice_type as ue(7) (I, all slices): 1 0001000 -> 1 0001010 is ue(9), SI.
        std::vector<uint8_t> out = base;
        // Both codes are seven bits long, so everything after slice_type keeps its position.
        // Comparing the whole byte limits the change to slices that start at macroblock 0 with
        // exactly this type.
        for (const NalSpan& n : nalSpans(out))
            if (n.type == 5 && out[n.payload + 1] == 0x88)
                out[n.payload + 1] = 0x8a;
        return out;
    }
    return {};
}

class FrontRefused : public ::testing::TestWithParam<Refusal> {};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal refusals[] = {
    {"interlaced", "Interlaced video is not supported."},
    {"chroma422", "4:2:2 chroma is not supported."},
    {"depth10", "Bit depths above 8 are not supported."},
    {"lossless", "Lossless coding (transform bypass) is not supported."},
    {"fmo", "Flexible macroblock ordering (slice groups) is not supported."},
    {"redundant", "Redundant slices are not supported."},
    {"separate_planes", "Separate colour planes are not supported."},
    {"data_partitioning", "Data partitioning is not supported."},
    {"si_slice", "SP and SI slices are not supported."},
};

} // namespace

TEST_P(FrontRefused, EndsWithTheFeaturesErrorAndNoPicture)
{
    tool_test::TempDir dir;
    std::vector<uint8_t> stream = refusedStream(GetParam().name, dir);
    ASSERT_FALSE(stream.empty()) << "could not make the stream";
    Decoded ours = mvcdec_test::decodeWithOurs(stream, 512);
    EXPECT_TRUE(ours.frames.empty());
    EXPECT_EQ(ours.error, GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Features, FrontRefused, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) {
                             return std::string(i.param.name);
                         });

// The command line: the file equals libavcodec's frames; a refused stream leaves no file.
TEST(FrontCli, DecodesToI420AndRefusesCleanly)
{
    tool_test::TempDir dir;
    std::string path = makeStream({"cli", 96, 64, 9, "bframes=2"}, dir);
    ASSERT_FALSE(path.empty());
    const std::string out = dir.file("out.yuv");
    // The output path is the tool's only argument; the stream goes in through the last parameter
    // of run().
    tool_test::Outcome r = tool_test::run({MVCDEC_H264_DECODE, out}, dir, tool_test::hang_seconds,
                                          path);
    // A plain condition instead of SKIP_IF_STAGE_MISSING: skipping would leave the whole test, and
    // the refusal and option checks further down still have to run.
    if (r.err.find("not built yet") == std::string::npos) {
        EXPECT_EQ(r.status, 0) << r.err;
        Decoded ref = mvcdec_test::decodeWithLibav(path);
        std::vector<uint8_t> expected;
        // The file is expected to hold the frames back to back in output order, with nothing
        // between them.
        for (const auto& f : ref.frames)
            expected.insert(expected.end(), f.data.begin(), f.data.end());
        EXPECT_TRUE(mvcdec_test::readFile(out) == expected) << "output differs from libavcodec";
    }

    // Damaged: cut in the middle of the last slice. The errors and the count are on
    // standard error, the exit status says failure, and no file is left.
    std::vector<uint8_t> clean = mvcdec_test::readFile(path);
    std::vector<NalSpan> spans = nalSpans(clean);
    ASSERT_FALSE(spans.empty());
    // Keeps everything up to the last unit and half of that unit: with its payload at 1000 and its
    // end at 1200, the file stops at 1100. The earlier units stay whole, so just one picture
    // suffers.
    std::string cut(
        clean.begin(),
        clean.begin()
            + ptrdiff_t(spans.back().payload + (spans.back().end - spans.back().payload) / 2));
    tool_test::write_file(dir.file("cut.264"), cut);
    const std::string damaged = dir.file("damaged.yuv");
    r = tool_test::run({MVCDEC_H264_DECODE, damaged}, dir, tool_test::hang_seconds,
                       dir.file("cut.264"));
    if (r.err.find("not built yet") == std::string::npos) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("h264-decode: picture "), std::string::npos) << r.err;
        // The 9 is the frame count given to makeStream above; the two have to change together.
        EXPECT_NE(r.err.find("errors in the stream; 1 of 9 pictures concealed"), std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(damaged));
    }

    std::vector<uint8_t> refused = refusedStream("interlaced", dir);
    ASSERT_FALSE(refused.empty());
    tool_test::write_file(dir.file("i.264"), std::string(refused.begin(), refused.end()));
    const std::string none = dir.file("none.yuv");
    r = tool_test::run({MVCDEC_H264_DECODE, none}, dir, tool_test::hang_seconds, dir.file("i.264"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(none));
    // The ".part" name is checked as well, so a half-written output under that name would also
    // fail the test.
    EXPECT_FALSE(std::filesystem::exists(none + ".part"));

    r = tool_test::run({MVCDEC_H264_DECODE, "--version"}, dir);
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so this tests that the output begins
    // with the tool's name.
    EXPECT_EQ(r.out.rfind("h264-decode ", 0), 0u) << r.out;
    r = tool_test::run({MVCDEC_H264_DECODE, "--help"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: h264-decode <out.yuv>"), std::string::npos);
    // Without an output path the status is 2, distinct from the 1 that a damaged stream gives.
    r = tool_test::run({MVCDEC_H264_DECODE}, dir);
    EXPECT_EQ(r.status, 2);
}
