/*
 * Gives typed access to the application's stored settings and imports those of an older location.
 * Values are read from the UserDefaults store on each call and written straight back by the
 * setters, so nothing is cached here and two managers on one store agree. Most enumerations pass
 * through readSetting and writeSetting as raw text, while quality is stored as a number. Missing
 * or unreadable values generally become a default in the getter, without being written to the
 * store. Until migrateFromSandbox has run, settings that exist only in the old file read as
 * missing.
 */
#include "SettingsManager.h"

#include "AppIdentity.h"
#include "FolderAccess.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace veltrine {

namespace {

// Falls back both when the key is missing and when its text matches no case of E, such as one with
// different capitals. The unmatched text stays in the store.
template <class E>
E readSetting(const UserDefaults& defaults, const char* key, E fallback)
{
    if (const auto text = defaults.string(QLatin1String(key)))
        if (const auto value = settingFromRaw<E>(*text))
            return *value;
    return fallback;
}

// Stores the raw text, not the enumerator's number, so reordering the cases of an enumeration does
// not change what stored settings mean. Changing a raw text does: readSetting would then give the
// fallback for values stored earlier.
template <class E>
void writeSetting(UserDefaults& defaults, const char* key, E value)
{
    defaults.setValue(QLatin1String(key), rawValue(value));
}

} // namespace

SettingsManager& SettingsManager::shared()
{
    // Immortal, created once even under concurrent first use.
    static SettingsManager* instance = new SettingsManager(UserDefaults::standard());
    return *instance;
}

// The store is not owned and must outlive this object. Its signal is passed on as this object's
// own, so listeners hear of store changes whichever manager or other code made them; the setters
// therefore emit nothing themselves.
SettingsManager::SettingsManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    connect(&m_defaults, &UserDefaults::changed, this, &SettingsManager::changed);
}

VideoEncoderSetting SettingsManager::encoder() const
{
    return readSetting(m_defaults, keys::defaultEncoder, VideoEncoderSetting::libx265);
}
void SettingsManager::setEncoder(VideoEncoderSetting value)
{
    writeSetting(m_defaults, keys::defaultEncoder, value);
}

VideoOutputSetting SettingsManager::outputFormat() const
{
    return readSetting(m_defaults, keys::defaultOutputFormat, VideoOutputSetting::sideBySide);
}
void SettingsManager::setOutputFormat(VideoOutputSetting value)
{
    writeSetting(m_defaults, keys::defaultOutputFormat, value);
}

VideoContainerSetting SettingsManager::container() const
{
    return readSetting(m_defaults, keys::defaultContainer, VideoContainerSetting::mp4);
}
void SettingsManager::setContainer(VideoContainerSetting value)
{
    writeSetting(m_defaults, keys::defaultContainer, value);
}

// The raw value is a number, so this cannot use readSetting. A number that belongs to no quality
// gives medium, just as a missing one does.
VideoQualitySetting SettingsManager::quality() const
{
    if (const auto raw = m_defaults.integer(QLatin1String(keys::defaultQuality)))
        if (const auto value = videoQualityFromRaw(*raw))
            return *value;
    return VideoQualitySetting::medium;
}
void SettingsManager::setQuality(VideoQualitySetting value)
{
    m_defaults.setValue(QLatin1String(keys::defaultQuality), rawValue(value));
}

// The store gives a wider integer, which is checked before it is narrowed: 3000000000 exceeds a
// 32-bit int and gives 23 instead of a wrapped value.
int SettingsManager::customCRF() const
{
    const auto value = m_defaults.integer(QLatin1String(keys::defaultCustomCRF));
    if (!value || *value < std::numeric_limits<int>::min()
        || *value > std::numeric_limits<int>::max())
        return 23;
    return static_cast<int>(*value);
}
void SettingsManager::setCustomCRF(int value)
{
    m_defaults.setValue(QLatin1String(keys::defaultCustomCRF), value);
}

bool SettingsManager::enhanceMids() const
{
    return m_defaults.boolean(QLatin1String(keys::defaultEnhanceMids)).value_or(false);
}
void SettingsManager::setEnhanceMids(bool value)
{
    m_defaults.setValue(QLatin1String(keys::defaultEnhanceMids), value);
}

bool SettingsManager::make2DCopy() const
{
    return m_defaults.boolean(QLatin1String(keys::defaultMake2DCopy)).value_or(false);
}
void SettingsManager::setMake2DCopy(bool value)
{
    m_defaults.setValue(QLatin1String(keys::defaultMake2DCopy), value);
}

std::optional<QByteArray> SettingsManager::defaultOutputFolderBookmark() const
{
    return m_defaults.data(QLatin1String(keys::defaultOutputFolderBookmark));
}
// No value removes the key instead of storing empty data, so the getter can report that no folder
// was chosen.
void SettingsManager::setDefaultOutputFolderBookmark(const std::optional<QByteArray>& value)
{
    if (value)
        m_defaults.setValue(QLatin1String(keys::defaultOutputFolderBookmark), *value);
    else
        m_defaults.remove(QLatin1String(keys::defaultOutputFolderBookmark));
}

