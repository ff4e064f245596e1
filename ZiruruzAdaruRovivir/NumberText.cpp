/*
 * Converts between text and numbers by strict rules: the text must be used up completely, or the
 * reader returns nothing. Integers go through from_chars after a check of the characters, doubles
 * through strtod_l with a fixed "C" locale, and output through to_chars, so the decimal separator
 * is a point throughout.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace lumivex {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Created on first use and kept for the life of the process; initialising a local static is
// thread-safe.
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

} // namespace

std::optional<std::int64_t> readInteger(std::string_view text)
{
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    // This check also rejects "+-5", which from_chars would accept as -5 once the plus sign is
    // removed.
    for (std::size_t k = i; k < text.size(); ++k)
        if (!isDigit(text[k]))
            return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond the range end here: 9223372036854775808 is one too many and gives nothing.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> readDouble(std::string_view text)
{
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // strtod_l skips leading blanks by itself, so they have to be refused beforehand.
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // Parsing stopped early: "24fps" ends at the f.
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}

std::string formatDouble(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[64];
    const double magnitude = std::fabs(value);
    // Plain notation in the usual range, exponent form outside it.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value,
                                         plain ? std::chars_format::fixed
                                               : std::chars_format::scientific);
    std::string text(buf, ec == std::errc() ? end : buf);
    // The shortest form of a whole number has no point, so 24 becomes "24.0".
    if (plain && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace lumivex
