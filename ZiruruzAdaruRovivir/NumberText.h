#pragma once

// Reading numbers from the command line and writing them back, independent
// of the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivex {

// An optional "+" or "-", then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view text);

// The whole text as a floating-point number (decimal, exponent, hexadecimal,
// "inf" and "nan" included); no surrounding blanks.
std::optional<double> readDouble(std::string_view text);

// The shortest text that reads back to the same value, always with a
// fractional part in plain notation: 24.0, 23.976, 90.0, 1e+16, 1e-05.
std::string formatDouble(double value);

} // namespace lumivex
