// Parameter sets and slice headers against FFmpeg's trace of the same streams: every slice's
// fields and the bit position where its data starts.
#include "bitstream/BitReader.h"
#include "common/Error.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace h264;

namespace {

// Collects what a shell command writes to standard output. The exit status is not passed on, so a
// failed command shows only through missing output.
std::string run(const std::string& cmd)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

// Encodes a generated test pattern with x264 and returns the file's path. The name becomes part of
// the file name, and an existing file is overwritten, so streams needed at the same time need
// different names.
std::string makeStream(const std::string& name, const std::string& params,
                       const std::string& size = "176x144", int frames = 8)
{
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/syntax_" + name
                       + ".264";
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size="
                      + size + ":rate=25 -frames:v " + std::to_string(frames)
                      + " -c:v libx264 -x264-params '" + params + "' -f h264 '" + path + "'";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return path;
}

// NAL units of an Annex B file, emulation prevention removed (written here independently of the decoder).
std::vector<std::vector<uint8_t>> nalUnits(const std::string& path)
{
    std::vector<uint8_t> data;
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    int c;
    while ((c = fgetc(f.get())) != EOF)
        data.push_back(uint8_t(c));
    // Each entry is the index of the first byte after a 00 00 01 start code, which is the NAL
    // header byte.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Stepping back 3 leaves out the next start code. The loop below then strips zeros before
        // it, such as the first byte of a four-byte 00 00 00 01; a NAL unit itself never ends in a
        // zero byte.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        while (end > starts[k] && data[end - 1] == 0)
            --end;
        std::vector<uint8_t> rbsp;
        // Counts the zeros directly before the current byte. After two of them a 3 is dropped and
        // the count restarts: 00 00 03 01 becomes 00 00 01, and 00 00 03 00 00 03 becomes four
        // zeros.
        int zeros = 0;
        for (size_t i = starts[k]; i < end; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            rbsp.push_back(data[i]);
        }
        units.push_back(rbsp);
    }
    return units;
}

// One titled block of the trace. A field name that occurs more than once keeps its last value, and
// endBit is the position just after the furthest field.
struct TracedUnit {
    std::string title;
    std::map<std::string, long long> values;
    long long endBit = 0;
};

// Lets ffmpeg copy the stream through its trace_headers filter and parses the log. The log goes to
// standard error, hence the redirection, since run reads only standard output.
std::vector<TracedUnit> trace(const std::string& path)
{
    std::string out = run("ffmpeg -nostdin -hide_banner -nostats -i '" + path
                          + "' -c copy -bsf:v trace_headers -f null - 2>&1");
    std::vector<TracedUnit> units;
    // Matches the bit position, field name, raw bits and decoded value. A title must begin with a
    // letter right after the prefix, whereas a field line has its position there, so the two
    // patterns don't collide.
    std::regex field(R"(\] (\d+)\s+(\S+)\s+([01]+) = (-?\d+))");
    std::regex title(R"(\[trace_headers @ [^\]]+\] ([A-Za-z].*))");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos)
            eol = out.size();
        std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        std::smatch m;
        if (std::regex_search(line, m, field)) {
            // A field ahead of the first title has no unit to belong to.
            if (units.empty())
                continue;
            long long at = std::stoll(m[1]);
            // CABAC slice data begins with its own alignment bits, which the trace shows with the header.
            if (m[2] == "cabac_alignment_one_bit")
                continue;
            units.back().values[m[2]] = std::stoll(m[4]);
            // The bits are printed as text, so their length is the field's width: a field at
            // position 40 with bits 00101 ends at 45.
            units.back().endBit = std::max(units.back().endBit, at + (long long)m[3].length());
        } else if (std::regex_search(line, m, title)) {
            units.push_back({m[1], {}, 0});
        }
    }
    return units;
}

// Serves parseSliceHeader the parameter sets that the test has parsed so far. There is one map per
// kind, so the bool is ignored, and an unknown id gives null. Pointers into a std::map stay valid
// when other ids are added, but a set sent again under the same id overwrites the object in place.
struct Sets : ParameterSetLookup {
    std::map<uint32_t, Sps> spss;
    std::map<uint32_t, Pps> ppss;
    const Pps* pps(uint32_t id, bool) const override
    {
        auto it = ppss.find(id);
        return it == ppss.end() ? nullptr : &it->second;
    }
    const Sps* sps(uint32_t id, bool) const override
    {
        auto it = spss.find(id);
        return it == spss.end() ? nullptr : &it->second;
    }
};

} // namespace

class SliceHeaders : public ::testing::TestWithParam<const char*> {};

