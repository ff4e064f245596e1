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
#include <QStringList>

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
    // --- Behaviour and the application's own keys ---
    // The interface language chosen: a language code, or "system" when absent.
    QString language() const;
    void setLanguage(const QString& code);
    void removeLanguage();
    // Whether "language" was given as a launch argument (it then wins).
    bool languageGivenAtLaunch() const;
    // The languages of the next launch ("AppleLanguages"); none when unset.
    std::optional<QStringList> nextLaunchLanguages() const;
    void setNextLaunchLanguages(const std::optional<QStringList>& codes);
    // The updater checks by itself (default true; only with a feed address).
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool value);
    // Beta versions are offered ("betaUpdates", default false).
    bool betaUpdates() const;
    void setBetaUpdates(bool value);
    // The update feed's address as stored or given at launch; none when unset.
    std::optional<QString> updateFeedURL() const;
    // Seconds between automatic checks (default 86400).
    qint64 updateCheckInterval() const;
    // When the last update check completed, in seconds since 1970; none before the first.
    std::optional<qint64> lastUpdateCheckTime() const;
    void setLastUpdateCheckTime(qint64 secondsSinceEpoch);
    // The version the user skipped; empty when none.
    QString skippedUpdateVersion() const;
    void setSkippedUpdateVersion(const QString& version);
    // The file the console is mirrored to ("ConsoleLogPath"); none when unset.
    std::optional<QString> consoleLogPath() const;
    // Launch switches for interface tests.
    std::optional<QStringList> uiTestingOpenFiles() const;
    bool uiTestingLightMain() const;
    // A disc volume is faked ("UITestingDisc").
    bool uiTestingDisc() const;
    // A scanned disc's selected title starts converting by itself ("UITestingAutoStart").
    bool uiTestingAutoStart() const;
    // Takes "-Key value" launch arguments as the defaults' argument domain;
    // returns the other arguments.
    QStringList setLaunchArguments(const QStringList& arguments);
    // Copies the former sandboxed settings once (migrateFromSandbox below).
    int migrateFromSandbox(const QString& preferencesPath);
    // The name of the sound played when a conversion finishes; empty for none.
    QString finishedSound() const;
    void setFinishedSound(const QString& value);

    // The stored normalisation, or the Medium preset when missing or undecodable.
    AudioNormalizationSettings compression() const;

    // Resolves the stored folder bookmark (renewing a stale one); does not
    // start access to the folder.
    std::optional<QString> defaultOutputFolder();

    UserDefaults& defaults() const { return m_defaults; }

signals:
    // A key of the user defaults changed (by this object or anyone else);
    // the key is one of SettingsKeys.h.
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
