/*
 * Checks the naming, removal and size counting of the files that belong to one video output. The
 * path list is compared as plain strings, while the other tests fill a fresh temporary folder and
 * look at what is left on disk or at the summed bytes. Folders that match a name serve as bait:
 * they must survive removal and add nothing to a size.
 */
#include "OutputFiles.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace veltrine;

namespace {

// The size is the exact byte count, which the family size test relies on. A failed ASSERT returns
// from this helper only, so the calling test still runs on.
void writeFile(const QString& path, qsizetype size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

} // namespace

TEST(OutputFilesTest, IntermediatePathsOfAnOutput)
{
    EXPECT_EQ(intermediateFilePaths("/m/X.mov"),
              (QStringList{"/m/X.mov", "/m/X.mov.video_only.mkv", "/m/X.mov.video_only.mov",
                           "/m/X.mov.av.mkv", "/m/X.mov.subs", "/m/X.mov.temp.mov",
                           "/m/X_sbs_intermediate.mp4", "/m/X.mov.partial"}));
    // Only a lower-case ".mov" is cut before the side-by-side suffix is added; ".mp4" and ".MOV"
    // stay in the name.
    EXPECT_EQ(intermediateFilePaths("/m/X.mp4")[6], "/m/X.mp4_sbs_intermediate.mp4");
    EXPECT_EQ(intermediateFilePaths("/m/X.MOV")[6], "/m/X.MOV_sbs_intermediate.mp4");
}

TEST(OutputFilesTest, RemovesIntermediateFilesButNeverAFolder)
{
    const QString folder = test::makeTempDir();
    const QString output = folder + "/X.mov";
    for (const char* name : {"X.mov", "X.mov.video_only.mkv", "X.mov.av.mkv",
                             "X_sbs_intermediate.mp4", "X.mov.partial", "X.mov.keep", "Y.mov"})
        writeFile(folder + u'/' + QLatin1String(name), 3);
    ASSERT_TRUE(QDir().mkpath(folder + "/X.mov.subs"));
    writeFile(folder + "/X.mov.subs/inside", 1);

    // "X.mov.subs" is on the list of intermediate paths, yet it is a folder here and must stay
    // with its content.
    removeIntermediateFiles(output);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"X.mov.keep", "X.mov.subs", "Y.mov"}));
    EXPECT_TRUE(QFile::exists(folder + "/X.mov.subs/inside"));
}

TEST(OutputFilesTest, FamilySizeCountsEntriesSharingTheBaseName)
{
    const QString folder = test::makeTempDir();
    writeFile(folder + "/Movie - 3D.FSBS.mp4", 10);
    writeFile(folder + "/Movie - 3D.FSBS.mp4.av.mkv", 5);
    writeFile(folder + "/Movie - 3D.FSBS_sbs_intermediate.mp4", 7);
    writeFile(folder + "/movie - 3D.FSBS.mp4", 100); // other case
    writeFile(folder + "/Other.mp4", 1000);
    ASSERT_TRUE(QDir().mkpath(folder + "/Movie - 3D.FSBS.work"));
    writeFile(folder + "/Movie - 3D.FSBS.work/big", 10000); // inside a folder: not counted

    // 10 + 5 + 7 = 22: the output, a file with a longer suffix and one that shares just the base
    // name.
    EXPECT_EQ(outputFamilySize(folder + "/Movie - 3D.FSBS.mp4"), 22);
    EXPECT_EQ(outputFamilySize(std::nullopt), 0);
    EXPECT_EQ(outputFamilySize(folder + "/missing/Movie.mp4"), 0);
}

TEST(OutputFilesTest, DeleteFileIfExistsLeavesFoldersAlone)
{
    const QString folder = test::makeTempDir();
    writeFile(folder + "/out.mp4", 1);
    ASSERT_TRUE(QDir().mkpath(folder + "/dir.mp4"));

    EXPECT_EQ(deleteFileIfExists(folder + "/out.mp4"), std::nullopt);
    EXPECT_FALSE(QFile::exists(folder + "/out.mp4"));
    EXPECT_EQ(deleteFileIfExists(folder + "/dir.mp4"), std::nullopt);
    EXPECT_TRUE(QDir(folder + "/dir.mp4").exists());
    EXPECT_EQ(deleteFileIfExists(folder + "/missing.mp4"), std::nullopt);
    // Nothing to delete, as with the empty path here, is no error: the result holds no message.
    EXPECT_EQ(deleteFileIfExists(QString()), std::nullopt);
}
