#pragma once

// Strict reading and locale-independent writing of numbers.
//
// Every parser of the application reads numbers through these functions:
// QString::toInt/toDouble trim blanks and accept "+", and printf-style
// formatting follows LC_NUMERIC, which QCoreApplication sets from the
// environment (a German locale would write "23,98").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QString;

namespace veltrine {

// The whole text as a floating-point number in C syntax (as strtod reads it in
// the "C" locale: decimal, exponent, hexadecimal, "inf" and "nan" included).
// Leading white space or any trailing character makes it unreadable.
std::optional<double> readNumber(std::string_view text);
std::optional<double> readNumber(const QString& text);

// Like readNumber, but only plain decimal notation: optional sign, digits with
// an optional fraction, optional exponent. No "inf", "nan" or hexadecimal.
std::optional<double> readDecimal(std::string_view text);
std::optional<double> readDecimal(const QString& text);

// The whole text as an optional "+" or "-" followed by one or more ASCII
// digits, within the 64-bit signed range.
std::optional<std::int64_t> readInteger(std::string_view text);
std::optional<std::int64_t> readInteger(const QString& text);

// Shortest text that reads back as the same double ("-1.5", "1e+300").
std::string formatShortest(double value);

// Shortest text that reads back the same, always with a fractional part or an
// exponent: -2 gives "-2.0", 23.976 gives "23.976".
std::string formatShortestWithPoint(double value);

// Fixed notation with the given number of decimals, in the C locale.
std::string formatFixed(double value, int decimals);

// Converts a double to an integer without undefined behaviour: truncates
// toward zero, NaN gives 0, values beyond the range give the nearest bound.
std::int64_t saturatingInt64(double value);
int saturatingInt(double value);

} // namespace veltrine
