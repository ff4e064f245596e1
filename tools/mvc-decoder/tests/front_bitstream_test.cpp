// Annex B splitting, emulation prevention removal and NAL unit headers.
#include "bitstream/AnnexB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace h264;

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the stream in pieces and copies each unit the sink receives. The flush is needed for the
// last unit, which no start code follows. A chunk of 0 would never advance.
std::vector<Bytes> split(const Bytes& stream, size_t chunk)
{
    std::vector<Bytes> nals;
    AnnexBSplitter s;
    auto sink = [&](const uint8_t* p, size_t n) { nals.emplace_back(p, p + n); };
    for (size_t at = 0; at < stream.size(); at += chunk)
        s.push(stream.data() + at, std::min(chunk, stream.size() - at), sink);
    s.flush(sink);
    return nals;
}

} // namespace

TEST(FrontAnnexB, SplitsAtEveryChunkSize)
{
    // Leading zeros, 4- and 3-byte start codes, trailing_zero_8bits, zeros inside a unit
    // (00 00 03 stays: emulation prevention is a later step) and a unit ending in its last byte.
    const Bytes stream = {0,    0, 0, 0, 1,    0x67, 0x42, 0, 0,    3, 1, 0, 0, 0, 0, 1,    0x68,
                          0xce, 0, 0, 1, 0x65, 0x88, 0x80, 0, 0x10, 0, 0, 0, 0, 0, 1, 0x06, 0x05};
    // Zeros before a start code belong to no unit: the five after 0x10 vanish, while the single
    // zero before it stays.
    const std::vector<Bytes> expected = {
        {0x67, 0x42, 0, 0, 3, 1}, {0x68, 0xce}, {0x65, 0x88, 0x80, 0, 0x10}, {0x06, 0x05}};
    for (size_t chunk = 1; chunk <= stream.size(); ++chunk)
        EXPECT_EQ(split(stream, chunk), expected) << "chunk " << chunk;
}

TEST(FrontAnnexB, IgnoresGarbageBeforeTheFirstStartCodeAndEmptyUnits)
{
    // The two start codes in a row enclose nothing, so no unit is reported for them; the zeros at
    // the end are dropped.
    const Bytes stream = {0x12, 0x00, 0x34, 0, 0, 1, 0, 0, 1, 0x09, 0xf0, 0, 0, 0};
    EXPECT_EQ(split(stream, 3), (std::vector<Bytes>{{0x09, 0xf0}}));
    EXPECT_TRUE(split(Bytes{0, 0, 0, 0}, 1).empty());
}

TEST(FrontAnnexB, RemovesEmulationPrevention)
{
    // Unescaping starts at offset 1, after the header byte, so 0x65 is not in the result. A 3 is
    // dropped after two or more zeros, also at the very end; in 0 0 3 3 only the first goes.
    const Bytes nal = {0x65, 0, 0, 3, 0, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 3, 0, 0, 3};
    Bytes rbsp;
    unescapeRbsp(nal.data(), nal.size(), 1, rbsp);
    EXPECT_EQ(rbsp, (Bytes{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0}));
}

TEST(FrontAnnexB, ParsesNalHeadersWithTheMvcExtension)
{
    NalHeader h;
    // 0x65 is 0 11 00101 in bits: refIdc 3, type 5. The return value is the header length, 1 here
    // and 4 with the extension.
    const uint8_t idr[] = {0x65};
    ASSERT_EQ(parseNalHeader(idr, 1, h), 1u);
    EXPECT_EQ(h.refIdc, 3);
    EXPECT_EQ(h.type, NalIdrSlice);
    EXPECT_FALSE(h.hasMvc);

    // nal_unit_type 20, svc_extension_flag 0, non_idr_flag 1, priority_id 5, view_id 513,
    // temporal_id 6, anchor_pic_flag 1, inter_view_flag 0, reserved_one_bit 1.
    uint32_t ext = (1u << 22) | (5u << 16) | (513u << 6) | (6u << 3) | (1u << 2) | 1u;
    // 0x34 is 0 01 10100: refIdc 1, type 20. The 24 extension bits follow, highest byte first.
    const uint8_t mvc[] = {0x34, uint8_t(ext >> 16), uint8_t(ext >> 8), uint8_t(ext)};
    ASSERT_EQ(parseNalHeader(mvc, 4, h), 4u);
    EXPECT_EQ(h.type, NalSliceExtension);
    EXPECT_EQ(h.refIdc, 1);
    EXPECT_TRUE(h.hasMvc);
    EXPECT_TRUE(h.nonIdr);
    EXPECT_EQ(h.priorityId, 5);
    EXPECT_EQ(h.viewId, 513);
    EXPECT_EQ(h.temporalId, 6);
    EXPECT_TRUE(h.anchorPic);
    EXPECT_FALSE(h.interView);

    // 0xe5 is 0x65 with the top bit set, which must be zero; a length of 0 reports the refusal.
    const uint8_t forbidden[] = {0xe5};
    EXPECT_EQ(parseNalHeader(forbidden, 1, h), 0u);
    EXPECT_EQ(parseNalHeader(mvc, 3, h), 0u); // extension cut short
}
