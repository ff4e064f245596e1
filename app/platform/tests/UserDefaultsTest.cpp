/*
 * Checks how UserDefaults layers launch arguments over a persistent store, converts values to
 * types and reports changes. The file-backed tests write settings and then open a second instance
 * on the same path, which shows what really reached the disk. The in-memory store serves where
 * only the signals matter.
 */
#include "UserDefaults.h"
#include "DefaultsStore.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace veltrine;

TEST(UserDefaults, ArgumentDomainOverridesAndIsNeverStored)
{
    const QString ini = test::makeTempDir() + "/settings.conf";
    UserDefaults defaults(makeSettingsFileStore(ini));
    defaults.setValue("language", "de");

    // Each dashed word takes the next word as its value, so only the program path and movie.mkv
    // are left over.
    const QStringList rest = defaults.setArguments(
        {"/usr/bin/app", "-language", "en", "-UITestingLightMain", "YES", "-Flag", "0",
         "-UITestingOpenFiles", "(/x.mkv, /y z.mkv)", "movie.mkv", "-Empty", "()",
         "-defaultCustomCRF", "20"});
    EXPECT_EQ(rest, QStringList({"/usr/bin/app", "movie.mkv"}));

    EXPECT_EQ(defaults.string("language"), "en");
    EXPECT_EQ(defaults.persistentValue("language").toString(), "de");
    EXPECT_TRUE(defaults.argumentDomainContains("language"));
    EXPECT_EQ(defaults.boolean("UITestingLightMain"), true);
    EXPECT_EQ(defaults.boolean("Flag"), false);
    EXPECT_EQ(defaults.stringList("UITestingOpenFiles"), QStringList({"/x.mkv", "/y z.mkv"}));
    EXPECT_EQ(defaults.stringList("Empty"), QStringList());
    // The argument "20" is kept as text and turned into a number only by integer().
    EXPECT_EQ(defaults.integer("defaultCustomCRF"), 20);

    // Reopening the file shows that no argument reached it.
    UserDefaults reopened(makeSettingsFileStore(ini));
    EXPECT_EQ(reopened.string("language"), "de");
    EXPECT_FALSE(reopened.contains("UITestingLightMain"));
}

TEST(UserDefaults, TypedReadsOfTheSettingsFile)
{
    const QString ini = test::makeTempDir() + "/settings.conf";
    {
        // The inner scope closes the file, so its bytes are written out before the store opens it.
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Keys in the [General] section are read without a group prefix.
        file.write("[General]\nquality=25\nflag=true\nbad=maybe\ncrf=20x\ntext=hello\n");
    }
    UserDefaults defaults(makeSettingsFileStore(ini));
    EXPECT_EQ(defaults.integer("quality"), 25);
    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.boolean("bad"), std::nullopt);
    EXPECT_EQ(defaults.integer("crf"), std::nullopt); // numbers are read strictly
    EXPECT_EQ(defaults.string("text"), "hello");
    EXPECT_EQ(defaults.string("missing"), std::nullopt);

    // The length is given explicitly because the data starts with a zero byte, where a plain C
    // string would end.
    defaults.setValue("bytes", QByteArray("\x00\x01/x", 4));
    defaults.setValue("list", QStringList{"de"});
    UserDefaults reopened(makeSettingsFileStore(ini));
    EXPECT_EQ(reopened.data("bytes"), QByteArray("\x00\x01/x", 4));
    // A one-element list may come back from the file as plain text, and stringList() must still
    // return it as a list.
    EXPECT_EQ(reopened.stringList("list"), QStringList{"de"});
}

TEST(UserDefaults, ChangedIsEmittedForWritesAndRemovals)
{
    UserDefaults defaults(makeMemoryStore());
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.setValue("a", 1);
    defaults.remove("a");
    ASSERT_EQ(spy.size(), 2);
    // The first argument of the first signal is the key that was written.
    EXPECT_EQ(spy[0][0].toString(), "a");
    EXPECT_FALSE(defaults.contains("a"));
}

TEST(UserDefaults, StandardSettingsFileLivesInTheIsolatedConfigFolder)
{
    auto store = makeSettingsFileStore();
    store->setValue("probe", 1);
    // The file exists straight after setValue() because the store syncs on each write. The probe
    // is then removed so that it does not stay in the settings file.
    EXPECT_TRUE(QFile::exists(test::isolatedHome() + "/config/Veltrine/Veltrine.conf"));
    store->remove("probe");
}
