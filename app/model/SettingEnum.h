#pragma once

// Shared machinery of the setting enumerations: each enumeration lists its
// cases once, in declaration order, with the raw value under which it is
// stored and the English text under which it is offered (a localisation key).

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace veltrine {

template <class E>
struct SettingCase {
    E value;
    const char* raw;
    const char* offered;
};

// Specialised by each enumeration with `static constexpr std::array cases`.
template <class E>
struct SettingTable;

template <class E>
QString rawValue(E value)
{
    for (const auto& c : SettingTable<E>::cases)
        if (c.value == value)
            return QString::fromLatin1(c.raw);
    return {};
}

// Exact, case-sensitive match with one of the raw values.
template <class E>
std::optional<E> settingFromRaw(const QString& raw)
{
    for (const auto& c : SettingTable<E>::cases)
        if (raw == QLatin1String(c.raw))
            return c.value;
    return std::nullopt;
}

// The English text the case is offered under; look it up with L() to show it.
template <class E>
const char* offeredText(E value)
{
    for (const auto& c : SettingTable<E>::cases)
        if (c.value == value)
            return c.offered;
    return "";
}

template <class E>
std::vector<E> allCases()
{
    std::vector<E> out;
    for (const auto& c : SettingTable<E>::cases)
        out.push_back(c.value);
    return out;
}

} // namespace veltrine