AudioChannelsSetting SettingsManager::audioChannel() const
{
    return readSetting(m_defaults, keys::defaultChannel, AudioChannelsSetting::all);
}
void SettingsManager::setAudioChannel(AudioChannelsSetting value)
{
    writeSetting(m_defaults, keys::defaultChannel, value);
}

SubtitleModeSetting SettingsManager::subtitleMode() const
{
    return readSetting(m_defaults, keys::defaultSubtitleMode, SubtitleModeSetting::none);
}
void SettingsManager::setSubtitleMode(SubtitleModeSetting value)
{
    writeSetting(m_defaults, keys::defaultSubtitleMode, value);
}

bool SettingsManager::audioPassthrough() const
{
    return m_defaults.boolean(QLatin1String(keys::defaultAudioPassthrough)).value_or(false);
}
void SettingsManager::setAudioPassthrough(bool value)
{
    m_defaults.setValue(QLatin1String(keys::defaultAudioPassthrough), value);
}

// The stored text as it is; compression() parses it and deals with text that cannot be read.
std::optional<QString> SettingsManager::compressionStorage() const
{
    return m_defaults.string(QLatin1String(keys::defaultCompression));
}
// Removing the key, not storing an empty text, keeps "nothing stored" apart from text that
// compression() would try to parse.
void SettingsManager::setCompressionStorage(const std::optional<QString>& value)
{
    if (value)
        m_defaults.setValue(QLatin1String(keys::defaultCompression), *value);
    else
        m_defaults.remove(QLatin1String(keys::defaultCompression));
}

bool SettingsManager::keepDiscMKV() const
{
    return m_defaults.boolean(QLatin1String(keys::keepDiscMKV)).value_or(false);
}
void SettingsManager::setKeepDiscMKV(bool value)
{
    m_defaults.setValue(QLatin1String(keys::keepDiscMKV), value);
}

bool SettingsManager::keepPartialOnStop() const
{
    return m_defaults.boolean(QLatin1String(keys::keepPartialOnStop)).value_or(false);
}
void SettingsManager::setKeepPartialOnStop(bool value)
{
    m_defaults.setValue(QLatin1String(keys::keepPartialOnStop), value);
}

// "system" stands in for a missing code, so callers cannot tell it from a stored "system".
// removeLanguage() deletes the stored code instead of writing this word.
QString SettingsManager::language() const
{
    return m_defaults.string(QLatin1String(keys::language)).value_or(QStringLiteral("system"));
}
void SettingsManager::setLanguage(const QString& code)
{
    m_defaults.setValue(QLatin1String(keys::language), code);
}
void SettingsManager::removeLanguage() { m_defaults.remove(QLatin1String(keys::language)); }
// Asks the argument domain alone, so a language that is merely stored does not count.
bool SettingsManager::languageGivenAtLaunch() const
{
    return m_defaults.argumentDomainContains(QLatin1String(keys::language));
}

// Kept under a key of its own, so setLanguage() does not alter it; code that changes the language
// has to set both if both should follow.
std::optional<QStringList> SettingsManager::nextLaunchLanguages() const
{
    return m_defaults.stringList(QLatin1String(keys::appleLanguages));
}
void SettingsManager::setNextLaunchLanguages(const std::optional<QStringList>& codes)
{
    if (codes)
        m_defaults.setValue(QLatin1String(keys::appleLanguages), *codes);
    else
        m_defaults.remove(QLatin1String(keys::appleLanguages));
}

// Defaults to true when nothing is stored, in contrast to the other switches with an explicit
// default here, which start as false.
bool SettingsManager::automaticallyChecksForUpdates() const
{
    return m_defaults.boolean(QLatin1String(keys::automaticallyChecksForUpdates)).value_or(true);
}
void SettingsManager::setAutomaticallyChecksForUpdates(bool value)
{
    m_defaults.setValue(QLatin1String(keys::automaticallyChecksForUpdates), value);
}

bool SettingsManager::betaUpdates() const
{
    return m_defaults.boolValue(QLatin1String(keys::betaUpdates));
}
void SettingsManager::setBetaUpdates(bool value)
{
    m_defaults.setValue(QLatin1String(keys::betaUpdates), value);
}

std::optional<QString> SettingsManager::updateFeedURL() const
{
    return m_defaults.string(QLatin1String(keys::updateFeedURL));
}

qint64 SettingsManager::updateCheckInterval() const
{
    return m_defaults.integer(QLatin1String(keys::updateCheckInterval)).value_or(86400);
}

// No value means that no check has been recorded, which a default of 0 would confuse with a real
// time.
std::optional<qint64> SettingsManager::lastUpdateCheckTime() const
{
    return m_defaults.integer(QLatin1String(keys::lastUpdateCheckTime));
}
void SettingsManager::setLastUpdateCheckTime(qint64 secondsSinceEpoch)
{
    m_defaults.setValue(QLatin1String(keys::lastUpdateCheckTime), secondsSinceEpoch);
}

