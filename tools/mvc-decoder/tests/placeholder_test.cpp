/*
 * Checks that five Exp-Golomb codes packed back to back, two of them crossing a byte boundary,
 * read correctly without overrun.
 */
#include "bitstream/BitReader.h"

#include <gtest/gtest.h>

TEST(BitReader, ExpGolomb)
{
    // 1 | 010 | 011 | 00100 | 00101 -> ue 0, 1, 2, 3, 4
    const uint8_t data[] = {0b10100110, 0b01000010, 0b10000000};
    h264::BitReader br(data, sizeof data);
    EXPECT_EQ(br.ue(), 0u);
    EXPECT_EQ(br.ue(), 1u);
    EXPECT_EQ(br.ue(), 2u);
    EXPECT_EQ(br.ue(), 3u);
    EXPECT_EQ(br.ue(), 4u);
    EXPECT_FALSE(br.overrun());
}
