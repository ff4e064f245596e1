// Writes pictures of the application's windows to <build>/screenshots for
// review. The windows are drawn offscreen with the project's fonts and palettes.

#include "SettingsKeys.h"
#include "ShellTestSupport.h"
#include "TestEnvironment.h"
#include "TextStyle.h"
#include "VeltrineApp.h"
#include "WindowRegistry.h"

#include <QDir>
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
