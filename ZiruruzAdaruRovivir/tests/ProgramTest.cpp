// lumivex run as the conversion script runs it, checked with Debian's ffmpeg
// and ffprobe.

#include "BoxTree.h"
#include "InverseRewrite.h"
#include "SpatialMovie.h"
#include "TestSupport.h"
#include "hevc/Bitstream.h"
#include "hevc/Nal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumivex;
using test::RunResult;

namespace {

// Puts the program's path in front of the arguments, giving the full argument vector that
// test::run and test::Child expect.
std::vector<std::string> lumivex(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{test::lumivexProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The six lines printed before any encoding. Several tests skip them with begin() + 6, so a line
// added here changes those offsets too. The last argument carries the field of view and the
// disparity together, as in "90.0°, Disparity: 0".
std::vector<std::string> banner(const std::string& left, const std::string& right,
                                const std::string& output, const std::string& resolution,
                                const std::string& hfov)
{
    return {"Initializing spatial video encoder...",
            "Left YUV: " + left,
            "Right YUV: " + right,
            "Output: " + output,
            "Resolution: " + resolution,
            "HFOV: " + hfov};
}

// Progress counts from 1 while error texts count frames from 0, so after progress(5) the next
// frame to fail is "frame 5".
std::vector<std::string> progress(int frames)
{
    std::vector<std::string> lines{"Starting frame encoding..."};
    for (int i = 1; i <= frames; ++i)
        lines.push_back("frame=" + std::to_string(i));
    return lines;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// resize would also lengthen a shorter file with zeros, so a caller that wants a cut must pass a
// size below the present one.
void truncateFile(const std::string& path, std::size_t size)
{
    std::vector<std::uint8_t> bytes = test::readFile(path);
    bytes.resize(size);
    test::writeFile(path, bytes);
}

TEST(CommandLine, UsageNumbersAndExtension)
{
    const std::string dir = test::makeTempDir();
    const std::string kept = dir + "/kept.MOV";
    // This file exists before the runs, and its upper case extension is refused, which shows that
    // the check respects case. It must survive, because a refused path is not the program's to
    // delete.
    test::writeFile(kept, {1});
    const std::vector<std::string> usage = {
        "Usage: lumivex <left.yuv> <right.yuv> <output.mov> <width> <height> <fps> [hfov] "
        "[disparity] [quality]",
        "",
        "Arguments:",
        "  left.yuv    Path to left eye YUV420 file",
        "  right.yuv   Path to right eye YUV420 file",
        "  output.mov  Output spatial video file (must be .mov)",
        "  width       Video width in pixels",
        "  height      Video height in pixels",
        "  fps         Frame rate (e.g., 23.976, 24, 30)",
        "  hfov        Horizontal field of view in degrees (optional, default: 90.0)",
        "  disparity   Horizontal disparity adjustment (optional, default: 0)",
        "  quality     Encoding quality 0.0-1.0 (optional, default: 0.7)",
        "",
        "Example:",
        "  lumivex left.yuv right.yuv output.mov 1920 1080 23.976 90 0 0.7",
    };
    const std::string numbers = "Error: Invalid width, height, or fps values";
    const std::string extension = "Error: Output file must have .mov extension for spatial video";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    // The rows fix the order of the checks: argument count first, then the numbers, then the
    // extension. The row with both "1920x" and the .MOV path therefore reports only the numbers.
    const Case cases[] = {
        {{"l.yuv", "r.yuv", "o.mov", "64", "48"}, usage},
        {{}, usage},
        {{"l.yuv", "r.yuv", "o.mov", "1920x", "1080", "24"}, {numbers}},
        {{"l.yuv", "r.yuv", "o.mov", "1920", "1080", "24/1"}, {numbers}},
        {{"l.yuv", "r.yuv", "o.mov", "1920", "", "24"}, {numbers}},
        {{"l.yuv", "r.yuv", kept, "1920", "1080", "24"}, {extension}},
        {{"l.yuv", "r.yuv", kept, "1920x", "1080", "24"}, {numbers}},
        {{"l.yuv", "r.yuv", dir + "/o.mp4", "1920", "1080", "24"}, {extension}},
    };
    for (const Case& c : cases) {
        const RunResult r = test::run(lumivex(c.args));
        EXPECT_EQ(r.exitCode, 1);
        // Usage and errors go to standard output, and standard error stays empty even though the
        // run fails.
        EXPECT_EQ(test::splitLines(r.out), c.lines);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(test::exists(kept))
        << "nothing is deleted before the output path passes its checks";
}

TEST(CommandLine, MissingEyeFileAfterTheBanner)
{
    const std::string dir = test::makeTempDir();
    const std::string left = dir + "/left.yuv";
    const std::string right = dir + "/missing-right.yuv";
    const std::string output = dir + "/out.mov";
    // 4608 bytes are one 64x48 frame in YUV 4:2:0: 3072 of luma and 1536 of chroma. The left eye
    // is therefore fine and only the right one can stop the run.
    test::writeFile(left, std::vector<std::uint8_t>(4608));
    // An older file at the output path, to show that a run which fails before encoding still
    // removes it.
    test::writeFile(output, {1, 2, 3});

    RunResult r = test::run(lumivex({left, right, output, "64", "48", "24"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::splitLines(r.out),
              concat(banner(left, right, output, "64x48 @ 24.0 fps", "90.0°, Disparity: 0"),
                     {"Error: fileNotFound(\"Right YUV file not found: " + right + "\")"}));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(test::exists(output)) << "the raised error deletes what is at the output path";

    // The eyes change places, so now the left one is missing. The unreadable "abc" and "x" do not
    // end the run: the banner shows the defaults of 90.0 degrees and disparity 0.
    r = test::run(lumivex({right, left, output, "64", "48", "23.976", "abc", "x", "0.5"}));
    EXPECT_EQ(test::splitLines(r.out),
              concat(banner(right, left, output, "64x48 @ 23.976 fps", "90.0°, Disparity: 0"),
                     {"Error: fileNotFound(\"Left YUV file not found: " + right + "\")"}));
}

// Debian's libx265 crashes at widths from 33 to 48 (a heap abort as the encoder closes, after
// the movie was written): such a size ends the run after the banner with its reason and leaves
// no output; the widths around it encode.
TEST(CommandLine, SizesTheEncoderCrashesAtAreRefusedBeforeEncoding)
{
    struct Case {
        int width, height;
        bool refused;
    };
    // 48 is still refused and 52 passes, 34 is refused and 32 passes. The heights vary within both
    // groups to show that only the width decides.
    const Case cases[] = {{40, 16, true}, {48, 16, true},  {34, 24, true},  {48, 32, true},
                          {40, 64, true}, {32, 32, false}, {52, 24, false}, {56, 64, false}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string dir = test::makeTempDir();
        const std::string eye = dir + "/eye.yuv";
        const std::string output = dir + "/out.mov";
        // Three frames are enough to take an accepted size through encoding and closing. One file
        // serves as both eyes, since the content does not matter here.
        test::writeFile(eye, test::syntheticEye(c.width, c.height, 3, 0));
        const RunResult r = test::run(
            lumivex({eye, eye, output, std::to_string(c.width), std::to_string(c.height), "24"}));
        if (c.refused) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(test::splitLines(r.out),
                      concat(banner(eye, eye, output, size + " @ 24.0 fps", "90.0°, Disparity: 0"),
                             {"Error: writerCreationFailed(\"Frame size " + size
                              + " is not supported: libx265 crashes at widths from 33 to 48\")"}));
            EXPECT_FALSE(test::exists(output));
        } else {
            // The accepted sizes must also exit cleanly, because a crash while the encoder closes
            // would come after the movie is already on disk.
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_TRUE(test::exists(output));
        }
    }
}

// Each run encodes the pairs both eyes can supply, then fails at the first index where they differ
// and removes the unfinished movie.
TEST(Pairing, EyesThatDisagreeEndTheRunWithoutOutput)
{
    const int frame = 64 * 48 * 3 / 2;
    struct Case {
        const char* name;
        int leftFrames;
        int rightFrames;
        std::size_t rightCut; // bytes to keep of the right file; 0 keeps it whole
        int written;
        std::string error;
    };
    // In the first row, pairs 0 to 4 are encoded, then the left eye has a frame at index 5 and the
    // right has none. In the second, the right file keeps 7 * 4608 + 100 = 32356 bytes, so seven
    // pairs are encoded and frame 7 breaks off after 100 bytes.
    const Case cases[] = {
        {"left one frame longer", 6, 5, 0,
         5, "Error: truncatedStream(\"Right stream ended at frame 5 while left stream still has data\")"},
        {"right ends 100 bytes into frame 7", 8, 8, 7 * frame + 100, 7,
         "Error: truncatedStream(\"Right stream ended mid-frame at frame 7 (100 of 4608 bytes)\")"},
        {"right one frame longer", 2, 3, 0,
         2, "Error: truncatedStream(\"Left stream ended at frame 2 while right stream still has data\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test::makeTempDir();
        test::writeFile(dir + "/left.yuv", test::syntheticEye(64, 48, c.leftFrames, 0));
        test::writeFile(dir + "/right.yuv", test::syntheticEye(64, 48, c.rightFrames, 1));
        if (c.rightCut)
            truncateFile(dir + "/right.yuv", c.rightCut);
        const std::string output = dir + "/out.mov";
        const RunResult r = test::run(
            lumivex({dir + "/left.yuv", dir + "/right.yuv", output, "64", "48", "24"}));
        EXPECT_EQ(r.exitCode, 1);
        const auto lines = test::splitLines(r.out);
        // Guards the begin() + 6 below, which would run past the end if the program had stopped
        // before finishing its banner.
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
                  concat(progress(c.written), {c.error}));
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(test::exists(output));
    }
}

// Both eyes end at the very first read, which counts as a regular finish and not as a truncated
// stream. The result is still a movie with a full decoder configuration, only without samples.
TEST(Pairing, TwoEmptyEyesMakeAMovieWithAnEmptyTrack)
{
    const std::string dir = test::makeTempDir();
    test::writeFile(dir + "/left.yuv", {});
    test::writeFile(dir + "/right.yuv", {});
    const std::string output = dir + "/out.mov";
    const RunResult r = test::run(
        lumivex({dir + "/left.yuv", dir + "/right.yuv", output, "64", "48", "24"}));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto lines = test::splitLines(r.out);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 6, lines.end()),
        (std::vector<std::string>{"Starting frame encoding...", "Finalizing... (encoded 0 frames)",
                                  "✓ Spatial video created successfully: " + output}));
    const RunResult probe = test::run({"ffprobe", "-v", "error", "-show_entries",
                                       "stream=codec_name,codec_tag_string,width,height:packet=pts",
                                       "-of", "default=nw=1", output});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    // The packet times were asked for as well, so the lack of any pts line shows that ffprobe
    // found no packets.
    EXPECT_EQ(test::splitLines(probe.out),
              (std::vector<std::string>{"codec_name=hevc", "codec_tag_string=hvc1", "width=64",
                                        "height=48"}));
    const test::Box file = test::readMovieFile(output);
    EXPECT_EQ(test::readSpatialMovie(file).hvcCTypes, (std::vector<int>{32, 33, 34, 39}));
    // After version and flags and the common sample size, the third 32-bit field of stsz is the
    // number of samples.
    EXPECT_EQ(file.find("moov/trak/mdia/minf/stbl/stsz")->u32(8), 0u);
    // With no frames there is no presentation time to map, so the edit list is left out.
    EXPECT_EQ(file.find("moov/trak/edts"), nullptr);
}

// Encodes one movie for the whole suite and lets each test look at it from another side. The tests
// share the directory, so the files they add have names of their own, and none of them changes the
// movie or the eyes.
class EndToEnd : public ::testing::Test {
protected:
    static constexpr int width = 128;
    static constexpr int height = 96;
    static constexpr int frames = 30;

    static void SetUpTestSuite()
    {
        // dir has to be set before the run below, because output() dereferences it.
        dir = new std::string(test::makeTempDir());
        test::makeEyes(*dir, width, height, frames);
        result = new RunResult(test::run(lumivex({*dir + "/left.yuv", *dir + "/right.yuv", output(),
                                                  "128", "96", "23.976", "63.75", "-200", "0.7"})));
    }
    static void TearDownTestSuite()
    {
        delete result;
        delete dir;
    }
    static std::string output() { return *dir + "/out.mov"; }
    static inline std::string* dir = nullptr;
    static inline RunResult* result = nullptr;
};

// Compares the complete output, so an extra warning or a missing progress line fails here. The
// degree value and the negative disparity appear as they were given.
TEST_F(EndToEnd, RunSucceedsWithItsLines)
{
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->err, "");
    const auto lines = test::splitLines(result->out);
    EXPECT_EQ(lines, concat(concat(banner(*dir + "/left.yuv", *dir + "/right.yuv", output(),
                                          "128x96 @ 23.976 fps", "63.75°, Disparity: -200"),
                                   progress(frames)),
                            {"Finalizing... (encoded 30 frames)",
                             "✓ Spatial video created successfully: " + output()}));
}

TEST_F(EndToEnd, FfprobeSeesOneStreamWithEveryFrameInTime)
{
    const RunResult streams = test::run(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_name,codec_tag_string,width,height,time_base,duration_ts,"
         "nb_frames:format=nb_streams",
         "-of", "default=nw=1", output()});
    ASSERT_EQ(streams.exitCode, 0) << streams.err;
    EXPECT_EQ(test::splitLines(streams.out),
              (std::vector<std::string>{"codec_name=hevc", "codec_tag_string=hvc1", "width=128",
                                        "height=96", "time_base=1/23976", "duration_ts=30000",
                                        "nb_frames=30", "nb_streams=1"}));

    // This call decodes instead of listing packets, so the times arrive in display order: 0, 1000
    // and so on up to 29000. A frame that is lost, repeated or badly reordered breaks the list.
    const RunResult decoded = test::run(
        {"ffprobe", "-v", "error", "-show_entries", "frame=pts", "-of", "csv=p=0", output()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<std::string> expected;
    for (int i = 0; i < frames; ++i)
        expected.push_back(std::to_string(i * 1000));
    EXPECT_EQ(test::splitLines(decoded.out), expected);
}

// An ordinary decode must give the right eye. The PSNR is tested against both eyes, because a high
// value for the right one alone would prove little if the two eyes looked alike.
TEST_F(EndToEnd, BaseViewIsTheRightEye)
{
    const std::string base = *dir + "/base.yuv";
    const RunResult r = test::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", output(), "-f",
                                   "rawvideo", "-pix_fmt", "yuv420p", base});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A frame has 128 * 96 * 3 / 2 = 18432 bytes, so 30 of them make 552960. The size is checked
    // first because the comparison means little if frames are missing.
    EXPECT_EQ(test::readFile(base).size(),
              static_cast<std::size_t>(width * height * 3 / 2 * frames));
    EXPECT_GT(test::psnr(base, *dir + "/right.yuv", width, height), 35.0);
    EXPECT_LT(test::psnr(base, *dir + "/left.yuv", width, height), 20.0);
}

// Takes the layer 1 slices out of the movie, rewrites them as an ordinary stream and decodes that
// with ffmpeg. No layer 0 slice goes into the stream, so the picture that comes out is the work of
// the second layer alone.
TEST_F(EndToEnd, SecondLayerIsTheLeftEye)
{
    const test::Box file = test::readMovieFile(output());
    const test::Box* entry = file.find("moov/trak/mdia/minf/stbl/stsd/hvc1");
    ASSERT_NE(entry, nullptr);
    const test::DecoderConfiguration hvcC = test::parseHvcC(entry->find("hvcC")->payload);
    const test::DecoderConfiguration lhvC = test::parseLhvC(entry->find("lhvC")->payload);
    // The parsers want the payload without the two-byte NAL header and without the emulation
    // prevention bytes.
    auto rbsp = [](const std::vector<std::uint8_t>& nal) {
        return hevc::unescape(std::span(nal).subspan(2));
    };

    hevc::ParameterSetContext multiview;
    const hevc::Sps base = hevc::parseSps(rbsp(hvcC.array(hevc::SPS_NUT)->nals[0]), 0);
    // The base SPS comes from hvcC and the second from lhvC. The second is parsed for layer 1 with
    // the base SPS at hand, so the base has to be parsed first.
    multiview.spss = {base, hevc::parseSps(rbsp(lhvC.array(hevc::SPS_NUT)->nals[0]), 1, &base)};
    multiview.ppss = {hevc::parsePps(rbsp(hvcC.array(hevc::PPS_NUT)->nals[0])),
                      hevc::parsePps(rbsp(lhvC.array(hevc::PPS_NUT)->nals[0]))};
    const hevc::Vps vps = hevc::parseVps(rbsp(hvcC.array(hevc::VPS_NUT)->nals[0]));
    // The slice header parser needs these layer facts to know which inter-layer fields are
    // present; a wrong value would shift the bit positions that toSingleLayer copies from.
    multiview.layer.defaultRefLayersActive = vps.defaultRefLayersActive;
    multiview.layer.numDirectRefLayers = vps.directDependency[1][0] ? 1 : 0;

    // Annex B stream of layer 1 made single-layer again, with the base parameter sets.
    std::vector<std::uint8_t> stream;
    // Annex B puts a start code before each unit, in place of the length that precedes it in the
    // movie.
    auto append = [&stream](const std::vector<std::uint8_t>& nal) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), nal.begin(), nal.end());
    };
    // The sets go in once, ahead of the slices, in the order in which they refer to each other:
    // the SPS names a VPS and the PPS an SPS. Only the sets from hvcC are used, because the
    // rewritten slices name PPS 0 and lie in layer 0.
    for (int type : {hevc::VPS_NUT, hevc::SPS_NUT, hevc::PPS_NUT})
        append(hvcC.array(type)->nals[0]);
    const auto samples = test::readSamples(output(), file);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(frames));
    std::size_t layer1Units = 0;
    for (const auto& sample : samples) {
        bool seenLayer1 = false;
        for (const auto& nal : sample) {
            const hevc::NalHeader h = hevc::parseNalHeader(nal);
            ASSERT_TRUE(hevc::isVcl(h.type)) << "samples hold slices only";
            // Layer 0 slices are skipped after checking that none follows a layer 1 slice within
            // the sample.
            if (h.layerId == 0) {
                ASSERT_FALSE(seenLayer1) << "layer 0 comes first in each sample";
                continue;
            }
            seenLayer1 = true;
            ++layer1Units;
            append(test::toSingleLayer(nal, multiview));
        }
        ASSERT_TRUE(seenLayer1);
    }
    // Every sample was seen to hold at least one layer 1 slice, so a total equal to the number of
    // frames means exactly one in each.
    EXPECT_EQ(layer1Units, static_cast<std::size_t>(frames));
    const std::string hevcPath = *dir + "/layer1.hevc";
    const std::string leftDecoded = *dir + "/layer1.yuv";
    test::writeFile(hevcPath, stream);
    const RunResult r = test::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "hevc", "-i",
                                   hevcPath, "-f", "rawvideo", "-pix_fmt", "yuv420p", leftDecoded});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readFile(leftDecoded).size(),
              static_cast<std::size_t>(width * height * 3 / 2 * frames));
    // The mirror image of the base view test: close to the left eye and far from the right.
    // Swapped eyes would fail both lines.
    EXPECT_GT(test::psnr(leftDecoded, *dir + "/left.yuv", width, height), 35.0);
    EXPECT_LT(test::psnr(leftDecoded, *dir + "/right.yuv", width, height), 20.0);
}

