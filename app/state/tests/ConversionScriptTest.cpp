/*
 * Checks where the conversion script is looked up on disk, and that each request for a work folder
 * gives a fresh path without creating the folder.
 */
#include "ConversionScript.h"
#include "AppPaths.h"
#include "InputFile.h"
#include "ScriptSettings.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace veltrine;

TEST(ConversionScriptTest, FoundBesideTheProgramOrInTheShareFolder)
{
    const QString root = test::makeTempDir();
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/share/veltrine"));
    AppPaths::setHelperFolder(root + "/bin");

    // Both folders exist but hold no script yet, so the lookup gives an empty string.
    EXPECT_EQ(ConversionScript::path(), QString());
    QFile installed(root + "/share/veltrine/Ostrivane");
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    installed.close();
    EXPECT_EQ(ConversionScript::path(), root + "/share/veltrine/Ostrivane");
    QFile beside(root + "/bin/Ostrivane");
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    // With a script in both places, the one in the helper folder wins over the share folder's.
    EXPECT_EQ(ConversionScript::path(), root + "/bin/Ostrivane");

    AppPaths::setHelperFolder(QString());
}

TEST(ConversionScriptTest, WorkFolderIsANewNameInTheTemporaryFolder)
{
    const QString first = ConversionScript::newWorkFolderPath();
    // Two calls in a row must differ, or two runs would share a work folder.
    EXPECT_NE(first, ConversionScript::newWorkFolderPath());
    EXPECT_TRUE(first.startsWith(QDir::tempPath() + "/Veltrine-"));
    EXPECT_TRUE(QRegularExpression(
                    "/Veltrine-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_FALSE(QFileInfo::exists(first));
}
