/*
 * Turns a byte count into short text: sizes below 1000 are spelled out in bytes, larger ones are
 * scaled to a decimal unit, rounded to that unit's digits and stripped of trailing zeros.
 */
#include "ByteCountText.h"

#include <array>
#include <cmath>

namespace veltrine {

QString formatByteCount(std::int64_t bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 bytes");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" bytes");

    struct Unit {
        const char* name;
        double size;
        int digits;
    };
    static constexpr std::array<Unit, 4> units{
        {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}}};
    // Stops at the last unit, so sizes past 1000 TB stay in TB. 12,500,000 reaches the MB size but
    // not the GB one, which gives index 1.
    std::size_t index = 0;
    while (index + 1 < units.size() && static_cast<double>(bytes) >= units[index + 1].size)
        ++index;
    double value = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[index].digits);
        value = std::round(static_cast<double>(bytes) / units[index].size * scale) / scale;
        // 999,999,999 bytes round to 1000.0 MB: that is 1 GB.
        if (value < 1000.0 || index + 1 == units.size())
            break;
        ++index;
    }
    QString text = QString::number(value, 'f', units[index].digits);
    // Only a fraction is trimmed, as "980" would otherwise lose its zero; "2.00" becomes "2".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text + u' ' + QLatin1String(units[index].name);
}

} // namespace veltrine
