/*
 * Feeds text chunks of tool output to parseOutputLine and checks what ends up in a ProgressTracker
 * and in the out-of-space flag. The parser takes its time from a callback, so the tests set the
 * clock themselves and can expect exact rates. A table covers single chunks, two tests follow the
 * computed frame rate over time, and a recording subclass shows the order in which lines reach the
 * tracker. Last, a recorded run is replayed to check that the pieces agree over a whole
 * conversion.
 */
#include "OutputParser.h"
#include "ProgressTracker.h"
#include "TranscriptReplay.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

using namespace veltrine;

namespace {

// A fixed start keeps the results independent of the real clock; the tests use only offsets from
// it.
const Date t0 = Date::fromSecondsSinceEpoch(1'741'352'709);

// Feeds chunks at the given seconds after t0.
struct Feeder {
    // Held by reference, so the tracker must outlive the feeder and the test can read the results
    // from it directly.
    ProgressTracker& progress;
    std::atomic<bool> ranOutOfSpace{false};
    Date now = t0;

    void operator()(const QString& chunk, double at)
    {
        // The time is set before parsing, because the callback hands out this member whenever the
        // parser asks.
        now = t0 + at;
        parseOutputLine(chunk, progress, ranOutOfSpace, [this] { return now; });
    }
};

QString dataPath(const char* name)
{
    return QStringLiteral(VELTRINE_STATE_TEST_DATA "/") + QLatin1String(name);
}

} // namespace

TEST(OutputParser, ChunkCases)
{
    struct Expected {
        // The defaults equal a fresh tracker's values, so a case names only the fields it expects
        // to differ.
        qint64 frame = 0;
        double fps = 0, speed = 0;
        qint64 stepCount = 0, step = 0;
        bool spatial = false;
        qint64 spatialStart = 0;
        bool ranOut = false;
    };
    struct Case {
        const char* what;
        std::vector<const char*> chunks;
        // Puts the tracker in the state before the first chunk; an empty function means a fresh
        // tracker.
        std::function<void(ProgressTracker&)> setup;
        Expected expected;
    };
    const qint64 int64Max = std::numeric_limits<qint64>::max();
    const Case cases[] = {
        {"steps and step in one chunk",
         {"\nSTEPS 3\nSTEP 1 convert\n"},
         {},
         {.stepCount = 3, .step = 1}},
        {"a line split over two chunks is lost",
         {"\nSTE", "PS 3\nSTEP 1 convert\n"},
         {},
         {.stepCount = 1, .step = 1}},
        {"a leading blank hides a line", {"\n STEPS 3\n STEP 2 x\n"}, {}, {}},
        {"a tab does not separate the keyword", {"\nSTEPS\t3\n"}, {}, {}},
        {"every newline kind separates",
         {"STEPS 3\rSTEP 2 a\u2028STEP 3 b\u0085\f\vSTEP\r\nSTEP 5"},
         {},
         {.stepCount = 5, .step = 5}},
        {"encoding start suppresses the chunk's fields",
         {"\nSPATIAL_CONVERSION_START\nframe=   10 fps= 30 speed=2.0x\n"},
         [](ProgressTracker& p) { p.setCurrentFrame(500); },
         {.frame = 500, .spatial = true, .spatialStart = 500}},
        {"only the first update of a chunk counts",
         {"\nframe=  120 fps= 48 q=28.0 size=    1024kB time=00:00:05.00 bitrate=1677.7kbits/s "
          "speed=2.0x    \r"
          "frame=  130 fps= 50 q=28.0 size=    1100kB time=00:00:05.40 bitrate=1668.9kbits/s "
          "speed=2.1x    \r"},
         {},
         {.frame = 120, .fps = 48, .speed = 2}},
        {"no advance, but fps and speed still count",
         {"frame=150 fps=33.5 speed=1.25x"},
         [](ProgressTracker& p) { p.setCurrentFrame(200); },
         {.frame = 200, .fps = 33.5, .speed = 1.25}},
        {"speed without digits before the x",
         {"frame=5 fps=0.0 q=0.0 speed=N/A    \r"},
         [](ProgressTracker& p) { p.setCurrentSpeed(1.5); },
         {.frame = 5, .fps = 0, .speed = 1.5}},
        {"no speed reported: the rate against the movie's",
         {"frame=25 fps=6.00\n"},
         [](ProgressTracker& p) { p.setMovieFrameRate(24); },
         {.frame = 25, .fps = 6, .speed = 0.25}},
        {"the encoder's trailing speed gives way to the rate against the movie's",
         {"frame=43 fps=12.00 speed=0.088x\n"},
         [](ProgressTracker& p) { p.setMovieFrameRate(24); },
         {.frame = 43, .fps = 12, .speed = 0.5}},
        {"the movie's rate but no frame rate yet: the speed stays unknown",
         {"frame=1 speed=0.000x\n"},
         [](ProgressTracker& p) { p.setMovieFrameRate(24); },
         {.frame = 1}},
        {"without the movie's rate: no speed, none shown",
         {"frame=25 fps=6.00\n"},
         {},
         {.frame = 25, .fps = 6}},
        {"fps and speed without a frame field",
         {"fps=30 speed=2x"},
         [](ProgressTracker& p) { p.setCurrentFps(7); },
         {.fps = 7}},
        {"frame right after a letter, digit or underscore",
         {"xframe=5", "\u00E9frame=6", "_frame=7", "9frame=8"},
         {},
         {}},
        {"frame after punctuation", {"(frame=9)"}, {}, {.frame = 9}},
        {"white space after the equals sign", {"frame=\t 12"}, {}, {.frame = 12}},
        {"a count beyond 64 bits counts 0", {"frame=99999999999999999999 fps=20"}, {}, {.fps = 20}},
        {"encoding frames count from the phase start",
         {"\nframe=1\n"},
         [](ProgressTracker& p) {
             // The encoder counts from 1 again in this phase. Its frame 1 is added to the start
             // frame 1000 and gives 1001.
             p.setCurrentFrame(1000);
             p.setIsInSpatialConversion(true);
             p.setSpatialConversionStartFrame(1000);
         },
         {.frame = 1001, .spatial = true, .spatialStart = 1000}},
        {"the sum saturates",
         {"frame=5"},
         [int64Max](ProgressTracker& p) {
             // int64Max - 1 + 5 would overflow, which is undefined for signed integers, so the
             // result has to stop at int64Max.
             p.setIsInSpatialConversion(true);
             p.setSpatialConversionStartFrame(int64Max - 1);
         },
         {.frame = int64Max, .spatial = true, .spatialStart = int64Max - 1}},
        {"the disk is full",
         {"\n[out#0] Error writing trailer: No space left on device\n"},
         {},
         {.ranOut = true}},
        {"the application's own message counts too",
         {"ERROR: No space left on device.\n"},
         {},
         {.ranOut = true}},
        {"the test is case-sensitive", {"no space left on device"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressTracker p;
        // Calling an empty std::function throws, so cases without a setup skip the call.
        if (c.setup)
            c.setup(p);
        Feeder feed{p};
        // Chunks go in one by one, as the parser keeps no text between calls: "STE" and "PS 3"
        // never join to "STEPS 3".
        for (const char* chunk : c.chunks)
            feed(QString::fromUtf8(chunk), 1);
        EXPECT_EQ(p.currentFrame(), c.expected.frame);
        EXPECT_EQ(p.currentFps(), c.expected.fps);
        // Exact comparison works because the expected speeds, such as 6 / 24 = 0.25 and 12 / 24 =
        // 0.5, have exact binary values.
        EXPECT_EQ(p.currentSpeed(), c.expected.speed);
        EXPECT_EQ(p.stepCount(), c.expected.stepCount);
        EXPECT_EQ(p.step(), c.expected.step);
        EXPECT_EQ(p.isInSpatialConversion(), c.expected.spatial);
        EXPECT_EQ(p.spatialConversionStartFrame(), c.expected.spatialStart);
        EXPECT_EQ(feed.ranOutOfSpace.load(), c.expected.ranOut);
    }
}

// Without a reported fps the rate is the frame advance divided by the time since the previous
// update: (60 - 10) / 2 s = 25. A result outside the plausible range leaves the last rate in
// place, but the frame is still taken over.
TEST(OutputParser, RateFromFrameAdvances)
{
    ProgressTracker p;
    Feeder feed{p};
    struct Step {
        double at;
        const char* chunk;
        qint64 frame;
        double fps;
    };
    // The refused updates also become the base of the next one: at 13 s the advance is 60002 -
    // 60001 over the 10 s since second 3, which gives 0.1. The rows therefore depend on each other
    // and on their order.
    const Step steps[] = {
        {0, "frame=10", 10, 0}, // no previous time yet
        {2, "frame=60", 60, 25},
        {3, "frame=60000", 60000, 25},         // 59940/s is not plausible
        {3, "frame=60001", 60001, 25},         // no time passed
        {13, "frame=60002", 60002, 25},        // 0.1/s is not above 0.1
        {14, "frame=60012 fps=50", 60012, 50}, // a reported rate replaces the computed one
    };
    for (const Step& s : steps) {
        feed(QString::fromUtf8(s.chunk), s.at);
        EXPECT_EQ(p.currentFrame(), s.frame) << s.chunk;
        EXPECT_DOUBLE_EQ(p.currentFps(), s.fps) << s.chunk;
    }
    // The last update is the new base, even though its rate was reported and not computed.
    EXPECT_EQ(p.previousFrame(), 60012);
    EXPECT_EQ(p.previousFrameTime(), t0 + 14);
}

// In the encoding phase the rate is not taken between two updates but over the whole phase: all
// frames encoded so far divided by the seconds since the start marker.
TEST(OutputParser, EncodingPhaseRateIsTheAverageSinceItsStart)
{
    ProgressTracker p;
    // The state at the end of the side-by-side pass: 1000 frames done, the last at t0. The marker
    // then makes 1000 the start frame of the encoding phase.
    p.setCurrentFrame(1000);
    p.setPreviousFrame(1000);
    p.setPreviousFrameTime(t0);
    Feeder feed{p};
    feed("\nSPATIAL_CONVERSION_START\n", 0);
    EXPECT_EQ(p.spatialConversionStartTime(), t0);
    struct Step {
        double at;
        const char* chunk;
        qint64 frame;
        double fps;
    };
    // At 22 s the average is 50 / 22, about 2.27; the rate since the previous row would be 49 / 2
    // = 24.5. At 23 s, 30000 / 23 is about 1304 and too high, so the former rate stays while the
    // frame moves on to 31000.
    const Step steps[] = {
        {20, "\nframe=1\n", 1001, 0}, // 0.05/s is not stored
        {22, "\nframe=50\n", 1050, 50.0 / 22},
        {23, "\nframe=30000\n", 31000, 50.0 / 22}, // 1304/s is not stored
    };
    for (const Step& s : steps) {
        feed(QString::fromUtf8(s.chunk), s.at);
        EXPECT_EQ(p.currentFrame(), s.frame) << s.chunk;
        EXPECT_DOUBLE_EQ(p.currentFps(), s.fps) << s.chunk;
    }
    EXPECT_EQ(p.previousFrame(), 31000);
}

namespace {

// Notes each line handed to the two handlers and then calls the base version, so the tracker's
// state changes as usual and both can be checked. It depends on the parser reaching these handlers
// through virtual calls.
class RecordingTracker : public ProgressTracker {
public:
    QStringList calls;
    std::vector<Date> finishTimes;
    bool handleStepLine(QStringView line) override
    {
        calls << QStringLiteral("step: ") + line.toString();
        return ProgressTracker::handleStepLine(line);
    }
    bool handleFinishLine(QStringView line, Date now) override
    {
        calls << QStringLiteral("finish: ") + line.toString();
        finishTimes.push_back(now);
        return ProgressTracker::handleFinishLine(line, now);
    }
};

} // namespace

TEST(OutputParser, StepLinesGoBeforeFinishLinesEachWithItsOwnTime)
{
    // The chunk mixes both kinds of lines on purpose. The step lines arrive first although a
    // finish line leads the text, and the line with a leading blank does not arrive at all.
    RecordingTracker p;
    std::atomic<bool> ranOut{false};
    double seconds = 0;
    // Each call of the clock moves it on by one second, so two finish lines that shared one
    // reading would show equal times.
    parseOutputLine(
        "\nFINISH_STEP 1 audio - 0\nSTEP 2 spatial\n FINISHING 3 10\nFINISHING 3 10\nSTEPSX\r\n", p,
        ranOut, [&seconds] { return t0 + (seconds += 1); });
    // "STEPSX" reaches the step handler, since the parser goes by the start of the line; the exact
    // keyword is checked in the handler.
    const QStringList expected{"step: STEP 2 spatial", "step: STEPSX",
                               "finish: FINISH_STEP 1 audio - 0", "finish: FINISHING 3 10"};
    EXPECT_EQ(p.calls, expected);
    ASSERT_EQ(p.finishTimes.size(), 2u);
    EXPECT_NE(p.finishTimes[0], p.finishTimes[1]);
    EXPECT_EQ(p.step(), 2);
    EXPECT_TRUE(p.isFinishing());
}

TEST(OutputParser, ReplayOfARecordedSpatialRun)
{
    const QList<test::TranscriptChunk> chunks = test::loadTranscript(
        dataPath("replay/spatial-run.jsonl"));
    // Stops here if the recording is missing or cut short. The checks inside the replay would
    // otherwise pass without running, and chunks.last() below needs a chunk.
    ASSERT_GT(chunks.size(), 50);

    // What the run start sets for MV-HEVC output of a 36-frame movie.
    ProgressTracker p;
    p.reset();
    p.setProcessingStarted(t0);
    // 36 movie frames go through two frame passes, side by side and encoding, so the total is 2 *
    // 36 = 72.
    p.setTotalFrames(72);
    p.setFrameSteps(2);
    std::atomic<bool> ranOut{false};

    // Within one pass (side-by-side frames, encoding frames, each finishing
    // pass) the bar never goes back; across passes it starts again.
    using Pass = std::pair<int, qint64>;
    // Gives each bar its own key: {0, 0} for side-by-side frames, {1, 0} for encoding, {2, n} for
    // finishing pass n. Finishing is tested first, so it wins even while the spatial flag is still
    // set.
    auto passOf = [&p]() -> Pass {
        if (p.isFinishing())
            return {2, p.finishingStep()};
        return {p.isInSpatialConversion() ? 1 : 0, 0};
    };
    std::map<Pass, int> highest;
    qint64 lastFrame = 0;
    double lastFraction = 0;
    // These two flags prove that the recording really contains chunks with several updates and
    // audio progress with a time, so that the replay covers both.
    bool sawMultiUpdateChunk = false;
    bool sawTimedAudio = false;
    test::replayTranscript(chunks, p, ranOut, t0, [&](const test::TranscriptChunk& chunk, Date) {
        SCOPED_TRACE(chunk.text.toStdString());
        if (chunk.text.count(u"frame=") > 1)
            sawMultiUpdateChunk = true;
        const Pass pass = passOf();
        const int percent = p.percent();
        // try_emplace leaves an existing entry alone. The first chunk of a pass thus compares with
        // itself, later ones with the highest percentage so far.
        auto [it, fresh] = highest.try_emplace(pass, percent);
        EXPECT_GE(percent, it->second);
        it->second = std::max(it->second, percent);
        // Unlike the percentage, the frame count must not fall between passes either, as the
        // encoder's count is added to the frames already done.
        EXPECT_GE(p.currentFrame(), lastFrame);
        lastFrame = p.currentFrame();
        if (p.isFinishing()) {
            // The fraction covers the whole finishing phase, so it is compared across its passes
            // and lastFraction is not set back.
            EXPECT_GE(p.finishingFraction(), lastFraction);
            lastFraction = p.finishingFraction();
        }
        if (p.finishingAudioSeconds() > 0)
            sawTimedAudio = true;
    });

    EXPECT_TRUE(sawMultiUpdateChunk);
    EXPECT_TRUE(sawTimedAudio);
    EXPECT_FALSE(ranOut.load());
    // Both frame passes ran to the end of their bar.
    EXPECT_EQ((highest[{0, 0}]), 100);
    // A pass that never occurred would be inserted here with 0 and fail the comparison.
    EXPECT_EQ((highest[{1, 0}]), 100);
    EXPECT_EQ(p.currentFrame(), 72);
    EXPECT_EQ(p.stepCount(), 2);
    EXPECT_EQ(p.stepName(), "spatial");
    EXPECT_EQ(p.finishingStep(), 3);
    EXPECT_EQ(p.finishingStepName(), "chapters");
    EXPECT_GT(p.finishingFraction(), 21.0 / 22);
    EXPECT_LT(p.finishingFraction(), 1);
    EXPECT_EQ(p.percent(), 99); // bytes alone never complete a pass

    const Date end = t0 + chunks.last().time;
    // The output alone leaves the bar at 99; the caller has to report the end of the run to bring
    // it to 100.
    p.markFinished(end);
    EXPECT_EQ(p.percent(), 100);
    EXPECT_EQ(p.percentageCompleted(), 100);
    ASSERT_TRUE(p.finishedRun().has_value());
    EXPECT_EQ(p.finishedRun()->frames, 72);
    // The cast drops the fraction of a second, as the tracker does with the run's length.
    EXPECT_EQ(p.finishedRun()->seconds, static_cast<qint64>(chunks.last().time));
}
