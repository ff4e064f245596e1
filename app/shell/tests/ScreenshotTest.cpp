// Writes pictures of the application's windows to <build>/screenshots for
// review. The windows are drawn offscreen with the project's fonts and
// palettes, the drop well's clock pinned to a whole second.
//
// What the pictures should show:
// - Toolbar: a dark band across the top (#171717 under the default "System"
//   choice). Open, Eject, Start, Start All and Stop at the left; Console and
//   Settings at the right end (Disc before them only with MakeMKV). Each a
//   40×40 icon over a white 12-px caption. In Ready with one file: Eject
//   purple→pink with a purple glow, Start green with a light-green glow,
//   Console and Settings green→teal with a cyan glow; Open, Start All and Stop
//   half-transparent blue with no glow.
// - Left panel, Ready: a faint blue tint; a dashed border in the state's two
//   colours (blue at the top fading to #91AFD7 at the bottom), 2 px wide, 10-px
//   rounded corners, 8 px in from the edges, dashes 10 on and 10 off. Centred,
//   top to bottom: the step count as two overlaid copies (grey and blue); the
//   visionpro symbol 50·s high in the same gradient; the title semibold 11 px;
//   a check-mark circle beside "MakeMKV 3D AVC+MVC.".
// - Idle: purple; the tray symbol over "Drop MakeMKV" and "3D AVC+MVC file(s) here".
// - Error: red→orange; visionpro.slash, "no_mvc.mkv", and a warning triangle
//   with the message.
// - Scanning: the disc symbol, "The Lord" over "Of The Rings", "Reading the disc…".
// - Running: green; FPS at the upper left and the speed at the upper right,
//   26-px condensed, 18 px from the top and 25 from the sides; in the middle
//   "Step 2 of 5" (tinted), a 50·s number with a smaller raised "%", the stage
//   and the title; "Elapsed" and "Remain" with their clocks in the lower corners.

#include "ColorScheme.h"
#include "ContentView.h"
#include "EncodingSettingsView.h"
#include "FilesSettingsView.h"
#include "LeftPanelView.h"
#include "ProgressTracker.h"
#include "ReleaseNotesTrimmer.h"
#include "SettingsKeys.h"
#include "SettingsWindow.h"
#include "ShellTestSupport.h"
#include "TestEnvironment.h"
#include "TextStyle.h"
#include "ToolbarView.h"
#include "UpdateWindows.h"
#include "ValidatingStatusView.h"
#include "VeltrineApp.h"
#include "ViewScenes.h"
#include "WellView.h"
#include "WindowRegistry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTextDocument>

using namespace veltrine;

namespace {

class ScreenshotTest : public test::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        QApplication::setFont(textFont(TextStyle::body));
        QCoreApplication::setApplicationVersion("1.0.0");
        // A whole second: the marching border looks like the static one.
        WellView::setClock([] { return qint64(1'700'000'000'000); });
        inputs = test::makeTempDir("inputs");
    }
    void TearDown() override
    {
        WellView::setClock({});
        ShellTest::TearDown();
    }

    QString folder() const { return QDir(test::binaryDir() + "/../screenshots").absolutePath(); }

    // Grabs a widget and writes it as <name>.png; returns the picture.
    QImage save(QWidget* widget, const QString& name)
    {
        QApplication::processEvents();
        const QImage image = widget->grab().toImage();
        QDir().mkpath(folder());
        EXPECT_TRUE(image.save(folder() + "/" + name + ".png")) << name.toStdString();
        return image;
    }

    // The left panel alone, 360 × 437 (scale 2), dark.
    QImage savePanel(AppState& model, const QString& name)
    {
        LeftPanelView panel(model);
        applyColorScheme(&panel, ColorScheme::dark);
        panel.resize(360, 437);
        panel.show();
        QApplication::processEvents();
        if (panel.statusView())
            panel.statusView()->refreshNow();
        return save(&panel, name);
    }

    QString inputs;
};

bool hasInk(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

void setRunningFigures(ProgressTracker& p)
{
    p.setStepCount(5);
    p.setStep(2);
    p.setPercentageCompleted(42);
    p.setElapsedSeconds(754);
    p.setSecondsRemaining(1321);
    p.setCurrentFps(23.976);
    p.setCurrentSpeed(1.25);
}

} // namespace

