// The frame loop and the writer calls, against the scripted fake writer.

#include "Console.h"
#include "TestSupport.h"
#include "ZiruruzAdaruRovivir.h"
#include "avfoundation/fake/FakePlatform.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace lumivex;
using namespace lumivex::av;
using lumivex::av::fake::FakePlatform;

namespace {

// The status starts at -1, which neither a successful run (0) nor a failed one (1) returns in
// these tests.
struct MainRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Runs the program's main in this process against the given fake and collects what it prints. The
// fake belongs to the caller, which inspects its recorded calls and settings after the run.
MainRun runMain(FakePlatform& fake, const std::vector<std::string>& arguments)
{
    fake::ScopedPlatform installed(fake);
    std::FILE* out = std::tmpfile();
    setConsoleOutput(out);
    MainRun run;
    run.status = ZiruruzAdaruRovivir::main(arguments);
    // The console must let go of the temporary file before it is closed below.
    setConsoleOutput(nullptr);
    // A stream that was written to has to be flushed or repositioned before it can be read.
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    run.lines = test::splitLines(text);
    return run;
}

// Frame f of an eye: every byte differs by position, frame and eye.
std::vector<std::uint8_t> eyeFrames(int width, int height, int frames, int eye)
{
    // One full-size luma plane and two quarter-size chroma planes: a 4x2 frame has 8 + 2 + 2 = 12
    // bytes.
    const std::size_t size = static_cast<std::size_t>(width * height * 3 / 2);
    std::vector<std::uint8_t> bytes(size * static_cast<std::size_t>(frames));
    // i / size is the frame number, and the sum wraps at 256. With 12-byte frames, the first byte
    // of frame 1 for eye 1 is 36 + 101 + 17 = 154.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 3 + eye * 101 + i / size * 17);
    return bytes;
}

struct Eyes {
    std::string dir, left, right, output;
};

// Creates both inputs in a new directory but only names the output. Tests that check its removal
// must first put a file there themselves.
Eyes writeEyes(int width, int height, int leftFrames, int rightFrames)
{
    Eyes e;
    e.dir = test::makeTempDir();
    e.left = e.dir + "/left.yuv";
    e.right = e.dir + "/right.yuv";
    e.output = e.dir + "/out.mov";
    test::writeFile(e.left, eyeFrames(width, height, leftFrames, 0));
    test::writeFile(e.right, eyeFrames(width, height, rightFrames, 1));
    return e;
}

// Drops the seven opening lines, which ProgressAndFinishingLines spells out in full. The limit
// keeps the iterator in range when a run printed fewer.
std::vector<std::string> withoutBanner(const std::vector<std::string>& lines)
{
    return std::vector<std::string>(lines.begin() + std::min<std::size_t>(7, lines.size()),
                                    lines.end());
}

TEST(FrameLoop, WriterSettingsAndTimesFollowTheCommandLine)
{
    struct Case {
        std::vector<std::string> numbers; // fps and the optional arguments
        std::int32_t timescale;
        std::int64_t keyInterval;
        std::int64_t fieldOfView;
        std::int64_t disparity;
        double quality;
    };
    // The timescale is the frame rate times 1000, and the key frame interval is twice the rate
    // without its fraction: 23.976 gives 47.952, so 47. The field of view is in thousandths of a
    // degree, 63.75 becoming 63750. Text that is not a number falls back to 90 degrees and
    // disparity 0, quality is clamped to 0 through 1 with 0.7 as the default, and further
    // arguments are ignored.
    const Case cases[] = {
        {{"23.976", "63.75", "-200", "0.7"}, 23976, 47, 63750, -200, 0.7},
        {{"30"}, 30000, 60, 90000, 0, 0.7},
        {{"24", "abc", "x", "1.5"}, 24000, 48, 90000, 0, 1.0},
        {{"24", "90", "0", "-2"}, 24000, 48, 90000, 0, 0.0},
        {{"24", "90", "0", "0", "ignored"}, 24000, 48, 90000, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers[0]);
        const Eyes eyes = writeEyes(4, 2, 4, 4);
        FakePlatform fake;
        std::vector<std::string> args{eyes.left, eyes.right, eyes.output, "4", "2"};
        args.insert(args.end(), c.numbers.begin(), c.numbers.end());
        const MainRun run = runMain(fake, args);
        ASSERT_EQ(run.status, 0);

        const VideoOutputSettings& s = fake.settings;
        EXPECT_EQ(s.codec, AVVideoCodecTypeHEVC);
        EXPECT_EQ(s.width, 4);
        EXPECT_EQ(s.height, 2);
        const VideoCompressionProperties& p = s.compressionProperties;
        EXPECT_EQ(p.quality, c.quality);
        EXPECT_EQ(p.maxKeyFrameInterval, c.keyInterval);
        EXPECT_EQ(p.mvhevcVideoLayerIDs, (std::vector<std::int64_t>{0, 1}));
        EXPECT_EQ(p.mvhevcViewIDs, (std::vector<std::int64_t>{0, 1}));
        // The left eye comes first in this pair and has view 1; the right eye has view 0. The tags
        // checked in FramesBecomeTaggedBiPlanarBuffers follow the same assignment, so the two must
        // change together.
        EXPECT_EQ(p.mvhevcLeftAndRightViewIDs, (std::vector<std::int64_t>{1, 0}));
        EXPECT_TRUE(p.hasLeftStereoEyeView);
        EXPECT_TRUE(p.hasRightStereoEyeView);
        EXPECT_EQ(p.horizontalFieldOfView, c.fieldOfView);
        EXPECT_EQ(p.horizontalDisparityAdjustment, c.disparity);
        EXPECT_FALSE(fake.expectsMediaDataInRealTime);
        EXPECT_EQ(fake.writerPath, eyes.output);
        EXPECT_EQ(fake.adaptorAttributes.pixelFormatType,
                  kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        EXPECT_EQ(fake.adaptorAttributes.width, 4);
        EXPECT_EQ(fake.adaptorAttributes.height, 2);
        EXPECT_FALSE(fake.adaptorAttributes.ioSurfacePropertiesGiven);
        // Four frames with one buffer per eye make eight. The IOSurface properties are expected on
        // the buffers themselves and not on the adaptor.
        ASSERT_EQ(fake.pixelBufferAttributes.size(), 8u);
        EXPECT_TRUE(fake.pixelBufferAttributes[0].ioSurfacePropertiesGiven);

        ASSERT_EQ(fake.appends.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            // Each frame lasts 1000 units of a timescale that is 1000 times the rate, so
            // fractional rates need no rounding per frame: frame 3 at 23.976 fps starts at
            // 3000/23976 seconds.
            EXPECT_EQ(fake.appends[i].time.value, static_cast<std::int64_t>(i) * 1000);
            EXPECT_EQ(fake.appends[i].time.timescale, c.timescale);
        }
        const std::string ts = std::to_string(c.timescale);
        // The whole list is compared, so the order counts too. The session ends at 4000, one frame
        // duration after the start of the last frame at 3000, which gives that frame its full
        // length.
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"addInput", "startWriting",
                                                        "startSession 0/1", "markAsFinished",
                                                        "endSession 4000/" + ts, "finishWriting"}));
    }
}

