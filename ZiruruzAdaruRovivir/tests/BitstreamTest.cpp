/*
 * Checks that bits written with BitWriter come back unchanged through BitReader, and that escape
 * and unescape are inverses. Round trips alone would miss an error shared by both sides, so fixed
 * byte patterns pin the actual coding as well. The remaining tests cover copying at each bit
 * offset and the inputs that must throw BitstreamError.
 */
#include "hevc/Bitstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace lumivex::hevc;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Bitstream, ExpGolombAndFixedFieldsRoundTrip)
{
    const std::vector<std::uint32_t> unsignedValues = {
        0, 1, 2, 3, 7, 8, 254, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    const std::vector<std::int32_t> signedValues = {0,    1,     -1,         2,          -2,
                                                    1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF};
    BitWriter w;
    // Three bits first, so that the codes after them start off a byte boundary.
    w.u(5, 3);
    for (std::uint32_t v : unsignedValues)
        w.ue(v);
    for (std::int32_t v : signedValues)
        w.se(v);
    w.u(0x123456789ABCDEF0ull, 64);
    w.flag(true);
    w.trailingBits();
    EXPECT_TRUE(w.byteAligned());

    BitReader r(w.bytes());
    EXPECT_EQ(r.u(3), 5u);
    for (std::uint32_t v : unsignedValues)
        EXPECT_EQ(r.ue(), v);
    for (std::int32_t v : signedValues)
        EXPECT_EQ(r.se(), v);
    EXPECT_EQ(r.u64(64), 0x123456789ABCDEF0ull);
    EXPECT_TRUE(r.flag());
    // After the last field the reader stands exactly on the stop bit, which is why no payload data
    // is left.
    EXPECT_EQ(r.position(), r.trailingBitsPosition());
    EXPECT_FALSE(r.moreRbspData());
}

TEST(Bitstream, KnownCodes)
{
    // ue(0)=1, ue(1)=010, ue(4)=00101, se(-1)=011 -> 1010 0010 1011 + trailing 1000
    BitWriter w;
    w.ue(0);
    w.ue(1);
    w.ue(4);
    w.se(-1);
    w.trailingBits();
    EXPECT_EQ(w.bytes(), (Bytes{0xA2, 0xB8}));
}

TEST(Bitstream, CopyKeepsBitsAtAnyAlignment)
{
    const Bytes source = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    for (std::size_t shift = 0; shift < 8; ++shift) {
        BitWriter w;
        w.u(0, static_cast<int>(shift));
        // The range is half open: bits 3 to 36 of the source, hence the 34 comparisons below.
        w.copy(source, 3, 37);
        BitReader r(w.bytes());
        r.skip(shift);
        BitReader original(source);
        original.skip(3);
        for (int i = 0; i < 34; ++i)
            ASSERT_EQ(r.flag(), original.flag()) << "shift " << shift << " bit " << i;
    }
}

TEST(Bitstream, ReadingPastTheEndThrows)
{
    const Bytes data = {0x00, 0x00};
    BitReader r(data);
    EXPECT_THROW(r.ue(), BitstreamError); // sixteen zeros and no end of the prefix
    BitReader s(data);
    EXPECT_THROW(s.u(17), BitstreamError);
    EXPECT_THROW(BitReader(Bytes{}).trailingBitsPosition(), BitstreamError);
    BitWriter w;
    EXPECT_THROW(w.u(4, 2), BitstreamError); // value wider than its field
    // The most negative value would map to code number 2^32, one more than ue can carry.
    EXPECT_THROW(w.se(-0x7FFFFFFF - 1), BitstreamError);
}

TEST(Bitstream, EmulationPreventionRoundTrips)
{
    struct Case {
        Bytes rbsp;
        Bytes escaped;
    };
    // An inserted 03 restarts the count of zeros, so four zeros and a 01 need two of them. A
    // payload ending in two zeros also gets a final 03.
    const std::vector<Case> cases = {
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
        {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
        {{0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x02}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
        {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
        {{0x00, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}},
        {{0x12, 0x00, 0x00, 0x03, 0x00, 0x00}, {0x12, 0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x03}},
        {{0x00, 0x01, 0x00, 0x00}, {0x00, 0x01, 0x00, 0x00, 0x03}},
        {{0x80}, {0x80}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape(c.rbsp), c.escaped);
        std::vector<std::size_t> offsets;
        EXPECT_EQ(unescape(c.escaped, &offsets), c.rbsp);
        // One offset per payload byte plus the end: 00 00 03 01 gives 0, 1, 3, 4.
        ASSERT_EQ(offsets.size(), c.rbsp.size() + 1);
        for (std::size_t i = 0; i < c.rbsp.size(); ++i)
            EXPECT_EQ(c.escaped[offsets[i]], c.rbsp[i]);
        EXPECT_EQ(offsets.back(), c.escaped.size());
    }
}

} // namespace
