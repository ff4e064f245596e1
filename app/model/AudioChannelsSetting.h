#pragma once

#include "SettingEnum.h"

namespace veltrine {

// Which audio tracks the output carries; the raw value is what the script
// receives, except for `select`, which becomes a list of stream indices.
enum class AudioChannelsSetting { all, main, select, none };

template <>
struct SettingTable<AudioChannelsSetting> {
    using E = AudioChannelsSetting;
    static constexpr std::array<SettingCase<E>, 4> cases{{
        {E::all, "ALL", "All"},
        {E::main, "MAIN", "Main"},
        {E::select, "SELECT", "Select.."},
        {E::none, "NONE", "None"},
    }};
};

// The text the settings window offers; nullptr for cases it does not offer.
inline const char* offeredTextInSettings(AudioChannelsSetting value)
{
    switch (value) {
    case AudioChannelsSetting::all:
        return "All Channels";
    case AudioChannelsSetting::main:
        return "Main Channel";
    default:
        return nullptr;
    }
}

} // namespace veltrine
