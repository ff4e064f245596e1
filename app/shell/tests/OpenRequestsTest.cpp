#include "AppDelegate.h"
#include "AppMenus.h"
#include "AppState.h"
#include "InputFile.h"
#include "SettingsKeys.h"
#include "ShellTestSupport.h"
#include "TestEnvironment.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace veltrine;

namespace {

class OpenRequestsTest : public test::ShellTest {
protected:
    void SetUp() override
    {
        test::ShellTest::SetUp();
        folder = test::makeTempDir("inputs");
    }

    // A copy of a probe fixture in the test's folder.
    QUrl fixture(const char* name, const QString& as = {})
    {
        const QString target = folder + "/" + (as.isEmpty() ? QString(name) : as);
        QFile::copy(QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + name, target);
        return QUrl::fromLocalFile(target);
    }

    QStringList inputPaths(AppState& appState) const
    {
        QStringList paths;
        for (const InputFilePtr& f : appState.inputFiles())
            paths << f->fileURL.toLocalFile();
        return paths;
    }

    // The console's completed lines and its unfinished one.
    QString consoleText()
    {
        QApplication::processEvents();
        return model().console.lines().join("\n") + "\n" + model().console.tail();
    }

    QWidget* showMain(VeltrineApp& app)
    {
        QWidget* window = app.windows().open("mainWindow");
        QApplication::processEvents(); // the posted open request
        return window;
    }

    QString folder;
};

} // namespace

TEST_F(OpenRequestsTest, FilesGivenBeforeTheWindowOpenInOrderAndOnlyOnce)
{
    VeltrineApp app(modelFactory());
    const QUrl first = fixture("ok.mkv", "First.mkv");
    const QUrl second = fixture("no_mvc.mkv", "Second.mkv");
    app.delegate().applicationOpen({first, second});
    EXPECT_FALSE(app.hasAppState()) << "no model before the main window is built";
    EXPECT_EQ(app.delegate().pendingOpenURLs().size(), 2);

    QWidget* window = showMain(app);
    AppState& appState = app.appState();
    EXPECT_EQ(app.delegate().appState(), &appState);
    EXPECT_EQ(inputPaths(appState), QStringList({first.toLocalFile(), second.toLocalFile()}));
    EXPECT_EQ(appState.selectedFile(), 0) << "the first entry ends selected";
    EXPECT_TRUE(app.delegate().pendingOpenURLs().isEmpty());
    EXPECT_EQ(consoleText().count("App init."), 1);

    // Closing the main window and opening it again runs the shown steps
    // again, but the documents were handed over once.
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.menus().mainWindowAction()->trigger();
    QApplication::processEvents();
    EXPECT_EQ(inputPaths(appState).size(), 2);
    EXPECT_EQ(consoleText().count("App init."), 2);

    // Later requests go straight in; a document already in the list is skipped.
    const QUrl third = fixture("ok.mkv", "Third.mkv");
    appState.enter(StateId::idle); // opening works on an empty window only
    app.delegate().applicationOpen({third, third});
    QApplication::processEvents();
    EXPECT_EQ(inputPaths(appState), QStringList{third.toLocalFile()});
}

TEST_F(OpenRequestsTest, ADiscAmongTheDocumentsIsScannedAndTheRestDropped)
{
    VeltrineApp app(modelFactory());
    QList<DiscScanRequest> scans;
    model().make().setScanHook([&](const DiscScanRequest& request) { scans << request; });
    showMain(app);
    AppState& appState = app.appState();

    QDir(folder).mkpath("Movie Disc/BDMV");
    const QUrl movie = fixture("ok.mkv");
    app.delegate().openURLs({movie, QUrl::fromLocalFile(folder + "/Movie Disc")});
    ASSERT_EQ(scans.size(), 1);
    EXPECT_EQ(scans.front().name(), "Movie Disc");
    EXPECT_TRUE(appState.inputFiles().isEmpty()) << "the MKV is dropped";

    // A disc image is recognised whatever the letter case of its extension.
    appState.enter(StateId::idle);
    QFile image(folder + "/Feature.ISO");
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.close();
    app.delegate().openURLs({QUrl::fromLocalFile(image.fileName())});
    ASSERT_EQ(scans.size(), 2);
    EXPECT_EQ(scans.back().name(), "Feature");
}

