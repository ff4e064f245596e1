// CAVLC streams decoded end to end against libavcodec, for the syntax whose meaning (not only
// its length) the slice tests cannot check: sub-8x8 motion vector differences, reference
// indices over long lists, neighbours across slices and rows, level escapes at low QP.
#include "Oracle.h"
#include "front_streams.h"

#include <gtest/gtest.h>

namespace front_test {
void PrintTo(const StreamSpec& s, std::ostream* os); // with the end-to-end table
} // namespace front_test

using namespace front_test;

namespace {

const StreamSpec kCavlcStreams[] = {
    {"cavlc_partitions_all", 176, 144, 13, "cabac=0:bframes=3:partitions=all:subme=9:ref=3"},
    {"cavlc_ref16_pyramid", 176, 144, 20, "cabac=0:ref=16:bframes=3:b-pyramid=normal"},
    {"cavlc_720p_slices", 1280, 720, 3, "cabac=0:slices=4:bframes=1:partitions=all"},
    {"cavlc_intra_refresh", 176, 144, 16, "cabac=0:intra-refresh=1:keyint=8:bframes=0"},
    {"cavlc_constrained_crop", 330, 186, 10, "cabac=0:constrained-intra=1:bframes=2"},
    {"cavlc_weightb_spatial", 176, 144, 13, "cabac=0:bframes=3:weightb=1:weightp=2:direct=spatial",
     ",fade=in:0:10"},
    {"cavlc_qp1", 176, 144, 6, "cabac=0:qp=1:bframes=2"},
};

class CavlcDecode : public ::testing::TestWithParam<StreamSpec> {};

TEST_P(CavlcDecode, EveryFrameEqualsLibavcodec)
{
    tool_test::TempDir dir;
    std::string path = makeStream(GetParam(), dir);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the stream";
    std::vector<uint8_t> stream = mvcdec_test::readFile(path);
    mvcdec_test::Decoded ref = mvcdec_test::decodeWithLibav(stream);
    ASSERT_EQ(int(ref.frames.size()), GetParam().frames);
    mvcdec_test::Decoded ours = mvcdec_test::decodeWithOurs(stream);
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    EXPECT_EQ(mvcdec_test::firstDifference(ours, ref), "");
}

INSTANTIATE_TEST_SUITE_P(X264, CavlcDecode, ::testing::ValuesIn(kCavlcStreams),
                         [](const ::testing::TestParamInfo<StreamSpec>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
