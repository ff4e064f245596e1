/*
 * Follows documents from the desktop, the command line or a later launch into the input list.
 * Requests made before the main window exists wait in the delegate and are handed over by a posted
 * event once it is shown; afterwards the state decides, and only the empty window takes files. The
 * first tests drive the application object in this process, then launches are tried over a fake
 * and a real socket, and the last test starts the real program. Without a running event loop, the
 * tests process posted events and deferred deletions themselves.
 */
#include "AppDelegate.h"
#include "AppMenus.h"
#include "AppState.h"
#include "FakeAppInstance.h"
#include "InputFile.h"
#include "LocalSocketAppInstance.h"
#include "SettingsKeys.h"
#include "ShellTestSupport.h"
#include "TestEnvironment.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace veltrine;

namespace {

// Adds a temporary input folder to the shared shell fixture, along with helpers that turn the
// input list and the console into plain values to compare.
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
        // QFile::copy() does not overwrite, so asking again for the same name leaves the first
        // copy in place and returns the same URL. Two entries from one fixture therefore need
        // different names in `as`.
        const QString target = folder + "/" + (as.isEmpty() ? QString(name) : as);
        QFile::copy(QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR "/") + name, target);
        return QUrl::fromLocalFile(target);
    }

    // Keeps the list's order, so comparisons check the order of opening as well as the content.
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
        // Lets queued console output arrive before the text is read.
        QApplication::processEvents();
        return model().console.lines().join("\n") + "\n" + model().console.tail();
    }

    // Call this before app.appState(): the model behind it is made when the main window is built.
    // A second call after closing builds a new window once the old one has been deleted.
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
    // Closing only schedules the deletion, and processEvents() does not carry it out here. Without
    // this line the registry would still find the old window and show it again instead of building
    // one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.menus().mainWindowAction()->trigger();
    QApplication::processEvents();
    EXPECT_EQ(inputPaths(appState).size(), 2);
    // The second "App init." proves that the shown steps really ran again, so the unchanged count
    // of two files is not just a window that was never rebuilt.
    EXPECT_EQ(consoleText().count("App init."), 2);

    // Later requests go straight in; a document already in the list is skipped.
    const QUrl third = fixture("ok.mkv", "Third.mkv");
    // Entering idle also empties the list, which is why the third file stands alone below.
    appState.enter(StateId::idle); // opening works on an empty window only
    // The same document twice in one request gives a single entry.
    app.delegate().applicationOpen({third, third});
    QApplication::processEvents();
    EXPECT_EQ(inputPaths(appState), QStringList{third.toLocalFile()});
}

