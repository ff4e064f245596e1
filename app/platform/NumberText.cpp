/*
 * Reads and writes numbers without regard to the process locale. The readers return no value
 * unless the entire text is a number; readDecimal checks the notation itself and then leaves the
 * conversion to readNumber. The writers use to_chars, and the saturating conversions clamp before
 * they cast, because casting an out-of-range double is undefined.
 */
#include "NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <system_error>

namespace veltrine {

namespace {

// Created on first use and kept for the life of the process. Passing it to strtod_l leaves the
// global locale untouched.
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> readNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod skips leading blanks by itself; the whole text must be the number.
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A string_view need not end in a NUL, which strtod_l relies on to stop.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // For "12x" the end pointer stops at the x, short of the copy's end, so the text is refused.
    if (end != copy.c_str() + copy.size() || end == copy.c_str())
        return std::nullopt;
    return value;
}

std::optional<double> readDecimal(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Counts digits on both sides of the point, so ".5" and "5." pass while "." fails. "inf" and
    // "nan" fail here too, and "0x10" stops at the x and fails the length check below.
    size_t digits = 0;
    while (i < text.size() && isAsciiDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isAsciiDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < text.size() && isAsciiDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return readNumber(text);
}

std::optional<std::int64_t> readInteger(std::string_view text)
{
    // from_chars rejects a leading "+", so strip it by hand; a second sign
    // after it must still fail.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !isAsciiDigit(text.front()))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    if (text.front() == '-' && (text.size() == 1 || !isAsciiDigit(text[1])))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The error code catches values beyond 64 bits, such as 9223372036854775808; the pointer
    // catches trailing characters.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string formatShortest(double value)
{
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return {};
    return std::string(buf, ptr);
}

std::string formatShortestWithPoint(double value)
{
    std::string text = formatShortest(value);
    // Without this, infinity would become "inf.0".
    if (!std::isfinite(value))
        return text;
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string formatFixed(double value, int decimals)
{
    // The largest double takes 309 digits before the point, which leaves room for about 200
    // decimals. A result that doesn't fit gives an empty text.
    char buf[512];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                         decimals);
    if (ec != std::errc())
        return {};
    return std::string(buf, ptr);
}

std::int64_t saturatingInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // Strictly less, because -2^63 itself is a valid 64-bit value.
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

int saturatingInt(double value)
{
    // Going through 64 bits first settles NaN and infinity; 3e9 then becomes 2147483647.
    const std::int64_t wide = saturatingInt64(value);
    if (wide > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (wide < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(wide);
}

} // namespace veltrine
