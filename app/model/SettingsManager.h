#pragma once

#include "AudioChannelsSetting.h"
#include "AudioNormalizationSettings.h"
#include "ColorSchemeSetting.h"
#include "SubtitleSettings.h"
#include "VideoContainerSetting.h"
#include "VideoEncoderSetting.h"
#include "VideoOutputSetting.h"
#include "VideoQualitySetting.h"

#include <QObject>
#include <QString>

#include <optional>

namespace veltrine {

class UserDefaults;

// The user's default conversion settings, behaviour switches and appearance,
// kept in the user defaults. Every read goes to the defaults; a missing or
// invalid stored value reads as the default and is left as it is until the
// property is written.
class SettingsManager : public QObject {
    Q_OBJECT
public:
    // The single instance, over UserDefaults::standard(). Create it on the
    // main thread (its signals live there).
    static SettingsManager& shared();

    explicit SettingsManager(UserDefaults& defaults, QObject* parent = nullptr);

    VideoEncoderSetting encoder() const;
    void setEncoder(VideoEncoderSetting value);
    VideoOutputSetting outputFormat() const;
    void setOutputFormat(VideoOutputSetting value);
    VideoContainerSetting container() const;
    void setContainer(VideoContainerSetting value);
    VideoQualitySetting quality() const;
    void setQuality(VideoQualitySetting value);
    int customCRF() const;
    void setCustomCRF(int value);
    bool enhanceMids() const;
    void setEnhanceMids(bool value);
    bool make2DCopy() const;
    void setMake2DCopy(bool value);
    std::optional<QByteArray> defaultOutputFolderBookmark() const;
    void setDefaultOutputFolderBookmark(const std::optional<QByteArray>& value);
    AudioChannelsSetting audioChannel() const;
    void setAudioChannel(AudioChannelsSetting value);
    SubtitleModeSetting subtitleMode() const;
    void setSubtitleMode(SubtitleModeSetting value);
    bool audioPassthrough() const;
    void setAudioPassthrough(bool value);
    std::optional<QString> compressionStorage() const;
    void setCompressionStorage(const std::optional<QString>& value);
    bool keepDiscMKV() const;
    void setKeepDiscMKV(bool value);
    bool keepPartialOnStop() const;
    void setKeepPartialOnStop(bool value);
    ColorSchemeSetting colorScheme() const;
    void setColorScheme(ColorSchemeSetting value);

    // The stored normalisation, or the Medium preset when missing or undecodable.
    AudioNormalizationSettings compression() const;

    // Resolves the stored folder bookmark (renewing a stale one); does not
    // start access to the folder.
    std::optional<QString> defaultOutputFolder();

    UserDefaults& defaults() const { return m_defaults; }

signals:
    // A key of the user defaults changed (by this object or anyone else).
    void changed(const QString& key);

private:
    UserDefaults& m_defaults;
};

// Where the application's former per-application (sandboxed) settings lived.
QString legacyPreferencesPath();

// Copies, once per user, the keys of the former settings file that the
// defaults do not hold yet; returns how many were copied.
int migrateFromSandbox(UserDefaults& defaults, const QString& preferencesPath);

} // namespace veltrine
