// The real program on small fixtures, with the stand-in MVC decoder: the
// stand-in writes the base view and a copy shifted 8 pixels right (black on
// its left edge) as the second view, which shows where each eye landed.

#include "E2eSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace ostrivane::test;

namespace {

// Runs the converter as a child process on fixture movies and judges it from outside: exit status,
// transcript, folder contents, probed streams and decoded pixels. A test builds the positional
// arguments over their defaults, hands them to runOstrivane, and checks how the run ended before
// it opens an output. The layout suite takes its expectations from the LayoutCase row that also
// sets the arguments. The stop and terminate tests act from the watch callback, which runs while
// the child is still writing, so their signals depend on progress and not on a timer.
struct LayoutCase {
    const char* layout;
    const char* ext;
    const char* encoder;
    const char* stereoMode;
    const char* audioCodec;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const LayoutCase& c)
{
    return os << c.layout << c.ext << " " << c.encoder << " " << c.stereoMode << " "
              << c.audioCodec;
}

// Test names may hold only letters, digits and underscores and must be unique, so the dot of the
// extension is skipped: "sideBySide" with ".mp4" gives "sideBySide_mp4".
std::string testName(const testing::TestParamInfo<LayoutCase>& info)
{
    std::string ext = info.param.ext + 1;
    return std::string(info.param.layout) + "_" + ext;
}

// Mean luma of the 8-pixel stripe at the left edge of one eye (shrunk when
// the layout squeezes the eye).
double stripe(const Picture& frame, const std::string& layout, bool leftEye)
{
    const bool tab = layout.find("TopAndBottom") != std::string::npos;
    // Both spellings occur in the table: "halfSideBySide" begins with the small letter,
    // "tvHalfSideBySide" has the capital.
    const bool half = layout.find("half") != std::string::npos
                      || layout.find("Half") != std::string::npos;
    if (!tab) {
        // The right eye starts one eye width in, at 160 or 320. Squeezing turns the 8-pixel stripe
        // into 4, so 3 columns are measured instead of 6, which keeps clear of the blurred edge.
        // Rows 30 to 149 of 180 leave out top and bottom.
        const int eyeWidth = half ? 160 : 320;
        return frame.mean(leftEye ? 0 : eyeWidth, 30, half ? 3 : 6, 120);
    }
    // Only the height is squeezed here, so the stripe keeps its width and 6 columns fit in both
    // cases. A full eye is measured over rows 30 to 149, a half one over 15 to 74; the second eye
    // adds its own height, so a full one starts at 180 + 30 = 210.
    const int eyeHeight = half ? 90 : 180;
    return frame.mean(0, (leftEye ? 0 : eyeHeight) + eyeHeight / 6, 6, eyeHeight * 2 / 3);
}

} // namespace

class OstrivaneLayouts : public testing::TestWithParam<LayoutCase> {};

