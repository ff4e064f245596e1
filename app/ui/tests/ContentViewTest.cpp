#include "ContentView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QSplitter>
#include <QSplitterHandle>

using namespace veltrine;

namespace {

// Drags a splitter's handle by `delta` pixels along its orientation, as a user would.
void drag(QSplitter* splitter, int delta)
{
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint start = handle->rect().center();
    const QPoint end = splitter->orientation() == Qt::Horizontal ? start + QPoint(delta, 0) : start + QPoint(0, delta);
    const QPointF global = handle->mapToGlobal(QPointF(start));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(end), handle->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(end), handle->mapToGlobal(QPointF(end)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

} // namespace

TEST(ContentViewTest, DraggingTheDividersKeepsThePanelsWithinTheirLimits)
{
    ContentView view;
    view.resize(1400, 1000);
    view.show();
    QApplication::processEvents();

    for (const int delta : {-2000, 2000, -40, 40}) {
        drag(view.horizontalSplitter(), delta);
        const int left = view.leftPane()->width();
        EXPECT_GE(left, 249) << "never narrower than 248.5";
        EXPECT_LE(left, 560);
        drag(view.verticalSplitter(), delta);
        EXPECT_GE(view.horizontalSplitter()->height(), 335) << "upper pane";
        EXPECT_GE(view.bottomPane()->height(), 375) << "bottom panel";
    }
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
    EXPECT_GE(view.horizontalSplitter()->height(), 335);
    EXPECT_GE(view.bottomPane()->height(), 375);
    EXPECT_GE(view.bottomPane()->width(), 100);
}

TEST(ContentViewTest, ConversionFinishedShowsTheMessageLiterallyAndClosesOnce)
{
    QWidget window;
    auto* view = new ContentView(&window);
    window.resize(1100, 800);
    window.show();
    int closed = 0;
    QObject::connect(view, &ContentView::conversionFinishedClosed, [&] { ++closed; });

    enum class How { ok, escape, closeBox };
    int expected = 0;
    for (const How how : {How::ok, How::escape, How::closeBox}) {
        view->presentConversionFinished("50% <b>done</b> %@ Conversion Finished");
        view->presentConversionFinished("a second message while it is up");
        QMessageBox* box = view->conversionFinishedAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal) << "batches and timers go on";
        EXPECT_EQ(box->text(), "Conversion Finished");
        EXPECT_EQ(box->informativeText(), "50% <b>done</b> %@ Conversion Finished");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText) << "percent signs and tags shown as they are";
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), "OK");
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        switch (how) {
        case How::ok: box->buttons().front()->click(); break;
        case How::escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case How::closeBox: box->close(); break;
        }
        QApplication::processEvents();
        EXPECT_EQ(closed, ++expected) << "exactly once per alert";
        EXPECT_EQ(view->conversionFinishedAlert(), nullptr);
    }
}
