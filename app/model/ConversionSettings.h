#pragma once

#include "AudioChannelsSetting.h"
#include "AudioNormalizationSettings.h"
#include "SubtitleSettings.h"
#include "VideoContainerSetting.h"
#include "VideoEncoderSetting.h"
#include "VideoOutputSetting.h"
#include "VideoQualitySetting.h"

#include <QSet>
#include <QtGlobal>

#include <optional>

namespace veltrine {

class SettingsManager;

// The per-file conversion settings: what an input entry holds, what the
// application model mirrors for the settings panel and what a run is made
// from. A plain value; the defaults below are an entry's before the stored
// defaults are applied (fromDefaults).
struct ConversionSettings {
    VideoEncoderSetting selectedEncoder = VideoEncoderSetting::libx265;
    VideoQualitySetting selectedQuality = VideoQualitySetting::medium;
    int customCRF = 23;
    bool enhanceMids = false;
    bool swapEyes = false;
    VideoOutputSetting selectedOutputFormat = VideoOutputSetting::sideBySide;
    VideoContainerSetting selectedContainer = VideoContainerSetting::mp4;
    AudioChannelsSetting selectedChannel = AudioChannelsSetting::all;
    AudioNormalizationSettings selectedCompression = AudioNormalizationSettings::presetMedium;
    bool passthroughAudio = false;
    bool make2DCopy = false;
    QSet<qint64> selectedAudioTrackIndices;                  // stream indices
    std::optional<SubtitleModeSetting> selectedSubtitleMode; // set by the Ready state
    SubtitleEmbedSetting selectedSubtitleEmbed = SubtitleEmbedSetting::all;
    QSet<qint64> selectedSubtitleEmbedIndices; // stream indices
    SubtitleBurnInSetting selectedSubtitleBurnIn = SubtitleBurnInSetting::none;
    qint64 selectedSubtitleTrackIndex = -1; // stream index; -1 for none

    // A new entry's settings: the stored defaults of the encoder, quality,
    // CRF, mid-tone boost, layout, container, audio channels, compression
    // (the Medium preset when missing or undecodable), audio passthrough and
    // 2D copy; the rest as above.
    static ConversionSettings fromDefaults(const SettingsManager& settings);

    friend bool operator==(const ConversionSettings&, const ConversionSettings&) = default;
};

} // namespace veltrine