// One full conversion for each table row. The expected sizes, codecs and eye order are worked out
// from the same strings that are passed to the program.
TEST_P(OstrivaneLayouts, ConvertsToTheLayoutWithTheEncoderAndAudio)
{
    const LayoutCase c = GetParam();
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Movie" + c.ext;
    // Positions count from 0 at the input path. Those not set here keep the values of the
    // Arguments constructor.
    const auto run = runOstrivane(Arguments(fixture("movie.mkv"), output)
                                      .set(2, c.encoder)
                                      .set(9, c.stereoMode)
                                      .set(10, c.layout)
                                      .set(13, c.audioCodec));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const bool mkv = std::string(c.ext) == ".mkv";
    // Matroska takes a second step, while MP4 is written in a single pass.
    checkTranscript(run.output, mkv ? 2 : 1);
    // 72 is the frame count of movie.mkv, which the output must also have further down. The replay
    // has to end on a full bar.
    EXPECT_EQ(replayThroughParser(run.chunks, 72, false), 100);
    // Comparing the whole listing, not just looking for the output, also catches intermediates
    // left beside it.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Movie" + std::string(c.ext)});
    EXPECT_TRUE(folderEntries(run.workFolder).empty());

    // Must stay a named variable: the vectors returned by of() point into its streams.
    const Probe p = probe(output);
    const auto video = p.of("video");
    ASSERT_EQ(video.size(), 1u);
    const std::string layout = c.layout;
    // "alf" matches "half" and "Half" alike.
    const bool half = layout.find("alf") != std::string::npos;
    const bool tab = layout.find("TopAndBottom") != std::string::npos;
    // One eye is 320x180. sideBySide gives 640x180, fullTopAndBottom 320x360, and each half layout
    // squeezes the pair back to 320x180.
    EXPECT_EQ(video[0]->width, half || tab ? 320 : 640);
    EXPECT_EQ(video[0]->height, half || !tab ? 180 : 360);
    const std::string encoder = c.encoder;
    EXPECT_EQ(video[0]->codec, encoder == "libx264" ? "h264" : "hevc");
    EXPECT_EQ(video[0]->pixFmt, encoder == "libx265-10bit" ? "yuv420p10le" : "yuv420p");
    EXPECT_EQ(countFrames(output), 72);

    const auto audio = p.of("audio");
    ASSERT_EQ(audio.size(), 2u);
    // The codec choice shows on the first track only, AC-3 when copied and AAC otherwise, with six
    // channels either way. The second track is AAC in both cases.
    const bool copy = std::string(c.audioCodec) == "copy";
    EXPECT_EQ(audio[0]->codec, copy ? "ac3" : "aac");
    EXPECT_EQ(audio[0]->channels, 6);
    EXPECT_EQ(audio[1]->codec, "aac");
    EXPECT_EQ(audio[1]->language, "ger");
    EXPECT_EQ(p.chapters, 2);

    // The second view is the one with the black stripe; block_rl puts it left.
    const bool secondLeft = std::string(c.stereoMode) == "block_rl";
    // One decoded frame serves both eyes, so the two stripes are compared at the same moment.
    const Picture frame = pictureAt(output, 1.0);
    const double left = stripe(frame, layout, true);
    const double right = stripe(frame, layout, false);
    // The gap between 30 and 50 leaves room for encoding loss. Checking both eyes matters: a black
    // stripe in both, or in neither, would mean that one view was written twice. "n/a" is expected
    // to behave like block_lr.
    EXPECT_LT(secondLeft ? left : right, 30) << "left " << left << " right " << right;
    EXPECT_GT(secondLeft ? right : left, 50) << "left " << left << " right " << right;
}

// The six layouts each appear once per container. Encoders, eye orders and audio codecs are spread
// over the rows instead of being multiplied out, which keeps the number of real encodes at twelve.
INSTANTIATE_TEST_SUITE_P(
    Ostrivane, OstrivaneLayouts,
    testing::Values(LayoutCase{"sideBySide", ".mp4", "libx265", "block_lr", "aac"},
                    LayoutCase{"sideBySide", ".mkv", "libx264", "block_rl", "copy"},
                    LayoutCase{"halfSideBySide", ".mp4", "libx265-10bit", "block_rl", "aac"},
                    LayoutCase{"halfSideBySide", ".mkv", "libx265", "block_lr", "aac"},
                    LayoutCase{"fullTopAndBottom", ".mp4", "libx264", "block_lr", "copy"},
                    LayoutCase{"fullTopAndBottom", ".mkv", "libx265-10bit", "block_rl", "aac"},
                    LayoutCase{"halfTopAndBottom", ".mp4", "libx265", "block_rl", "aac"},
                    LayoutCase{"halfTopAndBottom", ".mkv", "libx264", "n/a", "aac"},
                    LayoutCase{"tvHalfSideBySide", ".mp4", "libx264", "block_lr", "aac"},
                    LayoutCase{"tvHalfSideBySide", ".mkv", "libx264", "block_rl", "aac"},
                    LayoutCase{"tvHalfTopAndBottom", ".mp4", "libx264", "block_rl", "aac"},
                    LayoutCase{"tvHalfTopAndBottom", ".mkv", "libx264", "block_lr", "copy"}),
    testName);

