#include "AppPaths.h"
#include "ConversionScript.h"
#include "InputFile.h"
#include "ScriptSettings.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace veltrine;

TEST(ConversionScriptTest, ArgumentListHasTwentyPositions)
{
    DiscTitleInfo title;
    title.displayName = QStringLiteral("Movie");
    const auto entry = InputFile::fromDisc(title, QStringLiteral("/out"));
    const ScriptSettings settings(*entry);

    const QStringList plain = ConversionScript::arguments(settings, "/in.mkv", "/out/x.mp4", {}, {}, std::nullopt);
    ASSERT_EQ(plain.size(), 20);
    EXPECT_EQ(plain.mid(0, 14), settings.arguments("/in.mkv", "/out/x.mp4"));
    EXPECT_EQ(plain.mid(14), (QStringList{"", "", "", "YES", "", settings.subtitleEmbed}));

    const QStringList growing =
        ConversionScript::arguments(settings, "/in.mkv", "/out/x.mp4", "4242", "5400", QStringLiteral("/out/x 2D.mp4"));
    EXPECT_EQ(growing.mid(14), (QStringList{"", "4242", "5400", "YES", "/out/x 2D.mp4", settings.subtitleEmbed}));
}

TEST(ConversionScriptTest, FoundBesideTheProgramOrInTheShareFolder)
{
    const QString root = test::makeTempDir();
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/share/veltrine"));
    AppPaths::setHelperFolder(root + "/bin");

    EXPECT_EQ(ConversionScript::path(), QString());
    QFile installed(root + "/share/veltrine/Ostrivane");
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.close();
    EXPECT_EQ(ConversionScript::path(), root + "/share/veltrine/Ostrivane");
    QFile beside(root + "/bin/Ostrivane");
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    EXPECT_EQ(ConversionScript::path(), root + "/bin/Ostrivane");

    AppPaths::setHelperFolder(QString());
}

TEST(ConversionScriptTest, WorkFolderIsANewNameInTheTemporaryFolder)
{
    const QString first = ConversionScript::newWorkFolderPath();
    EXPECT_NE(first, ConversionScript::newWorkFolderPath());
    EXPECT_TRUE(first.startsWith(QDir::tempPath() + "/Veltrine-"));
    EXPECT_TRUE(QRegularExpression("/Veltrine-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_FALSE(QFileInfo::exists(first));
}