// Encodes a stream with the given x264 options, then walks its NAL units and the traced units in
// step, pairing them purely by order. Parameter sets are stored as they come, because a slice
// header can only be parsed with the sets it refers to.
TEST_P(SliceHeaders, MatchTheTrace)
{
    std::string params = GetParam();
    // Turns the options into a file name: bframes=0:ref=1 becomes bframes_0_ref_1, which gives
    // each parameter its own stream.
    std::string name = params;
    for (char& c : name)
        if (!isalnum(uint8_t(c)))
            c = '_';
    std::string path = makeStream(name, params);
    auto units = nalUnits(path);
    auto traced = trace(path);
    // The trace shows the extradata's parameter sets first; the stream's own follow its first packet.
    while (!traced.empty() && traced.front().title.rfind("Packet", 0) != 0)
        traced.erase(traced.begin());
    // Must select the same kinds of unit as the type filter in the loop below; a kind kept on one
    // side only would shift every later pair.
    std::vector<TracedUnit> wanted;
    for (auto& t : traced)
        if (t.title.find("Slice Header") != std::string::npos
            || t.title.find("Sequence Parameter Set") != std::string::npos
            || t.title.find("Picture Parameter Set") != std::string::npos)
            wanted.push_back(t);

    Sets sets;
    size_t w = 0;
    int slices = 0;
    for (auto& u : units) {
        // The low five bits of the header byte are the type: 0x67 gives 7, an SPS. Types 1 and 5
        // are slices, 8 is a PPS.
        uint8_t type = u[0] & 31;
        if (type != 1 && type != 5 && type != 7 && type != 8)
            continue;
        // Has to be fatal, since the next line indexes wanted with w.
        ASSERT_LT(w, wanted.size());
        const TracedUnit& t = wanted[w++];
        BitReader br(u.data(), u.size());
        // Steps over the NAL header byte. The reader still starts at that byte, so its positions
        // count from there.
        br.skip(8);
        NalHeader nal;
        nal.type = type;
        nal.refIdc = uint8_t((u[0] >> 5) & 3);
        if (type == 7) {
            Sps s = parseSps(br, false);
            // The parser keeps the width as a count while the stream codes it minus one: 176
            // samples are 11 macroblocks, traced as 10.
            EXPECT_EQ(s.widthMbs - 1, uint32_t(t.values.at("pic_width_in_mbs_minus1")));
            EXPECT_EQ(s.maxNumRefFrames, uint32_t(t.values.at("max_num_ref_frames")));
            EXPECT_EQ(s.pocType, uint32_t(t.values.at("pic_order_cnt_type")));
            sets.spss[s.id] = s;
        } else if (type == 8) {
            Pps p = parsePps(br);
            EXPECT_EQ(p.entropyCodingModeFlag, t.values.at("entropy_coding_mode_flag") != 0);
            EXPECT_EQ(p.weightedBipredIdc, uint32_t(t.values.at("weighted_bipred_idc")));
            EXPECT_EQ(p.chromaQpIndexOffset, t.values.at("chroma_qp_index_offset"));
            // This field is optional in the syntax, and at() would throw on a missing name. The
            // optional slice fields below are guarded the same way.
            if (t.values.count("second_chroma_qp_index_offset")) {
                EXPECT_EQ(p.secondChromaQpIndexOffset,
                          t.values.at("second_chroma_qp_index_offset"));
            }
            sets.ppss[p.id] = p;
        } else {
            SliceHeader sh = parseSliceHeader(br, nal, sets);
            ++slices;
            EXPECT_EQ(sh.firstMbInSlice, uint32_t(t.values.at("first_mb_in_slice")));
            EXPECT_EQ(sh.sliceTypeRaw, uint32_t(t.values.at("slice_type")));
            EXPECT_EQ(sh.frameNum, uint32_t(t.values.at("frame_num")));
            EXPECT_EQ(sh.sliceQpDelta, t.values.at("slice_qp_delta"));
            if (t.values.count("pic_order_cnt_lsb")) {
                EXPECT_EQ(sh.pocLsb, uint32_t(t.values.at("pic_order_cnt_lsb")));
            }
            // Present only when the slice overrides the PPS default. The parser holds a count, the
            // trace a count minus one.
            if (t.values.count("num_ref_idx_l0_active_minus1")) {
                EXPECT_EQ(sh.numRefIdxActive[0] - 1,
                          uint32_t(t.values.at("num_ref_idx_l0_active_minus1")));
            }
            if (t.values.count("luma_log2_weight_denom")) {
                EXPECT_EQ(sh.predWeight.lumaLog2Denom, t.values.at("luma_log2_weight_denom"));
            }
            if (t.values.count("disable_deblocking_filter_idc")) {
                EXPECT_EQ(sh.disableDeblockingFilterIdc,
                          uint32_t(t.values.at("disable_deblocking_filter_idc")));
            }
            // The strictest check: a field read with the wrong length moves this offset, so it
            // also catches mistakes in fields that are not compared by name.
            EXPECT_EQ((long long)sh.sliceDataBitOffset, t.endBit) << "slice " << slices;
        }
    }
    // Keeps the test from passing when no slice was compared.
    EXPECT_GT(slices, 0);
}

