/*
 * Lists the dark, light and system appearance choices and gives each its text in a SettingTable
 * specialisation, fixed at compile time.
 */
#pragma once

#include "SettingEnum.h"

namespace veltrine {

// The window appearance preference.
enum class ColorSchemeSetting { dark, light, system };

template <>
struct SettingTable<ColorSchemeSetting> {
    using E = ColorSchemeSetting;
    static constexpr std::array<SettingCase<E>, 3> cases{{
        {E::dark, "Dark", ""},
        {E::light, "Light", ""},
        {E::system, "System", ""},
    }};
};

} // namespace veltrine
