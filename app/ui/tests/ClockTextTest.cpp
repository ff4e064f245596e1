/*
 * Checks clockText against a table of second counts, from zero to both ends of the 64-bit range.
 */
#include "ClockText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace veltrine;

TEST(ClockTextTest, HoursMinutesSecondsWithHoursGrowing)
{
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Hours have at least two digits and then grow; negative counts, even the minimum, give zero.
    const Case cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {61, "00:01:01"},
        {3600, "01:00:00"},
        {360000, "100:00:00"},
        {-5, "00:00:00"},
        {std::numeric_limits<std::int64_t>::min(), "00:00:00"},
        {std::numeric_limits<std::int64_t>::max(), "2562047788015215:30:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clockText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}