// Everything that can share one MP4 run: the burnt-in subtitle, the 2D copy and the text
// subtitles, with a single step announced.
TEST(OstrivaneConversion, Mp4WithTwoDCopyBurnInAndTimedTextInOnePass)
{
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Movie.mp4";
    const std::string copy = folder + "/Movie - 2D.mp4";
    RunOptions options;
    options.forced = "0,2";
    // Position 11 picks the subtitle to burn in, 18 is the path of the 2D copy and 19 selects the
    // subtitles to keep.
    const auto run = runOstrivane(
        Arguments(fixture("movie.mkv"), output).set(11, "0").set(18, copy).set(19, "ALL"), options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    checkTranscript(run.output, 1);
    // PGS cannot go into MP4: said, not fatal.
    EXPECT_NE(run.output.find("(hdmv_pgs_subtitle) cannot be stored in MP4 and is skipped"),
              std::string::npos);
    // The listing is sorted by byte value, and a space comes before a dot, so the 2D copy is
    // listed first.
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"Movie - 2D.mp4", "Movie.mp4"}));

    for (const std::string& file : {output, copy}) {
        const Probe p = probe(file);
        // An assertion that ends the test, because the next line indexes the first entry.
        ASSERT_EQ(p.of("subtitle").size(), 1u) << file;
        EXPECT_EQ(p.of("subtitle")[0]->codec, "mov_text");
        EXPECT_EQ(p.of("audio").size(), 2u);
        EXPECT_EQ(countFrames(file), 72);
    }
    // A single eye, against 640 for the side-by-side output.
    EXPECT_EQ(probe(copy).of("video")[0]->width, 320);
    // The burnt-in box (white, at 128,140 from 0.5 s to 2.5 s) in each eye
    // and in the 2D copy.
    const Picture shown = pictureAt(output, 1.0);
    // 448 is 128 in the right eye, 320 pixels further on. Measuring starts 4 columns and 2 rows
    // inside the box, so its soft edges do not lower the mean.
    for (int x : {128, 448})
        EXPECT_GT(shown.mean(x + 4, 142, 56, 4), 200) << x;
    EXPECT_GT(meanLuma(copy, 1.0, 132, 142, 56, 4), 200);
    // At 2.8 s the box has been gone for 0.3 s, which shows that the burn-in follows the
    // subtitle's timing.
    EXPECT_LT(meanLuma(output, 2.8, 132, 142, 56, 4), 200);
}

// Matroska with one chosen audio and one chosen subtitle track, run in a locale that writes
// decimals with a comma.
TEST(OstrivaneConversion, MatroskaWithTextSubtitlesAndTwoDCopyInAGermanLocale)
{
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Film.mkv";
    const std::string copy = folder + "/Film - 2D.mkv";
    RunOptions options;
    options.forced = "2";
    options.env["LC_ALL"] = "de_DE.UTF-8";
    options.env["LANG"] = "de_DE.UTF-8";
    const auto run = runOstrivane(Arguments(fixture("movie.mkv"), output)
                                      .set(10, "halfSideBySide")
                                      .set(18, copy)
                                      .set(19, "2")
                                      .set(8, "2"),
                                  options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Entry 0 is the STEPS line, so entry 1 must be the first step.
    const auto protocol = checkTranscript(run.output, 5);
    EXPECT_EQ(protocol[1], "STEP 1 convert");
    // The point in 3.029 is what the locale puts at risk: a number formatted by locale would read
    // 3,029 and no longer match.
    EXPECT_NE(std::find(protocol.begin(), protocol.end(), "FINISHING 1 3.029"), protocol.end());
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"Film - 2D.mkv", "Film.mkv"}));
    EXPECT_TRUE(folderEntries(run.workFolder).empty());
    // The 2D copy must carry the same tracks, languages, forced flag and chapters as the 3D file.
    for (const std::string& file : {output, copy}) {
        const Probe p = probe(file);
        ASSERT_EQ(p.of("audio").size(), 1u);
        EXPECT_EQ(p.of("audio")[0]->language, "ger");
        ASSERT_EQ(p.of("subtitle").size(), 1u);
        EXPECT_EQ(p.of("subtitle")[0]->codec, "subrip");
        EXPECT_EQ(p.of("subtitle")[0]->language, "fre");
        EXPECT_TRUE(p.of("subtitle")[0]->forced);
        EXPECT_EQ(p.chapters, 2);
    }
}

