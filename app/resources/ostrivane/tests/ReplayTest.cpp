// Recorded runs of the real program, replayed through the application's own
// output parser: the bar reaches 100 % and never goes back within a pass.
// The recordings (tests/data/transcript-*.jsonl, written by
// app/state/tests/replay/record-transcript.py) are one Matroska run with PGS
// subtitles and a 2D copy, one spatial run with a 2D copy, and one run
// stopped with SIGUSR1 during the encode; and three failed runs (a decoder
// that ended after 100 of 480 frames, one that hung mid-stream, an input cut
// to 30 %).

#include "E2eSupport.h"
#include "ProgressTracker.h"
#include "TranscriptReplay.h"

#include <gtest/gtest.h>

#include <map>

using namespace veltrine;

TEST(OstrivaneReplay, RecordedRunsReachTheEndWithoutGoingBack)
{
    struct Case {
        const char* file;
        qint64 frames; // of the movie, as the application probes it
        bool spatial;
        qint64 steps;
    };
    const Case cases[] = {
        {"transcript-mkv-subtitles-2d.jsonl", 72, false, 6},
        {"transcript-spatial-2d.jsonl", 72, true, 3},
        {"transcript-keep-partial-stop.jsonl", 480, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto chunks = test::loadTranscript(QStringLiteral(OSTRIVANE_TEST_DATA "/") + c.file);
        ASSERT_FALSE(chunks.isEmpty());
        ProgressTracker p;
        p.reset();
        const Date t0 = Date::fromSecondsSinceEpoch(1'700'000'000);
        p.setProcessingStarted(t0);
        p.setTotalFrames(c.spatial ? 2 * c.frames : c.frames);
        p.setFrameSteps(c.spatial ? 2 : 1);
        std::atomic<bool> ranOut{false};
        int highest = 0;
        std::map<std::pair<qint64, bool>, int> endOfFramePass; // (step, spatial) -> last percent
        test::replayTranscript(chunks, p, ranOut, t0, [&](const test::TranscriptChunk& chunk, Date) {
            const int percent = p.percent();
            if (ostrivane::test::startsPass(chunk.text))
                highest = percent;
            EXPECT_GE(percent, highest) << chunk.text.toStdString();
            highest = std::max(highest, percent);
            if (!p.isFinishing())
                endOfFramePass[{p.step(), p.isInSpatialConversion()}] = percent;
        });
        EXPECT_EQ(p.stepCount(), c.steps);
        EXPECT_EQ(p.step(), c.steps);
        EXPECT_EQ(p.percent(), 100);
        if (c.spatial) {
            // Both frame passes ran to their end before the finishing phase.
            EXPECT_EQ((endOfFramePass[{1, false}]), 100);
            EXPECT_EQ((endOfFramePass[{2, true}]), 100);
        }
        EXPECT_FALSE(ranOut.load());
    }
}

// A failed run never looks complete: the bar stays short of 100 %, nothing
// marks the run finished, and its ERROR line reaches the console text.
TEST(OstrivaneReplay, RecordedFailuresNeverLookComplete)
{
    const char* const files[] = {"transcript-decoder-short.jsonl", "transcript-decoder-stall.jsonl",
                                 "transcript-input-cut.jsonl"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const auto chunks = test::loadTranscript(QStringLiteral(OSTRIVANE_TEST_DATA "/") + file);
        ASSERT_FALSE(chunks.isEmpty());
        ProgressTracker p;
        p.reset();
        const Date t0 = Date::fromSecondsSinceEpoch(1'700'000'000);
        p.setProcessingStarted(t0);
        p.setTotalFrames(480);
        p.setFrameSteps(1);
        std::atomic<bool> ranOut{false};
        bool error = false;
        test::replayTranscript(chunks, p, ranOut, t0, [&](const test::TranscriptChunk& chunk, Date) {
            error = error || chunk.text.contains(QLatin1String("\nERROR: "));
        });
        EXPECT_TRUE(error);
        EXPECT_LT(p.percent(), 100);
        EXPECT_FALSE(p.finishedRun().has_value());
        EXPECT_FALSE(ranOut.load());
    }
}