TEST(FrameLoop, FramesBecomeTaggedBiPlanarBuffers)
{
    // A 6x4 frame has 24 luma bytes followed by two chroma planes of 3x2, 6 bytes each.
    const int w = 6;
    const int h = 4;
    const Eyes eyes = writeEyes(w, h, 1, 1);
    FakePlatform fake;
    ASSERT_EQ(runMain(fake, {eyes.left, eyes.right, eyes.output, "6", "4", "24"}).status, 0);
    ASSERT_EQ(fake.appends.size(), 1u);
    const auto& buffers = fake.appends[0].buffers;
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0].tags,
              (std::vector<CMTag>{CMTag::stereoView(StereoView::leftEye), CMTag::videoLayerID(1)}));
    EXPECT_EQ(buffers[1].tags, (std::vector<CMTag>{CMTag::stereoView(StereoView::rightEye),
                                                   CMTag::videoLayerID(0)}));
    // The tag comparisons above would still pass if the numbers behind the enumerators changed, so
    // these are pinned separately.
    EXPECT_EQ(static_cast<std::int64_t>(StereoView::leftEye), 1);
    EXPECT_EQ(static_cast<std::int64_t>(StereoView::rightEye), 2);

    for (int eye = 0; eye < 2; ++eye) {
        const std::vector<std::uint8_t> frame = eyeFrames(w, h, 1, eye);
        const PixelBuffer& buffer = *buffers[eye == 0 ? 0 : 1].pixelBuffer;
        EXPECT_EQ(buffer.pixelFormatType(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        EXPECT_FALSE(buffer.isLocked());
        const std::size_t lumaRow = buffer.bytesPerRowOfPlane(0);
        const std::size_t chromaRow = buffer.bytesPerRowOfPlane(1);
        // With unpadded rows, a copy that ignored bytesPerRow would pass the comparisons below, so
        // padding is a precondition of this test.
        ASSERT_GT(lumaRow, static_cast<std::size_t>(w)); // rows are padded
        const std::uint8_t* luma = buffer.baseAddressOfPlane(0);
        const std::uint8_t* chroma = buffer.baseAddressOfPlane(1);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c)
                EXPECT_EQ(luma[r * lumaRow + c], frame[r * w + c]);
            for (std::size_t c = w; c < lumaRow; ++c)
                EXPECT_EQ(luma[r * lumaRow + c], 0) << "padding stays as created";
        }
        for (int r = 0; r < h / 2; ++r) {
            for (int c = 0; c < w / 2; ++c) {
                // The planar chroma becomes interleaved, first plane on even bytes and second on
                // odd ones. For r = 1 and c = 2, bytes 29 and 35 of the source land at chromaRow +
                // 4 and chromaRow + 5.
                EXPECT_EQ(chroma[r * chromaRow + 2 * c], frame[w * h + r * (w / 2) + c]);
                EXPECT_EQ(chroma[r * chromaRow + 2 * c + 1],
                          frame[w * h + w * h / 4 + r * (w / 2) + c]);
            }
        }
    }
}

