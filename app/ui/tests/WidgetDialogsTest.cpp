/*
 * Drives the Qt dialogs without a user. The open panel is given a directory and a selection and
 * then accepted directly, once with folders allowed and once without. The alert blocks inside
 * runAlert, so a timer queued beforehand inspects and answers the box from within its modal loop.
 */
#include "WidgetDialogs.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace veltrine {
namespace {

TEST(OpenPanelDialogTest, OpenTakesASelectedFolderOnlyWhenFoldersMayBeChosen)
{
    // The canonical path has symbolic links resolved, so the string comparisons below hold even
    // when the temporary folder is reached through a link.
    const QString root = QDir(test::makeTempDir()).canonicalPath();
    QDir().mkpath(root + "/Disc/BDMV");
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(root + "/a.mkv").open(QIODevice::WriteOnly);

    for (const bool folders : {true, false}) {
        SCOPED_TRACE(folders ? "folders allowed" : "files only");
        OpenPanelRequest request;
        request.canChooseFolders = folders;
        request.nameFilters = {"Movies (*.mkv)"};

        OpenPanelDialog onFolder(request);
        EXPECT_TRUE(onFolder.testOption(QFileDialog::DontUseNativeDialog));
        onFolder.setDirectory(root);
        onFolder.selectFile(root + "/Disc");
        // There is no exec() and so no event loop: result() and chosen() can be read straight
        // after accept().
        onFolder.accept();
        if (folders) {
            EXPECT_EQ(onFolder.result(), QDialog::Accepted);
            EXPECT_EQ(onFolder.chosen(), QStringList{root + "/Disc"});
        } else {
            // "Open" entered the folder instead.
            EXPECT_NE(onFolder.result(), QDialog::Accepted);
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

TEST(WidgetDialogsTest, AlertShowsItsTextsLiterallyAndAnswersTheButtonIndex)
{
    AlertRequest request;
    request.style = AlertRequest::Style::warning;
    request.message = QStringLiteral("Not enough disk space");
    // File names and tool output end up here; none of it is markup.
    request.informative = QStringLiteral("<b>50%</b> of \"a<i>.mkv\"");
    request.buttons = {QStringLiteral("Convert Anyway"), QStringLiteral("Cancel")};
    request.cancelButton = 1;

    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "default button");
        Qt::TextFormat informativeFormat = Qt::AutoText;
        QString defaultCaption;
        // The lambda may capture locals by reference because it runs while runAlert below is still
        // waiting.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // This is the object name Qt itself gives the label. Were it not found, the format
            // would stay AutoText and the check below would fail.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                informativeFormat = label->textFormat();
            if (box->defaultButton())
                defaultCaption = box->defaultButton()->text();
            if (escape) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &press);
            } else {
                box->defaultButton()->click();
            }
        });
        const int answer = makeWidgetDialogs()->runAlert(request);
        // Escape must give cancelButton, which is 1, and the default button its own index, 0.
        EXPECT_EQ(answer, escape ? 1 : 0);
        EXPECT_EQ(informativeFormat, Qt::PlainText);
        EXPECT_EQ(defaultCaption, QStringLiteral("Convert Anyway"));
    }
}

} // namespace
} // namespace veltrine