TEST_F(OpenRequestsTest, RequestsOutsideTheEmptyWindowOnlyWriteToTheConsole)
{
    VeltrineApp app(modelFactory());
    showMain(app);
    AppState& appState = app.appState();
    const QUrl movie = fixture("ok.mkv");
    app.delegate().openURLs({movie});
    ASSERT_EQ(appState.currentStateName(), "Ready");

    app.delegate().openURLs({fixture("no_mvc.mkv")});
    EXPECT_EQ(inputPaths(appState), QStringList{movie.toLocalFile()}) << "dropped, not queued";
    EXPECT_TRUE(app.delegate().pendingOpenURLs().isEmpty());
    EXPECT_TRUE(consoleText().contains("Ignoring open request while a file is loaded.\n"));
}

TEST_F(OpenRequestsTest, TestSwitchFilesOpenOnceAfterTheFirstShow)
{
    const QUrl a = fixture("ok.mkv", "A.mkv");
    const QUrl b = fixture("ok.mkv", "B.mkv");
    m_defaults->setArguments(
        {"Veltrine", "-UITestingOpenFiles", "(" + a.toLocalFile() + ", " + b.toLocalFile() + ")"});
    VeltrineApp app(modelFactory());
    EXPECT_FALSE(app.delegate().openedTestFiles());
    QWidget* window = showMain(app);
    AppState& appState = app.appState();
    EXPECT_TRUE(app.delegate().openedTestFiles());
    EXPECT_EQ(inputPaths(appState), QStringList({a.toLocalFile(), b.toLocalFile()}));

    appState.enter(StateId::idle);
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    showMain(app);
    EXPECT_TRUE(appState.inputFiles().isEmpty()) << "never again in this process";
}

TEST_F(OpenRequestsTest, ShortcutsActOnlyInTheirStates)
{
    VeltrineApp app(modelFactory());
    QWidget* window = showMain(app);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, test::patienceMs));
    AppState& appState = app.appState();
    int runs = 0;
    int stops = 0;
    AppState::RunHooks hooks;
    hooks.startRun = [&] { ++runs; };
    hooks.stopByUser = [&] { ++stops; };
    appState.setRunHooks(hooks);
    auto press = [&](Qt::Key key) {
        QTest::keyClick(window, key, Qt::ControlModifier);
        QApplication::processEvents();
    };

    // Idle: Ctrl+O opens the panel; Start, Start All, Eject and Stop do nothing.
    press(Qt::Key_S);
    press(Qt::Key_A);
    press(Qt::Key_E);
    press(Qt::Key_C);
    EXPECT_EQ(appState.currentStateName(), "Idle");
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(stops, 0);
    press(Qt::Key_O);
    EXPECT_EQ(model().dialogs->openPanels.size(), 1);

    // Ready: Ctrl+O does nothing, Ctrl+S converts the selected file.
    app.delegate().openURLs({fixture("ok.mkv")});
    ASSERT_EQ(appState.currentStateName(), "Ready");
    press(Qt::Key_O);
    EXPECT_EQ(model().dialogs->openPanels.size(), 1);
    press(Qt::Key_S);
    EXPECT_EQ(appState.currentStateName(), "Running");
    EXPECT_FALSE(appState.processAll());
    EXPECT_EQ(runs, 1);

    // Running: Eject is refused, Start does nothing more, Ctrl+C stops at
    // once without asking.
    press(Qt::Key_E);
    press(Qt::Key_S);
    press(Qt::Key_A);
    EXPECT_EQ(appState.currentStateName(), "Running");
    EXPECT_EQ(runs, 1);
    press(Qt::Key_C);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(model().dialogs->alerts.isEmpty()) << "no confirmation";

    // Ready again: Ctrl+A converts all; then Ctrl+E empties the window.
    appState.enter(StateId::ready);
    press(Qt::Key_A);
    EXPECT_TRUE(appState.processAll());
    EXPECT_EQ(runs, 2);
    appState.enter(StateId::ready);
    press(Qt::Key_C);
    EXPECT_EQ(stops, 1) << "Stop acts only while running";
    press(Qt::Key_E);
    EXPECT_EQ(appState.currentStateName(), "Idle");
    EXPECT_TRUE(appState.inputFiles().isEmpty());

    // Error: Ctrl+E returns to the empty window too. (The batch flag stays
    // up without a real run behind Start All.)
    appState.setProcessAll(false);
    app.delegate().openURLs({fixture("no_mvc.mkv")});
    (void)QTest::qWaitFor([&] { return appState.currentStateName() == "Error"; }, test::patienceMs);
    ASSERT_EQ(appState.currentStateName(), "Error");
    press(Qt::Key_E);
    EXPECT_EQ(appState.currentStateName(), "Idle");
}
