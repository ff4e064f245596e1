/*
 * Drives an application model through probe fixtures and tracker values, and checks what the
 * ready, error and running status views make of it. A test changes the model or its progress
 * tracker, calls refreshNow on a view and then reads its labels, texts, geometry or rendered
 * pixels, so the refresh must follow the change it is meant to show. Whether animations run is one
 * static switch shared by the whole process: the fixture turns it off before a test and on
 * afterwards, and the two tests about rolling digits turn it on for themselves.
 */
#include "Animations.h"
#include "ColorScheme.h"
#include "ErrorStatusView.h"
#include "ReadyStatusView.h"
#include "RunningStatusView.h"
#include "SymbolView.h"
#include "TestModel.h"
#include "ViewScenes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVariantAnimation>

using namespace veltrine;

namespace {

class StatusViewsTest : public ::testing::Test {
protected:
    void SetUp() override { Animations::setEnabled(false); }
    void TearDown() override { Animations::setEnabled(true); }

    // The order of these members matters: testModel keeps working on defaults, so defaults is
    // built first and destroyed last.
    UserDefaults defaults{makeMemoryStore()};
    test::TestModel testModel{defaults};
    QString inputs = test::makeTempDir("inputs");
};

} // namespace

TEST_F(StatusViewsTest, ReadyShowsStepsCoverOrSymbolAndErrorShowsTheNameAsStored)
{
    AppState& model = testModel.make();
    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    ASSERT_EQ(model.currentStateName(), "Ready");
    ReadyStatusView ready(model);
    ready.resize(360, 218);
    ready.refreshNow();
    // The expected count comes from the model, so the test checks only the wording: 1 gives the
    // singular, any other number the plural.
    const int n = model.selectedEntry()->expectedStepCount(true);
    EXPECT_EQ(ready.stepCount()->text(), n == 1 ? QString("1 Step") : QString("%1 Steps").arg(n));
    EXPECT_FALSE(ready.stepCount()->isHidden());
    EXPECT_FALSE(ready.symbol()->isHidden());
    EXPECT_EQ(ready.symbol()->symbol(), "visionpro");
    EXPECT_EQ(ready.messageLine()->text(), model.message());

    // No valid selection: no step line, the symbol.
    model.setSelectedFile(5);
    ready.refreshNow();
    QApplication::processEvents();
    EXPECT_TRUE(ready.stepCount()->isHidden());

    // Disc entries: a PNG cover 64·s high; garbage or no cover gives the symbol.
    struct Case {
        std::optional<QByteArray> bytes;
        bool cover;
    };
    // The second case starts like a PNG but can't be decoded, which shows that having bytes isn't
    // enough: the symbol must come back just as it does for an entry without bytes.
    const Case cases[] = {
        {test::coverPng(), true}, {QByteArray("\x89PNG garbage"), false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        model.enter(StateId::idle);
        test::showDiscEntry(model, test::discEntry(model, c.bytes, inputs));
        ASSERT_EQ(model.currentStateName(), "Ready");
        ReadyStatusView view(model);
        view.resize(360, 437);
        view.refreshNow();
        EXPECT_EQ(!view.cover()->isHidden(), c.cover);
        EXPECT_EQ(!view.symbol()->isHidden(), !c.cover);
        if (c.cover) {
            // The 64·s of the cover with s = 2 at this view height gives 128.
            EXPECT_EQ(view.cover()->pictureSize().height(), 128);
        }
        EXPECT_EQ(view.stepCount()->text(), "2 Steps") << "extraction, then the conversion";
    }
    // Each entry's bytes are decoded once, however often the view is drawn.
    const int decodes = ReadyStatusView::coverDecodeCount();
    ReadyStatusView again(model);
    again.resize(360, 437);
    again.refreshNow();
    again.grab();
    EXPECT_EQ(ReadyStatusView::coverDecodeCount(), decodes);

    model.enter(StateId::idle);
    // The third argument gives the fixture its file name; its mixed case, brackets and length
    // would reveal any tidying of the title.
    model.addInputURLs(
        {test::probeFixture(inputs, "no_mvc.mkv", "the NO_mvc movie [3d] of a long name.mkv")});
    ASSERT_EQ(model.currentStateName(), "Error");
    ErrorStatusView error(model);
    error.resize(360, 218);
    error.refreshNow();
    EXPECT_EQ(error.title()->text(), "the NO_mvc movie [3d] of a long name.mkv")
        << "verbatim, not balanced";
    EXPECT_EQ(error.symbol()->symbol(), "visionpro.slash");
}

TEST_F(StatusViewsTest, RunningShowsTheTrackerFigures)
{
    AppState& model = testModel.make();
    model.addInputURLs({test::probeFixture(inputs, "ok.mkv"),
                        test::probeFixture(inputs, "ok.mkv", "B.mkv"),
                        test::probeFixture(inputs, "ok.mkv", "C.mkv"),
                        test::probeFixture(inputs, "ok.mkv", "D.mkv")});
    test::enterRunning(model);
    ASSERT_EQ(model.currentStateName(), "Running");
    ProgressTracker& p = model.progress();
    // The view gets the model's own tracker, so values set through p below are the ones it shows.
    RunningStatusView view(model, p);
    applyColorScheme(&view, ColorScheme::dark);
    view.resize(360, 437);
    view.refreshNow();
    EXPECT_EQ(view.numberPixelSize(), 100) << "437 high doubles the sizes";
    EXPECT_EQ(view.percentPixelSize(), 50);

    // The step line keeps its place while invisible.
    struct Step {
        qint64 count;
        qint64 step;
        bool extracting;
        bool visible;
    };
    // One case shows the line and three each break one condition: a single step in all, no step
    // begun yet, and extraction, which hides it even at step 2 of 5.
    const Step steps[] = {
        {5, 2, false, true}, {1, 1, false, false}, {5, 0, false, false}, {5, 2, true, false}};
    // Taken before the loop as the reference; only the top edge is compared, since that is what a
    // collapsing step line would shift.
    const QRectF stage = view.stageRect();
    for (const Step& s : steps) {
        p.setStepCount(s.count);
        p.setStep(s.step);
        p.setIsExtracting(s.extracting);
        view.refreshNow();
        EXPECT_EQ(view.isStepLineVisible(), s.visible) << s.count << " " << s.step;
        EXPECT_EQ(view.stageRect().top(), stage.top()) << "rows below do not move";
    }
    // The last case left extraction on, which hides the step line, so the plain state is set again
    // before its text is read.
    p.setIsExtracting(false);
    p.setStepCount(5);
    p.setStep(2);
    view.refreshNow();
    EXPECT_EQ(view.stepText(), "Step 2 of 5");

    struct Fps {
        double fps;
        const char* text;
    };
    // Low rates keep one decimal, so 23.976 rounds to 24.0, while 120.4 loses its decimals and
    // reads 120.
    for (const Fps& f : {Fps{23.976, "24.0 FPS"}, Fps{120.4, "120 FPS"}}) {
        p.setCurrentFps(f.fps);
        view.refreshNow();
        EXPECT_EQ(view.fpsText(), f.text);
    }
    p.setCurrentSpeed(1.25);
    // 360000 s / 3600 is 100 hours, so the hours must run past 24 and grow to three digits; the
    // negative remaining time below must stop at zero.
    p.setElapsedSeconds(360000);
    p.setSecondsRemaining(-5);
    view.refreshNow();
    EXPECT_EQ(view.speedText(), "1.250x");
    EXPECT_EQ(view.elapsedText(), "100:00:00");
    EXPECT_EQ(view.remainingText(), "00:00:00");

    // The batch prefix: the selected entry's place, only while a batch runs.
    const QString title = view.titleText();
    model.setProcessAll(true);
    // Process-all by itself adds no prefix: with a batch count of 0 the title has to stay as it
    // was.
    model.setBatchProcessCount(0);
    view.refreshNow();
    EXPECT_EQ(view.titleText(), title);
    model.setBatchProcessCount(2);
    // The selection counts from zero, so index 2 is the third of the four files added above and
    // gives 3/4; the batch count of 2 doesn't appear in it.
    model.setSelectedFile(2);
    view.refreshNow();
    EXPECT_EQ(view.titleText(), "3/4 " + title);

    // Dark corners take the frame colour, light ones the first state colour.
    EXPECT_EQ(view.cornerColor(), resolveColor(model.frameColor(), ColorScheme::dark));
    applyColorScheme(&view, ColorScheme::light);
    view.refreshNow();
    EXPECT_EQ(view.cornerColor(), resolveColor(model.stateColors().front(), ColorScheme::light));
    test::leaveRunning(model);
}

TEST_F(StatusViewsTest, TheDigitsRollOnlyForAnAnimatedChange)
{
    Animations::setEnabled(true);
    AppState& model = testModel.make();
    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    test::enterRunning(model);
    ProgressTracker& p = model.progress();
    RunningStatusView view(model, p);
    view.resize(360, 437);
    view.refreshNow();
    // Animations are enabled here, but the change is made outside an Animate scope, so the number
    // must switch at once.
    p.setPercentageCompleted(5);
    view.refreshNow();
    EXPECT_FALSE(view.isRolling());
    {
        // The scope ends before refreshNow is called, so the roll depends on how the value was
        // changed, not on where the refresh happens.
        Animate scope(Animation::standard);
        p.setPercentageCompleted(6);
    }
    view.refreshNow();
    EXPECT_TRUE(view.isRolling());
    // The text is already the new number while the digits are still rolling.
    EXPECT_EQ(view.numberText(), "6");
    test::leaveRunning(model);
}

// Mid-roll, the outgoing and the incoming number show only inside the
// digits' own place: everywhere else (the step line above, the stage line
// below) the view looks as it does once the roll is over.
TEST_F(StatusViewsTest, TheRollStaysInsideTheDigits)
{
    Animations::setEnabled(true);
    AppState& model = testModel.make();
    model.addInputURLs({test::probeFixture(inputs, "ok.mkv")});
    test::enterRunning(model);
    ProgressTracker& p = model.progress();
    // Four steps with the first one begun make the step line visible, so there is something above
    // the digits that a spill would disturb.
    p.setStepCount(4);
    p.setStep(1);
    RunningStatusView view(model, p);
    applyColorScheme(&view, ColorScheme::dark);
    view.resize(300, 218);
    const auto render = [&view] {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        // An opaque ground makes renders comparable pixel by pixel, whatever the view leaves
        // unpainted.
        image.fill(Qt::black);
        view.render(&image);
        return image;
    };
    p.setPercentageCompleted(19);
    view.refreshNow();
    ASSERT_TRUE(view.isStepLineVisible());
    const QImage before = render();
    {
        Animate scope(Animation::standard); // as the tick changes it
        p.setPercentageCompleted(20);
    }
    view.refreshNow();
    auto* roll = view.findChild<QVariantAnimation*>();
    ASSERT_NE(roll, nullptr);
    // Paused so that the clock can't move the roll on; the halfway frame is then set by hand and
    // is the same on each run.
    roll->pause();
    roll->setCurrentTime(roll->duration() / 2);
    const QImage midRoll = render();
    // Reaching its full duration stops a Qt animation, even a paused one, so the view should now
    // be settled on 20.
    roll->setCurrentTime(roll->duration());
    ASSERT_FALSE(view.isRolling());
    const QImage after = render();

    // The digits' place: where the two settled numbers differ (both have
    // two digits, so nothing else moves), with a pixel of antialiasing.
    QRect digits;
    // Joins each differing pixel as a 1 by 1 rectangle, which leaves the bounding box of all
    // differences.
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                digits |= QRect(x, y, 1, 1);
    ASSERT_FALSE(digits.isEmpty());
    digits.adjust(-1, -1, 1, 1);
    int outside = 0;
    // Compares with the settled 20, not with 19, so whatever is counted here was put there by the
    // roll itself.
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (!digits.contains(x, y) && midRoll.pixel(x, y) != after.pixel(x, y))
                ++outside;
    EXPECT_EQ(outside, 0) << "pixels drawn outside the digits' place mid-roll";
    test::leaveRunning(model);
}