TEST(FrameLoop, BusyEncoderPrintsNoticesAndGoesOn)
{
    const Eyes eyes = writeEyes(2, 2, 3, 3);
    FakePlatform fake;
    // Frame 1 waits 25 seconds (250 polls) before the encoder takes it.
    fake.ready = [](std::int64_t frame, std::int64_t check) { return frame != 1 || check > 250; };
    const MainRun run = runMain(fake, {eyes.left, eyes.right, eyes.output, "2", "2", "24"});
    ASSERT_EQ(run.status, 0);
    // The progress lines count finished frames from 1, while the notices use the frame's index
    // from 0. So "frame=1" comes before the wait "at frame 1", which is the second frame.
    EXPECT_EQ(withoutBanner(run.lines),
              (std::vector<std::string>{"frame=1", "Encoder busy; waited 10s at frame 1...",
                                        "Encoder busy; waited 20s at frame 1...", "frame=2",
                                        "frame=3", "Finalizing... (encoded 3 frames)",
                                        "✓ Spatial video created successfully: " + eyes.output}));
    // Each failed check is followed by one sleep of 0.1 seconds. Notices come after every 100
    // sleeps, so 250 of them give two notices and no third.
    EXPECT_EQ(fake.sleeps.size(), 250u);
    EXPECT_EQ(fake.sleeps.front(), 0.1);
}