TEST_F(ScreenshotTest, WritesTheWindows)
{
    for (const bool light : {false, true}) {
        m_defaults->setValue(keys::uiTestingLightMain, light);
        VeltrineApp app(modelFactory());
        const QImage main = save(app.windows().open("mainWindow"),
                                 light ? "main-light" : "main-dark");
        EXPECT_GE(main.width(), 1100);
        EXPECT_GE(main.height(), 800);
        const int lightness = main.pixelColor(main.width() / 2, main.height() - 10).lightness();
        EXPECT_EQ(lightness > 128, light);
        if (!light) {
            EXPECT_TRUE(hasInk(save(app.windows().open("consoleWindow"), "console")));
            EXPECT_TRUE(hasInk(save(app.windows().open("about"), "about")));
            QWidget* acknowledgements = app.windows().open("acknowledgements");
            EXPECT_TRUE(hasInk(save(acknowledgements, "acknowledgements")));
            // Its whole scrolled content, every notice to the end.
            auto* content = acknowledgements->findChild<QWidget*>("acknowledgementsContent");
            ASSERT_NE(content, nullptr);
            EXPECT_TRUE(hasInk(save(content, "acknowledgements-content")));
        }
        app.windows().closeAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ScreenshotTest, LeftPanelInEveryState)
{
    AppState& model = this->model().make();
    EXPECT_TRUE(hasInk(savePanel(model, "left-idle")));

    // Validating lasts as long as its probe: drawn directly.
    {
        model.setDroppedFileName("Avatar.mkv");
        LeftPanelView panel(model);
        applyColorScheme(&panel, ColorScheme::dark);
        panel.resize(360, 437);
        ValidatingStatusView view(model, &panel);
        view.setGeometry(panel.rect());
        view.refreshNow();
        save(&panel, "left-validating");
    }

    test::enterScanning(model, inputs, "the lord of the rings");
    ASSERT_EQ(model.currentStateName(), "Scanning");
    savePanel(model, "left-scanning");
    model.enter(StateId::idle);

    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    ASSERT_EQ(model.currentStateName(), "Ready");
    savePanel(model, "left-ready");

    test::enterRunning(model);
    ASSERT_EQ(model.currentStateName(), "Running");
    setRunningFigures(model.progress());
    savePanel(model, "left-running");
    test::leaveRunning(model);

    model.addInputURLs({test::probeFixture(inputs, "ok.mkv", "Second.mkv")});
    model.setSelectedFile(0);
    test::enterRunning(model);
    model.setProcessAll(true);
    model.setBatchProcessCount(2);
    setRunningFigures(model.progress());
    savePanel(model, "left-running-batch");
    test::leaveRunning(model);

    model.enter(StateId::idle);
    model.addInputURLs({test::probeFixture(inputs, "no_mvc.mkv")});
    ASSERT_EQ(model.currentStateName(), "Error");
    savePanel(model, "left-error");

    model.enter(StateId::idle);
    test::showDiscEntry(model, test::discEntry(model, test::coverPng(), inputs));
    ASSERT_EQ(model.currentStateName(), "Ready");
    savePanel(model, "left-ready-cover");
}

TEST_F(ScreenshotTest, Toolbars)
{
    AppState& model = this->model().make();
    auto toolbar = [&](const QString& name, test::FakeDiscMonitor* monitor = nullptr) {
        ToolbarView bar(model, WindowActions());
        bar.setDiscMonitor(monitor);
        applyColorScheme(&bar, ColorScheme::dark);
        bar.resize(1100, bar.sizeHint().height());
        bar.show();
        QApplication::processEvents();
        bar.refresh();
        const QImage image = save(&bar, name);
        EXPECT_LE(image.height(), 80);
    };
    toolbar("toolbar-idle");
    test::FakeDiscMonitor monitor;
    monitor.setDiscs({"/media/disc"});
    toolbar("toolbar-disc", &monitor);
    model.addInputURLs(
        {test::probeFixture(inputs, "ok.mkv"), test::probeFixture(inputs, "ok.mkv", "Second.mkv")});
    ASSERT_EQ(model.currentStateName(), "Ready");
    toolbar("toolbar-ready");
    test::enterRunning(model);
    toolbar("toolbar-running");
    test::leaveRunning(model);
}

TEST_F(ScreenshotTest, MainWindowInIdleReadyAndRunning)
{
    for (const bool light : {false, true}) {
        m_defaults->setValue(keys::uiTestingLightMain, light);
        VeltrineApp app(modelFactory());
        QWidget* window = app.windows().open("mainWindow");
        AppState& model = app.appState();
        const QString suffix = light ? "-light" : "-dark";
        save(window, "main-idle" + suffix);
        model.addInputURLs({test::probeFixture(inputs, "ok.mkv", light ? "Light.mkv" : "Dark.mkv")});
        QApplication::processEvents();
        save(window, "main-ready" + suffix);
        test::enterRunning(model);
        setRunningFigures(model.progress());
        save(window, "main-running" + suffix);
        test::leaveRunning(model);
        model.enter(StateId::idle);
        app.windows().closeAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_model.reset();
    }
}

TEST_F(ScreenshotTest, WritesTheSettingsAndUpdateWindows)
{
    QApplication::setFont(textFont(TextStyle::body));
    QCoreApplication::setApplicationVersion("2.0.1");
    const QString movies = test::makeTempDir("Movies");
    QDir().mkpath(test::isolatedHome() + "/data/sounds");
    for (const char* name : {"Glass.oga", "Bell.oga"})
        QFile(test::isolatedHome() + "/data/sounds/" + name).open(QIODevice::WriteOnly);
    VeltrineApp app(modelFactory());

    QWidget* window = app.windows().open("SettingsWindow");
    auto* settings = window->findChild<SettingsWindow*>();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(hasInk(save(window, "settings-general")));
    m_defaults->setValue(keys::language, "de");
    save(window, "settings-general-relaunch");
    m_defaults->setValue(keys::language, "en");

    settings->setCurrentTab(SettingsWindow::defaults);
    save(window, "settings-defaults");
    m_defaults->setValue(keys::defaultQuality, 6); // custom
    QApplication::processEvents();
    save(window, "settings-defaults-custom");
    m_defaults->remove(keys::defaultQuality);
    m_defaults->setValue(keys::defaultAudioPassthrough, true); // Normalization disabled
    QApplication::processEvents();
    save(window, "settings-defaults-passthrough");

    m_defaults->setValue(keys::defaultOutputFolderBookmark, movies.toUtf8());
    m_defaults->setValue(keys::finishedSound, "Glass");
    app.windows().closeAll();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window = app.windows().open("SettingsWindow");
    window->findChild<SettingsWindow*>()->setCurrentTab(SettingsWindow::files);
    save(window, "settings-files");
    app.windows().closeAll();

    UpdateWindows windows;
    UpdateItem item;
    item.version = "2.1.0";
    QTextDocument notes;
    notes.setHtml("<h2>Veltrine 2.1.0</h2><ul><li>Faster MV-HEVC encoding.</li><li>Subtitles "
                  "placed in depth.</li>"
                  "</ul><h2>Veltrine 2.0.1</h2><p>What the running version brought.</p>");
    ReleaseNotesTrimmer trimmer;
    const auto trimmed = trimmer.trimReleaseNotes(notes, item, "2.0.1", "2.0.1");
    ASSERT_NE(trimmed, nullptr);
    windows.showUpdateAvailable(item, "2.0.1", *trimmed, [](UpdateUserDriver::Choice) {});
    windows.showUpToDate("2.0.1", [] {});
    windows.showError("The server did not answer in time.", [] {});
    for (const auto& [name, file] : {std::pair{"updateAvailableWindow", "update-available"},
                                     std::pair{"updateUpToDateWindow", "update-up-to-date"},
                                     std::pair{"updateErrorWindow", "update-error"}}) {
        QWidget* w = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == name && top->isVisible())
                w = top;
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(hasInk(save(w, file)));
        w->close();
    }
}