// Encodes with a target of -16 and then measures the finished file with ffmpeg, so the result does
// not rest on what the program reports about itself.
TEST(OstrivaneConversion, LoudnessNormalisationReachesTheTarget)
{
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Loud.mkv";
    const auto run = runOstrivane(Arguments(fixture("long.mkv"), output)
                                      .set(5, "-16")
                                      .set(6, "11")
                                      .set(7, "-1.5")
                                      .set(1, output));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    checkTranscript(run.output, 2);
    std::string report;
    // ffmpeg writes the filter's report to stderr, hence Capture::Both.
    runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", "file:" + output, "-map",
                "0:a:0", "-af", "ebur128", "-f", "null", "-"},
               report, Capture::Both);
    // The filter also logs running values with their own "I:" fields. Searching from the last
    // summary heading makes sure the final figure is read.
    const size_t summary = report.rfind("Integrated loudness:");
    ASSERT_NE(summary, std::string::npos) << report;
    const size_t i = report.find("I:", summary);
    // Skips the two characters of "I:"; stod passes over the blanks and stops at the unit.
    const double integrated = std::stod(report.substr(i + 2));
    EXPECT_NEAR(integrated, -16.0, 2.0) << report.substr(summary);
}

// A keep-partial stop in the middle of the encode: the encoders finish the
// file, the finishing passes end at the video's length, the exit is 0.
class OstrivaneStop : public testing::TestWithParam<const char*> {};

