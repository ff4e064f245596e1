/*
 * Pins down how numbers are read from command line text and written back, and how an encoder error
 * is spelled. Both readers must use the whole text or give no value, while formatDouble gives the
 * shortest text that still looks like a floating point number. The tests are tables of input and
 * expected result, and a failing row of the readers prints its text in quotes so that stray spaces
 * show.
 */
#include "NumberText.h"
#include "EncoderError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumivex;

namespace {

TEST(NumberText, ReadsIntegersStrictly)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Both ends of the 64-bit range are accepted and one past the maximum is refused, not clamped.
    // One sign is allowed, but only with digits right behind it.
    const Case cases[] = {
        {"1920", 1920},
        {"+48", 48},
        {"-200", -200},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"1920x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberText, ReadsWholeTextAsDouble)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Looser than the integer reader in form, since exponents and hexadecimal are accepted and
    // "0x10" gives 16, but just as strict about leftovers: spaces on either side, a fraction such
    // as "24/1" and a decimal comma give no value.
    const Case cases[] = {
        {"23.976", 23.976},     {"24", 24.0},       {"-2", -2.0},          {"1.5", 1.5},
        {"1e3", 1000.0},        {".5", 0.5},        {"0x10", 16.0},        {"24/1", std::nullopt},
        {"abc", std::nullopt},  {"", std::nullopt}, {" 24", std::nullopt}, {"24 ", std::nullopt},
        {"24,5", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readDouble(c.text), c.value) << '"' << c.text << '"';
    // The words for infinity and NaN count as numbers here. NaN compares unequal to itself, so it
    // cannot be a row of the table.
    EXPECT_TRUE(std::isinf(*readDouble("inf")));
    EXPECT_TRUE(std::isnan(*readDouble("nan")));
}

TEST(NumberText, FormatsShortestWithFraction)
{
    struct Case {
        double value;
        const char* text;
    };
    // Whole values get ".0", but a text with an exponent stays as it is, so 1e16 gives "1e+16".
    const Case cases[] = {
        {24.0, "24.0"},  {23.976, "23.976"},
        {90.0, "90.0"},  {63.75, "63.75"},
        {0.0, "0.0"},    {-2.0, "-2.0"},
        {0.1, "0.1"},    {1e16, "1e+16"},
        {1e-5, "1e-05"}, {123456789.0, "123456789.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDouble(c.value), c.text);
    EXPECT_EQ(formatDouble(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(formatDouble(std::nan("")), "nan");
}

TEST(EncoderErrorText, DescriptionIsCaseAndQuotedMessage)
{
    EXPECT_EQ(EncoderError::fileNotFound("Left YUV file not found: /tmp/l.yuv").description(),
              "fileNotFound(\"Left YUV file not found: /tmp/l.yuv\")");
    // Quotes and backslashes inside the message gain a backslash, so the closing quote stays
    // recognisable.
    EXPECT_EQ(EncoderError::readFailed("a \"quoted\" back\\slash").description(),
              "readFailed(\"a \\\"quoted\\\" back\\\\slash\")");
    EXPECT_STREQ(EncoderError::appendFailed("x").what(), "appendFailed(\"x\")");
}

} // namespace
