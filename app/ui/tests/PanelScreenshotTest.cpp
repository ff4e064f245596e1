// Writes pictures of the main window's panels to <build>/screenshots for
// review against screenshots.md; checks a few pixels on the way.

#include "BottomPanelView.h"
#include "PanelTestSupport.h"
#include "ProgressTracker.h"
#include "RightPanelView.h"
#include "StatusBarView.h"
#include "TestEnvironment.h"
#include "TextStyle.h"
#include "VideoStreamsView.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace veltrine;

namespace {

// Adds saving to the panel fixture. A picture is written even when no pixel is checked, and the
// helpers return the saved image so that a test can sample exactly what was written.
class PanelScreenshotTest : public test::PanelTest {
protected:
    void SetUp() override
    {
        test::PanelTest::SetUp();
        // Widgets without a font of their own take the application's, so this makes their text the
        // body style in the pictures.
        QApplication::setFont(textFont(TextStyle::body));
    }
    static QString folderPath()
    {
        return QDir(test::binaryDir() + "/../screenshots").absolutePath();
    }

    static QImage save(const QImage& image, const QString& name)
    {
        // Succeeds when the folder already exists, so each save can call it and no test depends on
        // another having run first.
        QDir().mkpath(folderPath());
        EXPECT_TRUE(image.save(folderPath() + "/" + name + ".png")) << name.toStdString();
        return image;
    }
    static QImage save(QWidget* widget, const QString& name)
    {
        // The views refresh once per burst of changes. A grab without settling could still show
        // the state before the last change.
        test::settle();
        return save(widget->grab().toImage(), name);
    }

    // Looked up anew on each call, because some tests delete the window and build another; a
    // stored pointer would dangle.
    RightPanelView* right() { return window->findChild<RightPanelView*>(); }
    BottomPanelView* bottom() { return window->findChild<BottomPanelView*>(); }
};

// The blue of a selected Sources row: clearly more blue than red or green.
bool isBlue(const QColor& c)
{
    // For example (60, 130, 230) passes, while a light grey such as (200, 200, 200) fails for want
    // of a lead over red.
    return c.blue() > 150 && c.blue() > c.red() + 60 && c.blue() > c.green() + 30;
}

} // namespace

TEST_F(PanelScreenshotTest, MainWindowReady)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const bool light = scheme == ColorScheme::light;
        showMain(scheme);
        addOk();
        const QImage image = save(window, light ? "main-ready-light" : "main-ready-dark");
        QWidget* row = bottom()->sourcesList()->row(0);
        // Half-way along the row and 3 pixels below its top, to hit the fill and not the text. The
        // point is mapped to the window because the picture covers all of it.
        const QPoint inRow = row->mapTo(window, QPoint(row->width() / 2, 3));
        EXPECT_TRUE(isBlue(image.pixelColor(inRow))) << "the selected row is blue";
        delete window;
        // TearDown deletes this pointer as well, so it must not keep the address of the deleted
        // window.
        window = nullptr;
        // The model outlives the window; emptying its list lets the next scheme start with a
        // single entry again.
        app().setInputFiles({});
        test::settle();
    }
}

TEST_F(PanelScreenshotTest, RightPanel)
{
    showMain();
    save(right(), "right-idle");

    addOk();
    test::choose(right()->modeMenu(), "Burn-in");
    save(right(), "right-burnin");

    test::choose(right()->qualityMenu(), QString::fromUtf8("Custom\u2026"));
    // An assertion, because the lines below use the popover.
    ASSERT_TRUE(right()->showCustomCRFPopover());
    QImage picture = right()->grab().toImage();
    {
        QWidget* popover = right()->crfPopover();
        // The popover is a window of its own and missing from the panel's grab, so it is painted
        // in at its place on screen. The inner block ends the painter before the picture is saved.
        QPainter painter(&picture);
        painter.drawImage(right()->mapFromGlobal(popover->pos()), popover->grab().toImage());
    }
    save(picture, "crf-popover");
    right()->crfPopover()->hide();
}

TEST_F(PanelScreenshotTest, BottomPanel)
{
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        showMain(scheme);
        // The unreadable file sits between two good ones, so the rejected row is row 1 and is not
        // the selected first entry.
        add({{"ok.mkv", "Movie.mkv"}, {"garbage.mkv", "Rejected.mkv"}, {"ok.mkv", "Third.mkv"}});
        ASSERT_TRUE(test::waitForReselection(app()));
        const QImage image = save(bottom(), scheme == ColorScheme::dark
                                                ? "bottom-three-entries"
                                                : "bottom-three-entries-light");
        QWidget* rejected = bottom()->sourcesList()->row(1);
        const QColor fill = image.pixelColor(
            rejected->mapTo(bottom(), QPoint(rejected->width() / 2, 3)));
        // Compares red with blue instead of naming a colour, so the check holds in both schemes.
        EXPECT_GT(fill.red(), fill.blue()) << "the rejected row is red";
        delete window;
        window = nullptr;
        app().setInputFiles({});
        test::settle();
    }

    showMain();
    addOk();
    test::choose(right()->channelsMenu(), "Select...");
    // MKV has to come before Embed, because the subtitle menu offers no embedding for MP4.
    test::choose(right()->containerMenu(), "MKV");
    test::choose(right()->modeMenu(), "Embed");
    test::choose(right()->trackMenu(), "Select...");
    save(bottom(), "bottom-select");

    app().start();
    ProgressTracker& progress = app().progress();
    // The progress is set by hand, so the picture shows a run in the middle: frame 412 of 900,
    // about 46 %.
    progress.setTotalFrames(900);
    progress.setCurrentFrame(412);
    progress.setCurrentFps(31.2);
    progress.setCurrentSpeed(1.301);
    progress.setElapsedSeconds(13);
    progress.setSecondsRemaining(15);
    save(bottom(), "bottom-running");

    progress.setFinishedRun(ProgressTracker::FinishedRun{3725, 900});
    save(bottom()->statusBar(), "statusbar-finished");
}