TEST(FrameLoop, EncoderThatNeverBecomesReadyFailsAfterTenMinutes)
{
    const Eyes eyes = writeEyes(2, 2, 2, 2);
    // An existing output file makes the removal check at the end meaningful, since the fake run
    // might not create one.
    test::writeFile(eyes.output, {1, 2, 3});
    FakePlatform fake;
    fake.ready = [](std::int64_t frame, std::int64_t) { return frame != 1; };
    const MainRun run = runMain(fake, {eyes.left, eyes.right, eyes.output, "2", "2", "24"});
    EXPECT_EQ(run.status, 1);
    // 6000 sleeps of 0.1 seconds are the ten minutes.
    EXPECT_EQ(fake.sleeps.size(), 6000u);
    // One check for frame 0, then 6000 for frame 1 and none after the last sleep.
    EXPECT_EQ(fake.readinessChecks, 1 + 6000);
    const auto lines = withoutBanner(run.lines);
    // One progress line for frame 0, sixty notices at 10-second steps and the error. The notice
    // for 600 seconds is still printed before the run gives up.
    ASSERT_EQ(lines.size(), 1u + 60u + 1u);
    EXPECT_EQ(lines[1], "Encoder busy; waited 10s at frame 1...");
    EXPECT_EQ(lines[60], "Encoder busy; waited 600s at frame 1...");
    EXPECT_EQ(lines.back(),
              "Error: appendFailed(\"Encoder made no progress for 10 minutes at frame 1\")");
    EXPECT_FALSE(test::exists(eyes.output));
}

