// P and B streams made by libx264 with the inter prediction features one at a time
// (references, partitions, B pyramids, direct modes, weighted prediction, open GOP),
// decoded by us and by libavcodec: every frame identical.
#include "Oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct StreamCase {
    const char *name;
    const char *x264;            // -x264-params
    const char *filter = "";     // extra -vf filters after the source
    const char *size = "176x144";
    int frames = 24;
};

// A moving source; the fade makes libx264 send explicit weights with weightp.
std::string makeStream(const StreamCase &c)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "mvcdec-inter";
    std::filesystem::create_directories(dir);
    const std::filesystem::path out = dir / (std::string(c.name) + ".264");
    std::string vf = "format=yuv420p";
    if (*c.filter)
        vf = std::string(c.filter) + "," + vf;
    const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=") + c.size +
                            ":rate=25 -frames:v " + std::to_string(c.frames) + " -vf '" + vf +
                            "' -c:v libx264 -x264-params '" + c.x264 + "' -f h264 '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return out.string();
}

class InterStreams : public ::testing::TestWithParam<StreamCase> {};

void expectSameAsLibav(const std::vector<uint8_t> &stream, size_t frames)
{
    const mvcdec_test::Decoded ref = mvcdec_test::decodeWithLibav(stream);
    const mvcdec_test::Decoded ours = mvcdec_test::decodeWithOurs(stream);
    ASSERT_EQ(ref.frames.size(), frames);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    EXPECT_EQ(ours.frames.size(), ref.frames.size());
    EXPECT_EQ(mvcdec_test::firstDifference(ours, ref), "");
}

// Reads the SPS fields up to direct_8x8_inference_flag (7.3.2.1.1) and clears that flag:
// libx264 always sets it, but direct blocks predicted per 4x4 are decodable all the same
// as long as the 8x8 transform is off (its flag's presence depends on the inference flag).
bool clearDirect8x8Inference(std::vector<uint8_t> &s)
{
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 7))
            continue;
        const size_t start = i + 4; // after the NAL header
        size_t bit = 0;
        auto u1 = [&]() -> int {
            const size_t at = start + bit / 8;
            if (at >= s.size())
                return 0;
            const int v = (s[at] >> (7 - bit % 8)) & 1;
            ++bit;
            return v;
        };
        auto ue = [&]() {
            int zeros = 0;
            while (u1() == 0 && zeros < 32)
                ++zeros;
            unsigned v = 0;
            for (int k = 0; k < zeros; ++k)
                v = (v << 1) | unsigned(u1());
            return (1u << zeros) - 1 + v;
        };
        bit += 8;
        const unsigned profile = s[start];
        bit += 16; // constraint flags, level_idc
        ue();      // seq_parameter_set_id
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
            if (ue() == 3) // chroma_format_idc
                u1();
            ue();
            ue();
            u1();
            if (u1()) // seq_scaling_matrix_present_flag: not made by these streams
                return false;
        }
        ue(); // log2_max_frame_num_minus4
        const unsigned pocType = ue();
        if (pocType == 0)
            ue();
        else if (pocType == 1)
            return false;
        ue(); // max_num_ref_frames
        u1();
        ue();
        ue();
        if (!u1()) // frame_mbs_only_flag
            return false;
        const size_t at = start + bit / 8;
        for (size_t k = start; k <= at && k + 2 < s.size(); ++k)
            if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 3)
                return false; // an emulation prevention byte would move the bit
        s[at] = uint8_t(s[at] & ~(0x80 >> (bit % 8)));
        return true;
    }
    return false;
}

} // namespace

// Direct blocks with their own colocated 4x4 blocks and vectors (8.4.1.2.1 without
// direct_8x8_inference), spatial and temporal.
TEST(InterStreamsEdited, DirectWithout8x8Inference)
{
    for (const char *direct : {"spatial", "temporal"}) {
        SCOPED_TRACE(direct);
        const std::string name = std::string("b_no8x8inference_") + direct;
        const std::string params = std::string("cabac=1:ref=3:bframes=3:weightb=0:partitions=all:8x8dct=0:direct=") + direct;
        const std::string path = makeStream({name.c_str(), params.c_str(), "scroll=h=0.03:v=-0.02"});
        ASSERT_FALSE(path.empty());
        std::vector<uint8_t> stream = mvcdec_test::readFile(path);
        ASSERT_TRUE(clearDirect8x8Inference(stream));
        expectSameAsLibav(stream, 24);
    }
}

TEST_P(InterStreams, MatchLibavcodec)
{
    const StreamCase &c = GetParam();
    const std::string path = makeStream(c);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the stream";
    expectSameAsLibav(mvcdec_test::readFile(path), size_t(c.frames));
}

// Fast motion (a scrolled source) sends vectors past the picture edges.
constexpr const char *kScroll = "scroll=h=0.03:v=-0.02";
constexpr const char *kFade = "fade=t=in:st=0:d=0.9";

INSTANTIATE_TEST_SUITE_P(
    , InterStreams,
    ::testing::Values(
        StreamCase{"p_ref1_cavlc", "cabac=0:ref=1:bframes=0:partitions=all:weightp=0"},
        StreamCase{"p_ref1_cabac", "cabac=1:ref=1:bframes=0:partitions=all:weightp=0"},
        StreamCase{"p_ref4_cabac", "cabac=1:ref=4:bframes=0:weightp=0", kScroll},
        StreamCase{"p_ref16_cavlc", "cabac=0:ref=16:bframes=0:weightp=0:keyint=60", kScroll, "176x144", 30},
        StreamCase{"p_weightp1", "cabac=1:ref=3:bframes=0:weightp=1", kFade},
        StreamCase{"p_weightp2", "cabac=1:ref=3:bframes=0:weightp=2", kFade},
        StreamCase{"p_weightp2_cavlc", "cabac=0:ref=2:bframes=0:weightp=2", kFade},
        StreamCase{"b_nopyramid_spatial", "cabac=1:ref=2:bframes=3:b-pyramid=none:direct=spatial:weightb=0"},
        StreamCase{"b_pyramid_spatial", "cabac=1:ref=4:bframes=3:b-pyramid=normal:direct=spatial:weightb=0",
                   kScroll},
        StreamCase{"b_pyramid_temporal", "cabac=1:ref=4:bframes=3:b-pyramid=normal:direct=temporal:weightb=0",
                   kScroll},
        StreamCase{"b_temporal_cavlc", "cabac=0:ref=2:bframes=2:b-pyramid=none:direct=temporal:weightb=0"},
        StreamCase{"b_temporal_partitions_all",
                   "cabac=1:ref=2:bframes=2:direct=temporal:weightb=0:partitions=all:8x8dct=0", kScroll},
        StreamCase{"b_weightb_implicit", "cabac=1:ref=4:bframes=3:b-pyramid=normal:weightb=1:direct=auto", kFade},
        StreamCase{"b_weightb_cavlc", "cabac=0:ref=3:bframes=3:weightb=1:direct=spatial:weightp=2", kFade},
        StreamCase{"b_open_gop", "cabac=1:ref=3:bframes=3:b-pyramid=normal:open-gop=1:keyint=8:min-keyint=8",
                   kScroll, "176x144", 30},
        StreamCase{"b_slices_refs16", "cabac=1:ref=16:bframes=3:slices=4:direct=auto:weightb=1", kScroll,
                   "176x144", 30},
        StreamCase{"b_odd_size", "cabac=1:ref=3:bframes=2:direct=spatial:weightp=2", kScroll, "330x186", 16}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });
