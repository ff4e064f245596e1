/*
 * Maps each named colour to its text name and its dark and light values through one constant
 * table. Lookups by colour and by name both scan that table, so a row is the single place where a
 * colour is defined.
 */
#include "NamedColor.h"

#include <array>

namespace veltrine {

namespace {

struct Entry {
    NamedColor color;
    const char* name;
    QRgb dark;
    QRgb light;
};

// Values are 0xAARRGGBB. A new enum value needs its own row and a larger array size; more rows
// than the size do not compile.
constexpr std::array<Entry, 9> table{{
    {NamedColor::blue, "blue", 0xFF0A84FF, 0xFF007AFF},
    {NamedColor::cyan, "cyan", 0xFF64D2FF, 0xFF32ADE6},
    {NamedColor::purple, "purple", 0xFFBF5AF2, 0xFFAF52DE},
    {NamedColor::red, "red", 0xFFFF453A, 0xFFFF3B30},
    {NamedColor::green, "green", 0xFF30D158, 0xFF34C759},
    {NamedColor::teal, "teal", 0xFF40C8E0, 0xFF30B0C7},
    {NamedColor::orange, "orange", 0xFFFF9F0A, 0xFFFF9500},
    {NamedColor::white, "white", 0xFFFFFFFF, 0xFFFFFFFF},
    {NamedColor::black, "black", 0xFF000000, 0xFF000000},
}};

const Entry& entry(NamedColor color)
{
    for (const Entry& e : table) {
        if (e.color == color)
            return e;
    }
    // A value without a row falls back to the last one, black, so the row order matters here.
    return table.back();
}

} // namespace

QColor resolveNamedColor(NamedColor color, ColorScheme scheme)
{
    const Entry& e = entry(color);
    return QColor::fromRgba(scheme == ColorScheme::dark ? e.dark : e.light);
}

QString namedColorName(NamedColor color) { return QString::fromLatin1(entry(color).name); }

std::optional<NamedColor> namedColorFromName(const QString& name)
{
    for (const Entry& e : table) {
        // The match is exact and case-sensitive: "blue" is found, "Blue" gives nullopt.
        if (name == QLatin1String(e.name))
            return e.color;
    }
    return std::nullopt;
}

} // namespace veltrine
