/*
 * Runs ContentView against a test model and checks what the user would see and be able to do.
 * Splitter drags are made from synthetic mouse events, and pane sizes are read back after each
 * one. The alert test publishes a final message, closes the box in three ways and counts signals
 * from both the view and AppState. The last tests cover the disc button and what is painted while
 * a file is validated, which needs an exposed window and a grab taken from inside a model signal.
 */
#include "ContentView.h"
#include "LeftPanelView.h"
#include "TestModel.h"
#include "ViewScenes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QTimer>

using namespace veltrine;

namespace {

// Drags a splitter's handle by `delta` pixels along its orientation, as a user would.
void drag(QSplitter* splitter, int delta)
{
    // Handle 0 of a QSplitter is not used for dragging; handle 1 is the divider between the first
    // two panes.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint start = handle->rect().center();
    const QPoint end = splitter->orientation() == Qt::Horizontal ? start + QPoint(delta, 0)
                                                                 : start + QPoint(0, delta);
    const QPointF global = handle->mapToGlobal(QPointF(start));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    // A move carries NoButton as its cause and LeftButton among the held buttons; without the held
    // button it would be a hover, not a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), handle->mapToGlobal(QPointF(end)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(end), handle->mapToGlobal(QPointF(end)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

} // namespace

namespace {

class ContentViewTest : public ::testing::Test {
protected:
    // The model is built from these defaults, so they are declared first and outlive it.
    UserDefaults defaults{makeMemoryStore()};
    test::TestModel model{defaults};
};

} // namespace

TEST_F(ContentViewTest, DraggingTheDividersKeepsThePanelsWithinTheirLimits)
{
    ContentView view(model.make());
    view.resize(1400, 1000);
    view.show();
    QApplication::processEvents();

    // The 2000-pixel drags overshoot the limits on either side; the 40-pixel ones start from where
    // the last drag left the divider and test small moves near a limit.
    for (const int delta : {-2000, 2000, -40, 40}) {
        drag(view.horizontalSplitter(), delta);
        const int left = view.leftPane()->width();
        // Widths are whole pixels, so a lower limit of 248.5 shows up as 249.
        EXPECT_GE(left, 249) << "never narrower than 248.5";
        EXPECT_LE(left, 560);
        drag(view.verticalSplitter(), delta);
        EXPECT_GE(view.horizontalSplitter()->height(), 335) << "upper pane";
        EXPECT_GE(view.bottomPane()->height(), 375) << "bottom panel";
    }
    // The loop only checks ranges; these drags pin the exact limit at each end of both dividers.
    drag(view.horizontalSplitter(), -2000);
    EXPECT_EQ(view.leftPane()->width(), 249);
    drag(view.horizontalSplitter(), 2000);
    EXPECT_EQ(view.leftPane()->width(), 560);
    drag(view.verticalSplitter(), 2000);
    EXPECT_EQ(view.bottomPane()->height(), 375);
    drag(view.verticalSplitter(), -2000);
    EXPECT_EQ(view.horizontalSplitter()->height(), 335);

    // At the window's minimum size both panes still fit.
    view.resize(1100, 800);
    QApplication::processEvents();
    // The two minimum heights add up to 335 + 375 = 710, which leaves 90 of the 800 pixels for the
    // handle and anything else in the column.
    EXPECT_GE(view.horizontalSplitter()->height(), 335);
    EXPECT_GE(view.bottomPane()->height(), 375);
    EXPECT_GE(view.bottomPane()->width(), 100);
}

TEST_F(ContentViewTest, ConversionFinishedShowsTheMessageLiterallyAndClosesOnce)
{
    AppState& appState = model.make();
    QWidget window;
    // The window is the parent and deletes the view when it goes out of scope.
    auto* view = new ContentView(appState, &window);
    window.resize(1100, 800);
    window.show();
    int closed = 0;
    QObject::connect(view, &ContentView::conversionFinishedClosed, [&] { ++closed; });
    int loweredFlag = 0;
    QObject::connect(&appState, &AppState::changed, [&](AppState::Field f) {
        // The flag is read at the time of the signal, so only notifications that find it already
        // lowered are counted, not the one that raises it.
        if (f == AppState::Field::isConversionFinished && !appState.isConversionFinished())
            ++loweredFlag;
    });

    enum class How { ok, escape, closeBox };
    int expected = 0;
    for (const How how : {How::ok, How::escape, How::closeBox}) {
        // A finished disc source is forgotten by finishDiscSource, so it shows the call.
        appState.setFinishedDiscSource(
            MakeMKVSource{MakeMKVSource::Kind::folder, 0, "/discs/MOVIE"});
        appState.publishFinalMessage("50% <b>done</b> %@ Conversion Finished");
        // No events are processed after the publish, so the alert has to exist by the time
        // publishFinalMessage returns.
        QMessageBox* box = view->conversionFinishedAlert();
        ASSERT_NE(box, nullptr);
        view->presentConversionFinished("a second message while it is up");
        EXPECT_EQ(view->conversionFinishedAlert(), box) << "one alert at a time";
        EXPECT_EQ(box->windowModality(), Qt::WindowModal) << "batches and timers go on";
        EXPECT_EQ(box->text(), "Conversion Finished");
        EXPECT_EQ(box->informativeText(), "50% <b>done</b> %@ Conversion Finished");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // Informative text has a label of its own, found by the object name Qt gives it, so its
        // format is checked separately from that of the box.
        auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText)
            << "percent signs and tags shown as they are";
        // QMessageBox also takes a lone button as its escape button, which is what lets Escape and
        // the close box end this alert.
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), "OK");
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box, test::patienceMs));
        switch (how) {
        case How::ok:
            box->buttons().front()->click();
            break;
        case How::escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case How::closeBox:
            box->close();
            break;
        }
        // Lets posted work run before the counts are read, so that a second close signal arriving
        // late would be noticed.
        QApplication::processEvents();
        ++expected;
        EXPECT_EQ(closed, expected) << "exactly once per alert";
        EXPECT_EQ(loweredFlag, expected);
        EXPECT_FALSE(appState.isConversionFinished());
        EXPECT_FALSE(appState.finishedDiscSource().has_value()) << "finishDiscSource ran";
        EXPECT_EQ(view->conversionFinishedAlert(), nullptr);
    }
}

