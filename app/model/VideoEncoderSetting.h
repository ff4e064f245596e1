#pragma once

#include "SettingEnum.h"
#include "VideoOutputSetting.h"

namespace veltrine {

// The video encoder; the raw value is also what the conversion script receives.
enum class VideoEncoderSetting { libx265, libx265TenBit, libx264 };

template <>
struct SettingTable<VideoEncoderSetting> {
    using E = VideoEncoderSetting;
    static constexpr std::array<SettingCase<E>, 3> cases{{
        {E::libx265, "libx265", "H.265 8-bit"},
        {E::libx265TenBit, "libx265-10bit", "H.265 10-bit"},
        {E::libx264, "libx264", "H.264"},
    }};
};

// The encoder actually used for a layout: the TV layouts always use H.264,
// spatial video has no 10-bit variant.
inline VideoEncoderSetting effective(VideoEncoderSetting encoder, VideoOutputSetting layout)
{
    if (isTV(layout))
        return VideoEncoderSetting::libx264;
    if (layout == VideoOutputSetting::spatial && encoder == VideoEncoderSetting::libx265TenBit)
        return VideoEncoderSetting::libx265;
    return encoder;
}

} // namespace veltrine