TEST_F(OpenRequestsTest, ADiscAmongTheDocumentsIsScannedAndTheRestDropped)
{
    VeltrineApp app(modelFactory());
    QList<DiscScanRequest> scans;
    // Records the scan requests, so the test can see what would be scanned and how often.
    model().make().setScanHook([&](const DiscScanRequest& request) { scans << request; });
    showMain(app);
    AppState& appState = app.appState();

    // A folder counts as a disc when it holds a BDMV folder; an empty one is enough here.
    QDir(folder).mkpath("Movie Disc/BDMV");
    const QUrl movie = fixture("ok.mkv");
    // The movie comes first on purpose: the disc wins wherever it stands in the request.
    app.delegate().openURLs({movie, QUrl::fromLocalFile(folder + "/Movie Disc")});
    ASSERT_EQ(scans.size(), 1);
    EXPECT_EQ(scans.front().name(), "Movie Disc");
    EXPECT_TRUE(appState.inputFiles().isEmpty()) << "the MKV is dropped";

    // A disc image is recognised whatever the letter case of its extension.
    appState.enter(StateId::idle);
    // The file stays empty, so it is recognised by its name alone. The scan's name leaves out the
    // extension: Feature.ISO becomes Feature.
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
    // Loading one file moves the window from Idle to Ready, where further requests are turned
    // away.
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
    // The switch takes its paths as one argument, a list in parentheses separated by commas. It is
    // set before the application object is made.
    m_defaults->setArguments(
        {"Veltrine", "-UITestingOpenFiles", "(" + a.toLocalFile() + ", " + b.toLocalFile() + ")"});
    VeltrineApp app(modelFactory());
    EXPECT_FALSE(app.delegate().openedTestFiles());
    QWidget* window = showMain(app);
    AppState& appState = app.appState();
    EXPECT_TRUE(app.delegate().openedTestFiles());
    EXPECT_EQ(inputPaths(appState), QStringList({a.toLocalFile(), b.toLocalFile()}));

    // Emptied and back in idle, the window would accept the files again, so only the delegate's
    // openedTestFiles() memory can keep them out.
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
    // Shortcuts reach only the active window, so key presses sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, test::patienceMs));
    AppState& appState = app.appState();
    int runs = 0;
    int stops = 0;
    AppState::RunHooks hooks;
    // The hooks only count, so no conversion runs and the state stays Running until the test
    // changes it.
    hooks.startRun = [&] { ++runs; };
    hooks.stopByUser = [&] { ++stops; };
    appState.setRunHooks(hooks);
    // Sends one Ctrl shortcut and lets whatever it posts finish before the next check.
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
    // Still 1: the panel counted here is the one opened while idle.
    EXPECT_EQ(model().dialogs->openPanels.size(), 1);
    press(Qt::Key_S);
    EXPECT_EQ(appState.currentStateName(), "Running");
    // Ctrl+S converts the selected file only; the flag goes up with Ctrl+A further down.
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
    // This fixture cannot be converted and leads to Error. The change may come after the call
    // returns, hence the wait.
    app.delegate().openURLs({fixture("no_mvc.mkv")});
    (void)QTest::qWaitFor([&] { return appState.currentStateName() == "Error"; }, test::patienceMs);
    ASSERT_EQ(appState.currentStateName(), "Error");
    press(Qt::Key_E);
    EXPECT_EQ(appState.currentStateName(), "Idle");
}