// An empty string means that no version is skipped; missing and stored empty text look the same to
// callers.
QString SettingsManager::skippedUpdateVersion() const
{
    return m_defaults.string(QLatin1String(keys::skippedUpdateVersion)).value_or(QString());
}
void SettingsManager::setSkippedUpdateVersion(const QString& version)
{
    m_defaults.setValue(QLatin1String(keys::skippedUpdateVersion), version);
}

std::optional<QString> SettingsManager::consoleLogPath() const
{
    return m_defaults.string(QLatin1String(keys::consoleLogPath));
}

// This list and the three switches below are only read here; the class defines no setters for
// them.
std::optional<QStringList> SettingsManager::uiTestingOpenFiles() const
{
    return m_defaults.stringList(QLatin1String(keys::uiTestingOpenFiles));
}
bool SettingsManager::uiTestingLightMain() const
{
    return m_defaults.boolValue(QLatin1String(keys::uiTestingLightMain));
}
bool SettingsManager::uiTestingDisc() const
{
    return m_defaults.boolValue(QLatin1String(keys::uiTestingDisc));
}
bool SettingsManager::uiTestingAutoStart() const
{
    return m_defaults.boolValue(QLatin1String(keys::uiTestingAutoStart));
}

QStringList SettingsManager::setLaunchArguments(const QStringList& arguments)
{
    return m_defaults.setArguments(arguments);
}

// The qualification is needed: inside the class the plain name finds this member, which hides the
// free function and does not take a store.
int SettingsManager::migrateFromSandbox(const QString& preferencesPath)
{
    return veltrine::migrateFromSandbox(m_defaults, preferencesPath);
}

QString SettingsManager::finishedSound() const
{
    return m_defaults.string(QLatin1String(keys::finishedSound)).value_or(QString());
}
void SettingsManager::setFinishedSound(const QString& value)
{
    m_defaults.setValue(QLatin1String(keys::finishedSound), value);
}

ColorSchemeSetting SettingsManager::colorScheme() const
{
    return readSetting(m_defaults, keys::defaultColorScheme, ColorSchemeSetting::system);
}
void SettingsManager::setColorScheme(ColorSchemeSetting value)
{
    writeSetting(m_defaults, keys::defaultColorScheme, value);
}

// Text that does not parse gives the medium preset and is left in the store until
// setCompressionStorage() replaces or removes it.
AudioNormalizationSettings SettingsManager::compression() const
{
    if (const auto text = compressionStorage())
        if (const auto value = AudioNormalizationSettings::fromJsonString(*text))
            return *value;
    return AudioNormalizationSettings::presetMedium;
}

// Not const, because resolving may rewrite the stored bookmark. When the bookmark cannot be
// resolved the result is empty but the bookmark is kept, so a later call tries again.
std::optional<QString> SettingsManager::defaultOutputFolder()
{
    const auto bookmark = defaultOutputFolderBookmark();
    if (!bookmark || bookmark->isEmpty())
        return std::nullopt;
    FolderAccess& access = FolderAccess::instance();
    const auto resolved = access.resolveBookmark(*bookmark);
    if (!resolved)
        return std::nullopt;
    // A stale bookmark has still led to a path. Storing a new one made from that path lets later
    // calls start from the current bookmark.
    if (resolved->stale)
        setDefaultOutputFolderBookmark(access.makeBookmark(resolved->path));
    return resolved->path;
}

// Gives ~/.var/app/<application id>/config/<organisation>/<application>.conf, built from the
// identity constants; changing one of those makes the old settings unreachable.
QString legacyPreferencesPath()
{
    // A Flatpak-style per-application folder held the settings of sandboxed builds.
    return QDir::homePath() + QStringLiteral("/.var/app/") + QLatin1String(identity::applicationId)
           + QStringLiteral("/config/") + QLatin1String(identity::organizationName) + u'/'
           + QLatin1String(identity::applicationName) + QStringLiteral(".conf");
}

// Copies the old settings once and returns how many keys were taken over. 0 can mean already done,
// no usable file, or nothing new to copy, so it does not signal failure. Because the mark is set
// before the file is looked at, a file that appears after the first call is not imported.
int migrateFromSandbox(UserDefaults& defaults, const QString& preferencesPath)
{
    if (defaults.boolean(QLatin1String(keys::migratedFromSandbox)).value_or(false))
        return 0;
    // Marked first, so a failing migration is never tried again.
    defaults.setValue(QLatin1String(keys::migratedFromSandbox), true);

    // Tested beforehand because QSettings treats a file that does not exist as empty and reports
    // no error.
    const QFileInfo info(preferencesPath);
    if (!info.isFile() || !info.isReadable())
        return 0;
    const QSettings legacy(preferencesPath, QSettings::IniFormat);
    if (legacy.status() != QSettings::NoError)
        return 0;
    int copied = 0;
    // Values already in the store win over the old ones. With five keys in the file and two of
    // them present, three are copied and 3 is returned. The migration mark was set above, so an
    // old copy of it is skipped as well.
    for (const QString& key : legacy.allKeys()) {
        if (defaults.contains(key))
            continue;
        defaults.setValue(key, legacy.value(key));
        ++copied;
    }
    return copied;
}

} // namespace veltrine
