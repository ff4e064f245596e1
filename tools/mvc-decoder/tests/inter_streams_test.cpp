// P and B streams made by libx264 with fast motion, decoded by us and by libavcodec:
// every frame identical.
#include "Oracle.h"
#include "front_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using front_test::StreamSpec;

// The plain feature table (references, weights, direct modes, pyramids, open GOP) is in the
// end-to-end table; these add fast motion, which sends vectors far past the picture edges
// (edge emulation), every partition size, slice borders between neighbours and cropping.
// A fade makes libx264 send explicit weights with weightp.
constexpr const char* kScroll = ",scroll=h=0.03:v=-0.02";
constexpr const char* kFadeScroll = ",fade=t=in:st=0:d=0.9,scroll=h=0.03:v=-0.02";

class InterStreams : public ::testing::TestWithParam<StreamSpec> {};

void expectSameAsLibav(const std::vector<uint8_t>& stream, size_t frames)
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
bool clearDirect8x8Inference(std::vector<uint8_t>& s)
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
    for (const char* direct : {"spatial", "temporal"}) {
        SCOPED_TRACE(direct);
        const std::string name = std::string("b_no8x8inference_") + direct;
        const std::string params
            = std::string("cabac=1:ref=3:bframes=3:weightb=0:partitions=all:8x8dct=0:direct=")
              + direct;
        const tool_test::TempDir dir;
        const std::string path = front_test::makeStream(
            {name.c_str(), 176, 144, 24, params.c_str(), kScroll}, dir);
        ASSERT_FALSE(path.empty());
        std::vector<uint8_t> stream = mvcdec_test::readFile(path);
        ASSERT_TRUE(clearDirect8x8Inference(stream));
        expectSameAsLibav(stream, 24);
    }
}

TEST_P(InterStreams, MatchLibavcodec)
{
    const StreamSpec& c = GetParam();
    const tool_test::TempDir dir;
    const std::string path = front_test::makeStream(c, dir);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the stream";
    expectSameAsLibav(mvcdec_test::readFile(path), size_t(c.frames));
}

INSTANTIATE_TEST_SUITE_P(
    , InterStreams,
    ::testing::Values(
        StreamSpec{"p_partitions_all", 176, 144, 24,
                   "cabac=1:ref=4:bframes=0:partitions=all:weightp=0", kScroll},
        StreamSpec{"p_weighted_cavlc", 176, 144, 24,
                   "cabac=0:ref=3:bframes=0:partitions=all:weightp=2", kFadeScroll},
        StreamSpec{"b_pyramid_spatial", 176, 144, 24,
                   "cabac=1:ref=4:bframes=3:b-pyramid=normal:direct=spatial:weightb=0", kScroll},
        StreamSpec{
            "b_pyramid_temporal", 176, 144,
            24, "cabac=1:ref=4:bframes=3:b-pyramid=normal:direct=temporal:weightb=0:partitions=all:8x8dct=0",
            kScroll},
        StreamSpec{"b_implicit_cavlc", 176, 144, 24,
                   "cabac=0:ref=3:bframes=3:weightb=1:direct=auto:weightp=2", kFadeScroll},
        StreamSpec{"b_slices_refs16", 176, 144, 30,
                   "cabac=1:ref=16:bframes=3:slices=4:direct=auto:weightb=1", kScroll},
        StreamSpec{"b_odd_size", 330, 186, 16, "cabac=1:ref=3:bframes=2:direct=spatial:weightp=2",
                   kScroll}),
    [](const ::testing::TestParamInfo<StreamSpec>& info) { return std::string(info.param.name); });
