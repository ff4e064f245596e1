// Joining audio to an MV-HEVC movie keeps the video track's boxes intact.

#include "E2eSupport.h"
#include "MovMerge.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace ostrivane;
using namespace ostrivane::test;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The video sample description ("hvc1" box with hvcC, lhvC, vexu, hfov).
std::string sampleEntry(const std::string& file)
{
    const size_t at = file.find("hvc1");
    if (at == std::string::npos || at < 4)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at - 4);
    const size_t size = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
    return file.substr(at - 4, size);
}

} // namespace

TEST(OstrivaneMerge, AddsAudioAndChaptersWithoutTouchingTheMultiviewVideo)
{
    const std::string spatial = sharedFixture("stereo_spatial.mp4");
    const std::string folder = makeFolder("merge");
    const std::string extra = folder + "/extra.mov";
    const std::string output = folder + "/joined.mov";
    std::string out;
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + fixture("movie.mkv"),
                          "-map", "0:1", "-map", "0:5", "-c:a", "aac", "-c:s", "mov_text",
                          "-map_chapters", "0", "-f", "mov", "file:" + extra},
                         out, Capture::Both),
              0)
        << out;
    MergeProgress progress;
    ASSERT_EQ(mergeMovies(spatial, extra, output, &progress), "");
    EXPECT_EQ(progress.bytesWritten.load(), static_cast<long long>(readFile(output).size()));

    const std::string before = sampleEntry(readFile(spatial));
    const std::string after = sampleEntry(readFile(output));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after, before);
    for (const char* box : {"lhvC", "vexu", "hfov"})
        EXPECT_NE(after.find(box), std::string::npos) << box;

    const Probe p = probe(output);
    ASSERT_EQ(p.of("video").size(), 1u);
    EXPECT_EQ(p.of("video")[0]->codec, "hevc");
    ASSERT_EQ(p.of("audio").size(), 1u);
    EXPECT_EQ(p.of("audio")[0]->channels, 6);
    EXPECT_EQ(p.of("subtitle").size(), 1u);
    EXPECT_EQ(p.chapters, 2);
    EXPECT_NEAR(p.duration, 3.03, 0.1); // the longer track, in the video's time scale
    EXPECT_EQ(countFrames(output), 10);
    EXPECT_EQ(decodeErrors(output), ""); // every sample is where the offsets say
}

// Damaged inputs are refused with a reason, never read out of bounds (the
// sanitized build runs this too), and leave no output behind.
TEST(OstrivaneMerge, RefusesDamagedMovies)
{
    const std::string folder = makeFolder("damaged");
    const std::string video = readFile(sharedFixture("stereo_spatial.mp4"));
    ASSERT_FALSE(video.empty());
    const std::string good = folder + "/good.mov";
    std::ofstream(good, std::ios::binary) << video;
    const std::string output = folder + "/out.mov";
    auto refused = [&](const std::string& bytes, const std::string& what) {
        const std::string damaged = folder + "/damaged.mov";
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_NE(mergeMovies(damaged, good, output), "") << what;
        EXPECT_NE(mergeMovies(good, damaged, output), "") << what;
        EXPECT_NE(::access(output.c_str(), F_OK), 0) << what;
    };
    refused("not a movie at all", "text");
    refused("", "empty file");
    const size_t moov = video.find("moov") - 4;
    // Cut anywhere inside the movie header.
    for (size_t cut = moov; cut < video.size(); cut += 37)
        refused(video.substr(0, cut), "cut at " + std::to_string(cut));
    // Sizes and counts that claim more than there is.
    for (const char* box : {"moov", "trak", "stbl", "stco", "tkhd", "mvhd", "elst"}) {
        std::string bytes = video;
        const size_t at = bytes.find(box, moov);
        ASSERT_NE(at, std::string::npos) << box;
        bytes[at - 4] = '\x7f';
        refused(bytes, std::string(box) + " size");
    }
    std::string hugeCount = video;
    const size_t stco = hugeCount.find("stco", moov);
    hugeCount.replace(stco + 8, 4, "\xff\xff\xff\xff");
    refused(hugeCount, "stco count");
    std::string badOffset = video;
    badOffset.replace(stco + 12, 4, "\x7f\xff\xff\xff");
    refused(badOffset, "chunk offset outside the media data");
}
