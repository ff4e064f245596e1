// Writes pictures of the application's windows to <build>/screenshots for
// review. The windows are drawn offscreen with the project's fonts and palettes.

#include "EncodingSettingsView.h"
#include "FilesSettingsView.h"
#include "ReleaseNotesTrimmer.h"
#include "SettingsKeys.h"
#include "SettingsWindow.h"
#include "UpdateWindows.h"
#include "ShellTestSupport.h"
#include "TestEnvironment.h"
#include "TextStyle.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"

#include <QDir>
#include <QFile>
#include <QTextDocument>
#include <QImage>
#include <QPixmap>

using namespace veltrine;

namespace {

class ScreenshotTest : public test::ShellTest {
protected:
    QString folder() const { return QDir(test::binaryDir() + "/../screenshots").absolutePath(); }

    // Grabs a window and writes it as <name>.png; returns the picture.
    QImage save(QWidget* window, const QString& name)
    {
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        QDir().mkpath(folder());
        EXPECT_TRUE(image.save(folder() + "/" + name + ".png")) << name.toStdString();
        return image;
    }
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

} // namespace

TEST_F(ScreenshotTest, WritesTheWindows)
{
    QApplication::setFont(textFont(TextStyle::body));
    QCoreApplication::setApplicationVersion("1.0.0");
    for (const bool light : {false, true}) {
        m_defaults->setValue(keys::uiTestingLightMain, light);
        VeltrineApp app(modelFactory());
        const QImage main = save(app.windows().open("mainWindow"), light ? "main-light" : "main-dark");
        EXPECT_GE(main.width(), 1100);
        EXPECT_GE(main.height(), 800);
        const int lightness = main.pixelColor(main.width() / 2, main.height() - 10).lightness();
        EXPECT_EQ(lightness > 128, light);
        if (!light) {
            EXPECT_TRUE(hasInk(save(app.windows().open("consoleWindow"), "console")));
            EXPECT_TRUE(hasInk(save(app.windows().open("about"), "about")));
            EXPECT_TRUE(hasInk(save(app.windows().open("acknowledgements"), "acknowledgements")));
        }
        app.windows().closeAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    notes.setHtml("<h2>Veltrine 2.1.0</h2><ul><li>Faster MV-HEVC encoding.</li><li>Subtitles placed in depth.</li>"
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