// Each option string makes one test. Together they vary the entropy coding, B-frames, weighted
// prediction, slices per picture, scaling matrices, direct mode and deblocking, which decide which
// optional header fields appear.
INSTANTIATE_TEST_SUITE_P(
    Streams, SliceHeaders,
    ::testing::Values("bframes=0:ref=1", "bframes=3:b-pyramid=normal:ref=4:weightp=2",
                      "cabac=0:bframes=2:weightb=1:ref=3:slices=4", "cqm=jvt:8x8dct=1:bframes=2",
                      "bframes=2:direct=temporal:deblock=-3,2", "bframes=1:weightp=1:ref=16",
                      "keyint=1:no-deblock=1", "bframes=3:open-gop=1:keyint=4",
                      "intra-refresh=1:bframes=0"));

TEST(ParameterSets, ScalingFallBack)
{
    // A PPS without matrices uses the SPS's; a flat stream has flat lists everywhere.
    Sps sps;
    sps.scaling = ScalingMatrices::flat();
    Pps pps;
    ScalingMatrices m = resolveScaling(sps, pps);
    for (auto& l : m.list4x4)
        for (auto v : l)
            EXPECT_EQ(v, 16);
    // Rule A: a PPS matrix with only list 0 present, asking for the default: the intra lists take
    // the intra default, the inter lists the inter default.
    pps.picScalingMatrixPresent = true;
    // Only list 0 is marked present. Lists 1 and 2 each repeat the one before, so list 2 ends with
    // the intra default; list 3 starts the inter group at its own default, which 4 and 5 repeat.
    // The SPS is still flat, so a 16 below would mean the lists had wrongly come from there.
    pps.listPresent[0] = true;
    pps.useDefault[0] = true;
    m = resolveScaling(sps, pps);
    // First and last entries are the same in zigzag and raster order, so these checks don't depend
    // on how a list is stored.
    EXPECT_EQ(m.list4x4[2][0], 6);
    EXPECT_EQ(m.list4x4[2][15], 42);
    EXPECT_EQ(m.list4x4[5][0], 10);
    EXPECT_EQ(m.list4x4[5][15], 34);
}

TEST(ParameterSets, SubsetSpsOfTheMvcStreams)
{
    // Every MVC test stream carries a subset SPS naming two views, the second predicted from the first.
    for (const char* name :
         {"mvc_cavlc_ipp.264", "mvc_cabac_ibbp.264", "mvc_1080p_jm.264", "mvc_cabac_crop_wp.264"}) {
        auto units = nalUnits(std::string(MVCDEC_FIXTURES) + "/" + name);
        int subsets = 0;
        for (auto& u : units) {
            // Type 15 is the subset SPS.
            if ((u[0] & 31) != 15)
                continue;
            BitReader br(u.data(), u.size());
            br.skip(8);
            // The true argument selects the subset form, whose view list is checked below.
            Sps s = parseSps(br, true);
            ++subsets;
            // Fatal because the following lines index both views; the same goes for the reference
            // list check.
            ASSERT_EQ(s.views.size(), 2u) << name;
            EXPECT_NE(s.views[0].viewId, s.views[1].viewId);
            ASSERT_EQ(s.views[1].anchorRefs[0].size(), 1u) << name;
            // A reference is stored as a view id, not as an index into views.
            EXPECT_EQ(s.views[1].anchorRefs[0][0], s.views[0].viewId);
        }
        EXPECT_GT(subsets, 0) << name;
    }
}

// Encodes one frame per row with a single unsupported property and expects parseSps to refuse it.
// The message is compared word for word, so rewording it in the parser means changing the table
// too.
TEST(ParameterSets, RefusedFeaturesAreNamed)
{
    struct Row {
        const char* args;
        const char* message;
    } rows[] = {
        {"-pix_fmt yuv422p -x264-params keyint=1", "4:2:2 chroma is not supported."},
        {"-pix_fmt yuv420p10le -x264-params keyint=1", "Bit depths above 8 are not supported."},
        {"-flags +ildct -x264-params keyint=1:interlaced=1", "Interlaced video is not supported."},
        {"-qp 0 -x264-params keyint=1", "Lossless coding (transform bypass) is not supported."},
    };
    for (const Row& row : rows) {
        // Every row reuses this path, which works because nalUnits reads the whole file before the
        // next row overwrites it.
        std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp")
                           + "/refused.264";
        // The row's arguments stay unquoted so that the shell splits them into separate options.
        std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                      "testsrc2=size=64x64:rate=25 "
                                      "-frames:v 1 -c:v libx264 ")
                          + row.args + " -f h264 '" + path + "'";
        // Fatal, so that a failed encode cannot leave the previous row's file to be tested
        // instead.
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        // Stays empty if nothing is thrown, and the comparison at the end then fails.
        std::string message;
        for (auto& u : nalUnits(path)) {
            if ((u[0] & 31) != 7)
                continue;
            BitReader br(u.data(), u.size());
            br.skip(8);
            try {
                parseSps(br, false);
            } catch (const UnsupportedFeature& e) {
                message = e.what();
            }
        }
        EXPECT_EQ(message, row.message) << row.args;
    }
}