TEST(FrameLoop, FailuresEndTheRunAndRemoveTheOutput)
{
    struct Case {
        const char* name;
        std::function<void(FakePlatform&)> script;
        std::vector<std::string> numbers; // width, height, fps and the optional ones
        std::string lastLine;
    };
    // The first cases script a failure of the platform; those from "timescale below one" on leave
    // the fake alone and pass numbers that must be refused before any frame is encoded. A rate of
    // 0.0009 gives a timescale of 0.9, and 2147484 gives 2147484000, above the 32-bit limit of
    // 2147483647. The frame size case multiplies 2^32 by 2^32, which no longer fits in 64 bits.
    const std::vector<Case> cases = {
        {"writer error while waiting",
         [](FakePlatform& f) {
             f.ready = [&f](std::int64_t frame, std::int64_t check) {
                 // The error appears during the wait and the input never becomes ready for this
                 // frame. The loop therefore has to look at the writer's error between checks, or
                 // the run would end with the timeout message instead.
                 if (frame == 2 && check == 3)
                     f.writerError = Error{"disk full"};
                 return frame != 2;
             };
         },
         {"2", "2", "24"},
         "Error: writingFailed(\"Asset writer error at frame 2: disk full\")"},
        {"append refused",
         [](FakePlatform& f) { f.acceptAppend = [](std::int64_t frame) { return frame != 1; }; },
         {"2", "2", "24"},
         "Error: appendFailed(\"Failed to append frame 1\")"},
        {"pixel buffer of frame 1's right eye",
         [](FakePlatform& f) {
             // Each frame takes two buffers, so failing number 3 lets frame 0 through and stops at
             // frame 1.
             f.pixelBufferStatus = [](int n) {
                 return n == 3 ? kCVReturnAllocationFailed : kCVReturnSuccess;
             };
         },
         {"2", "2", "24"},
         "Error: pixelBufferCreationFailed(\"Frame 1\")"},
        {"writer not created",
         [](FakePlatform& f) { f.createWriter = false; },
         {"2", "2", "24"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"input refused",
         [](FakePlatform& f) { f.acceptInput = false; },
         {"2", "2", "24"},
         "Error: writerCreationFailed(\"Cannot add input to asset writer\")"},
        {"error at finishing",
         [](FakePlatform& f) { f.errorAtFinishing = Error{"disk full"}; },
         {"2", "2", "24"},
         "Error: writingFailed(\"Asset writer error: disk full\")"},
        {"timescale below one",
         [](FakePlatform&) {},
         {"2", "2", "0.0009"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"timescale beyond 32 bits",
         [](FakePlatform&) {},
         {"2", "2", "2147484"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"frame rate not finite",
         [](FakePlatform&) {},
         {"2", "2", "inf"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"negative field of view",
         [](FakePlatform&) {},
         {"2", "2", "24", "-1"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"disparity beyond 32 bits",
         [](FakePlatform&) {},
         {"2", "2", "24", "90", "2147483648"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"zero width",
         [](FakePlatform&) {},
         {"0", "2", "24"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
        {"frame size beyond 64 bits",
         [](FakePlatform&) {},
         {"4294967296", "4294967296", "24"},
         "Error: writerCreationFailed(\"Failed to create AVAssetWriter\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs are 2x2 whatever size the case passes, as the cases with other sizes fail
        // before frame data matters.
        const Eyes eyes = writeEyes(2, 2, 3, 3);
        test::writeFile(eyes.output, {1, 2, 3});
        FakePlatform fake;
        // The script has to run before main, since it sets the answers the fake will give. Some
        // scripts keep a reference to the fake, which outlives the run.
        c.script(fake);
        std::vector<std::string> args{eyes.left, eyes.right, eyes.output};
        args.insert(args.end(), c.numbers.begin(), c.numbers.end());
        const MainRun run = runMain(fake, args);
        EXPECT_EQ(run.status, 1);
        ASSERT_FALSE(run.lines.empty());
        // Only the last line is compared, because the number of progress lines before it depends
        // on where the run failed.
        EXPECT_EQ(run.lines.back(), c.lastLine);
        EXPECT_FALSE(test::exists(eyes.output));
    }
}

TEST(FrameLoop, ProgressAndFinishingLines)
{
    const Eyes eyes = writeEyes(2, 2, 120, 120);
    FakePlatform fake;
    const MainRun run = runMain(
        fake, {eyes.left, eyes.right, eyes.output, "2", "2", "23.976", "63.75", "-200"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> expected = {
        "Initializing spatial video encoder...",
        "Left YUV: " + eyes.left,
        "Right YUV: " + eyes.right,
        "Output: " + eyes.output,
        "Resolution: 2x2 @ 23.976 fps",
        "HFOV: 63.75°, Disparity: -200",
        "Starting frame encoding...",
    };
    // Every frame gets its own line, with no thinning out on longer runs.
    for (int i = 1; i <= 120; ++i)
        expected.push_back("frame=" + std::to_string(i));
    expected.push_back("Finalizing... (encoded 120 frames)");
    expected.push_back("✓ Spatial video created successfully: " + eyes.output);
    EXPECT_EQ(run.lines, expected);
    // Entry 4 follows addInput, startWriting, startSession and markAsFinished. The end time is 120
    // frames of 1000 units.
    EXPECT_EQ(fake.calls[4], "endSession 120000/23976");
    EXPECT_EQ(fake.appends[3].time.value, 3000);
}

// Empty inputs are a success and not an error: the writer is still started and finished, with a
// session that ends at time 0 and no appended frames.
TEST(FrameLoop, TwoEmptyEyesFinishWithZeroFrames)
{
    const Eyes eyes = writeEyes(2, 2, 0, 0);
    FakePlatform fake;
    const MainRun run = runMain(fake, {eyes.left, eyes.right, eyes.output, "2", "2", "24"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(withoutBanner(run.lines),
              (std::vector<std::string>{"Finalizing... (encoded 0 frames)",
                                        "✓ Spatial video created successfully: " + eyes.output}));
    EXPECT_TRUE(fake.appends.empty());
    EXPECT_EQ(fake.calls[4], "endSession 0/24000");
}

} // namespace
