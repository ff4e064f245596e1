/*
 * Tests the progress tracker on its own, without parsing any output chunks: its fields are set
 * directly and the derived values read back. Tables cover the step lines, the percentage, the
 * remaining time and the stage text, where several flags can be set at once and the order of
 * precedence decides. The other tests cover the two calls that change many fields together:
 * markFinished at the end of a run and reset, which must also emit its signals. Times are passed
 * in, so no test waits or depends on the clock.
 */
#include "ProgressTracker.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <limits>
#include <memory>
#include <vector>

using namespace veltrine;

namespace {

// Used where a count must stop at its limit and not wrap around to a negative value.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
const Date t0 = Date::fromSecondsSinceEpoch(1'741'352'709); // 2025-03-07

} // namespace

TEST(ProgressTracker, StepLines)
{
    struct Case {
        // Both counts are given before and after the line, because a STEP line can change the
        // count as well.
        qint64 step, stepCount; // before
        const char* line;
        bool handled;
        qint64 expectedStep, expectedCount;
        const char* expectedName;
    };
    // A step number above the count raises the count to it, so the step never exceeds the count:
    // "STEP 5" with a count of 4 gives 5 of 5. A STEP line without a usable number moves on by
    // one, from 2 to 3, while a STEPS line without one sets the count to 0.
    const Case cases[] = {
        {0, 0, "STEPS 3", true, 0, 3, ""},
        {0, 3, "STEP 1 convert", true, 1, 3, "convert"},
        {0, 0, "STEP  7   spatial  more", true, 7, 7, "spatial"}, // runs of spaces, extra fields
        {2, 4, "STEP", true, 3, 4, ""},                           // no number: the next step
        {2, 4, "STEP x copy2d", true, 3, 4, "copy2d"},
        {4, 4, "STEP 5 spatial", true, 5, 5, "spatial"}, // raises the count
        {0, 3, "STEPS abc", true, 0, 0, ""},             // no number: 0
        {0, 3, "STEPS +4", true, 0, 4, ""},
        {0, 3, "STEPS 99999999999999999999", true, 0, 0, ""}, // beyond 64 bits: no number
        {0, 3, "STEPSX 4", false, 0, 3, ""},                  // the keyword must match exactly
        {0, 3, "STEP\t2", false, 0, 3, ""},                   // a tab does not separate
        {int64Max, 0, "STEP", true, int64Max, int64Max, ""},  // no wrap-around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new tracker for each row, so that no step name or count is carried over from the row
        // before.
        ProgressTracker p;
        p.setStep(c.step);
        p.setStepCount(c.stepCount);
        // The return value tells whether the line was a step line at all. "STEPS abc" is handled
        // although its number is unusable; "STEPSX 4" is refused and leaves the tracker unchanged.
        EXPECT_EQ(p.handleStepLine(QString::fromUtf8(c.line)), c.handled);
        EXPECT_EQ(p.step(), c.expectedStep);
        EXPECT_EQ(p.stepCount(), c.expectedCount);
        EXPECT_EQ(p.stepName(), QString::fromUtf8(c.expectedName));
    }
}

TEST(ProgressTracker, PercentPrecedenceAndBars)
{
    // The defaults describe an idle tracker with frameSteps at 1, and each row names only what
    // differs from that.
    struct Case {
        const char* what;
        bool extracting = false;
        double extraction = 0;
        bool finishing = false;
        double fraction = 0, within = 0;
        qint64 stepCount = 0, frameSteps = 1, total = 0, current = 0;
        bool spatial = false;
        qint64 spatialStart = 0;
        int expected = 0;
    };
    // The sources are tried in a fixed order: extraction, then finishing, then frames. Fractions
    // are cut and not rounded: 0.375 gives 37. With steps, a frame bar covers one pass of total /
    // frameSteps frames: 2000 / 2 = 1000, so 600 frames show 60, and in the encoding pass 1500 -
    // 1000 = 500 frames show 50. Without steps the bar covers the whole run: 100 of 400 is 25.
    const Case cases[] = {
        {.what = "extraction beats finishing",
         .extracting = true,
         .extraction = 0.375,
         .finishing = true,
         .fraction = 0.9,
         .expected = 37},
        {.what = "extraction capped", .extracting = true, .extraction = 1.7, .expected = 100},
        {.what = "finishing without steps: whole phase",
         .finishing = true,
         .fraction = 0.5,
         .within = 0.1,
         .total = 100,
         .current = 10,
         .expected = 50},
        {.what = "finishing with steps: current pass",
         .finishing = true,
         .fraction = 0.5,
         .within = 0.25,
         .stepCount = 2,
         .expected = 25},
        {.what = "finishing past the last pass",
         .finishing = true,
         .fraction = 23.0 / 22,
         .expected = 100},
        {.what = "side-by-side pass",
         .stepCount = 2,
         .frameSteps = 2,
         .total = 2000,
         .current = 600,
         .expected = 60},
        {.what = "encoding pass",
         .stepCount = 2,
         .frameSteps = 2,
         .total = 2000,
         .current = 1500,
         .spatial = true,
         .spatialStart = 1000,
         .expected = 50},
        {.what = "frameSteps 0 counts as 1",
         .stepCount = 1,
         .frameSteps = 0,
         .total = 200,
         .current = 50,
         .expected = 25},
        {.what = "per-step bar never negative",
         .stepCount = 2,
         .total = 100,
         .current = 5,
         .spatial = true,
         .spatialStart = 50,
         .expected = 0},
        {.what = "whole run", .total = 400, .current = 100, .expected = 25},
        {.what = "more frames than expected", .total = 400, .current = 900, .expected = 100},
        {.what = "no total", .total = 0, .current = 900, .expected = 0},
        {.what = "huge counts", .stepCount = 1, .total = 1, .current = int64Max, .expected = 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressTracker p;
        p.setIsExtracting(c.extracting);
        p.setExtractionFraction(c.extraction);
        p.setIsFinishing(c.finishing);
        p.setFinishingFraction(c.fraction);
        // Finishing has two values: the fraction of the whole phase and the part done within the
        // current pass. Which one is shown depends on whether the run has steps.
        p.setFinishingWithin(c.within);
        p.setStepCount(c.stepCount);
        p.setFrameSteps(c.frameSteps);
        p.setTotalFrames(c.total);
        p.setCurrentFrame(c.current);
        p.setIsInSpatialConversion(c.spatial);
        p.setSpatialConversionStartFrame(c.spatialStart);
        // The result stays within 0 to 100 for all rows, also for a count below the phase start (5
        // - 50) and for int64Max frames, where multiplying by 100 in 64 bits would overflow.
        EXPECT_EQ(p.percent(), c.expected);
    }
}

TEST(ProgressTracker, RemainingTimeOutsideFinishing)
{
    // extractionStartedAgo is in seconds before t0, the moment at which the estimate is asked for.
    struct Case {
        const char* what;
        bool extracting;
        double extraction;
        double extractionStartedAgo;
        qint64 total, current;
        double fps;
        qint64 expected;
    };
    // Extraction scales the time spent: a quarter in 100 s means 400 s in all, so 300 s remain.
    // Frames use the rate: (2000 - 500) / 25 = 60. A result of 0 also stands for "no estimate",
    // and going past the total gives a negative one: (1000 - 1200) / 10 = -20.
    const Case cases[] = {
        {"extraction a quarter done after 100 s", true, 0.25, 100, 0, 0, 0, 300},
        {"extraction at most 0.02 gives no estimate", true, 0.02, 100, 2000, 500, 25, 0},
        {"frames at 25 fps", false, 0, 0, 2000, 500, 25, 60},
        {"no rate yet", false, 0, 0, 2000, 500, 0, 0},
        {"no frame yet", false, 0, 0, 2000, 0, 25, 0},
        {"more frames than expected: negative", false, 0, 0, 1000, 1200, 10, -20},
        {"a rate close to zero saturates", false, 0, 0, 2000, 1, 1e-300, int64Max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressTracker p;
        p.setIsExtracting(c.extracting);
        p.setExtractionFraction(c.extraction);
        // Set in the frame rows too, where it is t0 itself and has no effect because extraction is
        // off.
        p.setExtractionStarted(t0 + (-c.extractionStartedAgo));
        p.setTotalFrames(c.total);
        p.setCurrentFrame(c.current);
        p.setCurrentFps(c.fps);
        // The 1e-300 row gives a quotient far beyond 64 bits. Converting such a double to an
        // integer is undefined in C++, so the limit has to be applied before the conversion.
        EXPECT_EQ(p.estimateSecondsRemaining(t0), c.expected);
    }
}

TEST(ProgressTracker, MarkFinished)
{
    {
        SCOPED_TRACE("frame phase");
        ProgressTracker p;
        p.setProcessingStarted(t0);
        p.setTotalFrames(500);
        p.setCurrentFrame(480);
        p.setSecondsRemaining(12);
        // 95.9 s count as 95 full seconds. The frame count jumps from 480 to the total of 500, so
        // that the bar ends full even if the last updates never came.
        p.markFinished(t0 + 95.9);
        EXPECT_EQ(p.currentFrame(), 500);
        EXPECT_EQ(p.secondsRemaining(), 0);
        EXPECT_EQ(p.percentageCompleted(), 100);
        EXPECT_EQ(p.finishedRun(), (ProgressTracker::FinishedRun{95, 500}));
    }
    {
        SCOPED_TRACE("no total frames, under a second");
        ProgressTracker p;
        p.setProcessingStarted(t0);
        p.setCurrentFrame(42);
        p.markFinished(t0 + 0.7);
        EXPECT_EQ(p.currentFrame(), 42);
        // The frames of the finished run come from the total and not from the current count, so 42
        // frames without a total are recorded as 0.
        EXPECT_EQ(p.finishedRun(), (ProgressTracker::FinishedRun{0, 0}));
    }
    {
        SCOPED_TRACE("finishing phase");
        ProgressTracker p;
        p.setProcessingStarted(t0);
        p.setTotalFrames(500);
        p.setCurrentFrame(480);
        p.setStepCount(2);
        p.setIsFinishing(true);
        // With steps the bar shows the part within the pass. Both this value and the fraction must
        // therefore become 1 for percent() to reach 100.
        p.setFinishingWithin(0.4);
        p.markFinished(t0 + 10);
        // In the finishing phase the frame count is left as it is; only the finishing values are
        // filled up.
        EXPECT_EQ(p.currentFrame(), 480);
        EXPECT_EQ(p.finishingWithin(), 1);
        EXPECT_EQ(p.finishingFraction(), 1);
        EXPECT_EQ(p.percent(), 100);
    }
    {
        SCOPED_TRACE("never started");
        ProgressTracker p;
        p.markFinished(t0);
        // Without a start time there is no length to compute, so the run is recorded with 0
        // seconds and not as the distance to an unset date.
        EXPECT_EQ(p.finishedRun(), (ProgressTracker::FinishedRun{0, 0}));
    }
}

TEST(ProgressTracker, StageText)
{
    struct Case {
        bool extracting;
        const char* stepName;
        bool finishing;
        const char* finishingName;
        const char* expected;
    };
    // Extraction hides everything else. The steps "copy2d" and "spatial" keep their own text even
    // while finishing; after any other step the name of the finishing pass decides, and a name
    // without a text of its own, such as "remux", gives plain "Finishing".
    const Case cases[] = {
        {true, "spatial", true, "audio", "Extracting"},
        {false, "copy2d", true, "audio", "Finishing 2D Copy"},
        {false, "spatial", true, "audio", "Converting to MV-HEVC"},
        {false, "convert", false, "audio", "Converting"},
        {false, "convert", true, "audio", "Adding audio"},
        {false, "", true, "subtitle", "Adding subtitles"},
        {false, "", true, "chapters", "Adding chapters"},
        {false, "", true, "remux", "Finishing"},
    };
    for (const Case& c : cases) {
        ProgressTracker p;
        p.setIsExtracting(c.extracting);
        p.setStepName(c.stepName);
        p.setIsFinishing(c.finishing);
        p.setFinishingStepName(c.finishingName);
        EXPECT_EQ(p.stageText(), QString::fromUtf8(c.expected));
    }
}

TEST(ProgressTracker, ResetRestoresEveryFieldAndPublishesEach)
{
    // Each field gets a value other than its default. A field left at its default would pass the
    // checks below even if reset forgot it, and might emit no change signal. A new field needs a
    // line here and one among the expectations.
    ProgressTracker p;
    p.setProcessingStarted(t0);
    p.setElapsedSeconds(5);
    p.setElapsedSecondsUpdated(t0);
    p.setSecondsRemaining(7);
    p.setTotalFrames(100);
    p.setCurrentFrame(50);
    p.setCurrentFps(24);
    p.setCurrentSpeed(2);
    p.setFinishedRun(ProgressTracker::FinishedRun{3, 4});
    p.setPercentageCompleted(50);
    p.setIsExtracting(true);
    p.setExtractionFraction(0.5);
    p.setExtractionStarted(t0);
    p.setStepCount(2);
    p.setStep(1);
    p.setStepName("convert");
    p.setFrameSteps(2);
    p.setIsFinishing(true);
    p.setFinishingStep(2);
    p.setFinishingStepName("audio");
    p.setFinishingFraction(0.3);
    p.setFinishingPasses(3);
    p.setFinishingDuration(60);
    p.setFinishingStarted(t0);
    p.setFinishingStepStarted(t0);
    p.setFinishingWithin(0.2);
    p.setFinishingAudioSeconds(4);
    p.setFinishingStepBytes(1000);
    p.setFinishingStepMeasured(true);
    p.setFinishingFrameRate(24);
    p.setIsInSpatialConversion(true);
    p.setSpatialConversionStartFrame(50);
    p.setSpatialConversionStartTime(t0);
    p.setPreviousFrame(50);
    p.setPreviousFrameTime(t0);

    // The spies are created after the setters have run, so they count only what reset emits.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = p.metaObject();
    // Starting at methodOffset() takes only the signals the class declares itself and leaves out
    // those inherited from QObject, such as destroyed.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            spies.push_back(std::make_unique<QSignalSpy>(&p, meta->method(i)));
    }
    // Fails as soon as a signal is added or removed, as a reminder to extend this test. There are
    // fewer signals than fields, so the loop below cannot replace the checks of the single values.
    ASSERT_EQ(spies.size(), 21u);

    p.reset();

    // Exactly one emission each: none would leave a bound view with the old value, and a second
    // would mean that reset passes through an intermediate value.
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 1) << spy->signal().constData();
    const ProgressTracker fresh;
    EXPECT_EQ(p.processingStarted(), Date::never());
    EXPECT_EQ(p.elapsedSeconds(), 0);
    // An unset time differs from a time of zero; the rate, for one, is not computed from a
    // previous time that was never set.
    EXPECT_FALSE(p.elapsedSecondsUpdated().isSet());
    EXPECT_EQ(p.secondsRemaining(), 0);
    EXPECT_EQ(p.totalFrames(), 0);
    EXPECT_EQ(p.currentFrame(), 0);
    EXPECT_EQ(p.currentFps(), 0);
    EXPECT_EQ(p.currentSpeed(), 0);
    // Empty, and not a run with 0 seconds and 0 frames, which is what a run that ended at once
    // would leave.
    EXPECT_FALSE(p.finishedRun().has_value());
    EXPECT_EQ(p.percentageCompleted(), 0);
    EXPECT_FALSE(p.isExtracting());
    EXPECT_EQ(p.extractionFraction(), 0);
    EXPECT_FALSE(p.extractionStarted().isSet());
    EXPECT_EQ(p.stepCount(), 0);
    EXPECT_EQ(p.step(), 0);
    EXPECT_TRUE(p.stepName().isEmpty());
    // This and finishingPasses go back to 1 and not to 0, as a run has at least one pass of each
    // kind.
    EXPECT_EQ(p.frameSteps(), 1);
    EXPECT_FALSE(p.isFinishing());
    EXPECT_EQ(p.finishingStep(), 0);
    EXPECT_TRUE(p.finishingStepName().isEmpty());
    EXPECT_EQ(p.finishingFraction(), 0);
    EXPECT_EQ(p.finishingPasses(), 1);
    EXPECT_EQ(p.finishingDuration(), 0);
    EXPECT_FALSE(p.finishingStarted().isSet());
    EXPECT_FALSE(p.finishingStepStarted().isSet());
    EXPECT_EQ(p.finishingWithin(), 0);
    EXPECT_EQ(p.finishingAudioSeconds(), 0);
    EXPECT_EQ(p.finishingStepBytes(), 0);
    EXPECT_FALSE(p.finishingStepMeasured());
    EXPECT_EQ(p.finishingFrameRate(), 0);
    EXPECT_FALSE(p.isInSpatialConversion());
    EXPECT_EQ(p.spatialConversionStartFrame(), 0);
    EXPECT_FALSE(p.spatialConversionStartTime().isSet());
    EXPECT_EQ(p.previousFrame(), 0);
    EXPECT_FALSE(p.previousFrameTime().isSet());
    // The percentage is derived from the other fields, so it is compared with that of a tracker
    // that was never used.
    EXPECT_EQ(p.percent(), fresh.percent());
}
