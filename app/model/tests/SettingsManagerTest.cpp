/*
 * Checks how SettingsManager reads and writes typed settings over a UserDefaults store, and how
 * preferences are copied from an older sandbox location. Absent or unusable values read as
 * defaults without being replaced in the store. Tests about stored text use a settings file, and
 * the others use a memory store. The folder test swaps the process-wide FolderAccess for a fake
 * and must put the Linux one back at its end.
 */
#include "SettingsManager.h"
#include "FakeFolderAccess.h"
#include "SettingsKeys.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

using namespace veltrine;

namespace {

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
// of the helper.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening a file does not create its folders, hence mkpath first. ASSERT_TRUE needs a void
// function and leaves only this helper, not the calling test. The file is closed on return, before
// a store opens the path.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// With compressionStored the raw text is allowed to exist, but compression() must still fall back
// to the medium preset.
void expectDefaults(SettingsManager& s, bool compressionStored = false)
{
    EXPECT_EQ(s.encoder(), VideoEncoderSetting::libx265);
    EXPECT_EQ(s.outputFormat(), VideoOutputSetting::sideBySide);
    EXPECT_EQ(s.container(), VideoContainerSetting::mp4);
    EXPECT_EQ(s.quality(), VideoQualitySetting::medium);
    EXPECT_EQ(s.customCRF(), 23);
    EXPECT_FALSE(s.enhanceMids());
    EXPECT_FALSE(s.make2DCopy());
    EXPECT_EQ(s.defaultOutputFolderBookmark(), std::nullopt);
    EXPECT_EQ(s.audioChannel(), AudioChannelsSetting::all);
    EXPECT_EQ(s.subtitleMode(), SubtitleModeSetting::none);
    EXPECT_FALSE(s.audioPassthrough());
    if (!compressionStored) {
        EXPECT_EQ(s.compressionStorage(), std::nullopt);
    }
    EXPECT_EQ(s.compression(), AudioNormalizationSettings::presetMedium);
    EXPECT_FALSE(s.keepDiscMKV());
    EXPECT_FALSE(s.keepPartialOnStop());
    EXPECT_EQ(s.colorScheme(), ColorSchemeSetting::system);
    EXPECT_EQ(s.defaultOutputFolder(), std::nullopt);
}

} // namespace

TEST(SettingsManager, FreshAndInvalidStoresReadAsDefaults)
{
    const QString ini = test::makeTempDir() + "/Veltrine.conf";
    {
        // The first pass has no file behind it. Its scope ends before the edited file is written,
        // so the second store starts from the new contents.
        UserDefaults defaults(makeSettingsFileStore(ini));
        SettingsManager settings(defaults);
        expectDefaults(settings);
    }

    // Many of these values are near misses: wrong case in LIBX265, 24 between two valid qualities,
    // 2 for a boolean, and JSON with only one of its three keys.
    const QByteArray edited
        = "[General]\ndefaultEncoder=LIBX265\ndefaultOutputFormat=3d\ndefaultContainer=avi\n"
          "defaultQuality=24\ndefaultCustomCRF=abc\ndefaultEnhanceMids=maybe\n"
          "defaultMake2DCopy=2\ndefaultOutputFolderBookmark=/nonexistent\n"
          "defaultChannel=all\ndefaultSubtitleMode=none\ndefaultAudioPassthrough=x\n"
          "defaultCompression={\"integratedLoudness\":1}\nkeepDiscMKV=\n"
          "keepPartialOnStop=YESS\ndefaultColorScheme=dark\n";
    writeFile(ini, edited);
    UserDefaults defaults(makeSettingsFileStore(ini));
    SettingsManager settings(defaults);
    expectDefaults(settings, true);
    // compressionStorage() returns the stored text even though it cannot be parsed, while
    // compression() gives the default.
    EXPECT_EQ(settings.compressionStorage(),
              QString("{integratedLoudness:1}")); // INI drops the quotes
    EXPECT_EQ(readAll(ini), edited);              // reading never rewrites the file
}

