#pragma once

#include "SettingEnum.h"

namespace veltrine {

// The container of a non-spatial output (spatial always writes ".mov").
enum class VideoContainerSetting { mp4, mkv };

template <>
struct SettingTable<VideoContainerSetting> {
    using E = VideoContainerSetting;
    static constexpr std::array<SettingCase<E>, 2> cases{{
        {E::mp4, "mp4", "MP4"},
        {E::mkv, "mkv", "MKV"},
    }};
};

} // namespace veltrine
