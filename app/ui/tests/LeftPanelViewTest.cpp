/*
 * Checks how the left panel follows the application's state: which status view it shows, whether
 * the border marches, when the tint fades and when a click opens the file dialog. The tests move a
 * model through Idle, Scanning, Ready and Running and read the panel after each step. Animations
 * are a global switch, off by default here so that changes show at once; the fade test turns them
 * on before it builds its panel.
 */
#include "LeftPanelView.h"
#include "Animations.h"
#include "IdleStatusView.h"
#include "ReadyStatusView.h"
#include "RunningStatusView.h"
#include "ScanningStatusView.h"
#include "StateTint.h"
#include "TestModel.h"
#include "ViewScenes.h"
#include "WellView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

using namespace veltrine;

namespace {

class LeftPanelViewTest : public ::testing::Test {
protected:
    void SetUp() override { Animations::setEnabled(false); }
    // The switch is shared by the whole process, so it goes back on for the tests that follow.
    void TearDown() override { Animations::setEnabled(true); }

    UserDefaults defaults{makeMemoryStore()};
    // Built from defaults, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    test::TestModel testModel{defaults};
    QString inputs = test::makeTempDir("inputs");
};

} // namespace

TEST_F(LeftPanelViewTest, StatusViewFollowsTheStateNameAndTheBorderMarchesWhileRunningOrScanning)
{
    AppState& model = testModel.make();
    LeftPanelView panel(model);
    panel.resize(360, 437);
    panel.show();
    EXPECT_NE(qobject_cast<IdleStatusView*>(panel.statusView()), nullptr);
    EXPECT_FALSE(panel.well()->isMarching());

    test::enterScanning(model, inputs, "disc");
    EXPECT_NE(qobject_cast<ScanningStatusView*>(panel.statusView()), nullptr);
    EXPECT_TRUE(panel.well()->isMarching());
    model.enter(StateId::idle);
    EXPECT_FALSE(panel.well()->isMarching());

    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    EXPECT_NE(qobject_cast<ReadyStatusView*>(panel.statusView()), nullptr);
    test::enterRunning(model);
    EXPECT_NE(qobject_cast<RunningStatusView*>(panel.statusView()), nullptr);
    EXPECT_TRUE(panel.well()->isMarching());
    // The timer is checked apart from the marching flag, so a border that has stopped but still
    // keeps its timer ticking is caught after the run.
    EXPECT_TRUE(panel.well()->isTimerRunning());
    test::leaveRunning(model);
    EXPECT_EQ(panel.shownStateName(), "Ready");
    EXPECT_FALSE(panel.well()->isMarching());
    EXPECT_FALSE(panel.well()->isTimerRunning());

    // A name that is none of the six: no status view; the well and tint stay.
    panel.showStatusFor("Paused");
    // An unknown name takes the previous status view away instead of leaving the Ready view
    // standing.
    EXPECT_EQ(panel.statusView(), nullptr);
    EXPECT_TRUE(panel.well()->isVisible());
    EXPECT_TRUE(panel.tint()->isVisible());
    panel.showStatusFor(QString()); // no machine
    EXPECT_EQ(panel.statusView(), nullptr);
}

TEST_F(LeftPanelViewTest, AClickOpensTheOpenPanelOnlyWhileIdle)
{
    AppState& model = testModel.make();
    LeftPanelView panel(model);
    panel.resize(360, 437);
    panel.show();
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(30, 30));
    // The test dialogs record the request, so no real file dialog opens.
    EXPECT_EQ(testModel.dialogs->openPanels.size(), 1);

    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    ASSERT_EQ(model.currentStateName(), "Ready");
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(30, 30));
    // The centre is tried as well as the corner, so a click over the middle of the status view
    // counts too.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.rect().center());
    test::enterRunning(model);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(30, 30));
    // Still the one request from Idle, after two clicks in Ready and one in Running.
    EXPECT_EQ(testModel.dialogs->openPanels.size(), 1) << "nothing opens outside Idle";
}

TEST_F(LeftPanelViewTest, TheTintCrossFadesOnlyWhenTheColourChanges)
{
    // Undoes what SetUp switched off; without this there would be no fade to observe.
    Animations::setEnabled(true);
    AppState& model = testModel.make();
    LeftPanelView panel(model);
    panel.resize(360, 437);
    panel.show();
    test::enterScanning(model, inputs, "disc");
    EXPECT_TRUE(panel.tint()->isFading()) << "purple to blue";
    EXPECT_TRUE(panel.isCrossFading()) << "the status views swap with a fade";
    // The fade ends on its own; a busy machine may need longer than its duration.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.tint()->isFading(); }, test::patienceMs));

    // Scanning then Ready: both blue.
    test::showDiscEntry(model, test::discEntry(model, std::nullopt, inputs));
    ASSERT_EQ(model.currentStateName(), "Ready");
    // Meaningful only because the earlier fade was waited for; one still running would look like a
    // new fade.
    EXPECT_FALSE(panel.tint()->isFading());
}
