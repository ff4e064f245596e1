#include "SettingEntries.h"

namespace veltrine {

const std::vector<SettingEntry<VideoOutputSetting>>& formatEntries()
{
    using V = VideoOutputSetting;
    static const std::vector<SettingEntry<V>> entries{
        {"FSBS-3D Side-by-Side", V::sideBySide},
        {"MV-HEVC Spatial Video", V::spatial},
        {},
        {"HSBS-3D Half Side-by-Side", V::halfSideBySide},
        {"FTAB-3D Top-and-Bottom", V::fullTopAndBottom},
        {"HTAB-3D Half Top-and-Bottom", V::halfTopAndBottom},
        {},
        {"3DTV Half Side-by-Side", V::tvHalfSideBySide},
        {"3DTV Half Top-and-Bottom", V::tvHalfTopAndBottom},
    };
    return entries;
}

const std::vector<SettingEntry<VideoEncoderSetting>>& encoderEntries()
{
    using V = VideoEncoderSetting;
    static const std::vector<SettingEntry<V>> entries{
        {"H.265 8-bit", V::libx265},
        {"H.265 10-bit", V::libx265TenBit},
        {"H.264", V::libx264},
    };
    return entries;
}

const std::vector<SettingEntry<VideoQualitySetting>>& qualityEntries()
{
    using V = VideoQualitySetting;
    static const std::vector<SettingEntry<V>> entries{
        {"Maximum (CRF 18)", V::maximum}, {"Very High (CRF 20)", V::veryHigh}, {"High (CRF 22)", V::high},
        {"Good (CRF 23)", V::good},       {"Medium (CRF 25)", V::medium},      {"Low (CRF 28)", V::low},
        {"Custom\u2026", V::custom},
    };
    return entries;
}

const std::vector<SettingEntry<AudioNormalizationSettings>>& normalizationEntries()
{
    static const std::vector<SettingEntry<AudioNormalizationSettings>> entries{
        {"None", AudioNormalizationSettings::presetNone},
        {"Light", AudioNormalizationSettings::presetLight},
        {"Medium", AudioNormalizationSettings::presetMedium},
        {"Strong", AudioNormalizationSettings::presetStrong},
    };
    return entries;
}

} // namespace veltrine
