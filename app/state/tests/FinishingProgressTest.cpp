/*
 * Feeds ProgressTracker the text lines FINISHING, FINISH_STEP, FINISH_PROGRESS and FINISH_BYTES
 * and checks the figures it derives from them. FINISHING sets the number of passes and the
 * duration, FINISH_STEP opens a pass, and the other two move the share done within that pass. The
 * fraction for the whole phase is the weight of the passes before the current one plus that share
 * of the current pass. Times are offsets from one fixed date, so durations are exact and no test
 * waits. The Estimate test skips the lines and sets the state directly.
 */
#include "ProgressTracker.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veltrine;

namespace {

const Date t0 = Date::fromSecondsSinceEpoch(1'741'352'709);

// Hands over one line as if it arrived `at` seconds after t0; the result says whether the tracker
// took it as a finishing line.
bool line(ProgressTracker& p, const char* text, double at)
{
    return p.handleFinishLine(QString::fromUtf8(text), t0 + at);
}

} // namespace

// The weight is the fraction reached when pass k begins. The first pass counts 20 units and each
// later one counts 1, so three passes make 22 units and pass 3 begins at 21/22. Pass numbers below
// 1 give 0, and numbers past the end go on beyond 1.
TEST(FinishingProgress, PassWeights)
{
    struct Case {
        qint64 k, passes;
        double expected;
    };
    // With one pass or fewer the 20:1 split is not used: each pass counts as a whole, so pass 3 of
    // 1 begins at 2, not at 21/20.
    const Case cases[] = {
        {1, 3, 0},  {2, 3, 20.0 / 22}, {3, 3, 21.0 / 22}, {4, 3, 1}, {5, 3, 23.0 / 22},
        {0, 3, 0},  {1, 1, 0},         {2, 1, 1},         {3, 1, 2}, {2, 0, 1},
        {-5, 1, 0}, {2, 2, 20.0 / 21}, {3, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ProgressTracker::finishingWeight(c.k, c.passes), c.expected)
            << c.k << "/" << c.passes;
    // For the largest k the sum 20 + (k − 2) no longer fits a qint64, yet the weight must still be
    // a finite number.
    EXPECT_TRUE(
        std::isfinite(ProgressTracker::finishingWeight(std::numeric_limits<qint64>::max(), 3)));
}

TEST(FinishingProgress, ThreePassesMoveTheFraction)
{
    ProgressTracker p;
    p.setStepCount(2);
    // Both figures start non-zero to show that FINISHING resets what the earlier work left there.
    p.setCurrentFps(48);
    p.setCurrentSpeed(2);
    EXPECT_TRUE(line(p, "FINISHING 3 7265.5", 0));
    EXPECT_TRUE(p.isFinishing());
    EXPECT_EQ(p.finishingPasses(), 3);
    EXPECT_EQ(p.finishingDuration(), 7265.5);
    EXPECT_EQ(p.currentFps(), 0);
    EXPECT_EQ(p.currentSpeed(), 0);

    EXPECT_TRUE(line(p, "FINISH_STEP 1 audio - 0", 1));
    EXPECT_EQ(p.finishingFraction(), 0);
    EXPECT_EQ(p.finishingStepName(), "audio");
    // The number is in microseconds: 3632750000 is 3632.75 s, half of 7265.5 s. Pass 1 spans 0 to
    // 20/22, so the phase stands at 0.5 × 20/22.
    EXPECT_TRUE(line(p, "FINISH_PROGRESS 3632750000", 31)); // half the movie
    EXPECT_DOUBLE_EQ(p.finishingWithin(), 0.5);
    EXPECT_TRUE(p.finishingStepMeasured());
    EXPECT_DOUBLE_EQ(p.finishingFraction(), 0.5 * 20 / 22);
    EXPECT_EQ(p.percent(), 50); // steps announced: the current pass alone

    EXPECT_TRUE(line(p, "FINISH_STEP 2 subtitle - 0", 61));
    // The audio pass ran from second 1 to second 61. Opening the next pass records that time and
    // sets the share and the measured flag back.
    EXPECT_DOUBLE_EQ(p.finishingAudioSeconds(), 60);
    EXPECT_DOUBLE_EQ(p.finishingFraction(), 20.0 / 22);
    EXPECT_EQ(p.finishingWithin(), 0);
    EXPECT_FALSE(p.finishingStepMeasured());
    EXPECT_EQ(p.percent(), 0);

    // The fifth field is the expected size in bytes. 2600000000 of 5200000000 is half of this
    // pass, which adds 0.5/22 to the 21/22 it began at.
    EXPECT_TRUE(line(p, "FINISH_STEP 3 chapters - 5200000000", 64));
    EXPECT_DOUBLE_EQ(p.finishingFraction(), 21.0 / 22);
    EXPECT_EQ(p.finishingStepBytes(), 5200000000.0);
    EXPECT_TRUE(line(p, "FINISH_BYTES 2600000000", 65));
    EXPECT_DOUBLE_EQ(p.finishingFraction(), 21.0 / 22 + 0.5 / 22);

    // More passes than announced push the fraction past 1; the bar stays capped.
    EXPECT_TRUE(line(p, "FINISH_STEP", 66));
    // Without a number FINISH_STEP moves on to the next pass, here from 3 to 4.
    EXPECT_EQ(p.finishingStep(), 4);
    EXPECT_DOUBLE_EQ(p.finishingFraction(), 1);
    EXPECT_TRUE(line(p, "FINISH_STEP 5", 67));
    EXPECT_GT(p.finishingFraction(), 1);
    // With no steps announced, percent() follows the whole phase instead of the current pass;
    // 23/22 is cut to 100.
    p.setStepCount(0);
    EXPECT_EQ(p.percent(), 100);
}

TEST(FinishingProgress, OnePassWhenTheCountIsMissingOrBelowTwo)
{
    for (const char* start :
         {"FINISHING 1 10", "FINISHING 0 10", "FINISHING x 10", "FINISHING -4 10"}) {
        SCOPED_TRACE(start);
        ProgressTracker p;
        // A leftover 7 shows that the FINISHING line replaces the count even when its own value is
        // unusable.
        p.setFinishingPasses(7);
        line(p, start, 0);
        EXPECT_EQ(p.finishingPasses(), 1);
        line(p, "FINISH_STEP 1 audio", 0);
        line(p, "FINISH_PROGRESS 2500000", 1);
        // 2.5 s of 10 s is 0.25, and a single pass spans the whole phase, so share and fraction
        // agree.
        EXPECT_DOUBLE_EQ(p.finishingFraction(), 0.25);
        line(p, "FINISH_STEP 2 late", 2);
        EXPECT_DOUBLE_EQ(p.finishingFraction(), 1);
    }
    ProgressTracker bare;
    line(bare, "FINISHING", 0);
    EXPECT_EQ(bare.finishingPasses(), 1);
    EXPECT_EQ(bare.finishingDuration(), 0);
}

TEST(FinishingProgress, MediaTimeMovesShareSpeedAndRate)
{
    ProgressTracker p;
    p.setTotalFrames(2400);
    line(p, "FINISHING 2 100", 0);
    // 2400 frames over 100 s.
    EXPECT_DOUBLE_EQ(p.finishingFrameRate(), 24);
    line(p, "FINISH_STEP 1 video - 0", 0);

    // Within the first second the share moves, speed and rate do not.
    line(p, "FINISH_PROGRESS 5000000", 0.5);
    EXPECT_DOUBLE_EQ(p.finishingWithin(), 0.05);
    EXPECT_EQ(p.currentSpeed(), 0);
    EXPECT_EQ(p.currentFps(), 0);

    line(p, "FINISH_PROGRESS 20000000", 2);
    EXPECT_DOUBLE_EQ(p.finishingWithin(), 0.2);
    // 20 s of media in 2 s of real time is a speed of 10, and 10 × 24 frames per second gives 240.
    EXPECT_DOUBLE_EQ(p.currentSpeed(), 10);
    EXPECT_DOUBLE_EQ(p.currentFps(), 240);

    // The share never goes back within a pass.
    line(p, "FINISH_PROGRESS 1000000", 3);
    EXPECT_DOUBLE_EQ(p.finishingWithin(), 0.2);

    // Media time beyond the duration completes the pass.
    line(p, "FINISH_PROGRESS 250000000", 4);
    EXPECT_EQ(p.finishingWithin(), 1);
    EXPECT_TRUE(p.finishingStepMeasured());
    EXPECT_DOUBLE_EQ(p.finishingFraction(), ProgressTracker::finishingWeight(2, 2));

    // A non-number changes no share when no audio time is known.
    line(p, "FINISH_STEP 2 subtitle - 0", 5);
    line(p, "FINISH_PROGRESS N/A", 6);
    EXPECT_EQ(p.finishingWithin(), 0);
}

TEST(FinishingProgress, DurationZeroNeverMovesTheShare)
{
    ProgressTracker p;
    p.setTotalFrames(2400);
    line(p, "FINISHING 3 0", 0);
    line(p, "FINISH_STEP 1 audio - 0", 0);
    line(p, "FINISH_PROGRESS 8000000", 4);
    EXPECT_EQ(p.finishingWithin(), 0);
    EXPECT_FALSE(p.finishingStepMeasured());
    // Speed needs only media time and elapsed time, 8 s in 4 s. The frame rate divides by the
    // duration, so with zero it stays 0.
    EXPECT_DOUBLE_EQ(p.currentSpeed(), 2);
    EXPECT_EQ(p.currentFps(), 0);
}

TEST(FinishingProgress, FrameRateUsesHalfTheFramesDuringEncoding)
{
    ProgressTracker p;
    p.setTotalFrames(4800);
    p.setIsInSpatialConversion(true);
    line(p, "FINISHING 2 100", 0);
    // The flag halves the frame count: 4800 / 2 / 100 s = 24.
    EXPECT_DOUBLE_EQ(p.finishingFrameRate(), 24);
}

TEST(FinishingProgress, ByteCounts)
{
    ProgressTracker p;
    line(p, "FINISHING 3 60", 0);
    // Four fields: no byte count, so byte lines change nothing (but are handled).
    line(p, "FINISH_STEP 3 chapters -", 0);
    EXPECT_EQ(p.finishingStepBytes(), 0);
    EXPECT_TRUE(line(p, "FINISH_BYTES 500", 1));
    EXPECT_EQ(p.finishingWithin(), 0);
    EXPECT_FALSE(p.finishingStepMeasured());

    line(p, "FINISH_STEP 3 chapters - 1000", 2);
    struct Step {
        const char* text;
        double within;
    };
    const Step steps[] = {
        {"FINISH_BYTES 500", 0.5},   {"FINISH_BYTES abc", 0.5},
        {"FINISH_BYTES", 0.5},       {"FINISH_BYTES 100", 0.5}, // never back
        {"FINISH_BYTES 2000", 0.99},                            // bytes alone never complete a pass
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(line(p, s.text, 3)) << s.text;
        EXPECT_DOUBLE_EQ(p.finishingWithin(), s.within) << s.text;
    }
    // Real byte counts moved this pass, so it counts as measured, and the bad lines after the
    // first good one do not take that back.
    EXPECT_TRUE(p.finishingStepMeasured());
    EXPECT_DOUBLE_EQ(p.finishingFraction(), 21.0 / 22 + 0.99 / 22);
}

TEST(FinishingProgress, AudioPassTimesTheLaterPasses)
{
    ProgressTracker p;
    line(p, "FINISHING 3 60", 0);
    line(p, "FINISH_STEP 1 audio - 0", 10);
    line(p, "FINISH_STEP 2 subtitle - 0", 50);
    EXPECT_DOUBLE_EQ(p.finishingAudioSeconds(), 40);
    // Pass 2 weighs 1/20 of the audio pass: expected 2 s.
    line(p, "FINISH_PROGRESS", 51);
    // One second of the expected two has passed. A bare FINISH_PROGRESS carries no media time, so
    // only this guess can move the share, and the pass stays unmeasured.
    EXPECT_NEAR(p.finishingWithin(), 0.5, 1e-9);
    EXPECT_FALSE(p.finishingStepMeasured());
    line(p, "FINISH_PROGRESS", 60);
    // Ten seconds would be five times the expected length; a guess stops at 0.95.
    EXPECT_DOUBLE_EQ(p.finishingWithin(), 0.95);

    // With an expected size the time guess stays out.
    line(p, "FINISH_STEP 3 chapters - 1000", 61);
    line(p, "FINISH_PROGRESS", 70);
    EXPECT_EQ(p.finishingWithin(), 0);

    // A first pass with another name is not timed.
    ProgressTracker other;
    line(other, "FINISHING 3 60", 0);
    line(other, "FINISH_STEP 1 video - 0", 10);
    line(other, "FINISH_STEP 2 subtitle - 0", 50);
    EXPECT_EQ(other.finishingAudioSeconds(), 0);
    line(other, "FINISH_PROGRESS", 51);
    EXPECT_EQ(other.finishingWithin(), 0);
}

TEST(FinishingProgress, BeforeTheFirstPassTheStepStartIsStale)
{
    // FINISHING keeps the previous pass start (here: never), so elapsed is
    // hugely negative and nothing time-based moves.
    ProgressTracker p;
    p.setTotalFrames(2400);
    line(p, "FINISHING 2 100", 0);
    line(p, "FINISH_PROGRESS 50000000", 5);
    EXPECT_DOUBLE_EQ(p.finishingWithin(), 0.5);
    EXPECT_EQ(p.currentSpeed(), 0);
    // Pass 0 spans nothing, so the phase has not moved yet.
    EXPECT_EQ(p.finishingFraction(), 0);
    EXPECT_EQ(p.estimateSecondsRemaining(t0 + 5), 0);
}

TEST(FinishingProgress, Estimate)
{
    struct Case {
        const char* what;
        qint64 step;
        double fraction, within, audio;
        bool measured;
        double startedAgo, stepStartedAgo;
        qint64 expected;
    };
    // Where pass 2 of 3 begins.
    const double w1 = 20.0 / 22;
    // Results are cut to whole seconds: 35.7 gives 35 and 4.5 gives 4. In the first case the small
    // fraction wins although the pass is measured. The last two fall back to elapsed × (1 −
    // fraction) / fraction, 30 × 0.5 / 0.5; a pass start exactly 2 s ago is still too recent.
    const Case cases[] = {
        {"fraction at most 0.02", 1, 0.02, 0.5, 0, true, 100, 100, 0},
        {"measured first pass", 1, 0.25 * w1, 0.25, 0, true, 10.5, 10.5, 35}, // 42 − 10.5 + 4.2
        {"measured later pass uses the audio time", 2, w1 + 0.5 / 22, 0.5, 40, true, 50, 2.5,
         4}, // 5 − 2.5 + 2
        {"not measured: whole-phase rate", 2, 0.5, 0.95, 40, false, 30, 5, 30},
        {"measured but within 2 s of the pass start", 2, 0.5, 0.5, 40, true, 30, 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressTracker p;
        p.setIsFinishing(true);
        p.setFinishingPasses(3);
        p.setFinishingStep(c.step);
        p.setFinishingFraction(c.fraction);
        p.setFinishingWithin(c.within);
        p.setFinishingAudioSeconds(c.audio);
        p.setFinishingStepMeasured(c.measured);
        p.setFinishingStarted(t0 + (-c.startedAgo));
        p.setFinishingStepStarted(t0 + (-c.stepStartedAgo));
        EXPECT_EQ(p.estimateSecondsRemaining(t0), c.expected);
    }
}

TEST(FinishingProgress, OtherLinesAreNotFinishingLines)
{
    ProgressTracker p;
    // Near misses: the first word must match exactly and end at a space, so a longer word, a
    // shorter one or a tab after it is refused.
    for (const char* text : {"", "   ", "FINISHED 3", "FINISH", "FINISHING\t3 10", "FINISH_STEPS 2"})
        EXPECT_FALSE(line(p, text, 0)) << text;
    EXPECT_FALSE(p.isFinishing());
}
