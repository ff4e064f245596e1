/*
 * Pins down the exact texts that the number readers accept, how numbers are written, and how
 * doubles are narrowed to integers. The readers take the whole text or return nullopt, so stray
 * spaces and trailing letters are refused rather than skipped. Results must not change with the
 * process locale.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <QString>

#include <clocale>
#include <cmath>
#include <limits>

using namespace veltrine;

TEST(NumberText, ReadIntegerAcceptsOnlyWholeSignedDigits)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The two extremes of the 64-bit range are accepted, and one past the maximum is nullopt
    // rather than clamped. Leading zeros are decimal, so "007" is 7.
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        // Both overloads, for UTF-8 views and for QString, must give the same answer for each row.
        EXPECT_EQ(readInteger(std::string_view(c.text)), c.value) << c.text;
        EXPECT_EQ(readInteger(QString::fromLatin1(c.text)), c.value) << c.text;
    }
    EXPECT_EQ(readInteger(QStringLiteral("４２")), std::nullopt); // full-width digits
}

TEST(NumberText, ReadNumberIsWholeTextInCSyntax)
{
    EXPECT_EQ(readNumber(std::string_view("2.000000")), 2.0);
    EXPECT_EQ(readNumber(std::string_view("-1.5e2")), -150.0);
    EXPECT_EQ(readNumber(std::string_view("+.5")), 0.5);
    EXPECT_TRUE(std::isinf(*readNumber(std::string_view("inf"))));
    for (const char* bad : {"", " 1", "1 ", "1,5", "1.5x", "\t2", "abc"})
        EXPECT_EQ(readNumber(std::string_view(bad)), std::nullopt) << bad;
}

TEST(NumberText, ReadDecimalRejectsSpecialForms)
{
    // Unlike readNumber(), which takes "inf", readDecimal() refuses infinities and NaN. A point
    // needs a digit beside it, so "1." is 1.0 but "." fails, and an exponent needs digits on both
    // sides.
    EXPECT_EQ(readDecimal(std::string_view("23.976")), 23.976);
    EXPECT_EQ(readDecimal(std::string_view("1.")), 1.0);
    EXPECT_EQ(readDecimal(std::string_view("-2e-1")), -0.2);
    for (const char* bad : {"inf", "nan", "0x10", ".", "1e", "e5", "+", "1.2.3"})
        EXPECT_EQ(readDecimal(std::string_view(bad)), std::nullopt) << bad;
}

TEST(NumberText, FormattingIgnoresTheProcessLocale)
{
    // QCoreApplication adopts the environment's locale; try a decimal-comma one.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale() call may overwrite the string it returned. The checks
    // below use EXPECT, so the locale is restored even when one fails.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(formatFixed(23.976023, 2), "23.98");
    EXPECT_EQ(readNumber(std::string_view("1.5")), 1.5);
    std::setlocale(LC_NUMERIC, saved.c_str());

    // The WithPoint form adds ".0" to whole numbers, giving "-2.0" where formatShortest() gives
    // "-2".
    EXPECT_EQ(formatShortestWithPoint(-1.5), "-1.5");
    EXPECT_EQ(formatShortestWithPoint(-2.0), "-2.0");
    EXPECT_EQ(formatShortestWithPoint(0.0), "0.0");
    EXPECT_EQ(formatShortestWithPoint(23.976), "23.976");
    EXPECT_EQ(formatShortest(-2.0), "-2");
}

TEST(NumberText, SaturatingConversion)
{
    // NaN becomes 0, values out of range stop at the nearest limit, and fractions are cut towards
    // zero, so -2.9 gives -2.
    EXPECT_EQ(saturatingInt64(std::nan("")), 0);
    EXPECT_EQ(saturatingInt64(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturatingInt64(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturatingInt64(HUGE_VAL), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturatingInt64(-2.9), -2);
    EXPECT_EQ(saturatingInt64(2.9), 2);
    // 3e9 fits in 64 bits but exceeds the int maximum of 2147483647, so it stops there.
    EXPECT_EQ(saturatingInt(3e9), std::numeric_limits<int>::max());
}
