/*
 * Sends synthetic drag and drop events to an IdleStatusView and checks what reaches the model. The
 * drop helper delivers the events, notes whether the drop was accepted and then processes events,
 * so the tests can look at the input list and state as soon as it returns. Fixtures are written to
 * a temporary folder made for each test. Dialogs are counted through the test model and disc scans
 * through a hook.
 */
#include "Animations.h"
#include "IdleStatusView.h"
#include "LeftPanelView.h"
#include "TestModel.h"
#include "ViewScenes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace veltrine;

namespace {

class FileDropTest : public ::testing::Test {
protected:
    void SetUp() override { Animations::setEnabled(false); }
    void TearDown() override { Animations::setEnabled(true); }

    // Drops `urls` (as text/uri-list) on the Idle view; answers whether it was accepted.
    bool drop(IdleStatusView& view, const QList<QUrl>& urls)
    {
        view.resize(300, 300);
        view.show();
        // The events hold only a pointer to this data, so it has to outlive both of them.
        QMimeData data;
        data.setUrls(urls);
        EXPECT_TRUE(data.hasFormat("text/uri-list"));
        // An enter event comes before the drop, as in a real drag, but only the drop's own
        // acceptance is returned.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        const bool accepted = event.isAccepted();
        QApplication::processEvents(); // the posted steps
        return accepted;
    }
    QStringList inputPaths(AppState& model) const
    {
        QStringList paths;
        for (const InputFilePtr& file : model.inputFiles())
            paths << file->fileURL.toLocalFile();
        return paths;
    }

    UserDefaults defaults{makeMemoryStore()};
    test::TestModel testModel{defaults};
    QString inputs = test::makeTempDir("inputs");
};

} // namespace

TEST_F(FileDropTest, FilesAreAddedOnceInOrderAndTheFirstSelected)
{
    AppState& model = testModel.make();
    IdleStatusView view(model);
    // The last argument names the copy, so one fixture can stand for several distinct files.
    const QString a = test::probeFixture(inputs, "ok.mkv", "A.mkv");
    const QString b = test::probeFixture(inputs, "ok.mkv", "B.mkv");
    const QString c = test::probeFixture(inputs, "no_mvc.mkv", "C.mkv");
    // The same file twice, once written with a doubled slash.
    const QString twice = QString(a).replace(inputs + "/", inputs + "//");
    EXPECT_TRUE(drop(view, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(twice),
                            QUrl("https://example.com/x.mkv"), QUrl::fromLocalFile(b),
                            QUrl::fromLocalFile(c)}));
    EXPECT_EQ(inputPaths(model), QStringList({a, b, c})) << "the link is skipped, never fetched";
    // C.mkv holds the fixture that ends in Error when it is the one selected; with A.mkv at index
    // 0 the state is Ready.
    EXPECT_EQ(model.selectedFile(), 0);
    EXPECT_EQ(model.currentStateName(), "Ready");
}

TEST_F(FileDropTest, OneOutputFolderCheckWithTheFirstFileAdded)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    AppState& model = testModel.make();
    IdleStatusView view(model);
    const QString a = test::probeFixture(inputs, "ok.mkv", "A.mkv");
    const QString b = test::probeFixture(inputs, "ok.mkv", "B.mkv");
    // Write permission is taken away only after both fixtures have been created in the folder.
    chmod(QFile::encodeName(inputs).constData(), 0555);
    EXPECT_TRUE(drop(view, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    // The prompt comes half a second later (or later still on a loaded
    // machine); a second one would be due at the same time.
    const auto prompts = [&] {
        // The prompt may come as an alert or as a folder panel, so both are counted together.
        return testModel.dialogs->alerts.size() + testModel.dialogs->folderPanels.size();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompts() > 0; }, test::patienceMs));
    // Allows a second prompt time to arrive; checking at once would pass even if each file had its
    // own.
    QTest::qWait(200);
    // Permissions are restored before the expectation, so the folder can be written to again
    // whatever the result.
    chmod(QFile::encodeName(inputs).constData(), 0755);
    EXPECT_EQ(prompts(), 1);
}

TEST_F(FileDropTest, DiscSourcesScanOnlyWhileIdleAndOnlyIdleTakesDrops)
{
    AppState& model = testModel.make();
    QList<DiscScanRequest> scans;
    // The hook records each request, which lets the test count the scans and read the source's
    // name.
    model.setScanHook([&](const DiscScanRequest& request) { scans << request; });
    const QString movie = test::probeFixture(inputs, "ok.mkv", "Movie.mkv");
    QFile image(inputs + "/Disc.ISO");
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    // The content is plain text, so the file can only be taken for a disc image by its name. The
    // upper-case suffix is recognised and left out of the source name: Disc.ISO becomes "Disc".
    image.write("not really a disc");
    image.close();

    {
        IdleStatusView view(model);
        // The disc image first: the scan starts, the file is still appended.
        EXPECT_TRUE(drop(view, {QUrl::fromLocalFile(image.fileName()), QUrl::fromLocalFile(movie)}));
        ASSERT_EQ(scans.size(), 1);
        EXPECT_EQ(scans[0].name(), "Disc");
        EXPECT_EQ(inputPaths(model), QStringList{movie});
    }
    // Back to Idle, because the first drop moved the model on and a new drop would otherwise be
    // refused.
    model.enter(StateId::idle);
    {
        IdleStatusView view(model);
        // A file first: the state has left Idle, so the image is ignored.
        EXPECT_TRUE(drop(view, {QUrl::fromLocalFile(movie), QUrl::fromLocalFile(image.fileName())}));
        // Still the one scan from the first drop; the list is not reset in between.
        EXPECT_EQ(scans.size(), 1);
        EXPECT_EQ(inputPaths(model), QStringList{movie});

        // Outside Idle every drop is refused and changes nothing.
        ASSERT_NE(model.currentStateName(), "Idle");
        const QString other = test::probeFixture(inputs, "ok.mkv", "Other.mkv");
        EXPECT_FALSE(drop(view, {QUrl::fromLocalFile(other)}));
        EXPECT_EQ(inputPaths(model), QStringList{movie});
    }
}