namespace {

// A later launch over the real socket: the running application's socket
// thread answers it while this thread waits.
AppInstance::Claim launchOverSocket(const QStringList& paths)
{
    // The instance is a temporary and is gone when the claim returns, much like a launch that ends
    // after handing over its files.
    return LocalSocketAppInstance().claim(paths);
}

// What an instance that crashed leaves behind: a socket no one listens on.
void leaveStaleSocket()
{
    const QByteArray path = QFile::encodeName(LocalSocketAppInstance::nameFolder() + "/"
                                              + LocalSocketAppInstance::socketName());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and only the path's own bytes are copied, so the zero after them
    // ends the string.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Binding creates the socket file, and closing the descriptor does not remove it. As listen()
    // is never called, a later connection is refused.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

} // namespace

TEST_F(OpenRequestsTest, LaterLaunchesHandTheirFilesToTheRunningApplication)
{
    // Fakes that share this name compete for it as real launches do for the socket.
    auto fakeName = std::make_shared<FakeAppInstance::Name>();
    // Both kinds go through the same steps, which holds the fake to the behaviour of the real
    // socket.
    const struct {
        const char* kind;
        std::function<std::unique_ptr<AppInstance>()> first;
        std::function<AppInstance::Claim(const QStringList&)> later;
    } launches[] = {
        {"fake", [&] { return std::make_unique<FakeAppInstance>(fakeName); },
         [&](const QStringList& paths) { return FakeAppInstance(fakeName).claim(paths); }},
        {"socket",
         [] {
             // The claim below must still return `first`, so a dead socket may not block a new
             // start.
             leaveStaleSocket();
             return std::make_unique<LocalSocketAppInstance>();
         },
         launchOverSocket},
    };
    for (const auto& l : launches) {
        SCOPED_TRACE(l.kind);
        // Declared before the application object and so destroyed after it, since the application
        // receives requests from it.
        std::unique_ptr<AppInstance> instance = l.first();
        ASSERT_EQ(instance->claim({}), AppInstance::Claim::first)
            << instance->errorText().toStdString();
        VeltrineApp app(modelFactory());
        app.receiveLaterLaunches(*instance);
        showMain(app);
        AppState& appState = app.appState();
        // Closed and deleted first, so the window found later must have been opened by the
        // request.
        app.windows().close("mainWindow");
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // Idle: the files are added and the window comes back.
        const QStringList files = {fixture("ok.mkv", "One.mkv").toLocalFile(),
                                   fixture("ok.mkv", "Two.mkv").toLocalFile()};
        EXPECT_EQ(l.later(files), AppInstance::Claim::handedOver);
        EXPECT_TRUE(QTest::qWaitFor([&] { return inputPaths(appState) == files; }, test::patienceMs))
            << inputPaths(appState).join(", ").toStdString();
        QWidget* window = app.windows().find("mainWindow");
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());

        // A file is loaded: the request only writes the console line.
        const QString ignored = "Ignoring open request while a file is loaded.\n";
        // The later launch reports success even though the files will be ignored: handing over
        // ends with delivery, and the state is checked only in the running application.
        EXPECT_EQ(l.later({fixture("no_mvc.mkv").toLocalFile()}), AppInstance::Claim::handedOver);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return consoleText().contains(ignored); }, test::patienceMs));
        EXPECT_EQ(inputPaths(appState), files);

        // A malformed request changes nothing.
        if (QString(l.kind) == "socket") {
            QLocalSocket peer;
            peer.connectToServer(LocalSocketAppInstance::nameFolder() + "/"
                                 + LocalSocketAppInstance::socketName());
            ASSERT_TRUE(peer.waitForConnected(test::patienceMs));
            // The length is given because the text holds a zero byte, where a plain string write
            // would stop. It counts 16 bytes of header line, 13 for the path with its zero, the
            // line end and the literal's own closing zero. The path is relative, which the
            // receiver does not accept.
            peer.write("VELTRINE-OPEN/1\nrelative.mkv\0\n", 31);
            // The receiver drops the connection, which tells the test that the request has been
            // dealt with.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return peer.state() == QLocalSocket::UnconnectedState; }, test::patienceMs));
            // Still one line, so the malformed request never got as far as an open request.
            EXPECT_EQ(consoleText().count(ignored), 1);
            EXPECT_EQ(inputPaths(appState), files);
        }

        // Ends the round: the windows are closed and deleted before the model is dropped. The next
        // round then starts without this one's files and console lines, which the count above
        // depends on.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_model.reset();
    }
}

// The program itself, started twice with a private home: the second launch
// hands its file to the first and ends; the first keeps running.
TEST_F(OpenRequestsTest, ASecondLaunchOfTheProgramEndsAfterHandingItsFilesOver)
{
    const QString log = folder + "/console.log";
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(VELTRINE_APP, {"-ConsoleLogPath", log});
    ASSERT_TRUE(first.waitForStarted(test::patienceMs));
    // Gives an empty text while the log does not exist yet, so it can be polled from the start.
    const auto logText = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return logText().contains("App init."); }, test::patienceMs))
        << "the first launch never showed its window";

    // A relative path, and launch arguments that are not passed on.
    fixture("ok.mkv", "Movie.mkv");
    QProcess second;
    second.setWorkingDirectory(folder);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    // The name is relative to the second launch's working folder, so that launch has to make it
    // absolute before handing it over.
    second.start(VELTRINE_APP, {"-UITestingLightMain", "YES", "Movie.mkv"});
    ASSERT_TRUE(second.waitForFinished(test::patienceMs)) << "the second launch did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first took the movie: a further request finds a file loaded.
    QProcess third;
    third.setProcessChannelMode(QProcess::ForwardedChannels);
    // Its exit code is 0 although the file is ignored; only the first launch's log shows the
    // outcome.
    third.start(VELTRINE_APP, {fixture("no_mvc.mkv").toLocalFile()});
    ASSERT_TRUE(third.waitForFinished(test::patienceMs)) << "the third launch did not end";
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return logText().contains("Ignoring open request while a file is loaded.\n"); },
        test::patienceMs))
        << logText().toStdString();

    // Sends SIGTERM, and the exit code 0 below shows a normal quit rather than death by the
    // signal.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(test::patienceMs));
    EXPECT_EQ(first.exitCode(), 0);
}
