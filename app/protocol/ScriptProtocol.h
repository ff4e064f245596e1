#pragma once

// Text units of the conversion script's progress protocol: the lines of an
// output chunk, the fields of a protocol line and the numbers in fields.

#include <QList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace veltrine::protocol {

// The pieces between newline characters (LF, CR, CR LF, VT, FF, U+0085,
// U+2028, U+2029), empty pieces dropped. The views point into `chunk`.
QList<QStringView> lines(QStringView chunk);

// The pieces between spaces (U+0020 only: a tab does not separate), empty
// pieces dropped. The views point into `line`.
QList<QStringView> fields(QStringView line);

// Field `index`, or an empty view when the line has fewer fields.
inline QStringView field(const QList<QStringView>& fields, qsizetype index)
{
    return index < fields.size() ? fields[index] : QStringView();
}

// Optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> integer(QStringView field);
// Plain decimal notation (no "inf", "nan" or hexadecimal).
std::optional<double> decimal(QStringView field);

// Adds without overflowing: the result stops at the 64-bit bounds.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

} // namespace veltrine::protocol
