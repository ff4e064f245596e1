/*
 * Checks the marching dashed border of a WellView in three ways: the phase arithmetic, the pixels
 * drawn and the regions repainted. The two tests that draw replace the static clock with a fixed
 * time and clear it at their end, because it outlives the widgets. One compares images from draw;
 * the other attaches PaintLog filters and steps the march by hand.
 */
#include "WellView.h"
#include "LeftPanelView.h"
#include "StatusView.h"
#include "TestModel.h"
#include "ViewScenes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>

using namespace veltrine;

namespace {

// 2023-11-14 22:13:20 UTC: a whole second.
constexpr qint64 wholeSecond = 1'700'000'000'000;

QImage draw(WellView& well)
{
    QImage image(well.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves out the window background, so pixels the
    // well does not paint stay transparent.
    well.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Records the regions of the paint events a widget receives.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(event)->region();
        // False passes the event on, so the widget still paints while it is being logged.
        return false;
    }
};

} // namespace

TEST(WellViewTest, DashPhaseFollowsTheClockAlone)
{
    struct Case {
        double seconds;
        double phase;
    };
    // The expected phase runs from 0 towards -20 within a second and starts again: 12345.25 has a
    // fraction of 0.25, which gives -5.
    const Case cases[] = {{0.5, -10}, {12345.0, 0}, {12345.25, -5}, {0.75, -15}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(WellView::dashPhase(c.seconds), c.phase) << c.seconds;
    // 978307200000 is the start of 2001 (UTC) in milliseconds since 1970.
    EXPECT_DOUBLE_EQ(WellView::secondsSince2001(978307200000 + 1500), 1.5);
}

TEST(WellViewTest, MarchingAtAWholeSecondLooksExactlyLikeTheStaticBorder)
{
    WellView::setClock([] { return wholeSecond; });
    const QList<Color> colors = {Color::system(Color::System::blue), Color::fromHex(u"#91AFD7")};
    WellView still;
    WellView marching;
    for (WellView* w : {&still, &marching}) {
        w->setColors(colors);
        w->resize(200, 300);
    }
    marching.setMarching(true);
    EXPECT_EQ(draw(still), draw(marching));

    // Half a second later the dashes have moved.
    WellView::setClock([] { return wholeSecond + 500; });
    // 500 ms past the whole second is a phase of -10, as in the table above.
    EXPECT_NE(draw(still), draw(marching));
    WellView::setClock({});

    // Never smaller than 100 × 100.
    EXPECT_EQ(still.minimumSize(), QSize(100, 100));
}

TEST(WellViewTest, MarchingRepaintsOnlyTheBandAlongTheOutline)
{
    UserDefaults defaults{makeMemoryStore()};
    test::TestModel testModel(defaults);
    AppState& model = testModel.make();
    Animations::setEnabled(false);
    WellView::setClock([] { return wholeSecond; });
    LeftPanelView panel(model);
    panel.resize(360, 437);
    panel.show();
    // Running: the border marches under the progress display.
    model.addInputURLs({test::probeFixture(test::makeTempDir("inputs"), "ok.mkv")});
    test::enterRunning(model);
    QApplication::processEvents();
    EXPECT_TRUE(panel.well()->isMarching());
    EXPECT_TRUE(panel.well()->isTimerRunning());
    // A tick of the running timer would add paints to the 20 counted below. The events processed
    // next flush pending paints before the logs are attached.
    panel.well()->stepTimer().stop(); // driven by hand below
    QApplication::processEvents();

    PaintLog border(panel.well());
    PaintLog background(&panel);
    ASSERT_NE(panel.statusView(), nullptr);
    PaintLog status(panel.statusView());
    const QRegion band = panel.well()->ringRegion().translated(panel.well()->pos());
    // Twenty steps of 50 ms cover one second, a full dash cycle. Processing events inside the loop
    // keeps Qt from merging the updates into one paint.
    for (int i = 0; i < 20; ++i) {
        WellView::setClock([i] { return wholeSecond + 50 * i; });
        panel.well()->advance();
        QApplication::processEvents();
    }
    EXPECT_EQ(border.regions.size(), 20);
    for (const QRegion& r : border.regions)
        EXPECT_TRUE(r.subtracted(panel.well()->ringRegion()).isEmpty());
    for (const QRegion& r : background.regions)
        EXPECT_TRUE(r.subtracted(band).isEmpty()) << "the panel is asked for the band at most";
    // Brings the band from the panel's coordinates into the status view's own, in which its paint
    // regions are given.
    const QRegion statusBand = band.translated(-panel.statusView()->mapTo(&panel, QPoint(0, 0)));
    for (const QRegion& r : status.regions)
        EXPECT_TRUE(r.subtracted(statusBand).isEmpty())
            << "the status view is asked for the band at most";

    // The march stops while hidden.
    panel.well()->setMarching(false);
    // The timer was stopped by hand above, so marching is switched off and on to start it again.
    panel.well()->setMarching(true);
    EXPECT_TRUE(panel.well()->isTimerRunning());
    panel.hide();
    EXPECT_FALSE(panel.well()->isTimerRunning());
    WellView::setClock({});
    test::leaveRunning(model);
    Animations::setEnabled(true);
}