TEST(SettingsManager, WritesStoreRawValuesAndPresetJson)
{
    const QString ini = test::makeTempDir() + "/Veltrine.conf";
    {
        // The writer and its manager are gone before the path is opened again, so the checks below
        // rely on what was stored and not on values held by the first manager.
        UserDefaults writer(makeSettingsFileStore(ini));
        SettingsManager settings(writer);
        settings.setEncoder(VideoEncoderSetting::libx265TenBit);
        settings.setQuality(VideoQualitySetting::low);
        settings.setCompressionStorage(AudioNormalizationSettings::presetStrong.jsonString());
        settings.setKeepPartialOnStop(true);
    }
    UserDefaults defaults(makeSettingsFileStore(ini));
    SettingsManager settings(defaults);

    EXPECT_EQ(defaults.string(keys::defaultEncoder), "libx265-10bit");
    EXPECT_EQ(defaults.integer(keys::defaultQuality), 28);
    // Written through the store, the quotes of the JSON survive, unlike in the hand-edited line of
    // the previous test.
    EXPECT_EQ(defaults.string(keys::defaultCompression),
              R"({"integratedLoudness":-14,"loudnessRange":7,"truePeak":-1})");
    EXPECT_EQ(settings.compression(), AudioNormalizationSettings::presetStrong);
    EXPECT_EQ(settings.encoder(), VideoEncoderSetting::libx265TenBit);
    EXPECT_EQ(settings.quality(), VideoQualitySetting::low);
    EXPECT_TRUE(settings.keepPartialOnStop());
}

TEST(SettingsManager, DefaultOutputFolderResolvesAndRenewsStaleBookmarks)
{
    auto fake = std::make_shared<FakeFolderAccess>();
    FolderAccess::setInstance(fake);
    UserDefaults defaults(makeMemoryStore());
    SettingsManager settings(defaults);
    const QString folder = test::makeTempDir("out");
    // Made while the fake still succeeds, because the optional is dereferenced without a check.
    const QByteArray bookmark = *fake->makeBookmark(folder);

    settings.setDefaultOutputFolderBookmark(bookmark);
    EXPECT_EQ(settings.defaultOutputFolder(), folder);

    // A stale bookmark still resolves. Reading the folder also renews it, so the getter can write
    // to the store, and afterwards the store holds the bookmark made for this folder.
    fake->reportStale = true;
    defaults.setValue(keys::defaultOutputFolderBookmark, QByteArray("bookmark:" + folder.toUtf8()));
    EXPECT_EQ(settings.defaultOutputFolder(), folder);
    EXPECT_EQ(settings.defaultOutputFolderBookmark(), bookmark);

    // If renewal fails, the stale bookmark is removed, so the folder is returned this once and the
    // setting is then empty.
    fake->failBookmarks = true;
    EXPECT_EQ(settings.defaultOutputFolder(), folder); // still returned for this call
    EXPECT_EQ(settings.defaultOutputFolderBookmark(), std::nullopt);

    // Failing bookmarks remain switched on, but with nothing stale no renewal is attempted. This
    // separates a missing folder, which keeps its bookmark, from a failed renewal, which loses it.
    fake->reportStale = false;
    settings.setDefaultOutputFolderBookmark(bookmark);
    QDir(folder).removeRecursively();
    EXPECT_EQ(settings.defaultOutputFolder(), std::nullopt);
    EXPECT_EQ(settings.defaultOutputFolderBookmark(), bookmark); // left as it is
    FolderAccess::setInstance(makeLinuxFolderAccess());
}

TEST(SettingsManager, MigrationCopiesAbsentKeysOnce)
{
    const QString legacy = legacyPreferencesPath();
    // Confirms that the path lies in the isolated home before anything is written there.
    EXPECT_TRUE(legacy.startsWith(test::isolatedHome() + "/.var/app/io.veltrine.Veltrine/config/"));
    writeFile(legacy,
              "[General]\ndefaultEncoder=libx264\ndefaultContainer=mkv\nkeepDiscMKV=true\n");

    UserDefaults defaults(makeMemoryStore());
    defaults.setValue(keys::defaultEncoder, "libx265");
    // The file has three keys, but defaultEncoder is already set and keeps its value, so two are
    // copied: the container and keepDiscMKV.
    EXPECT_EQ(migrateFromSandbox(defaults, legacy), 2);
    EXPECT_EQ(defaults.string(keys::defaultEncoder), "libx265");
    EXPECT_EQ(defaults.string(keys::defaultContainer), "mkv");
    EXPECT_EQ(defaults.boolean(keys::migratedFromSandbox), true);

    // The legacy file still contains mkv, yet the key stays absent: the migratedFromSandbox mark
    // stops a second copy, so a setting removed later does not come back.
    defaults.remove(keys::defaultContainer);
    EXPECT_EQ(migrateFromSandbox(defaults, legacy), 0);
    EXPECT_FALSE(defaults.contains(keys::defaultContainer));

    UserDefaults other(makeMemoryStore());
    // A missing file counts as a finished migration too: nothing is copied, but the mark is set.
    EXPECT_EQ(migrateFromSandbox(other, legacy + ".missing"), 0);
    EXPECT_EQ(other.boolean(keys::migratedFromSandbox), true);
    QFile::remove(legacy);
}
