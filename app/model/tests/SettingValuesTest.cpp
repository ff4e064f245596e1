/*
 * Checks the conversion between raw values and setting types, the rules by which a layout replaces
 * the chosen encoder, and the JSON form of the loudness settings. Reading is strict: a value that
 * does not fit gives no result and is not corrected to a near one. Written text has to match
 * exactly, because the same form is read back later.
 */
#include "AudioChannelsSetting.h"
#include "AudioNormalizationSettings.h"
#include "SubtitleSettings.h"
#include "VideoContainerSetting.h"
#include "VideoEncoderSetting.h"
#include "VideoOutputSetting.h"
#include "VideoQualitySetting.h"

#include <gtest/gtest.h>

using namespace veltrine;

TEST(SettingValues, RawValuesMatchExactly)
{
    EXPECT_EQ(settingFromRaw<VideoEncoderSetting>("libx265-10bit"),
              VideoEncoderSetting::libx265TenBit);
    // Upper case and a trailing blank are enough to be refused; the text is neither folded nor
    // trimmed.
    EXPECT_EQ(settingFromRaw<VideoEncoderSetting>("LIBX265"), std::nullopt);
    EXPECT_EQ(settingFromRaw<VideoEncoderSetting>("libx265 "), std::nullopt);
    EXPECT_EQ(settingFromRaw<VideoOutputSetting>("tvHalfTopAndBottom"),
              VideoOutputSetting::tvHalfTopAndBottom);
    EXPECT_EQ(settingFromRaw<AudioChannelsSetting>("SELECT"), AudioChannelsSetting::select);
    EXPECT_EQ(settingFromRaw<SubtitleModeSetting>("BURNIN"), SubtitleModeSetting::burnIn);
    EXPECT_EQ(rawValue(VideoEncoderSetting::libx265TenBit), "libx265-10bit");
    EXPECT_EQ(rawValue(VideoOutputSetting::halfTopAndBottom), "halfTopAndBottom");

    for (int raw : {18, 20, 22, 23, 25, 28, -1})
        EXPECT_TRUE(videoQualityFromRaw(raw)) << raw;
    // 24 lies between the valid 23 and 25 but is refused, not rounded. It is still possible as a
    // custom CRF, which is a separate setting.
    for (int raw : {24, 0, 19})
        EXPECT_FALSE(videoQualityFromRaw(raw)) << raw;
    EXPECT_STREQ(offeredText(VideoQualitySetting::custom), "Custom\u2026");
    EXPECT_STREQ(offeredText(AudioChannelsSetting::select), "Select..");
    EXPECT_EQ(allCases<VideoOutputSetting>().size(), 7u);
    EXPECT_EQ(allCases<VideoOutputSetting>().front(), VideoOutputSetting::spatial);
}

TEST(SettingValues, EffectiveEncoderAndLayoutTraits)
{
    using E = VideoEncoderSetting;
    using O = VideoOutputSetting;
    // Spatial replaces the 10-bit encoder but leaves libx264 alone, whereas the TV layouts turn
    // both H.265 encoders into libx264.
    EXPECT_EQ(effective(E::libx265TenBit, O::spatial), E::libx265);
    EXPECT_EQ(effective(E::libx265TenBit, O::tvHalfTopAndBottom), E::libx264);
    EXPECT_EQ(effective(E::libx265, O::tvHalfSideBySide), E::libx264);
    EXPECT_EQ(effective(E::libx264, O::spatial), E::libx264);
    EXPECT_EQ(effective(E::libx265TenBit, O::halfSideBySide), E::libx265TenBit);

    for (O layout : allCases<O>()) {
        // The loop also reaches layouts added to allCases later; a new top-and-bottom or TV layout
        // must then be named in these expressions.
        const bool tab = layout == O::fullTopAndBottom || layout == O::halfTopAndBottom
                         || layout == O::tvHalfTopAndBottom;
        EXPECT_EQ(isTopAndBottom(layout), tab);
        EXPECT_EQ(isTV(layout), layout == O::tvHalfSideBySide || layout == O::tvHalfTopAndBottom);
    }
}

TEST(AudioNormalization, StoredJsonFormRoundTrips)
{
    EXPECT_EQ(AudioNormalizationSettings::presetMedium.jsonString(),
              R"({"integratedLoudness":-16,"loudnessRange":11,"truePeak":-1.5})");
    for (const auto& preset : AudioNormalizationSettings::presets())
        EXPECT_EQ(AudioNormalizationSettings::fromJsonString(preset.value->jsonString()),
                  *preset.value);

    // Key order does not matter, unknown keys are ignored, and a true peak written as -2 equals
    // the preset's value.
    EXPECT_EQ(AudioNormalizationSettings::fromJsonString(
                  R"({"truePeak":-2,"loudnessRange":15,"integratedLoudness":-18,"extra":true})"),
              AudioNormalizationSettings::presetLight);
    // All three keys must be present as numbers inside an object. Integrated loudness must also be
    // whole, so -16.5 fails, while true peak may have a fraction.
    for (const char* bad : {R"({"integratedLoudness":-16,"loudnessRange":11})",
                            R"({"integratedLoudness":-16.5,"loudnessRange":11,"truePeak":-1})",
                            R"({"integratedLoudness":"-16","loudnessRange":11,"truePeak":-1})",
                            R"({"integratedLoudness":-16,"loudnessRange":11,"truePeak":null})",
                            R"([-16,11,-1.5])", "{", ""})
        EXPECT_EQ(AudioNormalizationSettings::fromJsonString(QString::fromUtf8(bad)), std::nullopt)
            << bad;
    // The three needed values are fine, but the byte 0xff is not valid UTF-8 and makes the whole
    // text fail, even inside an ignored key. The input is a QByteArray so that this byte reaches
    // the parser unchanged.
    EXPECT_EQ(AudioNormalizationSettings::fromJson(
                  QByteArray("{\"integratedLoudness\":-16,\"loudnessRange\":11,"
                             "\"truePeak\":-1,\"x\":\"\xff\"}")),
              std::nullopt);
}