TEST_P(OstrivaneStop, KeepPartialStopLeavesAPlayableFile)
{
    const std::string ext = GetParam();
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Partial" + ext;
    RunOptions options;
    // The callback runs after every read, so without this flag the signal would be sent again and
    // again.
    bool sent = false;
    options.watch = [&](pid_t pid, const std::string& out) {
        // 48 frames are about two seconds of video, enough for the encoders to have something
        // worth keeping.
        if (!sent && lastFrame(out) >= 48) {
            sent = true;
            ::kill(pid, SIGUSR1);
        }
    };
    // Slow presets keep the encode running long enough for the signal to arrive in the middle of
    // it.
    const auto run = runOstrivane(Arguments(fixture("long.mkv"), output)
                                      .set(2, ext == ".mp4" ? "libx265" : "libx264")
                                      .set(4, ext == ".mp4" ? "slow" : "veryslow"),
                                  options);
    // Fails when the run ended before frame 48 was reported; the checks below would then describe
    // an ordinary conversion.
    ASSERT_TRUE(sent) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the part converted so far is kept"), std::string::npos);
    checkTranscript(run.output, ext == ".mp4" ? 1 : 2);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Partial" + ext});

    const Probe p = probe(output);
    // Wide bounds, because where the stop lands depends on the machine. They only tell a partial
    // file from an empty or a complete one.
    EXPECT_GT(p.duration, 1.0);
    EXPECT_LT(p.duration, 19.0);
    const int frames = countFrames(output);
    EXPECT_GT(frames, 24);
    EXPECT_LT(frames, 470);
    EXPECT_EQ(decodeErrors(output), ""); // readable to its end
    ASSERT_EQ(p.of("audio").size(), 1u);
    // The MP4 is written in one pass: its audio stops with the encoder's
    // output, up to the encoder's look-ahead before the video's end. The
    // Matroska audio pass runs after the stop and ends with the video.
    if (ext == ".mkv") {
        // The audio pass ran after the stop and stopped at the video's end.
        std::string audioLength;
        runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                    "packet=pts_time", "-of", "csv=p=0", "file:" + output},
                   audioLength);
        // The search starts at the second-to-last character to pass over the final newline. In
        // "1.0\n2.0\n" it finds the newline at index 3, and the text from index 4 is the last
        // time. With a single line nothing is found, and npos + 1 wraps to 0, the start of the
        // text.
        const double lastAudio = std::stod(
            audioLength.substr(audioLength.rfind('\n', audioLength.size() - 2) + 1));
        // Frame count times frame duration gives the video's length: 48 frames are 2.002 s.
        EXPECT_NEAR(lastAudio, frames * 1001.0 / 24000.0, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Ostrivane, OstrivaneStop, testing::Values(".mp4", ".mkv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

TEST(OstrivaneConversion, TerminateEndsPromptlyWithNoChildLeft)
{
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Gone.mkv";
    RunOptions options;
    // Also serves as the "already sent" mark: it stays empty until the signal goes out.
    std::vector<pid_t> tree;
    std::chrono::steady_clock::time_point sentAt;
    options.watch = [&](pid_t pid, const std::string& out) {
        if (tree.empty() && lastFrame(out) >= 1) {
            // Taken before the signal. Once a parent dies its children get another parent, and
            // they could no longer be found from pid.
            tree = descendants(pid);
            sentAt = std::chrono::steady_clock::now();
            ::kill(pid, SIGTERM);
        }
    };
    const auto run = runOstrivane(
        Arguments(fixture("long.mkv"), output).set(2, "libx264").set(4, "veryslow"), options);
    // runOstrivane returns only when the pipe is closed everywhere and the program is reaped, so a
    // child that keeps the output open counts towards this delay too.
    const double exitDelay
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();
    ASSERT_FALSE(tree.empty()) << run.output;
    // The program must be seen to die of the signal itself, not to exit with a status of its own.
    EXPECT_EQ(run.signal, SIGTERM) << run.output;
    EXPECT_NE(run.output.find("ERROR: "), std::string::npos);
    EXPECT_LT(exitDelay, kStopEndSeconds);
    // Ended children may wait a moment for their parent's parent to reap them.
    for (pid_t child : survivors(tree, kChildEndSeconds))
        ADD_FAILURE() << "process " << child << " outlived the program";
    // Intermediates are gone, and so is the partial output.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{});
}

TEST(OstrivaneConversion, DecoderProblemsEndWithAnError)
{
    const std::string input = fixture("movie.mkv");
    struct Case {
        std::optional<std::string> decoder;
        const char* message;
    };
    // Three different failures: no decoder named, a path that does not exist, and a program that
    // starts but exits with status 1.
    const std::vector<Case> cases = {
        {std::nullopt,
         "ERROR: No MVC decoder was found. Set the environment variable VELTRINE_MVC_DECODER"},
        {"/nonexistent/mvc-decoder",
         "ERROR: VELTRINE_MVC_DECODER names \"/nonexistent/mvc-decoder\""},
        {"/bin/false", "ERROR: false (decoder) failed with exit status 1."},
    };
    // The build's mvc-decoder sits beside Ostrivane, so the lookup runs from a copy of the
    // program in a folder holding no decoder.
    const std::string alone = makeFolder("alone") + "/Ostrivane";
    ASSERT_TRUE(QFile::copy(
        QString::fromStdString(veltrine::test::binaryDir().toStdString() + "/Ostrivane"),
        QString::fromStdString(alone)));
    for (const auto& c : cases) {
        const std::string folder = makeFolder("out");
        RunOptions options;
        options.env["VELTRINE_MVC_DECODER"] = c.decoder;
        // Replaces the PATH to which runOstrivane may have added the tool folder.
        options.env["PATH"] = "/usr/bin:/bin";
        options.program = alone;
        const auto run = runOstrivane(Arguments(input, folder + "/X.mkv"), options);
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // A failed run must leave neither a partial output nor intermediates.
        EXPECT_TRUE(folderEntries(folder).empty()) << run.output;
        EXPECT_TRUE(folderEntries(run.workFolder).empty());
    }
    // A file name that is not UTF-8 still reaches the application as UTF-8.
    const std::string folder = makeFolder("out");
    // The bytes FF and FE are not valid UTF-8, and each becomes the replacement character EF BF BD
    // in the message. The file is deliberately absent, so that the error quotes its name.
    const auto run = runOstrivane(Arguments(folder + "/Film \xff\xfe.mkv", folder + "/X.mkv"));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("ERROR: The input file does not exist: " + folder
                              + "/Film \xEF\xBF\xBD\xEF\xBF\xBD.mkv"),
              std::string::npos)
        << run.output;
}