TEST_F(ContentViewTest, TheToolbarFollowsTheModelsDiscMonitor)
{
    {
        ContentView view(model.make());
        auto* disc = view.findChild<QWidget*>(QStringLiteral("discButton"));
        ASSERT_TRUE(disc);
        // The view is never shown here, so isVisible would be false either way; isHidden tells
        // whether the button itself was hidden.
        EXPECT_TRUE(disc->isHidden()) << "MakeMKV is missing in tests";
    }
    // The monitor's pretend mode: one disc, MakeMKV counted as installed.
    UserDefaults pretend{makeMemoryStore()};
    // The argument has to be in the defaults before the model is built from them.
    pretend.setArguments({"-UITestingDisc", "YES"});
    test::TestModel withDisc{pretend};
    ContentView view(withDisc.make());
    auto* disc = view.findChild<QWidget*>(QStringLiteral("discButton"));
    ASSERT_TRUE(disc);
    EXPECT_FALSE(disc->isHidden());
    EXPECT_TRUE(disc->isEnabled());
}

TEST_F(ContentViewTest, TheValidatingViewIsOnScreenWhileTheFileIsChecked)
{
    // A file that fails validation is selected: Validating probes it again
    // on the main thread and moves on to Error.
    AppState& appState = model.make();
    ContentView view(appState);
    view.resize(1100, 800);
    view.show();
    // The window must be exposed and painted before the first grab, or the Idle picture would not
    // be a fair one to compare with.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    LeftPanelView* panel = view.leftPanelView();
    // The grab covers the whole view, so the panel's rectangle is mapped into the view's
    // coordinates before cutting it out.
    const QRect panelArea(panel->mapTo(&view, QPoint(0, 0)), panel->size());
    // What the screen shows of the left panel (the offscreen screen is the
    // window's backing store, so only what was painted is there).
    const auto screenOfPanel = [&] {
        return view.screen()->grabWindow(view.winId()).copy(panelArea).toImage();
    };
    const QImage idle = screenOfPanel();

    // Validating sets its message once ffprobe has answered, before it moves
    // on: what is on screen then is what the user saw during the probe.
    QImage duringProbe;
    QString shownView;
    bool queuedCallRan = false;
    QObject::connect(&appState, &AppState::messageChanged, &view, [&] {
        // Keeps the first message set in Validating and ignores later ones; a non-null image marks
        // that the picture has been taken.
        if (appState.currentStateName() != "Validating" || !duringProbe.isNull())
            return;
        duringProbe = screenOfPanel();
        shownView = panel->shownStateName();
    });
    // A zero timer fires only when events are processed, so the flag reveals whether anything ran
    // the event loop during the check.
    QTimer::singleShot(0, &view, [&] { queuedCallRan = true; });
    const QString inputs = test::makeTempDir("inputs");
    appState.addInputURLs({test::probeFixture(inputs, "no_mvc.mkv")});
    // The state is already Error when addInputURLs returns: the whole path through Validating ran
    // inside that call.
    EXPECT_EQ(appState.currentStateName(), "Error");
    ASSERT_FALSE(duringProbe.isNull()) << "no probe in Validating";
    EXPECT_EQ(shownView, "Validating");
    EXPECT_NE(duringProbe, idle) << "the Idle view stayed on screen while the file was checked";
    EXPECT_FALSE(queuedCallRan) << "one paint, no event loop";
}
