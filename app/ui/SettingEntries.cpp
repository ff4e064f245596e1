/*
 * Supplies the choices of four settings menus as tables that pair a text key with a value. Each
 * table is a local static, built on the first call and handed out by reference, so callers share
 * one copy. Vector order is menu order. The keys stay untranslated here, so a menu has to be
 * filled again to show another language.
 */
#include "SettingEntries.h"

#include <QtGlobal>

namespace veltrine {

// The keys are marked for the translation files; menus look them up when filled.

const std::vector<SettingEntry<VideoOutputSetting>>& formatEntries()
{
    using V = VideoOutputSetting;
    // An empty entry has a null key and becomes a separator, which still takes up an index: they
    // sit at 2 and 6, so halfSideBySide is item 3, not 2.
    static const std::vector<SettingEntry<V>> entries{
        {QT_TRANSLATE_NOOP("Veltrine", "FSBS-3D Side-by-Side"), V::sideBySide},
        {QT_TRANSLATE_NOOP("Veltrine", "MV-HEVC Spatial Video"), V::spatial},
        {},
        {QT_TRANSLATE_NOOP("Veltrine", "HSBS-3D Half Side-by-Side"), V::halfSideBySide},
        {QT_TRANSLATE_NOOP("Veltrine", "FTAB-3D Top-and-Bottom"), V::fullTopAndBottom},
        {QT_TRANSLATE_NOOP("Veltrine", "HTAB-3D Half Top-and-Bottom"), V::halfTopAndBottom},
        {},
        {QT_TRANSLATE_NOOP("Veltrine", "3DTV Half Side-by-Side"), V::tvHalfSideBySide},
        {QT_TRANSLATE_NOOP("Veltrine", "3DTV Half Top-and-Bottom"), V::tvHalfTopAndBottom},
    };
    return entries;
}

const std::vector<SettingEntry<VideoEncoderSetting>>& encoderEntries()
{
    using V = VideoEncoderSetting;
    static const std::vector<SettingEntry<V>> entries{
        {QT_TRANSLATE_NOOP("Veltrine", "H.265 8-bit"), V::libx265},
        {QT_TRANSLATE_NOOP("Veltrine", "H.265 10-bit"), V::libx265TenBit},
        {QT_TRANSLATE_NOOP("Veltrine", "H.264"), V::libx264},
    };
    return entries;
}

const std::vector<SettingEntry<VideoQualitySetting>>& qualityEntries()
{
    using V = VideoQualitySetting;
    // The CRF numbers are only part of the key; editing one changes the label and its translation
    // lookup, not the value written.
    static const std::vector<SettingEntry<V>> entries{
        {QT_TRANSLATE_NOOP("Veltrine", "Maximum (CRF 18)"), V::maximum},
        {QT_TRANSLATE_NOOP("Veltrine", "Very High (CRF 20)"), V::veryHigh},
        {QT_TRANSLATE_NOOP("Veltrine", "High (CRF 22)"), V::high},
        {QT_TRANSLATE_NOOP("Veltrine", "Good (CRF 23)"), V::good},
        {QT_TRANSLATE_NOOP("Veltrine", "Medium (CRF 25)"), V::medium},
        {QT_TRANSLATE_NOOP("Veltrine", "Low (CRF 28)"), V::low},
        {QT_TRANSLATE_NOOP("Veltrine", "Custom\u2026"), V::custom},
    };
    return entries;
}

// The values are whole settings objects compared with ==, so settings that equal none of these
// presets leave the menu without a current item.
const std::vector<SettingEntry<AudioNormalizationSettings>>& normalizationEntries()
{
    static const std::vector<SettingEntry<AudioNormalizationSettings>> entries{
        {QT_TRANSLATE_NOOP("Veltrine", "None"), AudioNormalizationSettings::presetNone},
        {QT_TRANSLATE_NOOP("Veltrine", "Light"), AudioNormalizationSettings::presetLight},
        {QT_TRANSLATE_NOOP("Veltrine", "Medium"), AudioNormalizationSettings::presetMedium},
        {QT_TRANSLATE_NOOP("Veltrine", "Strong"), AudioNormalizationSettings::presetStrong},
    };
    return entries;
}

} // namespace veltrine