// Checks the container itself: the order of the boxes, the decoder configurations, the stereo
// metadata and the sample tables.
TEST_F(EndToEnd, BoxTreeCarriesTheSpatialMetadata)
{
    const test::Box file = test::readMovieFile(output());
    // In a small movie the 'wide' placeholder stays in front of mdat, because the size fits the
    // ordinary 8-byte header.
    EXPECT_EQ(file.childTypes(), (std::vector<std::string>{"ftyp", "wide", "mdat", "moov"}));
    EXPECT_EQ(file.find("ftyp")->payload,
              (std::vector<std::uint8_t>{'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '}));
    const test::SpatialMovie m = test::readSpatialMovie(file);
    EXPECT_EQ(m.sampleEntryChildren,
              (std::vector<std::string>{"hvcC", "lhvC", "fiel", "colr", "vexu", "hfov"}));
    EXPECT_EQ(m.hvcCTypes, (std::vector<int>{32, 33, 34, 39}));
    // The first three arrays are marked complete, meaning that all such parameter sets are in the
    // record; the fourth, which holds the SEI message, is not.
    EXPECT_EQ(m.hvcCComplete, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(m.lhvCTypes, (std::vector<int>{33, 34}));
    EXPECT_EQ(m.eyesChildren, (std::vector<std::string>{"stri", "cmfy"}));
    EXPECT_EQ(m.stri, 0x03);
    EXPECT_FALSE(m.heroEye);
    EXPECT_EQ(m.disparityAdjustment, -200);
    // Thousandths of a degree: the 63.75 given on the command line becomes 63750.
    EXPECT_EQ(m.horizontalFieldOfView, 63750u);
    EXPECT_EQ(m.seiPayload,
              (std::vector<std::uint8_t>{0x04, 0x0A, 0x80, 0x20})); // left view 1, right view 0

    test::expectTwoViewParameterSets(m);

    const test::Box* stbl = file.find("moov/trak/mdia/minf/stbl");
    // ctts is there because frames are stored in decoding order and need an offset to their
    // display time. stco with its 32-bit offsets is enough for a file of this size.
    EXPECT_EQ(stbl->childTypes(), (std::vector<std::string>{"stsd", "sgpd", "sbgp", "stts", "ctts",
                                                            "stss", "stsc", "stsz", "stco"}));
    EXPECT_EQ(stbl->find("stss")->u32(4), 1u); // one key frame in 30 at a 47-frame interval
    // Sample numbers in stss start at 1, so this is the first frame.
    EXPECT_EQ(stbl->find("stss")->u32(8), 1u);
    EXPECT_EQ(stbl->find("sgpd")->payload.back(), 21);
    // One entry in the edit list, unlike the movie without frames, which has no edit list at all.
    EXPECT_EQ(file.find("moov/trak/edts/elst")->u32(4), 1u);
}

// The writing end of a FIFO, opened once lumivex has opened the reading end
// (polling, so a reader that never comes fails the test instead of hanging it).
class FifoWriter {
public:
    explicit FifoWriter(const std::string& path)
    {
        const auto deadline = std::chrono::steady_clock::now() + veltrine::test::patience;
        // Opening a FIFO for writing without blocking fails with ENXIO as long as nobody reads it,
        // so that error alone is worth another try. Any other failure ends the loop at once and is
        // reported below.
        while ((m_fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(m_fd, 0) << "nobody opened " << path << " for reading";
        // Back to blocking mode once the reader is there. Otherwise a write larger than the free
        // space in the pipe could come back short, and write() below expects to send everything in
        // one call.
        if (m_fd >= 0)
            fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~FifoWriter() { close(); }
    void write(const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // May be called more than once: m_fd is set to -1, so the destructor does nothing after an
    // explicit close and cannot close a descriptor that was reused meanwhile.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Copies frame number index, counted from 0. The eye must hold at least (index + 1) * size bytes,
// since the range is not checked.
std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& eye, int index, std::size_t size)
{
    return std::vector<std::uint8_t>(eye.begin() + static_cast<std::ptrdiff_t>(index * size),
                                     eye.begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

// Skips the banner and the other lines until one tells how the run goes. An error line is returned
// too, so a failed run shows its message in the comparison. No value means the output ended first.
std::optional<std::string> nextProgressOrError(test::Child& child)
{
    while (std::optional<std::string> line = child.readLine()) {
        if (line->rfind("frame=", 0) == 0 || line->rfind("Error", 0) == 0)
            return line;
    }
    return std::nullopt;
}

// Shows that lumivex prints its progress as it goes when its output is not a terminal, which a
// calling script relies on to follow the run. Output held back in a buffer would make the read in
// the loop wait for a line that does not come.
TEST(Fifos, ProgressLinesArriveOneByOne)
{
    const std::string dir = test::makeTempDir();
    const std::size_t size = 64 * 48 * 3 / 2;
    const auto left = test::syntheticEye(64, 48, 2, 0);
    const auto right = test::syntheticEye(64, 48, 2, 1);
    ASSERT_EQ(mkfifo((dir + "/left.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir + "/right.fifo").c_str(), 0600), 0);
    const std::string output = dir + "/out.mov";

    test::Child child(lumivex({dir + "/left.fifo", dir + "/right.fifo", output, "64", "48", "24"}));
    // The right FIFO gets its writer first: lumivex must not insist on an order.
    FifoWriter rightFifo(dir + "/right.fifo");
    FifoWriter leftFifo(dir + "/left.fifo");
    for (int i = 0; i < 2; ++i) {
        // One frame for each eye completes a pair, and nothing more is sent until its progress
        // line has been read.
        leftFifo.write(frameOf(left, i, size));
        rightFifo.write(frameOf(right, i, size));
        // Each line arrives while lumivex waits for the next frame.
        EXPECT_EQ(nextProgressOrError(child), "frame=" + std::to_string(i + 1));
    }
    // Both streams end on a frame border, which is the regular way to finish. As long as either
    // writer stayed open, lumivex would go on waiting for data.
    leftFifo.close();
    rightFifo.close();
    const RunResult r = child.wait();
    EXPECT_EQ(r.exitCode, 0);
    // The banner and progress lines were already taken by readLine, so only the closing lines are
    // left for wait to return.
    EXPECT_EQ(test::splitLines(r.out),
              (std::vector<std::string>{"Finalizing... (encoded 2 frames)",
                                        "✓ Spatial video created successfully: " + output}));
    EXPECT_TRUE(test::exists(output));
}

// Stops a run in the middle of encoding with each of the two signals and checks that no file stays
// behind.
TEST(Fifos, TerminationDeletesTheOutput)
{
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string dir = test::makeTempDir();
        ASSERT_EQ(mkfifo((dir + "/left.fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir + "/right.fifo").c_str(), 0600), 0);
        const std::string output = dir + "/out.mov";
        // A leftover under the temporary name, placed there before the run. It has to be gone
        // afterwards as well, not only the output.
        test::writeFile(output + ".temp.mov", {1});

        test::Child child(
            lumivex({dir + "/left.fifo", dir + "/right.fifo", output, "64", "48", "24"}));
        FifoWriter leftFifo(dir + "/left.fifo");
        FifoWriter rightFifo(dir + "/right.fifo");
        // One frame each, with both FIFOs left open, so lumivex is blocked waiting for the second
        // frame when the signal arrives. A closed FIFO would let the run end by itself.
        leftFifo.write(test::syntheticEye(64, 48, 1, 0));
        rightFifo.write(test::syntheticEye(64, 48, 1, 1));
        // Waiting for this line settles the timing: the first pair is encoded, and the check below
        // confirms that there is an output to delete.
        ASSERT_EQ(nextProgressOrError(child), "frame=1");
        ASSERT_TRUE(test::exists(output));
        child.sendSignal(signal);
        const RunResult r = child.wait();
        EXPECT_EQ(r.exitCode, 1) << "signal " << signal;
        // The lines up to "frame=1" were read above, so this covers only what was printed after
        // the signal.
        EXPECT_EQ(r.out, "") << "a signal prints nothing";
        EXPECT_FALSE(test::exists(output));
        EXPECT_FALSE(test::exists(output + ".temp.mov"));
    }
}

TEST(WriterFailure, AFullDiskEndsTheRunWithTheWritersError)
{
    const std::string dir = test::makeTempDir();
    // 40 frames are meant to give the writer far more data than the limit below lets it store.
    test::writeFile(dir + "/left.yuv", test::syntheticEye(128, 96, 40, 0));
    test::writeFile(dir + "/right.yuv", test::syntheticEye(128, 96, 40, 1));
    const std::string output = dir + "/out.mov";
    // A file size limit makes writes fail with EFBIG, as on a full volume.
    const RunResult r = test::run({"sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$@\"", "sh",
                                   test::lumivexProgram(), dir + "/left.yuv", dir + "/right.yuv",
                                   output, "128", "96", "24"});
    EXPECT_EQ(r.exitCode, 1);
    const auto lines = test::splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    // Only the last line is fixed, because the number of frames reported before the write fails
    // depends on how much the encoder produces.
    EXPECT_EQ(lines.back().rfind("Error: writingFailed(\"Asset writer error", 0), 0u)
        << lines.back();
    // The system's text for EFBIG must reach the user, so that the message gives the cause and not
    // just the failure.
    EXPECT_NE(lines.back().find("File too large"), std::string::npos) << lines.back();
    EXPECT_FALSE(test::exists(output));
}

} // namespace
