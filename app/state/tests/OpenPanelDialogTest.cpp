/*
 * Drives the open dialog without a user, selecting a folder and then a file and accepting, once
 * with folders allowed and once without. A file is taken in both modes.
 */
#include "WidgetDialogs.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace veltrine {
namespace {

TEST(OpenPanelDialogTest, OpenTakesASelectedFolderOnlyWhenFoldersMayBeChosen)
{
    // Paths are compared as text below, so links in the temporary path are resolved first.
    const QString root = QDir(test::makeTempDir()).canonicalPath();
    QDir().mkpath(root + "/Disc/BDMV");
    QFile(root + "/a.mkv").open(QIODevice::WriteOnly);

    for (const bool folders : {true, false}) {
        SCOPED_TRACE(folders ? "folders allowed" : "files only");
        OpenPanelRequest request;
        request.canChooseFolders = folders;
        request.nameFilters = {"Movies (*.mkv)"};

        OpenPanelDialog onFolder(request);
        // Only Qt's own dialog can be driven by these calls; a native one would be outside the
        // test's control.
        EXPECT_TRUE(onFolder.testOption(QFileDialog::DontUseNativeDialog));
        onFolder.setDirectory(root);
        onFolder.selectFile(root + "/Disc");
        onFolder.accept();
        if (folders) {
            EXPECT_EQ(onFolder.result(), QDialog::Accepted);
            EXPECT_EQ(onFolder.chosen(), QStringList{root + "/Disc"});
        } else {
            // "Open" entered the folder instead.
            EXPECT_NE(onFolder.result(), QDialog::Accepted);
            // Nothing may be reported as chosen while the dialog is merely browsing.
            EXPECT_TRUE(onFolder.chosen().isEmpty());
            EXPECT_EQ(QDir(onFolder.directory()).canonicalPath(), root + "/Disc");
        }

        OpenPanelDialog onFile(request);
        onFile.setDirectory(root);
        onFile.selectFile(root + "/a.mkv");
        onFile.accept();
        EXPECT_EQ(onFile.result(), QDialog::Accepted);
        EXPECT_EQ(onFile.chosen(), QStringList{root + "/a.mkv"});
    }
}

} // namespace
} // namespace veltrine
